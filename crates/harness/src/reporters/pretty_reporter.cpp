#include "reporters/pretty_reporter.hpp"

namespace quorbel::harness {

void PrettyReporter::run_started(const RunStarted& event) {
  name_at_start_ = event.threads == 1;
  text_.change([&](Tally& tally) {
    tally.started(event);
    text_.write_header(event);
  });
}

template <class Text>
void PrettyReporter::write_name(Text& text, const TestEntry& entry) {
  text << "test " << entry.name;
  if (entry.expected_failure.mode != ExpectedFailure::Mode::no) {
    text << " - should panic";
  }
  text << " ... ";
}

void PrettyReporter::test_started(const TestEntry& entry) {
  if (name_at_start_) {
    write_name(text_.out(), entry);
    text_.out().flush();
  }
}

void PrettyReporter::test_finished(const TestFinished& event) {
  TextReport::Prepared prepared = text_.prepare(event);
  text_.change([&](Tally& tally) {
    tally.finished(event);
    if (!name_at_start_) {
      write_name(text_.out(), event.entry);
    }
    text_.write_result_word(event);
    if (event.outcome.flaky()) {
      text_.out() << " (flaky: passed on try " << event.outcome.failed_tries.size() + 1 << " of "
                  << event.outcome.tries_allowed << ')';
    }
    text_.out() << '\n';
    text_.write_leak(event);
    text_.write_annotations(prepared);
    text_.out().flush();
    text_.remember(event, std::move(prepared));
  });
}

// "test NAME ... try K of N failed, retrying" on a line of its own; with one
// worker the name of the next try follows at once, as a test's start does.
void PrettyReporter::test_retrying(const TestRetrying& event) {
  text_.change([&](Tally&) {
    if (!name_at_start_) write_name(text_.out(), event.entry);
    text_.out() << "try " << event.failed_try << " of " << event.tries << " failed, retrying\n";
    if (name_at_start_) write_name(text_.out(), event.entry);
    text_.out().flush();
  });
}

// "test NAME has been running for over N seconds" on a line of its own; with
// one worker the test's own line is taken up again after it.
void PrettyReporter::test_slow(const TestSlow& event) {
  text_.change([&](Tally& tally) {
    ++tally.slow;
    if (event.console_shown) return;
    if (name_at_start_) text_.out() << '\n';
    text_.write_slow(event);
    if (name_at_start_) write_name(text_.out(), event.entry);
    text_.out().flush();
  });
}

// The same from the slow-test timer's handler, in its place in the output.
// Only with one worker can the output end inside a line: in the slow test's.
bool PrettyReporter::show_slow_from_handler(const TestEntry& entry,
                                            std::string_view seconds) noexcept {
  return text_.write_from_handler([&](SafeText& text) {
    const bool mid_line = text_.out().ends_mid_line();
    if (mid_line) text << '\n';
    write_slow_line(text, entry.name, seconds);
    if (mid_line) write_name(text, entry);
  });
}

void PrettyReporter::run_finished(const RunSummary& summary) {
  text_.write_closing(summary);
}

void PrettyReporter::listed(std::span<const PlannedTest> tests) {
  text_.write_listing(tests, false);
}

std::unique_ptr<Reporter> make_pretty_reporter(Output& out, const ReportSettings& settings) {
  return std::make_unique<PrettyReporter>(out, settings);
}

}  // namespace quorbel::harness
