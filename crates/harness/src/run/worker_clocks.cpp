/*
 * Reads the start times kept in the table of running tests, as steady-clock nanoseconds, to answer
 * when the present tries began, when the first will time out and which already have.
 */
#include "run/worker_clocks.hpp"

namespace quorbel::harness {
namespace {

using Clock = WorkerClocks::Clock;

Clock::time_point from_ns(std::int64_t ns) {
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

std::optional<Clock::time_point> WorkerClocks::try_since(const Held&, std::size_t slot) const {
  const RunningTests::Slot& worker = running_.slot(slot);
  // A null entry means the slot runs no test, so its start time is not read.
  if (worker.entry.load(std::memory_order_relaxed) == nullptr) return std::nullopt;
  return from_ns(worker.try_since_ns);
}

std::optional<Clock::time_point> WorkerClocks::next_deadline(
    const Held&, std::chrono::microseconds timeout) const {
  std::optional<std::int64_t> earliest;
  running_.for_each_running([&](const RunningTests::Slot& worker, const TestEntry&) {
    if (!earliest || worker.try_since_ns < *earliest) earliest = worker.try_since_ns;
  });
  if (!earliest) return std::nullopt;
  return from_ns(*earliest) + timeout;
}

std::vector<WorkerClocks::TimedOut> WorkerClocks::timed_out(
    const Held&, Clock::time_point now, std::chrono::microseconds timeout) const {
  std::vector<TimedOut> tests;
  running_.for_each_running([&](const RunningTests::Slot& worker, const TestEntry&) {
    const auto ran = now - from_ns(worker.try_since_ns);
    // Inclusive, so that a scan at exactly the moment next_deadline gives finds the test: a try
    // begun at 5 ms with a 100 ms timeout counts at 105 ms.
    if (ran >= timeout) tests.push_back({worker.index, worker.failed_tries, ran});
  });
  return tests;
}

}  // namespace quorbel::harness
