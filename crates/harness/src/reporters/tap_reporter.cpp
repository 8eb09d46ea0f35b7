#include "reporters/tap_reporter.hpp"

#include <string>
#include <string_view>

#include "abrupt/safe_text.hpp"
#include "reporters/endings.hpp"
#include "reporters/report_text.hpp"
#include "reporters/text_report.hpp"
#include "writers/argument_text.hpp"

namespace quorbel::harness {
namespace {

// The tap format's plan and its closing comment, after `points` points.
template <class Text>
void write_tap_ending(Text& text, std::uint64_t points, const RunSummary& summary) {
  text << "1..";
  text.number(points) << (points == 0 ? " # SKIP no test selected\n" : "\n") << "# ";
  text.number(summary.passed) << " passed; ";
  text.number(summary.failed) << " failed; ";
  text.number(summary.ignored) << " ignored; ";
  text.number(summary.filtered_out) << " filtered out";
  if (summary.not_run > 0) (text << "; ").number(summary.not_run) << " not run";
  text << '\n';
}

// A test point's description: '#' would start a directive and '\' escapes,
// so both are escaped; a line break would end the line, so it is shown.
std::string description(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '#' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

// `key: |` and `text` as a literal block, indented under the test point,
// with what is not printable escaped (YAML does not allow it there).
void write_block(std::string& out, std::string_view key, std::string_view text) {
  out += "  ";
  out += key;
  out += ": |\n";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += "    ";
    out += printable_text(text.substr(0, end));
    out += '\n';
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

}  // namespace

void TapReporter::run_started(const RunStarted& event) {
  state_.change([&](State& state) {
    state.tally.started(event);
    // The stream uses only what version 13 has (test points, SKIP, YAML
    // diagnostics); the prove that Debian's perl brings (TAP::Harness 3.44)
    // fails a stream that says version 14.
    out_ << "TAP version 13\n";
    out_.flush();
  });
}

void TapReporter::test_finished(const TestFinished& event) {
  // What follows the point's number, made before the change scope (a large message
  // takes time to escape, and a handler that ends the process waits only
  // so long).
  const TestOutcome& outcome = event.outcome;
  std::string rest = " - " + description(event.entry.name);
  if (outcome.status == TestOutcome::Status::ignored) {
    rest += " # SKIP";
    if (!outcome.message.empty()) rest += ' ' + description(outcome.message);
  }
  rest += '\n';
  const bool failed = outcome.status == TestOutcome::Status::failed;
  if (failed || !outcome.notes.empty()) {
    rest += "  ---\n";
    if (failed) write_block(rest, "message", outcome.message);
    if (!outcome.notes.empty()) write_block(rest, "notes", notes_text(outcome.notes.list()));
    const std::string captured = outcome.captured_stdout + outcome.captured_stderr;
    if (failed && !captured.empty()) write_block(rest, "output", captured);
    rest += "  ...\n";
  }
  if (outcome.leaky) {
    rest += "# " + description(event.entry.name) +
            " left a process behind that still holds its output (leaky)\n";
  }
  state_.change([&](State& state) {
    state.tally.finished(event);
    ++state.reported;
    out_ << (outcome.status == TestOutcome::Status::failed ? "not ok " : "ok ") << state.reported
         << rest;
    out_.flush();
  });
}

// A comment: TAP has no place for a try that is not the outcome.
void TapReporter::test_retrying(const TestRetrying& event) {
  out_ << "# " << description(event.entry.name) << ": try " << event.failed_try << " of "
       << event.tries << " failed, retrying\n";
  out_.flush();
}

void TapReporter::test_slow(const TestSlow& event) {
  out_ << "# " << description(event.entry.name) << " has been running for over "
       << decimal_seconds(event.threshold) << " seconds\n";
  out_.flush();
}

void TapReporter::run_finished(const RunSummary& summary) {
  // What failed outside the tests: a failed point each, so that no stream
  // of a failed run reads as a pass.
  std::string faults;
  std::size_t point = state_->reported;
  for (const RunFault& fault : summary.faults) {
    faults += "not ok " + std::to_string(++point) + " - " + description(fault.name) + "\n  ---\n";
    write_block(faults, "message", fault.message);
    faults += "  ...\n";
  }
  state_.change([&](State& state) {
    state.reported = point;
    out_ << faults;
    ReportText text(out_);
    write_tap_ending(text, point, summary);
    out_.flush();
  });
}

bool TapReporter::end_abruptly(const AbruptEnd& end) noexcept {
  if (!out_.abruptly_taken()) return false;
  if (end.reports_ended) return true;  // its own end is written
  SafeText text(out_.fd());
  std::size_t point = state_->reported;
  for (const EndedTest& test : end.tests) {
    text << "not ok ";
    text.number(++point) << " - ";
    for (const char c : std::string_view(test.entry->name)) {
      if (c == '#' || c == '\\') text << '\\';
      text << (c == '\n' || c == '\r' ? ' ' : c);
    }
    text << "\n  ---\n  message: |\n    ";
    // The block's lines, each indented under the key.
    if (test.failures != nullptr) {
      test.failures->for_each([&](const std::string& failure) {
        for (const char c : failure)
          text << (c == '\n' ? std::string_view("\n    ") : std::string_view(&c, 1));
        text << "\n    \n    ";
      });
    }
    write_abrupt_reason(text, test.entry->name, end);
    text << "\n  ...\n";
  }
  // An end that cut no test short is the run's failure: a point of its own.
  if (end.tests.empty()) {
    text << "not ok ";
    text.number(++point) << " - " << run_end_name(end) << "\n  ---\n  message: |\n    ";
    write_run_end_reason(text, end);
    text << "\n  ...\n";
  }
  write_tap_ending(text, point, abrupt_summary(state_->tally, end));
  text.flush();
  return text.ok();
}

void TapReporter::listed(std::span<const PlannedTest> tests) {
  TextReport(out_, {}).write_listing(tests, false);
}

std::unique_ptr<Reporter> make_tap_reporter(Output& out, const ReportSettings&) {
  return std::make_unique<TapReporter>(out);
}

}  // namespace quorbel::harness
