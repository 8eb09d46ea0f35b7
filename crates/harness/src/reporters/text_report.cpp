/*
 * Writes the shared parts of the text reports and gathers what their closing needs. A finished
 * test goes through prepare, which builds its texts without touching the state, and then through
 * remember, which moves them into the state inside a short change. The closing has one template
 * body with two callers: write_closing at a normal end, and end_abruptly from a handler, where
 * nothing may allocate. Both read the same state, so whatever remember stored before a crash still
 * appears in the report.
 */
#include "reporters/text_report.hpp"

#include <algorithm>
#include <cstdio>

#include "abrupt/safe_text.hpp"
#include "quorbel/debug_text/escape.hpp"
#include "quorbel/debug_text/escape_core.hpp"
#include "reporters/annotations.hpp"
#include "reporters/endings.hpp"
#include "reporters/report_text.hpp"
#include "writers/argument_text.hpp"

namespace quorbel::harness {

void write_painted(Output& out, std::string_view text, Paint paint, bool color) {
  if (!color) {
    out << text;
    return;
  }
  const char* code = paint == Paint::green ? "\x1b[32m"
                     : paint == Paint::red ? "\x1b[31m"
                                           : "\x1b[33m";
  out << code << text << "\x1b[0m";
}

std::string notes_text(const std::vector<TestNote>& notes) {
  std::string text;
  for (const TestNote& note : notes) {
    // The break goes between notes, not after the last, so the caller decides what follows the
    // text.
    if (!text.empty()) text += '\n';
    text += "note at " + note.position + ": " + note.text;
  }
  return text;
}

std::string count_of_tests(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " test" : " tests");
}

void TextReport::write_header(const RunStarted& event) {
  out_ << "\nrunning " << count_of_tests(event.test_count);
  if (event.shuffle_seed) {
    out_ << " (shuffle seed: " << *event.shuffle_seed << ')';
  }
  out_ << '\n';
  // Flushed here so that the header is out before the first test has a result to show.
  out_.flush();
}

void TextReport::write_result_word(const TestFinished& event) {
  switch (event.outcome.status) {
    case TestOutcome::Status::passed:
      write_painted(out_, "ok", Paint::green, options_.color);
      break;
    case TestOutcome::Status::failed:
      write_painted(out_, "FAILED", Paint::red, options_.color);
      break;
    case TestOutcome::Status::ignored:
      write_painted(out_, "ignored", Paint::yellow, options_.color);
      if (!event.outcome.message.empty()) {
        out_ << ", " << printable_text(event.outcome.message);
      }
      break;
  }
  // Both conditions count: a test that did not run has no time, and then nothing is written even
  // with report_time on.
  if (options_.report_time && event.exec_time) {
    out_ << " <" << seconds_text(*event.exec_time, 3) << "s>";
  }
}

void TextReport::write_slow(const TestSlow& event) {
  write_slow_line(out_, event.entry.name, decimal_seconds(event.threshold));
}

void TextReport::write_leak(const TestFinished& event) {
  if (!event.outcome.leaky) return;
  out_ << "test " << event.entry.name
       << " left a process behind that still holds its output (leaky)\n";
}

