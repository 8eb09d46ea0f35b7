// The helper threads of a run, and when they pay. Helpers join only while
// tests remain: while the calling thread works, the first helper is started
// at once but waits out kHelperDelay in its park, and helpers take tests only
// while that pays (pays(): the tests take kParallelTestTime or more on
// average, or the calling thread's try has run kHelperDelay), so that quick
// tests are not spread over threads while a long test does not hold up the
// others. Every helper that finds work starts the next one; a helper with
// nothing worth taking parks (the first one in its own park, looking again
// every kHelperDelay, the others on the run's lock), and leaves once the
// last test is taken. The first helper waits and looks off the run's lock:
// looking under it, it kept the calling thread, which takes the lock for
// every test, waiting for a wake-up now and then.
//
// Thread-safety: the counts are under the run's lock (run_lock.hpp); the
// first helper's park has a lock of its own, a leaf.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "abrupt/process_guard.hpp"
#include "run/run_lock.hpp"
#include "run/work_queue.hpp"

namespace quorbel::harness {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;

  // About what starting a thread costs on a virtual machine: the first
  // helper takes tests only once the run has gone on longer than this, so a
  // run of quick tests is run by the calling thread alone (the helper,
  // started at once, then ends without work). Found by measuring; see
  // benchmarks/README.md.
  static constexpr auto kHelperDelay = std::chrono::microseconds(200);
  // Below this mean test time a helper costs more in turns of the lock than
  // it saves: the calling thread runs quick tests alone (a helper joins
  // while one of its tests runs long). Found by measuring (tests of 10 µs
  // ran in 0.58 of the one-thread time, of 2 µs no faster).
  static constexpr auto kParallelTestTime = std::chrono::microseconds(5);

  // How the first helper is called out of its park.
  enum class Call { none, look_again, leave };

  // What a helper thread runs: `body(context, slot, delayed)`, with `keep`
  // held until it returns (the run's object, which may outlive run_tests).
  using Body = void (*)(void* context, std::size_t slot, bool delayed);

  // `helpers` threads at most, for a run that started at `start`; whether
  // the calling thread works among them, and the table whose slot 0 is its.
  WorkerPool(std::size_t helpers, Clock::time_point start, bool caller_works,
             const RunningTests& running);

  [[nodiscard]] std::size_t size() const { return starts_.size(); }
  [[nodiscard]] bool caller_works() const { return caller_works_; }
  // No helper could be started: the calling thread runs every test.
  void caller_takes_over() { caller_works_ = true; }

  // Starts the next helper, if a slot is free and `queue` has tests left,
  // as `body` with `context`. Returns whether it started one.
  bool start_helper(RunLock& lock, const WorkQueue& queue, bool delayed, Body body, void* context,
                    std::shared_ptr<void> keep);

  // Under the run's lock: whether a helper is worth its turns of the lock
  // at `now`, the calling thread's try running since `caller_since`.
  [[nodiscard]] bool pays(const Held&, Clock::time_point now,
                          std::optional<Clock::time_point> caller_since) const {
    if (!caller_works_ || mean_test_ >= kParallelTestTime) return true;
    return caller_since && now - *caller_since >= kHelperDelay;
  }
  // A test took `took` (waits for the lock and others' deliveries left
  // out); one test held up (a preempted thread) moves the mean little.
  void test_took(const Held&, Clock::duration took) {
    mean_test_ += (std::min<Clock::duration>(took, 2 * kParallelTestTime) - mean_test_) / 8;
  }
  // Helpers wait for tests worth taking.
  [[nodiscard]] bool any_parked(const Held&) const { return parked_ > 0 || first_parked_; }
  [[nodiscard]] bool first_parked(const Held&) const { return first_parked_; }
  // Calls the parked helpers back, the first one with `call`.
  void call_parked(const Held&, RunLock& lock, Call call);
  // A helper that is not the first waits for a change on the run's lock.
  void park(Held& held);
  // The first helper's wait, off the run's lock (given up meanwhile, when
  // `held` is given), until it is called or, at `look_at` and every
  // kHelperDelay after, it sees the calling thread's test run long. It
  // takes no call to look before kHelperDelay into the run.
  Call park_first(Held& held, Clock::time_point look_at);
  Call park_first(Clock::time_point look_at);

  // Helpers working now, and helpers being started.
  void working(const Held&, bool now) { now ? ++working_ : --working_; }
  [[nodiscard]] bool idle(const Held&) const { return working_ == 0 && starting_ == 0; }
  [[nodiscard]] bool none_working(const Held&) const { return working_ == 0; }
  [[nodiscard]] bool none_starting(const Held&) const { return starting_ == 0; }
  // Threads that wait on the run's lock until woken (or a second passes).
  void sleeping(const Held&, bool now) { now ? ++sleepers_ : --sleepers_; }
  [[nodiscard]] bool any_sleeping(const Held&) const { return sleepers_ > 0; }

 private:
  // Lock-free: whether the calling thread's test has run kHelperDelay.
  [[nodiscard]] bool caller_runs_long(Clock::time_point now) const;

  // What a helper thread starts from; set before its thread starts.
  struct Start {
    WorkerPool* pool = nullptr;
    std::size_t slot = 0;  // its worker slot
    bool delayed = false;
    Body body = nullptr;
    void* context = nullptr;
    std::shared_ptr<void> keep;
  };
  static void* thread_main(void* start) noexcept;

  const Clock::time_point start_;
  bool caller_works_;
  const RunningTests& running_;
  std::vector<Start> starts_;  // by helper; sized before any starts

  // Under the run's lock.
  std::size_t next_ = 0;         // the next helper to start
  std::size_t starting_ = 0;     // helpers being started
  std::size_t working_ = 0;      // helpers working now
  Clock::duration mean_test_{};  // of the tests lately, for pays()
  std::size_t parked_ = 0;       // helpers waiting for tests worth taking, but the first
  bool first_parked_ = false;    // the first helper is in its park and not yet called
  std::size_t sleepers_ = 0;

  // The first helper's park: a leaf lock.
  std::mutex park_mutex_;
  std::condition_variable park_;
  Call call_ = Call::none;
};

}  // namespace quorbel::harness
