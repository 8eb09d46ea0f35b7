// The abrupt room: the signal and exit handlers (process_guard.cpp,
// slow_timer.cpp) and the async-signal-safe code they share. Its rule, which
// makes a handler async-signal-safe: a handler allocates nothing, takes no
// lock, calls no stdio and writes with write(2) only (SafeText); it reads the
// running-tests table (atomics) and a report's state only after taking that
// state over through the report's HandlerGate, whose keeper changes it only
// inside a Changing scope.
//
// A handler reaches reports only as AbruptEnding, a type of this room. Past
// this room it reaches only these, under the same rule (the entries
// noexcept):
// - run/plan.cpp: Reports' flush_abruptly, end_abruptly and
//   show_slow_from_handler;
// - reporters/: each reporter's overrides of them (json_reporter.cpp,
//   junit_reporter.cpp, tap_reporter.cpp, pretty_reporter.cpp,
//   terse_reporter.cpp), TextReport's end_abruptly and write_from_handler,
//   the endings they write through SafeText (each format's template in its
//   reporter unit: write_json_ending, write_junit_document,
//   write_tap_ending, TextReport::write_closing_to with write_result_line;
//   write_slow_line), abrupt_summary and exec_ns (endings.hpp) and the
//   Tally those close with (tally.hpp);
// - writers/output.cpp: Output's handler side (write_pending_abruptly,
//   borrow_for_handler, give_back, ends_mid_line); writers/report_state.hpp:
//   ReportState's get and borrowed_by_handler; writers/report_file.cpp:
//   ReportFile::end_abruptly;
// - checks/failure_log.hpp: FailureLog::for_each.
// The terminate handlers (on_terminate; on_child_terminate, run/isolation.cpp,
// in an isolated child) are no signal handlers: on the thread that called
// std::terminate they record the escaped check (record_escaped_check,
// checks/recorded_failures.hpp), which allocates; on_terminate then ends
// the run under the rule.
//
// Of the engine this room includes only checks/failure_log.hpp (and, in
// process_guard.cpp, checks/recorded_failures.hpp), and may include base/;
// run/, reporters/ and writers/ include it, checks/ never does.
//
// How a run ends when a test ends it before the runner can: the test ended
// the process (exit, quick_exit), crashed it (a fatal signal), a fatal check
// reached std::terminate, or the run was interrupted (SIGINT,
// SIGTERM, SIGHUP) while tests ran in this process.
// The process guard (process_guard.hpp) then hands this to the reporters
// from its signal or exit handler, so that every report still ends whole:
// what finished, the running tests as errors with the reason, the end.
//
// Thread-safety: plain data, read from a handler on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "checks/failure_log.hpp"
#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

class SafeText;

struct EndedTest {
  const TestEntry* entry = nullptr;
  std::int64_t since_ns = 0;  // steady clock, when it started
  // What it recorded before the end (null: nothing known).
  const FailureLog* failures = nullptr;
};

struct AbruptEnd {
  // escaped_check: a fatal check reached std::terminate: it failed on a
  // thread that no running test owns (code 0), or could not leave its test's
  // thread (code 1: a noexcept function, a thread's end).
  enum class Cause { exited, crashed, interrupted, escaped_check };
  Cause cause = Cause::exited;
  // The exit status (exited, when code_known) or the signal number.
  int code = 0;
  bool code_known = false;
  // The tests running when the run ended.
  std::span<const EndedTest> tests;
  std::int64_t now_ns = 0;  // steady clock
  // For a crash: the test on the thread that crashed, when the signal came
  // from that thread; for an exit: the test on the thread that called it.
  // The others did not finish because of it.
  const TestEntry* culprit = nullptr;
  // For a crash that a sanitizer reported (its death, not a signal): what
  // it found, "AddressSanitizer: heap-use-after-free", told instead of the
  // signal.
  const char* sanitizer = nullptr;
  // The reports had already written their own end (the run had finished):
  // each only writes out what it holds, and says whether that went.
  bool reports_ended = false;
};

// What a handler tells of an abrupt end: every report (a Reporter is one)
// writes out what it finished (flush_abruptly), then what ends it, and says
// whether it is now whole (end_abruptly). Both are called from a signal or
// exit handler on any thread, so they are async-signal-safe. Those that can
// say nothing more leave them as they are.
//
// The console's report also shows, from the slow-test timer's handler, a
// test that turns slow while every worker is inside a test and none can
// report it (show_slow_from_handler, async-signal-safe too): it returns
// whether the line is shown, or false to be asked again a little later.
class AbruptEnding {
 public:
  virtual void flush_abruptly() noexcept {}
  virtual bool end_abruptly(const AbruptEnd&) noexcept { return false; }
  // `entry` has run for over `seconds` (as the option gave them).
  virtual bool show_slow_from_handler(const TestEntry& /*entry*/,
                                      std::string_view /*seconds*/) noexcept {
    return true;
  }

 protected:
  ~AbruptEnding() = default;
};

// Writes why `name` ended with the run: "test NAME crashed: signal 11
// (SIGSEGV)" (or "... crashed: AddressSanitizer: heap-use-after-free"),
// "test NAME ended the process (exit status 3) before it finished", "test
// NAME was interrupted by signal 2 (SIGINT)", "test NAME did not finish: a
// check failed on a thread that belongs to no running test" (or "... a
// failed check could not leave its test's thread"), "test NAME did not
// finish: the run ended when test OTHER crashed" (or "... when test OTHER
// ended the process").
void write_abrupt_reason(SafeText& text, std::string_view name, const AbruptEnd& end) noexcept;

// An abrupt end that cut no test short is the run's own failure, so that no
// report of it reads as a pass: its name in the reports ("(interrupted)",
// "(process ended)", "(crashed)", "(check on a thread of no test)") and its
// reason ("the run was interrupted by signal 15 (SIGTERM)", ...).
[[nodiscard]] const char* run_end_name(const AbruptEnd& end) noexcept;
void write_run_end_reason(SafeText& text, const AbruptEnd& end) noexcept;

// A test's whole report of an abrupt end: each failure it recorded before
// the end, each followed by an empty line, then the reason.
void write_abrupt_report(SafeText& text, const EndedTest& test, const AbruptEnd& end) noexcept;

// "SIGSEGV" for 11 and the like, or nullptr for a signal without a name here.
[[nodiscard]] const char* signal_name(int signal) noexcept;

}  // namespace quorbel::harness
