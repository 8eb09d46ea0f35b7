// reporters/: the events and this interface, the table of formats
// (formats.hpp), one reporter unit per format (pretty, terse, json, junit,
// tap: its reporter, its factory and its ending, written once for both ends
// through ReportText or SafeText), what pretty and terse share
// (text_report.hpp), the forms of values in text (text_forms.hpp), GitHub
// annotations (annotations.hpp), what the endings share (endings.hpp) and
// the Tally an abrupt end closes with (tally.hpp). Its files include
// reporters/, writers/, abrupt/, checks/tags.hpp, base/ and the public
// headers; only run/ includes it (and unit tests: writers_test.cpp, and
// cli_test.cpp, which reads the table of formats).
//
// What the runner tells a reporter, and the reporter interface.
//
// The runner never prints: it hands these events to one Reporter, which owns
// the output format. Events arrive one at a time (from whichever of the
// runner's threads delivers, never two at once), in the order the tests
// start and finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abrupt/abrupt_end.hpp"
#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// A selected test and the runner's one decision about it.
struct PlannedTest {
  const TestEntry* entry = nullptr;
  // Why it is reported as ignored instead of run (possibly empty), or
  // nothing when it runs.
  std::optional<std::string_view> ignored_reason;
};

// A note a test left (QB_NOTE): its position, "FILE:LINE:COLUMN" in the
// path form of the test's entry, and its text.
struct TestNote {
  std::string position;
  std::string text;
};

// The notes of a test's outcome. None, the common case, is one null
// pointer: an outcome moves through several hands in every run.
class TestNotes {
 public:
  TestNotes() noexcept = default;
  explicit TestNotes(std::vector<TestNote> notes)
      : notes_(notes.empty() ? nullptr
                             : std::make_unique<std::vector<TestNote>>(std::move(notes))) {}
  TestNotes(const TestNotes& other)
      : notes_(other.notes_ != nullptr ? std::make_unique<std::vector<TestNote>>(*other.notes_)
                                       : nullptr) {}
  TestNotes(TestNotes&& other) noexcept = default;
  TestNotes& operator=(TestNotes other) noexcept {
    notes_.swap(other.notes_);
    return *this;
  }
  ~TestNotes() = default;

  [[nodiscard]] bool empty() const noexcept { return notes_ == nullptr; }
  // The notes in the order they came (empty for none).
  [[nodiscard]] const std::vector<TestNote>& list() const noexcept {
    static const std::vector<TestNote> none;
    return notes_ != nullptr ? *notes_ : none;
  }

 private:
  std::unique_ptr<std::vector<TestNote>> notes_;
};

struct TestOutcome {
  enum class Status { passed, failed, ignored };
  Status status = Status::passed;
  // The failure report of a failed test, or the reason of an ignored one
  // (empty when it has none).
  std::string message;
  // What the test wrote, when it ran in a child process that captured it.
  std::string captured_stdout;
  std::string captured_stderr;
  // The notes of the try that decided, whatever its status.
  TestNotes notes;
  // With retries: the tries the test was allowed, and the reports of the
  // tries that failed before the one that decided (a test that passed after
  // failing is flaky).
  std::uint32_t tries_allowed = 1;
  std::vector<std::string> failed_tries;
  // A failed test that the run's interrupt ended, not a fault of its own
  // (JUnit calls it an error).
  bool interrupted = false;
  // An isolated test that left a process behind, outside its process
  // group, still holding its output when the test ended: not waited for.
  bool leaky = false;
  // An in-process test left text in stdout's stdio buffer: it goes out when
  // the result is delivered, after what the report wrote before it.
  bool stdio_pending = false;

  [[nodiscard]] bool flaky() const noexcept {
    return status == Status::passed && !failed_tries.empty();
  }
};

// A test's own limits (TestEntry::own_limits, QB_TIMEOUT and QB_RETRIES):
// its timeout in milliseconds and 1 + its retries, 0 for none.
[[nodiscard]] inline std::uint32_t own_timeout_ms(const TestEntry& entry) noexcept {
  return entry.own_limits & 0xFFFFFFU;
}
[[nodiscard]] inline std::uint32_t own_tries(const TestEntry& entry) noexcept {
  return entry.own_limits >> 24U;
}

// The timeout that applies to `entry`: its own, else the run's.
[[nodiscard]] inline std::optional<std::chrono::microseconds> test_timeout(
    const TestEntry& entry, std::optional<std::chrono::microseconds> run) noexcept {
  if (const std::uint32_t own = own_timeout_ms(entry); own != 0) {
    return std::chrono::milliseconds(own);
  }
  return run;
}

// The retries that apply to `entry`: its own, else the run's.
[[nodiscard]] inline std::uint32_t test_retries(const TestEntry& entry,
                                                std::uint32_t run) noexcept {
  const std::uint32_t tries = own_tries(entry);
  return tries != 0 ? tries - 1U : run;
}

