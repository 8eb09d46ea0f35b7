// The Test Anything Protocol, in what versions 13 and 14 share (the version
// line says 13, which every TAP harness reads): "ok N - NAME" or "not ok N - NAME"
// per test as it finishes, the failure as a YAML diagnostic block under it,
// an ignored test as "ok N - NAME # SKIP REASON", and the plan "1..N" at the
// end (so that a run that ends early, or crashes, fails its plan). Read by
// `prove` and the other TAP harnesses. Streams as events arrive.
//
// Thread-safety: not thread-safe; the runner calls it from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "reporters/events.hpp"
#include "reporters/tally.hpp"
#include "writers/output.hpp"
#include "writers/report_state.hpp"

namespace quorbel::harness {

class TapReporter final : public Reporter {
 public:
  explicit TapReporter(Output& out) : out_(out), state_(out) {}

  void run_started(const RunStarted& event) override;
  void test_started(const TestEntry&) override {}
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;
  // At an abrupt end: a failed test point per test that ended with the run,
  // then the plan.
  void flush_abruptly() noexcept override { out_.write_pending_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override;

 private:
  // What the abrupt ending reads: the counts and the test points so far.
  struct State {
    Tally tally;
    std::size_t reported = 0;
  };
  Output& out_;
  ReportState<State> state_;
};

// The row of kReportFormats (formats.hpp): the tap format's reporter.
[[nodiscard]] std::unique_ptr<Reporter> make_tap_reporter(Output& out,
                                                          const ReportSettings& settings);

}  // namespace quorbel::harness
