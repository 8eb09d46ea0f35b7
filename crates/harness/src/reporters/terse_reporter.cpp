#include "reporters/terse_reporter.hpp"

namespace quorbel::harness {

void TerseReporter::test_finished(const TestFinished& event) {
  TextReport::Prepared prepared = text_.prepare(event);
  const auto changing = text_.out().changing();
  text_.tally().finished(event);
  Output& out = text_.out();
  switch (event.outcome.status) {
    case TestOutcome::Status::passed:
      write_painted(out, ".", Paint::green, text_.color());
      mid_line_ = true;
      break;
    case TestOutcome::Status::ignored:
      write_painted(out, "i", Paint::yellow, text_.color());
      mid_line_ = true;
      break;
    case TestOutcome::Status::failed:
      if (mid_line_) out << '\n';
      out << event.entry.name << " --- ";
      write_painted(out, "FAILED", Paint::red, text_.color());
      out << '\n';
      text_.write_annotations(prepared);
      mid_line_ = false;
      break;
  }
  if (event.outcome.status != TestOutcome::Status::failed && !prepared.annotations.empty()) {
    if (mid_line_) out << '\n';
    text_.write_annotations(prepared);  // the notices of its notes
    mid_line_ = false;
  }
  if (event.outcome.leaky) {
    if (mid_line_) out << '\n';
    text_.write_leak(event);
    mid_line_ = false;
  }
  out.flush();
  text_.remember(event, std::move(prepared));
}

// "NAME --- try K of N failed, retrying" on a line of its own.
void TerseReporter::test_retrying(const TestRetrying& event) {
  Output& out = text_.out();
  const auto changing = out.changing();
  if (mid_line_) out << '\n';
  out << event.entry.name << " --- try " << event.failed_try << " of " << event.tries
      << " failed, retrying\n";
  mid_line_ = false;
  out.flush();
}

void TerseReporter::test_slow(const TestSlow& event) {
  const auto changing = text_.out().changing();
  ++text_.tally().slow;
  if (event.console_shown) return;
  if (mid_line_) text_.out() << '\n';
  mid_line_ = false;
  text_.write_slow(event);
  text_.out().flush();
}

bool TerseReporter::show_slow_from_handler(const TestEntry& entry,
                                           std::string_view seconds) noexcept {
  return text_.write_from_handler([&](SafeText& text) {
    if (mid_line_) text << '\n';
    mid_line_ = false;
    write_slow_line(text, entry.name, seconds);
  });
}

bool TerseReporter::end_abruptly(const AbruptEnd& end) noexcept {
  return text_.end_abruptly(end, mid_line_);
}

void TerseReporter::run_finished(const RunSummary& summary) {
  if (mid_line_) {
    text_.out() << '\n';
  }
  text_.write_closing(summary);
}

std::unique_ptr<Reporter> make_terse_reporter(Output& out, const ReportSettings& settings) {
  return std::make_unique<TerseReporter>(out, settings);
}

}  // namespace quorbel::harness
