// The compact format: one character per test ('.' ok, 'i' ignored), a failed
// test as "NAME --- FAILED" on its own line, then the same closing part as the
// pretty format. Streams as events arrive.
//
// Thread-safety: not thread-safe; the runner calls it from one thread at a time
// (and an abrupt end, from a handler, only through its gate).
#pragma once

#include <memory>

#include "reporters/events.hpp"
#include "reporters/text_report.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {

class TerseReporter final : public Reporter {
 public:
  TerseReporter(Output& out, const ReportSettings& options) : text_(out, options), mid_line_(out) {}

  void run_started(const RunStarted& event) override {
    text_.change([&](Tally& tally) {
      tally.started(event);
      text_.write_header(event);
    });
  }
  void test_started(const TestEntry&) override {}
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void heartbeat() override { text_.out().flush_now(); }
  void flush_abruptly() noexcept override { text_.flush_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override;
  bool show_slow_from_handler(const TestEntry& entry, std::string_view seconds) noexcept override;
  void listed(std::span<const PlannedTest> tests) override { text_.write_listing(tests, true); }

 private:
  TextReport text_;
  ReportState<bool> mid_line_;  // characters written since the last line break
};

// The row of kReportFormats (formats.hpp): the terse format's reporter.
[[nodiscard]] std::unique_ptr<Reporter> make_terse_reporter(Output& out,
                                                            const ReportSettings& settings);

}  // namespace quorbel::harness
