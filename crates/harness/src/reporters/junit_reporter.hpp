// The JUnit XML format: one document when the run ends (the format needs the
// counts up front, so it keeps every testcase's markup until then). At an
// abrupt end the document is still whole: what finished, then a testcase
// with an `error` per test that ended with the run. The document
// meets both the strict Ant schema and the Jenkins one; captured output per
// testcase and flaky tries are what only the Jenkins schema has room for.
//
// Thread-safety: not thread-safe; the runner calls it from one thread at a time
// (and an abrupt end, from a handler, only through its gate).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "reporters/events.hpp"
#include "reporters/tally.hpp"
#include "writers/output.hpp"
#include "writers/report_state.hpp"

namespace quorbel::harness {

class JunitReporter final : public Reporter {
 public:
  // `suite` names the test executable; it is every testcase's classname.
  // With `show_output`, passing tests' captured output is written too.
  JunitReporter(Output& out, std::string_view suite, bool show_output)
      : out_(out), suite_(suite), show_output_(show_output), state_(out) {}

  void run_started(const RunStarted&) override;
  void test_started(const TestEntry&) override {}
  void test_finished(const TestFinished& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;
  void flush_abruptly() noexcept override { out_.write_pending_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override;

 private:
  Output& out_;
  std::string suite_;
  bool show_output_;
  // What the abrupt ending reads: the document so far.
  struct State {
    std::string timestamp;  // when the run started, in UTC
    std::string host;
    std::string cases;  // each testcase's markup, as the document has it
    std::string tags;   // a property per tagged test that finished
    std::size_t case_count = 0;
    std::size_t errors = 0;  // failed tests that an interrupt ended
    Tally tally;
  };
  ReportState<State> state_;
};

// The row of kReportFormats (formats.hpp): the junit format's reporter.
[[nodiscard]] std::unique_ptr<Reporter> make_junit_reporter(Output& out,
                                                            const ReportSettings& settings);

}  // namespace quorbel::harness
