// The human-readable pieces that the pretty and terse formats share: the
// header, the failures section, the result line and the listing.
//
// Thread-safety: not thread-safe; one reporter uses one instance.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abrupt/safe_text.hpp"
#include "reporters/events.hpp"
#include "reporters/tally.hpp"
#include "reporters/text_forms.hpp"
#include "writers/output.hpp"
#include "writers/report_state.hpp"

namespace quorbel::harness {

enum class Paint { green, red, yellow };

// Writes `text` to `out`, in `paint` when `color` is set.
void write_painted(Output& out, std::string_view text, Paint paint, bool color);

// Collects the failure reports of a run and writes the closing part of a
// human-readable report.
class TextReport {
 public:
  TextReport(Output& out, const ReportSettings& options)
      : out_(out), options_(options), state_(out) {}

  // "\nrunning N tests" with the shuffle seed when there is one.
  void write_header(const RunStarted& event);

  // Writes the result word of `event` ("ok", "FAILED", "ignored[, reason]")
  // and, with report_time, the test's time (" <0.012s>").
  void write_result_word(const TestFinished& event);
  // "test NAME has been running for over N seconds" and a line break.
  void write_slow(const TestSlow& event);
  // For a leaky test: "test NAME left a process behind that still holds its
  // output (leaky)" and a line break.
  void write_leak(const TestFinished& event);
  // What a finished test adds to the report, made before the reporter takes
  // its output's changing() scope: escaping a large message takes time, and a handler
  // that ends the process waits only so long for a change to end.
  struct Block {
    std::string_view name;
    std::string text;
  };
  struct Prepared {
    std::string annotations;          // the "::error ..." lines, if any
    std::optional<Block> remembered;  // a failure, or a pass with captured output
    std::optional<Block> notes;       // the notes of a test that did not fail
  };
  [[nodiscard]] Prepared prepare(const TestFinished& event) const;

  // With annotations, for a failed test: one "::error ..." line per failed
  // check (or one for the test, when no check failed).
  void write_annotations(const Prepared& prepared) { out_ << prepared.annotations; }
  // Remembers a failure, or with show_output a pass with captured output,
  // for the closing sections (cheap: the text was prepared).
  void remember(const TestFinished& event, Prepared&& prepared);

  // The successes section (with show_output), the notes of the tests that
  // did not fail, the failures section (in completion order, then the
  // sorted names; a failure's notes follow its report), the slowest tests of a run
  // that took over a few seconds, and the result line.
  void write_closing(const RunSummary& summary);

  // At an abrupt end (see abrupt_end.hpp; async-signal-safe): what the
  // output finished, then the result line of what ran, with the tests that
  // ended with the run counted as failed and those never started as not run
  // (after a line break, when `mid_line`).
  void flush_abruptly() noexcept { out_.write_pending_abruptly(); }
  // From the slow-test timer's handler: borrows the output (see
  // Output::borrow_for_handler) and calls `write(text)` with a SafeText on
  // it. Whether it could.
  template <class Write>
  bool write_from_handler(Write&& write) noexcept {
    if (!out_.borrow_for_handler()) return false;
    {
      SafeText text(out_.fd());
      write(text);
    }
    out_.give_back();
    return true;
  }
  bool end_abruptly(const AbruptEnd& end, bool mid_line = false) noexcept;

  // The counts so far; the reporter changes them, and writes what goes with
  // the change, in `change(tally)`, inside the output's gate (see
  // writers/report_state.hpp).
  [[nodiscard]] const Tally& tally() const noexcept { return state_->tally; }
  template <class Change>
  decltype(auto) change(Change&& change) {
    return state_.change([&](State& state) -> decltype(auto) { return change(state.tally); });
  }

  // "NAME: test" per test and, unless `terse`, the count line.
  void write_listing(std::span<const PlannedTest> tests, bool terse);

  [[nodiscard]] Output& out() { return out_; }
  [[nodiscard]] bool color() const { return options_.color; }

 private:
  // The closing (see write_closing), in either end's text (endings.hpp);
  // without `may_allocate`, the names of a long failures section keep
  // their completion order.
  template <class Text>
  void write_closing_to(Text& text, const RunSummary& summary, bool may_allocate);
  template <class Text>
  void write_section(Text& text, std::string_view title, std::string_view label,
                     const std::vector<Block>& blocks, bool may_allocate);

  struct Timed {
    std::chrono::nanoseconds time;
    std::string_view name;
  };
  // What the closing writes, at either end.
  struct State {
    std::vector<Block> successes;
    std::vector<Block> notes;
    std::vector<Block> failures;
    std::vector<Timed> slowest;  // at most kSlowestShown, slowest first
    Tally tally;
  };

  Output& out_;
  ReportSettings options_;
  ReportState<State> state_;
};

// "test NAME has been running for over SECONDS seconds" and a line break,
// through an Output or a SafeText (from the slow-test timer's handler).
template <class Text>
void write_slow_line(Text& text, std::string_view name, std::string_view seconds) {
  text << "test " << name << " has been running for over " << seconds << " seconds\n";
}

// The slowest tests list: tests over kSlowestOver, at most kSlowestShown, in a
// run that took over kSlowestAfter.
inline constexpr std::chrono::seconds kSlowestOver{1};
inline constexpr std::size_t kSlowestShown = 5;
inline constexpr std::chrono::seconds kSlowestAfter{3};

// The notes of a test, a line each: "note at POSITION: TEXT".
[[nodiscard]] std::string notes_text(const std::vector<TestNote>& notes);

// "test" or "tests" after `count`.
[[nodiscard]] std::string count_of_tests(std::size_t count);

}  // namespace quorbel::harness
