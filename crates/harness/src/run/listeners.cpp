/*
 * Carries the steps of a run to its listeners and lets them read, or fail, a test's outcome.
 * gather joins the listeners of a section with those that add_listener left in a process-wide
 * list; from then on the runner's calls go through `each`, under one mutex, to the listeners that
 * have not thrown. RunStart and TestEnd hold untyped pointers to the runner's own data and cast
 * them back on access, so they must not be used once that data is gone. take_faults hands over
 * what the throwing listeners left.
 */
#include "run/listeners.hpp"

#include <charconv>
#include <utility>

#include "quorbel/harness/check.hpp"
#include "run/selection.hpp"

namespace quorbel::harness {
namespace {

struct Added {
  Listener* listener;
  std::string name;
};

// What add_listener added, for the next run. Made on first use: nothing of
// it runs before main.
std::vector<Added>& added_listeners() {
  static std::vector<Added> added;
  return added;
}

// The cast is right only because test_finished builds TestEnd from a TestOutcome pointer; a
// TestEnd made from another type would be undefined behaviour.
TestOutcome& outcome_of(void* outcome) {
  return *static_cast<TestOutcome*>(outcome);
}

const std::vector<PlannedTest>& tests_of(const void* tests) {
  return *static_cast<const std::vector<PlannedTest>*>(tests);
}

}  // namespace

// Keeps the listener's address but a copy of its name, so the listener must outlive the runs that
// call it. No lock is taken: calls must not overlap each other or gather.
void add_listener(Listener& listener, TextView name) {
  added_listeners().push_back({&listener, std::string(name)});
}

// The index is not checked; it must be below the number of planned tests that run_started passed
// along.
const TestEntry& RunStart::test(std::size_t index) const noexcept {
  return *tests_of(tests_)[index].entry;
}
bool RunStart::ignored(std::size_t index) const noexcept {
  return tests_of(tests_)[index].ignored_reason.has_value();
}

TestEnd::Status TestEnd::status() const noexcept {
  switch (outcome_of(outcome_).status) {
    case TestOutcome::Status::passed:
      return Status::passed;
    case TestOutcome::Status::failed:
      return Status::failed;
    case TestOutcome::Status::ignored:
      return Status::ignored;
  }
  // Reached only by a value outside the three enumerators, which then counts as a failure rather
  // than a pass.
  return Status::failed;
}
TextView TestEnd::message() const noexcept {
  return outcome_of(outcome_).message;
}
std::size_t TestEnd::note_count() const noexcept {
  return outcome_of(outcome_).notes.list().size();
}
TestNoteView TestEnd::note(std::size_t index) const noexcept {
  const TestNote& note = outcome_of(outcome_).notes.list()[index];
  return {note.position, note.text};
}
TextView TestEnd::captured_stdout() const noexcept {
  return outcome_of(outcome_).captured_stdout;
}
TextView TestEnd::captured_stderr() const noexcept {
  return outcome_of(outcome_).captured_stderr;
}
std::uint32_t TestEnd::tries_allowed() const noexcept {
  return outcome_of(outcome_).tries_allowed;
}
bool TestEnd::flaky() const noexcept {
  return outcome_of(outcome_).flaky();
}

// Adds to a report that is already a failure and replaces any other message. On a passed test,
// fail("a") and then fail("b") leave "a", an empty line and "b"; the test's own failure text stays
// first.
void TestEnd::fail(TextView message) {
  TestOutcome& outcome = outcome_of(outcome_);
  // An ignored test's message was its reason; a failure's report replaces it.
  if (outcome.status != TestOutcome::Status::failed) outcome.message.clear();
  outcome.status = TestOutcome::Status::failed;
  if (!outcome.message.empty()) outcome.message += "\n\n";
  outcome.message += std::string_view(message);
}

// Searches from the right, so a file name may hold colons itself: "C:\x.cpp:7:9" splits at 10 and
// then at 8, which leaves "C:\x.cpp". The outputs count only when this returns true, as `line` may
// be set before the column is refused.
bool split_position(std::string_view position, std::string_view& file, std::size_t& line,
                    std::size_t& column) {
  const std::size_t last = position.rfind(':');
  // A colon at 0 is refused before `last - 1` is formed, which would otherwise wrap around and
  // search the whole text.
  if (last == std::string_view::npos || last == 0) return false;
  const std::size_t middle = position.rfind(':', last - 1);
  if (middle == std::string_view::npos || middle == 0) return false;
  const auto number = [](std::string_view text, std::size_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The number must use up its whole text, so "3x" is refused, as are an empty text and a value
    // too large for size_t.
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
  };
  if (!number(position.substr(middle + 1, last - middle - 1), line) ||
      !number(position.substr(last + 1), column)) {
    return false;
  }
  file = position.substr(0, middle);
  return true;
}

std::unique_ptr<RunListeners> RunListeners::gather(const char* begin, const char* end) {
  std::vector<Entry> listeners;
  // The section is an array of the records QB_LISTENER leaves.
  const auto* first = reinterpret_cast<const RegisteredListener*>(begin);
  const auto* last = reinterpret_cast<const RegisteredListener*>(end);
  for (const RegisteredListener* at = first; at != last; ++at) {
    listeners.push_back({&at->listener(), at->name});
  }
  for (const Added& added : added_listeners()) listeners.push_back({added.listener, added.name});
  if (listeners.empty()) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<RunListeners>(new RunListeners(std::move(listeners)));
}

template <class Call>
void RunListeners::each(std::string_view step, const TestEntry* of, const Call& call) {
  for (Entry& entry : listeners_) {
    if (entry.removed) continue;
    try {
      call(*entry.listener);
    } catch (...) {
      // The entry is marked instead of erased, which keeps this loop valid; the listeners after it
      // still get the call.
      entry.removed = true;
      std::string thrown;
      try {
        thrown = std::string(*describe_current_exception().description);
      } catch (...) {
        thrown = "an exception";
      }
      std::string where(step);
      if (of != nullptr) where += " of " + std::string(of->name);
      faults_.push_back(
          {"(listener " + entry.name + ')', "listener " + entry.name + " threw in " + where + ": " +
                                                thrown + " (it hears nothing more of this run)"});
    }
  }
}

void RunListeners::run_started(const std::vector<PlannedTest>& tests, std::size_t threads) {
  const std::lock_guard lock(mutex_);
  const RunStart start(&tests, tests.size(), threads);
  each("run_started", nullptr, [&](Listener& listener) { listener.run_started(start); });
}

void RunListeners::test_started(const TestEntry& entry) {
  const std::lock_guard lock(mutex_);
  each("test_started", &entry, [&](Listener& listener) { listener.test_started(entry); });
}

void RunListeners::test_finished(const TestEntry& entry, TestOutcome& outcome,
                                 std::chrono::nanoseconds duration) {
  const std::lock_guard lock(mutex_);
  if (outcome.status == TestOutcome::Status::failed) {
    // The report may grow as listeners fail the test: a copy to read from.
    const std::string report = outcome.message;
    // Failed checks are told before the end of the test, so what a listener adds with
    // TestEnd::fail brings no further check_failed call.
    for_each_failed_check(report, [&](std::string_view file, std::size_t line, std::size_t column,
                                      std::string_view message) {
      const CheckFailed check{entry, file, line, column, message};
      each("check_failed", &entry, [&](Listener& listener) { listener.check_failed(check); });
    });
  }
  // All listeners share this one object, so a later one sees the failure that an earlier one set.
  TestEnd end(entry, &outcome, duration.count());
  each("test_finished", &entry, [&](Listener& listener) { listener.test_finished(end); });
}

void RunListeners::run_finished(const RunSummary& summary) {
  const std::lock_guard lock(mutex_);
  const RunEnd end{
      .passed = summary.passed,
      .failed = summary.failed,
      .flaky = summary.flaky,
      .ignored = summary.ignored,
      .filtered_out = summary.filtered_out,
      .not_run = summary.not_run,
      .duration_ns = std::chrono::nanoseconds(summary.exec_time).count(),
      .success = summary.success(),
  };
  each("run_finished", nullptr, [&](Listener& listener) { listener.run_finished(end); });
}

std::vector<RunFault> RunListeners::take_faults() {
  const std::lock_guard lock(mutex_);
  // Leaves an empty list behind, so a fault is handed out once.
  return std::exchange(faults_, {});
}

}  // namespace quorbel::harness
