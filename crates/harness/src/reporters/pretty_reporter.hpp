// The default, human-readable format: one line per test, then the failures
// and the result line. Streams as events arrive.
//
// Thread-safety: not thread-safe; the runner calls it from one thread at a time
// (and an abrupt end, from a handler, only through its gate).
#pragma once

#include <memory>
#include <string_view>

#include "reporters/events.hpp"
#include "reporters/text_report.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {

class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(Output& out, const ReportSettings& options) : text_(out, options) {}

  void run_started(const RunStarted& event) override;
  void test_started(const TestEntry& entry) override;
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void heartbeat() override { text_.out().flush_now(); }
  void flush_abruptly() noexcept override { text_.flush_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override { return text_.end_abruptly(end); }
  bool show_slow_from_handler(const TestEntry& entry, std::string_view seconds) noexcept override;
  void listed(std::span<const PlannedTest> tests) override;

 private:
  template <class Text>
  static void write_name(Text& text, const TestEntry& entry);

  TextReport text_;
  // With one worker the name is written when the test starts, so that a
  // hanging test shows; with several, the whole line when it finishes.
  bool name_at_start_ = false;
};

// The row of kReportFormats (formats.hpp): the pretty format's reporter.
[[nodiscard]] std::unique_ptr<Reporter> make_pretty_reporter(Output& out,
                                                             const ReportSettings& settings);

}  // namespace quorbel::harness
