// checks/, the compiled half of the public room (quorbel/harness/): what the
// checks, QB_CONTEXT, QB_SKIP, sections, shared fixtures, matchers, entries
// and tags do out of line, and the recording of each test's failures that
// the runner reads (this header). Its files include only checks/ and the
// public headers. Its headers are the engine's: run/ includes them,
// reporters/ only tags.hpp, abrupt/ only failure_log.hpp (and, in
// process_guard.cpp, this one for record_escaped_check).
//
// The failures of QB_CHECK and its kind, and the notes of QB_NOTE,
// recorded while a test body runs, and the link that makes a thread's
// checks count for a test.
//
// The runner makes one RecordedFailures around each call of a test body:
// while it lives, the calling thread (and the threads the body starts with
// in_test, check.hpp) records failed QB_CHECKs in it and the body goes on.
// In an isolated test's own process it is also the test of every thread
// without a link of its own. A failure on a thread that no test owns, or on
// one that outlived its test, fails the run instead (unowned_check_failed).
//
// Thread-safety: recording is thread-safe; a RecordedFailures is made,
// closed and destroyed by one thread (a nested one takes over until it ends).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorbel/harness/check.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace quorbel::harness {

// A QB_NOTE: where it stands and its text.
struct RecordedNote {
  SourceLocation where;
  std::string text;

  // "FILE:LINE:COLUMN", with backslash separators when `backslashes` is set.
  [[nodiscard]] std::string position(bool backslashes = false) const;
};

// What a test body's checks left: its failures and its notes, each in the
// order they came.
struct Recorded {
  std::vector<CheckFailure> failures;
  std::vector<RecordedNote> notes;
};

class RecordedFailures {
 public:
  // With `every_thread`, the test of every thread that has no link (an
  // isolated test's process runs only its test).
  explicit RecordedFailures(bool every_thread = false);
  ~RecordedFailures();
  RecordedFailures(const RecordedFailures&) = delete;
  RecordedFailures& operator=(const RecordedFailures&) = delete;

  // Ends the recording: the failures and notes so far. A thread that fails
  // a check after this reports it as no test's (and writes a note to stderr).
  [[nodiscard]] Recorded close();

  // What the body's thread and the threads it links record into; made on
  // first use (by the body's own thread only).
  [[nodiscard]] TestLink::Shared* shared();

  // How many failures are recorded so far (a body run again for its
  // sections places the ending of each run after them).
  [[nodiscard]] std::size_t failure_count();
  // Adds `report`, the ending of one run of a body that runs again, to the
  // log of the failures so far (failure_log.hpp), for an end of the process
  // that cuts the test short to tell.
  void log_ending(const std::string& report);

 private:
  TestLink::Shared* shared_ = nullptr;
  RecordedFailures* previous_;
  bool every_thread_;
};

// Whether a check failed on a thread that belonged to no running test (its
// message went to stderr then); the run fails for it.
[[nodiscard]] bool unowned_check_failed() noexcept;

// With `sole`, the process runs one test at a time: a check that fails on a
// thread of no test is the failure of the test that ends next (the one
// running, unless it failed after that test's end), and nothing is said on
// stderr. Without, it is the run's.
void give_strays_to_next_test(bool sole) noexcept;

// Appends the names of the tests running now, comma-separated, to `out`.
using RunningNames = void (*)(void* context, std::string& out);
// What names the running tests in the report of a check that failed on a
// thread of no test; null for none.
void name_running_tests_with(RunningNames names, void* context) noexcept;

// The reports of the checks that failed on threads of no test, each with
// the tests that were running, taken; failures that no test took since
// give_strays_to_next_test are among them (and fail the run).
[[nodiscard]] std::vector<std::string> take_unowned_reports();

// A failed check (or a skip) that reached std::terminate: its report
// (positions as the compiler gives them), and whether the thread it failed
// on belonged to a test (then a noexcept function or the end of a thread
// stopped it on its way out).
struct EscapedCheck {
  std::string report;
  bool owned = false;
};

// From a terminate handler: when the exception that escaped is a failed
// check or a skip, records it for the calling thread's test, if it has one,
// and returns it; nothing for any other exception.
[[nodiscard]] std::optional<EscapedCheck> record_escaped_check() noexcept;

// The report of every failure recorded so far for the every-thread test (an
// isolated test's process), as run_test would make it; used where that
// process must end before the body returns.
[[nodiscard]] std::string every_thread_report(bool backslashes);
// The notes recorded so far for the every-thread test.
[[nodiscard]] std::vector<RecordedNote> every_thread_notes();

// Ends the body with a failure at `where` (a fatal check: throws
// CheckFailure), or records it for the calling thread's test and returns (a
// recording one; on a thread of no test it is kept as no test's). The
// context lines in force are added to `message` first.
void raise_failure(CheckMode mode, SourceLocation where, std::string message);

// The report of `failures` and of the body's `ending`, if any: each with its
// position line, separated by an empty line.
[[nodiscard]] std::string failures_report(const std::vector<CheckFailure>& failures,
                                          bool backslashes);

}  // namespace quorbel::harness