struct RunStarted {
  std::size_t test_count = 0;
  std::size_t threads = 1;
  std::optional<std::uint64_t> shuffle_seed;
  std::size_t filtered_out = 0;
  // The run's limits (--timeout, --retries), which a test's own
  // (TestEntry::own_limits) replace: for the reports that
  // show the limits applied.
  std::optional<std::chrono::microseconds> timeout;
  std::uint32_t retries = 0;
};

struct TestFinished {
  const TestEntry& entry;
  TestOutcome outcome;
  // Absent for a test that was not run (an ignored one).
  std::optional<std::chrono::nanoseconds> exec_time;
};

// A try of a test failed and another follows.
struct TestRetrying {
  const TestEntry& entry;
  std::uint32_t failed_try = 1;  // from 1
  std::uint32_t tries = 1;       // allowed in all
  std::string_view failure;      // the failed try's report
};

// A test has been running for longer than the slow threshold (told once).
struct TestSlow {
  const TestEntry& entry;
  std::chrono::microseconds threshold;
  // The console already has the line (written by the process guard while
  // every worker was inside a test): a console format writes nothing more.
  bool console_shown = false;
};

// A failure of the run that is no test's result: a check that failed on a
// thread no single running test owned, a shared fixture's tear-down that
// failed, filters that matched nothing under --no-tests=fail. Every format
// tells each as a failure of its own (a JUnit error case, a TAP point, a
// text block), so that no report of a failed run reads as a pass.
struct RunFault {
  std::string name;     // what failed, in parentheses: "(shared fixture Server)"
  std::string message;  // the report
};

struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  // Of the passed tests, those that passed after failing.
  std::size_t flaky = 0;
  // Tests that ran for longer than the slow threshold.
  std::size_t slow = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  // Selected tests that never started: the run ended first (an interrupt,
  // --fail-fast, a timeout that abandoned it).
  std::size_t not_run = 0;
  std::chrono::nanoseconds exec_time{};
  // The run ended at a timeout with tests still running on threads it left
  // behind: the process must end (with the failure status) without
  // returning through the code that those tests may still be using.
  bool abandoned = false;
  // The signal that interrupted the run, or 0.
  int interrupted = 0;
  // A check failed on a thread that belonged to no running test.
  bool unowned_check_failed = false;
  // The run was set to fail whatever its tests did (RunConfig::fails_anyway).
  bool failed_anyway = false;
  // A shared fixture's tear-down failed at the end of the run.
  bool tear_down_failed = false;
  // A listener (quorbel/harness/listener.hpp) threw and was removed.
  bool listener_threw = false;
  // What failed outside the tests (see RunFault), for run_finished; the
  // vector is the runner's, and empty in a summary an abrupt end makes.
  std::span<const RunFault> faults;

  [[nodiscard]] bool success() const noexcept {
    return failed == 0 && !abandoned && interrupted == 0 && !unowned_check_failed &&
           !failed_anyway && !tear_down_failed && !listener_threw;
  }

  // Counts a test's outcome.
  void count(const TestOutcome& outcome) noexcept {
    switch (outcome.status) {
      case TestOutcome::Status::passed:
        ++passed;
        if (outcome.flaky()) ++flaky;
        break;
      case TestOutcome::Status::failed:
        ++failed;
        break;
      case TestOutcome::Status::ignored:
        ++ignored;
        break;
    }
  }
};

// One output format. Implementations stream what they can as events arrive;
// formats that need the whole run (JUnit) buffer until run_finished.
class Reporter : public AbruptEnding {
 public:
  virtual ~Reporter() = default;

  virtual void run_started(const RunStarted& event) = 0;
  virtual void test_started(const TestEntry& entry) = 0;
  virtual void test_finished(const TestFinished& event) = 0;
  // A failed try that will be tried again; formats that show only the
  // outcome ignore it.
  virtual void test_retrying(const TestRetrying&) {}
  // A test still running after the slow threshold.
  virtual void test_slow(const TestSlow&) {}
  virtual void run_finished(const RunSummary& summary) = 0;

  // The answer to --list: the selected tests, in run order.
  virtual void listed(std::span<const PlannedTest> tests) = 0;

  // About once a second while the reporting thread waits for tests to
  // finish: a chance to write out what is buffered.
  virtual void heartbeat() {}

  // When a test ends the run, the process guard calls flush_abruptly and
  // end_abruptly (AbruptEnding, abrupt_end.hpp).
};

class Output;

// How the run wants its reports written, from the options and the
// environment; each format's factory takes what it uses.
struct ReportSettings {
  std::string_view program;  // names the test executable (JUnit's suite)
  bool color = false;
  // Show passing tests' captured output too.
  bool show_output = false;
  // Each test's time after its result (pretty).
  bool report_time = false;
  // A GitHub Actions workflow command per failed check (pretty, terse).
  bool annotations = false;
};

// Makes a format's reporter, writing to `out` (see formats.hpp).
using MakeReporter = std::unique_ptr<Reporter> (*)(Output& out, const ReportSettings& settings);

}  // namespace quorbel::harness
