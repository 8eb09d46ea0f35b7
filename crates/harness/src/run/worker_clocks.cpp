/*
 * Reads the table of running tests to tell when a try began, when the next one runs out of time
 * and which already have.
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
  // A null entry means the slot runs no test; relaxed is enough, as started() is called under the
  // same lock.
  if (worker.entry.load(std::memory_order_relaxed) == nullptr) return std::nullopt;
  return from_ns(worker.try_since_ns);
}

std::optional<Clock::time_point> WorkerClocks::next_deadline(
    const Held&, std::optional<std::chrono::microseconds> timeout) const {
  std::optional<Clock::time_point> earliest;
  running_.for_each_running([&](const RunningTests::Slot& worker, const TestEntry& entry) {
    const auto limit = test_timeout(entry, timeout);
    if (!limit) return;
    const auto due = from_ns(worker.try_since_ns) + *limit;
    // Tries begun at 10 s and 11 s with limits of 5 s and 2 s give 13 s: the later start is due
    // first.
    if (!earliest || due < *earliest) earliest = due;
  });
  return earliest;
}

std::vector<WorkerClocks::TimedOut> WorkerClocks::timed_out(
    const Held&, Clock::time_point now, std::optional<std::chrono::microseconds> timeout) const {
  std::vector<TimedOut> tests;
  running_.for_each_running([&](const RunningTests::Slot& worker, const TestEntry& entry) {
    const auto limit = test_timeout(entry, timeout);
    const auto ran = now - from_ns(worker.try_since_ns);
    // Inclusive, so a call at exactly next_deadline's moment finds that try. Nothing is marked
    // here, so a later call lists it again while it runs.
    if (limit && ran >= *limit) tests.push_back({worker.index, worker.failed_tries, ran, *limit});
  });
  return tests;
}

}  // namespace quorbel::harness
