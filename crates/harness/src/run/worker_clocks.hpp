// The run's clocks over the table of running tests (running_tests.hpp):
// when a test turns slow (from its first try, told once per test), when a
// try runs out of time (from each try) and whether the calling thread's
// test has run long enough to call helpers in.
//
// Thread-safety: under the run's lock (run_lock.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "abrupt/running_tests.hpp"
#include "reporters/events.hpp"
#include "run/run_lock.hpp"

namespace quorbel::harness {

class WorkerClocks {
 public:
  using Clock = std::chrono::steady_clock;

  WorkerClocks(RunningTests& running, std::chrono::microseconds slow_threshold)
      : running_(running), slow_threshold_(slow_threshold) {}

  // Worker `slot` takes the test at `index` (of the selection) at `since`.
  void started(const Held&, std::size_t slot, const TestEntry& entry, std::size_t index,
               Clock::time_point since) {
    running_.started(slot, entry, index, steady_ns(since));
    next_slow_due_ = std::min(next_slow_due_, since + slow_threshold_);
  }
  // A try failed and the next starts at `now`: the timeout counts from
  // then, and a timeout's report keeps the failed tries' reports.
  void retried(const Held&, std::size_t slot, Clock::time_point now,
               const std::vector<std::string>& failed_reports) {
    RunningTests::Slot& worker = running_.slot(slot);
    worker.try_since_ns = steady_ns(now);
    worker.failed_tries = failed_reports;
  }

  // Since when worker `slot` runs its test's present try, if it runs one.
  [[nodiscard]] std::optional<Clock::time_point> try_since(const Held&, std::size_t slot) const;

  // When a running test can next turn slow.
  [[nodiscard]] Clock::time_point next_slow_due(const Held&) const { return next_slow_due_; }

  // At `now`: calls `slow(index, slot)` for every running test that has
  // just turned slow (see RunningTests::find_slow), and finds when the next
  // one can.
  template <class Slow>
  void find_slow(const Held&, Clock::time_point now, Slow&& slow) {
    const std::int64_t next =
        running_.find_slow(&RunningTests::Slot::reported_slow, steady_ns(now), threshold_ns(),
                           [&](std::size_t slot, const RunningTests::Slot& worker,
                               const TestEntry&) { slow(worker.index, slot); });
    next_slow_due_ = next == std::numeric_limits<std::int64_t>::max()
                         ? Clock::time_point::max()
                         : Clock::time_point(std::chrono::nanoseconds(next));
  }
  // Whether the test of worker `slot`, finished at `now`, turned slow and
  // no scan told of it while it ran.
  [[nodiscard]] bool finished_slow(std::size_t slot, Clock::time_point now) {
    return RunningTests::turns_slow(running_.slot(slot), &RunningTests::Slot::reported_slow,
                                    steady_ns(now), threshold_ns());
  }

  // The earliest moment a running try reaches its timeout (its test's own,
  // else the run's `timeout`), if any runs under one.
  [[nodiscard]] std::optional<Clock::time_point> next_deadline(
      const Held&, std::optional<std::chrono::microseconds> timeout) const;

  // The tests whose try has run its timeout at `now`.
  struct TimedOut {
    std::size_t index = 0;
    std::vector<std::string> failed_tries;  // before the one that timed out
    Clock::duration ran{};
    std::chrono::microseconds limit{};  // the timeout it ran out of
  };
  [[nodiscard]] std::vector<TimedOut> timed_out(
      const Held&, Clock::time_point now, std::optional<std::chrono::microseconds> timeout) const;

 private:
  [[nodiscard]] std::int64_t threshold_ns() const {
    return std::chrono::nanoseconds(slow_threshold_).count();
  }

  RunningTests& running_;
  const std::chrono::microseconds slow_threshold_;
  Clock::time_point next_slow_due_ = Clock::time_point::max();
};

}  // namespace quorbel::harness
