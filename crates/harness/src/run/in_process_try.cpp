#include "run/in_process_try.hpp"

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define QB_HAS_FPENDING 1
#else
#define QB_HAS_FPENDING 0
#endif

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/recorded_failures.hpp"
#include "checks/section_passes.hpp"
#include "checks/current_entry.hpp"
#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness/check.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace quorbel::harness {
namespace {

// What a body did: its result (success or the failure report), or a skip,
// and the notes it left.
struct BodyOutcome {
  TestResult result;
  std::optional<std::string> skip_reason;
  TestNotes notes;
};

// Set in the child of a fork that a test body made: such a child that
// returns into the harness ends there, silently, before it could run or
// report anything (else it would run the rest of the suite a second time).
std::atomic<bool> in_forked_child{false};
// Set in a process the harness forked to run one test: every thread of it
// is that test's.
std::atomic<bool> in_test_process{false};

// Where an exception that escaped the body is placed: on a line of its own,
// the test's position as its entry gives it (a check's position would cost
// every passing check a store). Nothing for an entry without one.
std::string test_position(const TestEntry& entry) {
  if (entry.source_file.empty() || entry.start_line == 0) return {};
  return "\n  in the test at " + std::string(std::string_view(entry.source_file)) + ':' +
         std::to_string(entry.start_line);
}

// One run of the body: the report of what ended it, when it failed; a skip
// keeps its reason in `skip_reason` (the first one's, when it runs again).
std::optional<std::string> run_once(const TestEntry& entry, bool backslashes,
                                    std::optional<std::string>& skip_reason) {
  try {
    TestResult result;
    if (entry.body != nullptr) {
      entry.body();
    } else {
      result = entry.function();
    }
    if (!result) return std::move(result).error();
  } catch (const CheckFailure& failure) {
    return failure.report(backslashes);
  } catch (const TestSkipped& skip) {
    if (!skip_reason) skip_reason = skip.reason();
  } catch (const FailureRecorded&) {  // the failure a started thread recorded ends the body
  } catch (...) {
    return "test threw " + *describe_current_exception().description + test_position(entry);
  }
  return std::nullopt;
}

// The ending of a run that another run followed, after the failures recorded
// before it.
struct EarlierEnding {
  std::size_t failures_before;
  std::string report;
};

BodyOutcome call_body(const TestEntry& entry) {
  [[maybe_unused]] static const bool watching_forks = [] {
    ::pthread_atfork(nullptr, nullptr, [] { in_forked_child.store(true); });
    return true;
  }();
  const bool backslashes = entry.source_file.find('\\') != std::string_view::npos;
  set_test_of_this_thread(&entry);
  RecordedFailures recorded(in_test_process.load(std::memory_order_relaxed));
  // The body runs once, and again while its sections leave a path to run.
  SectionPasses sections;
  std::vector<EarlierEnding> earlier;
  std::optional<std::string> ending;  // the report of what ended the last run, when it failed
  std::optional<std::string> skip_reason;
  for (;;) {
    ending = run_once(entry, backslashes, skip_reason);
    if (in_forked_child.load(std::memory_order_relaxed)) ::_exit(0);
    const SectionPasses::Next next = sections.after_pass();
    if (next == SectionPasses::Next::done) break;
    if (ending) {
      recorded.log_ending(*ending);
      earlier.push_back({recorded.failure_count(), std::move(*ending)});
      ending.reset();
    }
    if (next == SectionPasses::Next::stuck) {
      sections.record_unreached();
      break;
    }
  }
  set_test_of_this_thread(nullptr);
  const Recorded left = recorded.close();
  TestNotes notes;
  if (!left.notes.empty()) notes = TestNotes(test_notes(left.notes, backslashes));
  if (left.failures.empty() && earlier.empty()) {
    if (ending) return {TestResult::failure(std::move(*ending)), std::nullopt, std::move(notes)};
    return {{}, std::move(skip_reason), std::move(notes)};
  }
  // Recorded failures fail the test, also one that skipped afterwards; each
  // run's ending comes after the failures recorded before it.
  std::string report;
  const auto add = [&report](const std::string& text) {
    if (!report.empty()) report += "\n\n";
    report += text;
  };
  std::size_t at = 0;
  const auto add_failures_to = [&](std::size_t end) {
    for (; at < end && at < left.failures.size(); ++at) add(left.failures[at].report(backslashes));
  };
  for (const EarlierEnding& run : earlier) {
    add_failures_to(run.failures_before);
    add(run.report);
  }
  add_failures_to(left.failures.size());
  if (ending) add(*ending);
  return {TestResult::failure(std::move(report)), std::nullopt, std::move(notes)};
}

}  // namespace

std::vector<TestNote> test_notes(const std::vector<RecordedNote>& notes, bool backslashes) {
  std::vector<TestNote> shown;
  shown.reserve(notes.size());
  for (const RecordedNote& note : notes) shown.push_back({note.position(backslashes), note.text});
  return shown;
}

void begin_forked_test_process() noexcept {
  in_forked_child.store(false);
  in_test_process.store(true);
}

namespace {

// Applies the entry's expected-failure mode to what the body did, into
// `outcome` (one object all the way: an outcome's texts move by copying).
void judge(const TestEntry& entry, TestResult result, TestOutcome& outcome) {
  const auto fail = [&](std::string message) {
    outcome.status = TestOutcome::Status::failed;
    outcome.message = std::move(message);
  };
  const ExpectedFailure& expected = entry.expected_failure;
  if (expected.mode == ExpectedFailure::Mode::no) {
    if (!result) fail(std::move(result).error());
    return;
  }
  if (result) {
    fail("test did not fail as expected");
    return;
  }
  const std::string& report = result.error();
  if (expected.mode == ExpectedFailure::Mode::yes_with_message &&
      report.find(expected.message) == std::string::npos) {
    fail("failure did not contain expected string\n      failure: " + debug_text::quoted(report) +
         "\n     expected: " + debug_text::quoted(expected.message));
  }
}

// The outcome of a test that runs (one named result, so that it is made in
// place of the caller's).
// Whether stdout's stdio buffer holds text (a pipe or a file holds it until
// the buffer fills or the process ends); where that cannot be known, true.
bool stdio_pending() noexcept {
#if QB_HAS_FPENDING
  return ::__fpending(stdout) > 0;
#else
  return true;
#endif
}

TestOutcome run_body(const TestEntry& entry) {
  BodyOutcome body = call_body(entry);
  TestOutcome outcome;
  outcome.stdio_pending = stdio_pending();
  if (body.skip_reason) {
    outcome.status = TestOutcome::Status::ignored;
    outcome.message = std::move(*body.skip_reason);
  } else {
    judge(entry, std::move(body.result), outcome);
  }
  outcome.notes = std::move(body.notes);
  return outcome;
}

}  // namespace

TestOutcome run_test(const PlannedTest& test) noexcept {
  if (test.ignored_reason) {
    try {
      return {TestOutcome::Status::ignored, std::string(*test.ignored_reason)};
    } catch (...) {  // allocation failure while copying the reason
      return {TestOutcome::Status::ignored, {}};
    }
  }
  try {
    return run_body(*test.entry);
  } catch (...) {  // only allocation failure while building a message gets here
    return {TestOutcome::Status::failed, {}};
  }
}

}  // namespace quorbel::harness
