// Which test a worker takes next, and whether the run takes any more: the
// next one in the selection's order, until the last is taken, a failure
// stops a --fail-fast run, an interrupt arrives, or the run is ended (a
// test ran out of time).
//
// Thread-safety: under the run's lock (run_lock.hpp).
#pragma once

#include <cstddef>

#include "abrupt/process_guard.hpp"
#include "run/run_lock.hpp"

namespace quorbel::harness {

class WorkQueue {
 public:
  WorkQueue(std::size_t count, bool fail_fast) : count_(count), fail_fast_(fail_fast) {}

  [[nodiscard]] bool tests_remain(const Held&) const {
    return next_ < count_ && !ended_ && !(fail_fast_ && any_failed_) && interrupt_signal() == 0;
  }
  // The selection's index of the next test; only while tests_remain.
  [[nodiscard]] std::size_t take(const Held&) { return next_++; }
  // How many tests were taken so far.
  [[nodiscard]] std::size_t taken(const Held&) const { return next_; }
  void finished(const Held&, bool failed) { any_failed_ = any_failed_ || failed; }
  // No test is taken any more.
  void end(const Held&) { ended_ = true; }

 private:
  const std::size_t count_;
  const bool fail_fast_;
  std::size_t next_ = 0;
  bool any_failed_ = false;
  bool ended_ = false;
};

}  // namespace quorbel::harness
