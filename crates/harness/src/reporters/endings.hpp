// How each format ends its report, written once for both ends: the normal
// one (run_finished, through ReportText onto the report's Output) and the
// abrupt one (end_abruptly, through SafeText from a signal or exit handler).
// Each writer is a template over that text, which offers the same few
// operations either way: text as it is, numbers, seconds with a given
// number of decimals, seconds in the json form, and text escaped for XML
// attributes or JSON strings. So a field added to a summary appears in both
// ends, and an abrupt end's report is the normal report of the tests that
// finished, with the tests it cut short as failures (see the reporters'
// abrupt-end test).
//
// Thread-safety: pure functions of their arguments; async-signal-safe with
// SafeText.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The json format's last line.
template <class Text>
void write_json_ending(Text& text, const RunSummary& summary) {
  text << R"({ "type": "suite", "event": ")" << (summary.success() ? "ok" : "failed")
       << R"(", "passed": )";
  text.number(summary.passed) << R"(, "failed": )";
  text.number(summary.failed);
  if (summary.flaky > 0) (text << R"(, "flaky": )").number(summary.flaky);
  if (summary.slow > 0) (text << R"(, "slow": )").number(summary.slow);
  text << R"(, "ignored": )";
  // "measured": benchmarks, of which the harness runs none.
  text.number(summary.ignored) << R"(, "measured": 0, "filtered_out": )";
  text.number(summary.filtered_out);
  if (summary.not_run > 0) (text << R"(, "not_run": )").number(summary.not_run);
  if (!summary.faults.empty()) {
    text << R"(, "errors": [)";
    for (std::size_t i = 0; i < summary.faults.size(); ++i) {
      text << (i == 0 ? R"({ "name": ")" : R"(, { "name": ")");
      text.json(summary.faults[i].name) << R"(", "message": ")";
      text.json(summary.faults[i].message) << R"(" })";
    }
    text << ']';
  }
  text << R"(, "exec_time": )";
  text.json_seconds(exec_ns(summary)) << " }\n";
}

// The tap format's plan and its closing comment, after `points` points.
template <class Text>
void write_tap_ending(Text& text, std::uint64_t points, const RunSummary& summary) {
  text << "1..";
  text.number(points) << (points == 0 ? " # SKIP no test selected\n" : "\n") << "# ";
  text.number(summary.passed) << " passed; ";
  text.number(summary.failed) << " failed; ";
  text.number(summary.ignored) << " ignored; ";
  text.number(summary.filtered_out) << " filtered out";
  if (summary.not_run > 0) (text << "; ").number(summary.not_run) << " not run";
  text << '\n';
}

// The text formats' result line.
template <class Text>
void write_result_line(Text& text, const RunSummary& summary, bool color) {
  text << "\ntest result: ";
  if (summary.success()) {
    text << (color ? "\x1b[32mok\x1b[0m" : "ok");
  } else {
    text << (color ? "\x1b[31mFAILED\x1b[0m" : "FAILED");
  }
  text << ". ";
  text.number(summary.passed) << " passed; ";
  text.number(summary.failed) << " failed; ";
  if (summary.flaky > 0) text.number(summary.flaky) << " flaky; ";
  if (summary.slow > 0) text.number(summary.slow) << " slow; ";
  // "0 measured": the benchmarks column of the libtest summary this follows.
  text.number(summary.ignored) << " ignored; 0 measured; ";
  text.number(summary.filtered_out) << " filtered out; ";
  if (summary.not_run > 0) text.number(summary.not_run) << " not run; ";
  text << "finished in ";
  text.seconds(exec_ns(summary), 2) << "s\n\n";
}

// The junit document around its test cases: `cases` (markup written as the
// tests finished), then what `more_cases(text)` writes.
struct JunitHead {
  std::string_view suite;
  std::uint64_t tests = 0;
  std::uint64_t failures = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t not_run = 0;
  std::int64_t exec_ns = 0;
  std::string_view timestamp;
  std::string_view hostname;
  // More properties of the suite, as markup (the tests' tags).
  std::string_view properties;
};
template <class Text, class MoreCases>
void write_junit_document(Text& text, const JunitHead& head, std::string_view cases,
                          MoreCases&& more_cases) {
  text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"";
  text.xml(head.suite) << "\" tests=\"";
  text.number(head.tests) << "\" failures=\"";
  text.number(head.failures) << "\" errors=\"";
  text.number(head.errors) << "\" skipped=\"";
  text.number(head.skipped) << "\" time=\"";
  // Three decimals: the Jenkins schema allows no more.
  text.seconds(head.exec_ns, 3) << "\" timestamp=\"";
  text.xml(head.timestamp) << "\" hostname=\"";
  text.xml(head.hostname) << "\" id=\"0\" package=\"";
  text.xml(head.suite) << "\">\n    <properties";
  if (head.not_run > 0 || !head.properties.empty()) {
    text << '>';
    if (head.not_run > 0) {
      text << "\n      <property name=\"not_run\" value=\"";
      text.number(head.not_run) << "\"/>";
    }
    text << head.properties << "\n    </properties>";
  } else {
    text << "/>";
  }
  text << cases;
  more_cases(text);
  text << "\n    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
}

}  // namespace quorbel::harness
