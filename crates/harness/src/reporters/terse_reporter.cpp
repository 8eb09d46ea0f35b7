/*
 * Writes one character per passed or ignored test, in a running row, and a full line for a failed
 * one. mid_line_ holds whether the output stands inside such a row, so text that needs its own
 * line ends the row first. The slow-test handler shares that flag with the normal events, which
 * change it inside a change scope.
 */
#include "reporters/terse_reporter.hpp"

namespace quorbel::harness {

void TerseReporter::test_finished(const TestFinished& event) {
  // Prepared before the change scope, to keep short the time a handler may have to wait for it.
  TextReport::Prepared prepared = text_.prepare(event);
  Output& out = text_.out();
  text_.change([&](Tally& tally) {
    tally.finished(event);
    mid_line_.change([&](bool& mid_line) {
      switch (event.outcome.status) {
        case TestOutcome::Status::passed:
          write_painted(out, ".", Paint::green, text_.color());
          mid_line = true;
          break;
        case TestOutcome::Status::ignored:
          write_painted(out, "i", Paint::yellow, text_.color());
          mid_line = true;
          break;
        case TestOutcome::Status::failed:
          if (mid_line) out << '\n';
          out << event.entry.name << " --- ";
          write_painted(out, "FAILED", Paint::red, text_.color());
          out << '\n';
          text_.write_annotations(prepared);
          mid_line = false;
          break;
      }
      // A failed test's annotations went out in the switch. For a passed test with notes that is
      // also leaky, the output is ".", a line break, the annotations, then the leak with no second
      // break, as mid_line is false by then.
      if (event.outcome.status != TestOutcome::Status::failed && !prepared.annotations.empty()) {
        if (mid_line) out << '\n';
        text_.write_annotations(prepared);  // the notices of its notes
        mid_line = false;
      }
      if (event.outcome.leaky) {
        if (mid_line) out << '\n';
        text_.write_leak(event);
        mid_line = false;
      }
    });
    out.flush();
    // Comes last because it moves from prepared, which the writes above still read.
    text_.remember(event, std::move(prepared));
  });
}

// "NAME --- try K of N failed, retrying" on a line of its own.
void TerseReporter::test_retrying(const TestRetrying& event) {
  Output& out = text_.out();
  mid_line_.change([&](bool& mid_line) {
    if (mid_line) out << '\n';
    out << event.entry.name << " --- try " << event.failed_try << " of " << event.tries
        << " failed, retrying\n";
    mid_line = false;
    out.flush();
  });
}

void TerseReporter::test_slow(const TestSlow& event) {
  text_.change([&](Tally& tally) {
    ++tally.slow;
    // Counted but not written here, so the row stays open and mid_line_ keeps its value.
    if (event.console_shown) return;
    mid_line_.change([&](bool& mid_line) {
      if (mid_line) text_.out() << '\n';
      mid_line = false;
    });
    text_.write_slow(event);
    text_.out().flush();
  });
}

bool TerseReporter::show_slow_from_handler(const TestEntry& entry,
                                           std::string_view seconds) noexcept {
  return text_.write_from_handler([&](SafeText& text) {
    bool& mid_line = mid_line_.borrowed_by_handler();
    if (mid_line) text << '\n';
    // Cleared here too, or the next event after the handler returns would break the line again and
    // leave an empty one.
    mid_line = false;
    write_slow_line(text, entry.name, seconds);
  });
}

bool TerseReporter::end_abruptly(const AbruptEnd& end) noexcept {
  return text_.end_abruptly(end, mid_line_.get());
}

void TerseReporter::run_finished(const RunSummary& summary) {
  if (mid_line_.get()) {
    text_.out() << '\n';
  }
  text_.write_closing(summary);
}

std::unique_ptr<Reporter> make_terse_reporter(Output& out, const ReportSettings& settings) {
  return std::make_unique<TerseReporter>(out, settings);
}

}  // namespace quorbel::harness