namespace {

// The text formats' result line.
template <class Text>
void write_result_line(Text& text, const RunSummary& summary, bool color) {
  text << "\ntest result: ";
  if (summary.success()) {
    // The colour codes are spelled out because write_painted takes an Output, while this template
    // also writes to the SafeText of an abrupt end.
    text << (color ? "\x1b[32mok\x1b[0m" : "ok");
  } else {
    text << (color ? "\x1b[31mFAILED\x1b[0m" : "FAILED");
  }
  text << ". ";
  text.number(summary.passed) << " passed; ";
  text.number(summary.failed) << " failed; ";
  // Flaky, slow and not-run counts appear only when they are not zero; the other columns are
  // always there. Eight passes in nine seconds read "ok. 8 passed; 0 failed; 0 ignored; 0
  // measured; 0 filtered out; finished in 9.00s".
  if (summary.flaky > 0) text.number(summary.flaky) << " flaky; ";
  if (summary.slow > 0) text.number(summary.slow) << " slow; ";
  // "0 measured": the benchmarks column of the libtest summary this follows.
  text.number(summary.ignored) << " ignored; 0 measured; ";
  text.number(summary.filtered_out) << " filtered out; ";
  if (summary.not_run > 0) text.number(summary.not_run) << " not run; ";
  text << "finished in ";
  text.seconds(exec_ns(summary), 2) << "s\n\n";
}

// What a test wrote, captured: its stdout under `---- NAME stdout ----`
// (unless `with_stdout` is false: the block's own heading says stdout),
// then its stderr under `---- NAME stderr ----`, each heading only there
// when the stream wrote something.
void append_captured(std::string& block, std::string_view name, const TestOutcome& outcome,
                     bool with_stdout) {
  const auto section = [&](std::string_view stream, const std::string& text) {
    if (text.empty()) return;
    // Leaves one blank line before the heading, whether or not the text so far ends in a line
    // break: "a\n" gets one more, "a" gets two. An empty block gets none, so its heading comes
    // first.
    if (!block.empty()) block += block.ends_with('\n') ? "\n" : "\n\n";
    block += "---- ";
    block += name;
    block += ' ';
    block += stream;
    block += " ----\n";
    block += text;
  };
  if (with_stdout) section("stdout", outcome.captured_stdout);
  section("stderr", outcome.captured_stderr);
  // write_section puts two line breaks after each block, so one at the end is dropped here to keep
  // the gap the same for output with and without a final break.
  if (block.ends_with('\n')) block.pop_back();
}

}  // namespace

// Only reads the options and the event, so it can run outside the state's change. The blocks keep
// a view of the test's name, not a copy: the name has to live until the closing is written.
TextReport::Prepared TextReport::prepare(const TestFinished& event) const {
  Prepared prepared;
  const TestOutcome& outcome = event.outcome;
  if (options_.annotations) {
    for (const std::string& line : note_annotations(event.entry.name, outcome.notes.list())) {
      prepared.annotations += line;
      prepared.annotations += '\n';
    }
  }
  // Only for tests that did not fail, since a failed test's notes go into its failure block below.
  // This comes before the early return, so notes are kept even without show_output.
  if (outcome.status != TestOutcome::Status::failed && !outcome.notes.empty()) {
    prepared.notes = Block{event.entry.name, printable_text(notes_text(outcome.notes.list()))};
  }
  // A test that did not fail has nothing more to add unless its output is wanted; its note
  // annotations and notes are already in `prepared`.
  if (outcome.status != TestOutcome::Status::failed && !options_.show_output) return prepared;
  if (options_.annotations && outcome.status == TestOutcome::Status::failed) {
    for (const std::string& line : annotations_of(event.entry.name, outcome.message)) {
      prepared.annotations += line;
      prepared.annotations += '\n';
    }
  }
  if (outcome.status == TestOutcome::Status::failed) {
    // The report and its notes under the test's failure heading, then what
    // the test wrote, when it was captured, under headings of their own.
    std::string message = printable_text(outcome.message);
    if (!outcome.notes.empty())
      message += "\n\n" + printable_text(notes_text(outcome.notes.list()));
    append_captured(message, event.entry.name, outcome, true);
    prepared.remembered = Block{event.entry.name, std::move(message)};
  } else if (options_.show_output && outcome.status == TestOutcome::Status::passed &&
             !(outcome.captured_stdout.empty() && outcome.captured_stderr.empty())) {
    // Starts from the bare stdout because the successes section labels the block "stdout" itself.
    // With empty stdout the block begins directly with the stderr heading.
    std::string captured = outcome.captured_stdout;
    append_captured(captured, event.entry.name, outcome, false);
    prepared.remembered = Block{event.entry.name, std::move(captured)};
  }
  return prepared;
}

