#include "run/worker_clocks.hpp"

namespace quorbel::harness {

std::optional<WorkerClocks::Clock::time_point> WorkerClocks::next_deadline(
    const Held&, std::chrono::microseconds timeout) const {
  std::optional<Clock::time_point> earliest;
  for (const Worker& worker : workers_) {
    if (worker.index && (!earliest || worker.since < *earliest)) earliest = worker.since;
  }
  if (earliest) *earliest += timeout;
  return earliest;
}

std::vector<WorkerClocks::TimedOut> WorkerClocks::timed_out(
    const Held&, Clock::time_point now, std::chrono::microseconds timeout) const {
  std::vector<TimedOut> tests;
  for (const Worker& worker : workers_) {
    if (!worker.index || now - worker.since < timeout) continue;
    tests.push_back({*worker.index, worker.failed_tries, now - worker.since});
  }
  return tests;
}

}  // namespace quorbel::harness
