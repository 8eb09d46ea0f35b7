// The machine-readable line format: one JSON object per line and event.
// Streams as events arrive.
//
// Thread-safety: not thread-safe; the runner calls it from one thread at a time
// (and an abrupt end, from a handler, only through its gate).
#pragma once

#include <memory>

#include "reporters/events.hpp"
#include "reporters/tally.hpp"
#include "writers/output.hpp"
#include "writers/report_state.hpp"

namespace quorbel::harness {

class JsonReporter final : public Reporter {
 public:
  // With `show_output`, passing tests' captured output is written too.
  JsonReporter(Output& out, bool show_output) : out_(out), show_output_(show_output), tally_(out) {}

  void run_started(const RunStarted& event) override;
  void test_started(const TestEntry& entry) override;
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;
  // At an abrupt end: a failed event per test that ended with the run, and
  // the suite's failed event with the counts so far ("not_run" for the
  // tests never started).
  void flush_abruptly() noexcept override { out_.write_pending_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override;

 private:
  void emit(std::string line);
  Output& out_;
  bool show_output_;
  ReportState<Tally> tally_;
  // The run's limits, which a test's own replace.
  std::optional<std::chrono::microseconds> timeout_;
  std::uint32_t retries_ = 0;
};

// The row of kReportFormats (formats.hpp): the json format's reporter.
[[nodiscard]] std::unique_ptr<Reporter> make_json_reporter(Output& out,
                                                           const ReportSettings& settings);

}  // namespace quorbel::harness
