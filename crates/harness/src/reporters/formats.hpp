// The report formats, one row each: the name `--format` takes, its line in
// the help, whether it owns stdout, what its abrupt ending says of the tests
// the end cut short, and the factory that makes its reporter. The options
// (run/options.cpp: the value list, the help, the error text), the plan
// (run/plan.cpp: make_reporter, the console's stdout), the endings' test
// (endings_test.cpp) and the golden reports' test (cli_test.cpp) read this
// table and nothing else, so that a format is
// its reporter unit, its row here, its section in FORMATS.md and its golden
// report.
//
// Thread-safety: constant data.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "reporters/events.hpp"
#include "reporters/json_reporter.hpp"
#include "reporters/junit_reporter.hpp"
#include "reporters/pretty_reporter.hpp"
#include "reporters/tap_reporter.hpp"
#include "reporters/terse_reporter.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {

// What a format's abrupt ending does with the tests the end cut short: it
// lists each as a failure with the reason, or only counts them (their lines
// are the process guard's, on stderr).
enum class CutShortTests { listed, counted };

struct ReportFormat {
  std::string_view name;  // --format NAME
  std::string_view help;  // what the help says of it, after its name
  // The report is for a program: it keeps stdout, and what the tests write
  // there goes to stderr.
  bool owns_stdout;
  CutShortTests cut_short;
  MakeReporter make;
};

// The first row is the default.
inline constexpr ReportFormat kReportFormats[] = {
    {"pretty", "a line per test, then the failures", false, CutShortTests::counted,
     &make_pretty_reporter},
    {"terse", "a character per test", false, CutShortTests::counted, &make_terse_reporter},
    {"json", "a JSON object per line and event", true, CutShortTests::listed, &make_json_reporter},
    {"junit", "one JUnit XML document at the end", true, CutShortTests::listed,
     &make_junit_reporter},
    {"tap", "the Test Anything Protocol, read by prove", true, CutShortTests::listed,
     &make_tap_reporter},
};

// The row named `name`, or null.
[[nodiscard]] constexpr const ReportFormat* find_format(std::string_view name) noexcept {
  for (const ReportFormat& format : kReportFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

}  // namespace quorbel::harness
