// When each worker's test started: for the slow threshold (from a test's
// first try, told once per test), the timeout (from each try) and whether
// the calling thread's test has run long enough to call helpers in.
//
// Thread-safety: under the run's lock (run_lock.hpp), except what the
// running-tests table marks lock-free (its `reported` flag, shared with the
// workers that finish a test).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "abrupt/process_guard.hpp"
#include "run/run_lock.hpp"

namespace quorbel::harness {

class WorkerClocks {
 public:
  using Clock = std::chrono::steady_clock;

  WorkerClocks(std::size_t workers, std::chrono::microseconds slow_threshold)
      : slow_threshold_(slow_threshold), workers_(workers) {}

  // Worker `slot` takes the test at `index` (of the selection) at `since`.
  void started(const Held&, std::size_t slot, std::size_t index, Clock::time_point since) {
    workers_[slot] = {index, since, {}, since};
    next_slow_due_ = std::min(next_slow_due_, since + slow_threshold_);
  }
  void finished(const Held&, std::size_t slot) { workers_[slot].index.reset(); }
  // A try failed and the next starts at `now`: the timeout counts from
  // then, and a timeout's report keeps the failed tries' reports.
  void retried(const Held&, std::size_t slot, Clock::time_point now,
               const std::vector<std::string>& failed_reports) {
    workers_[slot].since = now;
    workers_[slot].failed_tries = failed_reports;
  }

  // Since when worker `slot` runs its test's present try, if it runs one.
  [[nodiscard]] std::optional<Clock::time_point> try_since(const Held&, std::size_t slot) const {
    const Worker& worker = workers_[slot];
    if (!worker.index) return std::nullopt;
    return worker.since;
  }

  // When a running test can next pass the slow threshold.
  [[nodiscard]] Clock::time_point next_slow_due(const Held&) const { return next_slow_due_; }

  // At `now`: calls `slow(index, slot)` for every running test past the
  // threshold that `running` does not mark as reported (and marks it), and
  // finds when the next one can be due.
  template <class Slow>
  void find_slow(const Held&, Clock::time_point now, RunningTests& running, Slow&& slow) {
    next_slow_due_ = Clock::time_point::max();
    for (std::size_t slot = 0; slot < workers_.size(); ++slot) {
      const Worker& worker = workers_[slot];
      if (!worker.index) continue;
      const auto due = worker.test_since + slow_threshold_;
      if (due > now) {
        next_slow_due_ = std::min(next_slow_due_, due);
      } else if (!running.slot(slot).reported.exchange(true)) {
        slow(*worker.index, slot);
      }
    }
  }

  // The earliest moment a running try reaches `timeout`, if any runs.
  [[nodiscard]] std::optional<Clock::time_point> next_deadline(
      const Held&, std::chrono::microseconds timeout) const;

  // The tests whose try has run `timeout` at `now`.
  struct TimedOut {
    std::size_t index = 0;
    std::vector<std::string> failed_tries;  // before the one that timed out
    Clock::duration ran{};
  };
  [[nodiscard]] std::vector<TimedOut> timed_out(const Held&, Clock::time_point now,
                                                std::chrono::microseconds timeout) const;

 private:
  struct Worker {
    std::optional<std::size_t> index;  // the test it runs, if any
    Clock::time_point since;           // of its present try
    std::vector<std::string> failed_tries;
    Clock::time_point test_since;  // of its first try
  };
  const std::chrono::microseconds slow_threshold_;
  std::vector<Worker> workers_;  // by worker slot (0: the calling thread)
  Clock::time_point next_slow_due_ = Clock::time_point::max();
};

}  // namespace quorbel::harness
