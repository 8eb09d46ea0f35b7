// The interrupt of one run, as one event: the process guard's handler posts
// it (SIGINT, SIGTERM or SIGHUP, while the run's tests run in child
// processes), and the run reads it from here alone. The dispatcher takes it
// as the end of the queue (no new test), each isolated try passes it on to
// its child's group, and a failed try is not tried again after it. In-process
// the guard's handler ends the run itself and posts nothing: no thread is
// free to handle an event while every worker may be inside a test.
//
// The first interrupt is kept; a second one ends the process in the guard.
// The run makes one RunStop and lends it to the guard with its tests
// (GuardOptions::stop), so that nothing of the interrupt outlives the run.
//
// Thread-safety: post is async-signal-safe; the rest may be called from any
// thread at once.
#pragma once

#include <atomic>

namespace quorbel::harness {

class RunStop {
 public:
  // `wakes`: make a descriptor that becomes readable at the interrupt, for
  // the workers that wait for a child in poll(2).
  explicit RunStop(bool wakes) noexcept;
  ~RunStop();
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // From the guard's handler: the run was interrupted by `signal`.
  void post(int signal) noexcept;
  // The interrupt posted, or 0.
  [[nodiscard]] int interrupted() const noexcept { return signal_.load(std::memory_order_acquire); }
  // Readable from the interrupt on (-1 without one).
  [[nodiscard]] int wake_fd() const noexcept { return wake_[0]; }

 private:
  std::atomic<int> signal_{0};
  int wake_[2] = {-1, -1};
};

}  // namespace quorbel::harness
