// The lock of one run's shared state. The work queue, the workers' clocks,
// the pool's counts and the events waiting for delivery live under it, and
// each of them takes the proof that its caller holds it (a Held), so none
// is touched without it. The run's only other lock, the first helper's
// park (worker_pool.hpp), is a leaf: its owner takes it for a moment and
// calls nothing while holding it, so there is no order between the two to
// get wrong.
//
// Thread-safety: that is its purpose.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quorbel::harness {

class RunLock {
 public:
  // The lock, held while this lives (unless given up for a while).
  class Held {
   public:
    explicit Held(RunLock& lock) : owner_(lock), lock_(lock.mutex_) {}
    // Takes the lock; `waited` says whether another thread held it then.
    Held(RunLock& lock, bool& waited) : owner_(lock), lock_(lock.mutex_, std::try_to_lock) {
      waited = !lock_.owns_lock();
      if (waited) lock_.lock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }
    // Waits for a change told by RunLock::notify_all.
    void wait() { owner_.changed_.wait(lock_); }
    template <class Done>
    void wait(Done done) {
      owner_.changed_.wait(lock_, done);
    }
    template <class Time, class Done>
    void wait_until(const Time& time, Done done) {
      owner_.changed_.wait_until(lock_, time, done);
    }

   private:
    RunLock& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  void notify_all() { changed_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

using Held = RunLock::Held;

}  // namespace quorbel::harness
