/*
 * Checks the text a TextReport produces, byte for byte, by running it against a temporary file and
 * reading that file back. The `written` helper sets up output and report, and each test passes it
 * the calls to make. The cases cover the list of slowest tests and the times behind result words.
 */
#include "reporters/text_report.hpp"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "quorbel/harness.hpp"

namespace {

using namespace std::chrono_literals;
using quorbel::harness::Output;
using quorbel::harness::RunSummary;
using quorbel::harness::TestEntry;
using quorbel::harness::TestFinished;
using quorbel::harness::TextReport;

// What `write` makes a TextReport write, through a temporary file.
template <class Write>
std::string written(const quorbel::harness::ReportSettings& options, Write write) {
  FILE* file = std::tmpfile();
  QB_ASSERT(file != nullptr);
  {
    Output out(::fileno(file));
    TextReport report(out, options);
    // Output and report end with this scope, before the file is read. The result-word test depends
    // on that order, as it never flushes.
    write(report);
  }
  std::string text;
  // Writing through the descriptor moved the offset that the stream shares, so reading has to go
  // back to the start.
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

constexpr TestEntry kQuick{.name = "quick"};
constexpr TestEntry kSlow{.name = "slow"};

// A run that took over a few seconds lists its tests over a second, slowest
// first, at most five; a quicker run lists none.
QB_TEST_CASE(text_report_lists_the_slowest_tests_of_a_long_run) {
  const auto finish = [](TextReport& report, std::chrono::nanoseconds run) {
    const auto remember = [&](const TestFinished& event) {
      report.remember(event, report.prepare(event));
    };
    remember({kQuick, {}, 10ms});
    remember({kSlow, {}, 1500ms});
    // Adds 2 to 7 seconds in rising order, so each new time goes to the front. With the 1.5 second
    // test that makes seven candidates for five places: 1.5 and 2 are pushed out, and 10ms never
    // qualifies.
    for (int i = 0; i < 6; ++i) remember({kQuick, {}, std::chrono::seconds(2 + i)});
    report.write_closing(RunSummary{.passed = 8, .exec_time = run});
  };
  const std::string slow_run = written({}, [&](TextReport& report) { finish(report, 9s); });
  QB_ASSERT(slow_run.starts_with(
      "\nslowest tests:\n    7.000s quick\n    6.000s quick\n    5.000s quick\n"
      "    4.000s quick\n    3.000s quick\n\ntest result: ok."));
  // The same tests in a two-second run, below the three-second threshold, leave only the result
  // line.
  const std::string quick_run = written({}, [&](TextReport& report) { finish(report, 2s); });
  QB_ASSERT(quick_run.starts_with("\ntest result: ok."));
}

QB_TEST_CASE(text_report_shows_times_with_report_time) {
  const auto result = [](bool report_time) {
    return written({.report_time = report_time}, [](TextReport& report) {
      report.write_result_word({kQuick, {}, 12ms});
      report.write_result_word({kSlow, {}, std::nullopt});  // not run: no time
    });
  };
  QB_ASSERT_EQ(result(true), "ok <0.012s>ok");
  QB_ASSERT_EQ(result(false), "okok");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
