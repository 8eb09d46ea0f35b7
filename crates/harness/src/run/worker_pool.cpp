#include "run/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace quorbel::harness {

WorkerPool::WorkerPool(std::size_t helpers, Clock::time_point start, bool caller_works,
                       const RunningTests& running)
    : start_(start), caller_works_(caller_works), running_(running), starts_(helpers) {}

bool WorkerPool::start_helper(RunLock& lock, const WorkQueue& queue, bool delayed, Body body,
                              void* context, std::shared_ptr<void> keep) {
  std::size_t index = 0;
  {
    const Held held(lock);
    if (next_ == starts_.size() || !queue.can_take(held)) return false;
    index = next_++;
    ++starting_;
  }
  // Detached: past the end a helper touches only the run's object, which it
  // keeps alive (an abandoned run's helpers still run tests instead).
  Start& start = starts_[index];
  start = {this, index + 1, delayed, body, context, std::move(keep)};
  pthread_t thread{};
  const bool started = pthread_create(&thread, nullptr, &WorkerPool::thread_main, &start) == 0;
  if (started) {
    pthread_detach(thread);
  } else {
    start.keep.reset();  // no more threads: the workers started so far run the rest
  }
  {
    const Held held(lock);
    --starting_;
    if (started && delayed) first_parked_ = true;  // parked from its start
  }
  lock.notify_all();
  return started;
}

// Not a std::thread: its state is freed by the new thread as it ends, and a
// thread's first free sets up a malloc arena for it (four mappings), of no
// use to a helper that never took a test.
void* WorkerPool::thread_main(void* start_ptr) noexcept {
  Start& start = *static_cast<Start*>(start_ptr);
  start.body(start.context, start.slot, start.delayed);
  // The last touch: this may end the run's object, and `start` with it.
  const std::shared_ptr<void> last_share = std::move(start.keep);
  return nullptr;
}

void WorkerPool::call_parked(const Held&, RunLock& lock, Call call) {
  if (parked_ > 0) lock.notify_all();
  if (!first_parked_) return;
  first_parked_ = false;
  {
    const std::lock_guard park_lock(park_mutex_);
    call_ = call;
  }
  park_.notify_one();
}

void WorkerPool::park(Held& held) {
  ++parked_;
  ++sleepers_;
  held.wait();
  --sleepers_;
  --parked_;
}

WorkerPool::Call WorkerPool::park_first(Held& held, Clock::time_point look_at) {
  first_parked_ = true;
  held.unlock();
  const Call call = park_first(look_at);
  held.lock();
  first_parked_ = false;
  return call;
}

WorkerPool::Call WorkerPool::park_first(Clock::time_point look_at) {
  const auto not_before = start_ + kHelperDelay;
  std::unique_lock park_lock(park_mutex_);
  for (;;) {
    if (call_ == Call::leave) return Call::leave;
    const auto now = Clock::now();
    if (now >= not_before) {
      if (call_ == Call::look_again || (now >= look_at && caller_runs_long(now))) {
        call_ = Call::none;
        return Call::look_again;
      }
      if (now >= look_at) look_at = now + kHelperDelay;
    }
    park_.wait_until(park_lock, std::max(look_at, not_before));
  }
}

bool WorkerPool::caller_runs_long(Clock::time_point now) const {
  const RunningTests::Slot& caller = running_.slot(0);
  return caller.entry.load(std::memory_order_acquire) != nullptr &&
         steady_ns(now) - caller.since_ns.load(std::memory_order_relaxed) >=
             std::chrono::nanoseconds(kHelperDelay).count();
}

}  // namespace quorbel::harness
