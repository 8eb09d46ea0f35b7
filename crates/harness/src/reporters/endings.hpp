// What every format's ending shares. A format writes its ending once for
// both ends, as a template in its own reporter unit: the normal end
// (run_finished, through ReportText onto the report's Output) and the abrupt
// one (end_abruptly, through SafeText from a signal or exit handler). That
// text offers the same few operations either way: text as it is, numbers,
// seconds with a given number of decimals, seconds in the json form, and
// text escaped for XML attributes or JSON strings. So a field added to a
// summary appears in both ends, and an abrupt end's report is the normal
// report of the tests that finished, with the tests it cut short as
// failures (endings_test.cpp holds every format to that).
//
// Thread-safety: pure functions of their arguments; async-signal-safe.
#pragma once

#include <chrono>
#include <cstdint>

#include "abrupt/abrupt_end.hpp"
#include "reporters/events.hpp"
#include "reporters/tally.hpp"

namespace quorbel::harness {

// The summary an abrupt end closes a report with: what the report was told,
// the tests the end cut short counted failed, and a run that did not
// finish.
[[nodiscard]] inline RunSummary abrupt_summary(const Tally& tally, const AbruptEnd& end) noexcept {
  RunSummary summary = tally;
  summary.failed += end.tests.size();
  summary.not_run = tally.not_run(end);
  summary.exec_time = std::chrono::nanoseconds(end.now_ns - tally.started_ns);
  summary.abandoned = true;
  return summary;
}

[[nodiscard]] inline std::int64_t exec_ns(const RunSummary& summary) noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(summary.exec_time).count();
}

}  // namespace quorbel::harness