// Does its work in one change of the state, so that an abrupt end finds the lists and the tally in
// step. The text is moved, not copied, to keep that change short.
void TextReport::remember(const TestFinished& event, Prepared&& prepared) {
  state_.change([&](State& state) {
    if (event.exec_time && *event.exec_time > kSlowestOver) {
      const Timed timed{*event.exec_time, event.entry.name};
      // Finds the first entry that is strictly faster, which keeps the list slowest first and
      // leaves equal times in order of completion.
      const auto at =
          std::ranges::find_if(state.slowest, [&](const Timed& t) { return t.time < timed.time; });
      // A full list takes a new time only if it beats one in it. With 6, 5, 4, 3 and 2 seconds
      // listed, 7 goes to the front and 2 drops off, while another 2 finds no faster entry and is
      // left out.
      if (state.slowest.size() < kSlowestShown || at != state.slowest.end()) {
        state.slowest.insert(at, timed);
        if (state.slowest.size() > kSlowestShown) state.slowest.pop_back();
      }
    }
    // prepare sets this block only for a failed or a passed test, so whatever is not a failure
    // belongs to the successes.
    if (prepared.remembered) {
      (event.outcome.status == TestOutcome::Status::failed ? state.failures : state.successes)
          .push_back(std::move(*prepared.remembered));
    }
    if (prepared.notes) state.notes.push_back(std::move(*prepared.notes));
  });
}

namespace {

// Calls `visit(name)` for each block's name, sorted. Without `may_allocate`
// (in a handler) it sorts by passes over the names, where they are few
// enough for that to take little time, and else keeps their order.
template <class Block, class Visit>
void for_each_name_sorted(const std::vector<Block>& blocks, bool may_allocate, Visit&& visit) {
  if (may_allocate) {
    std::vector<std::string_view> names;
    names.reserve(blocks.size());
    for (const Block& block : blocks) names.push_back(block.name);
    std::ranges::sort(names);
    for (const std::string_view name : names) visit(name);
    return;
  }
  constexpr std::size_t kMaxSorted = 1000;
  // The passes below cost the square of the count, about a million comparisons at the limit, which
  // is as long as a handler should spend on order.
  if (blocks.size() > kMaxSorted) {
    for (const Block& block : blocks) visit(block.name);
    return;
  }
  // Each pass picks the smallest name greater than the one shown last, so no storage is needed
  // beyond two pointers. For c, a, b the passes show a, then b, then c. Distinct names are what
  // gives every pass a name to find, and `*next` depends on that.
  const std::string_view* last = nullptr;
  for (std::size_t shown = 0; shown < blocks.size(); ++shown) {
    const std::string_view* next = nullptr;
    for (const Block& block : blocks) {
      // Each test is in a section once: the names are distinct.
      if ((last == nullptr || *last < block.name) && (next == nullptr || block.name < *next)) {
        next = &block.name;
      }
    }
    visit(*next);
    last = next;
  }
}

}  // namespace

template <class Text>
void TextReport::write_section(Text& text, std::string_view title, std::string_view label,
                               const std::vector<Block>& blocks, bool may_allocate) {
  // An empty section leaves no trace, not even its title.
  if (blocks.empty()) return;
  text << '\n' << title << ":\n\n";
  for (const Block& block : blocks) {
    text << "---- " << block.name << ' ' << label << " ----\n" << block.text << "\n\n";
  }
  // The title comes a second time, now over the bare names, so that a reader at the end of a long
  // report sees which tests are meant without scrolling through their texts.
  text << '\n' << title << ":\n";
  for_each_name_sorted(blocks, may_allocate,
                       [&](std::string_view name) { text << "    " << name << '\n'; });
}

// Shared by both ends, so code that runs with `may_allocate` false must stay free of allocation.
// The blocks are written as stored, since prepare has already formatted them.
template <class Text>
void TextReport::write_closing_to(Text& text, const RunSummary& summary, bool may_allocate) {
  write_section(text, "successes", "stdout", state_->successes, may_allocate);
  write_section(text, "notes", "notes", state_->notes, may_allocate);
  write_section(text, "failures", "failure", state_->failures, may_allocate);
  // What failed outside the tests (none in an abrupt end's summary).
  if (!summary.faults.empty()) {
    // This branch builds strings for the escaped messages and the annotations, so it fits only a
    // summary from a normal end.
    text << "\nrun failures:\n\n";
    for (const RunFault& fault : summary.faults) {
      text << "---- " << fault.name << " ----\n" << printable_text(fault.message) << "\n\n";
    }
    if (options_.annotations) {
      for (const RunFault& fault : summary.faults) {
        for (const std::string& line : annotations_of(fault.name, fault.message)) {
          text << line << '\n';
        }
      }
    }
  }
  // Strictly longer: a run of exactly three seconds lists nothing.
  if (summary.exec_time > kSlowestAfter && !state_->slowest.empty()) {
    text << "\nslowest tests:\n";
    for (const Timed& timed : state_->slowest) {
      text << "    ";
      text.seconds(timed.time.count(), 3) << "s " << timed.name << '\n';
    }
  }
  write_result_line(text, summary, options_.color);
}

void TextReport::write_closing(const RunSummary& summary) {
  ReportText text(out_);
  write_closing_to(text, summary, true);
  out_.flush();
}

// Returns false, having written nothing, when the output could not be taken, and otherwise whether
// the writes succeeded. From here on text goes through a SafeText straight to the descriptor, not
// through the Output.
bool TextReport::end_abruptly(const AbruptEnd& end, bool mid_line) noexcept {
  if (!out_.abruptly_taken()) return false;
  if (end.reports_ended) return true;  // its own end is written
  SafeText text(out_.fd());
  // Ends the line the reporter left open, so that the annotations and the closing start on a line
  // of their own.
  if (mid_line) text << '\n';
  if (options_.annotations) {
    // What the end cut short, as a CI reads failures: a line each, or one
    // for the run when it cut no test short, each on a line of its own.
    if (!mid_line && out_.ends_mid_line()) text << '\n';
    for (const EndedTest& test : end.tests) {
      text << "::error title=";
      text.annotation(test.entry->name, true) << "::";
      // The escape mode covers the message alone. It starts after the "::" that must stay literal
      // and ends before the line break, which has to remain a real one to finish the annotation.
      text.escape(SafeText::Escape::annotation_data);
      write_abrupt_report(text, test, end);
      text.escape(SafeText::Escape::none);
      text << '\n';
    }
    // Without a cut-short test there is no name to blame, so the end itself supplies the title and
    // the reason.
    if (end.tests.empty()) {
      text << "::error title=";
      text.annotation(run_end_name(end), true) << "::";
      text.escape(SafeText::Escape::annotation_data);
      write_run_end_reason(text, end);
      text.escape(SafeText::Escape::none);
      text << '\n';
    }
  }
  // The summary is derived from the tally as it stood at the last finished change. Passing false
  // picks the sorting that does not allocate.
  write_closing_to(text, abrupt_summary(state_->tally, end), false);
  text.flush();
  return text.ok();
}

void TextReport::write_listing(std::span<const PlannedTest> tests, bool terse) {
  for (const PlannedTest& test : tests) {
    const TestEntry* entry = test.entry;
    // Names are almost always plain ASCII: written as they are, unescaped.
    const bool plain = std::ranges::all_of(std::string_view(entry->name),
                                           [](char c) { return c >= 0x20 && c < 0x7f; });
    if (plain) {
      out_ << entry->name;
    } else {
      // Without `layout` a line break in a name is escaped too, which keeps the listing at one
      // line per test. Bytes of 0x80 and above take this path whether char is signed or not: they
      // are either negative or above the range.
      out_ << printable_text(entry->name, false);
    }
    out_ << ": test\n";
  }
  if (!terse) {
    if (!tests.empty()) {
      out_ << '\n';
    }
    out_ << count_of_tests(tests.size()) << ", 0 benchmarks\n";
  }
  out_.flush();
}

}  // namespace quorbel::harness
