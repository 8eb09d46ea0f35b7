#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/failure_log.hpp"
#include "checks/recorded_failures.hpp"
#include "checks/shown.hpp"
#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness/check.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {

// One test's recorded failures, shared by its thread and those it started
// (which may outlive it: the last holder frees it).
struct TestLink::Shared {
  std::atomic<std::size_t> holders{1};
  std::mutex mutex;
  std::vector<CheckFailure> failures;
  std::vector<RecordedNote> notes;
  bool open = true;
  FailureLog* log = nullptr;  // where a handler finds the failures, if anywhere
};

namespace {

// The log of the tests this thread starts (see LogFailuresTo).
thread_local FailureLog* failure_log = nullptr;
// The fixture's stage this thread's checks run in, if any (FixtureStage).
thread_local const char* fixture_stage = nullptr;

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void FailureLog::add(std::string text) {
  if (stream_fd_ >= 0) {
    const std::string record = 'r' + std::to_string(text.size()) + '\n' + text;
    write_all(stream_fd_, record);
  }
  nodes_.push_back(std::make_unique<Node>(std::move(text)));
  Node* node = nodes_.back().get();
  if (last_ == nullptr) {
    first_.store(node, std::memory_order_release);
  } else {
    last_->next.store(node, std::memory_order_release);
  }
  last_ = node;
}

LogFailuresTo::LogFailuresTo(FailureLog* log) noexcept : previous_(failure_log) {
  failure_log = log;
}

LogFailuresTo::~LogFailuresTo() {
  failure_log = previous_;
}

namespace {

// The test body this thread runs, if any; the test that in_test linked it
// to, if any (which comes first).
thread_local RecordedFailures* running_body = nullptr;
thread_local TestLink::Shared* linked = nullptr;
// The test of every thread without a link (an isolated test's process).
std::atomic<TestLink::Shared*> every_thread_link{nullptr};
std::atomic<bool> unowned_failure{false};

// Failures on threads that no test owns. While the process runs one test at
// a time (strays_to_the_next_test) they are kept for the test that ends
// next, as that test's; otherwise each is said at once and kept as the
// run's, with the names of the tests that were running.
std::atomic<bool> strays_to_next_test{false};
std::atomic<bool> strays_pending{false};
std::mutex strays_mutex;
std::vector<CheckFailure> stray_failures;  // under strays_mutex
std::vector<std::string> unowned_reports;  // under strays_mutex
RunningNames running_names = nullptr;      // under strays_mutex
void* running_names_context = nullptr;     // under strays_mutex

}  // namespace

// A body's shared record is made only when something needs it (a failure, a
// thread it links), so that a passing test costs no allocation and no lock.
TestLink::Shared* RecordedFailures::shared() {
  if (shared_ == nullptr) {
    shared_ = new TestLink::Shared;
    shared_->log = failure_log;
  }
  return shared_;
}

namespace {

TestLink::Shared* link_of_this_thread() {
  if (linked != nullptr) return linked;
  if (running_body != nullptr) return running_body->shared();
  return every_thread_link.load(std::memory_order_acquire);
}

void hold(TestLink::Shared* shared) noexcept {
  if (shared != nullptr) shared->holders.fetch_add(1, std::memory_order_relaxed);
}

void let_go(TestLink::Shared* shared) noexcept {
  if (shared != nullptr && shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete shared;
  }
}

// Adds the failure to the test's; false once the test has ended.
bool record(TestLink::Shared& link, const CheckFailure& failure) {
  const std::lock_guard lock(link.mutex);
  if (!link.open) return false;
  link.failures.push_back(failure);
  if (link.log != nullptr) link.log->add(failure.report());
  return true;
}

// Moves the note into the test's; false (the note left as it is) once the
// test has ended.
bool record(TestLink::Shared& link, RecordedNote& note) {
  const std::lock_guard lock(link.mutex);
  if (!link.open) return false;
  link.notes.push_back(std::move(note));
  return true;
}

// A failure that no running test can take: kept for the next test to end
// while tests run one at a time; else said on stderr and kept as the run's,
// and the run fails.
void report_unowned(const CheckFailure& failure) noexcept {
  try {
    const std::lock_guard lock(strays_mutex);
    if (strays_to_next_test.load(std::memory_order_relaxed)) {
      stray_failures.push_back(failure);
      strays_pending.store(true, std::memory_order_release);
      return;
    }
  } catch (...) {  // no memory to keep it: said as the run's below
  }
  unowned_failure.store(true);
  try {
    std::string report = failure.report();
    write_all(STDERR_FILENO,
              "error: a check failed on a thread that belongs to no running test "
              "(start the threads of a test with quorbel::harness::in_test)\n" +
                  report + '\n');
    const std::lock_guard lock(strays_mutex);
    if (running_names != nullptr) {
      std::string names;
      running_names(running_names_context, names);
      report += "\ntests running: " + (names.empty() ? std::string("none") : names);
    }
    unowned_reports.push_back(std::move(report));
  } catch (...) {  // no memory for the message: the run still fails
  }
}

// The failures kept for the next test to end, taken.
std::vector<CheckFailure> take_strays() {
  const std::lock_guard lock(strays_mutex);
  strays_pending.store(false, std::memory_order_relaxed);
  return std::exchange(stray_failures, {});
}

// Records the failure for the test of `link`; without one, or once that
// test has ended, reports it as no test's.
void keep(TestLink::Shared* link, const CheckFailure& failure) noexcept {
  try {
    if (link != nullptr && record(*link, failure)) return;
  } catch (...) {  // no memory to keep it: said as no test's, and the run fails
  }
  report_unowned(failure);
}

// The exception being handled, as the failure that ended a thread's work;
// nothing when it is not the harness's (or was recorded already).
std::optional<CheckFailure> ending_failure() {
  // None where std::terminate came before any handler took the exception
  // (a noexcept region the compiler inlined).
  const std::exception_ptr current = std::current_exception();
  if (current == nullptr) return std::nullopt;
  try {
    std::rethrow_exception(current);
  } catch (const CheckFailure& failure) {
    return failure;
  } catch (const TestSkipped& skip) {
    return CheckFailure(skip.where(),
                        "QB_SKIP on a thread that the test started, which only the test's own "
                        "thread can do: " +
                            skip.reason());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void raise_failure(CheckMode mode, SourceLocation where, std::string message) {
  append_context_lines(message);
  if (mode == CheckMode::record) {
    const CheckFailure failure(where, std::move(message), fixture_stage);
    TestLink::Shared* link = nullptr;
    try {
      link = link_of_this_thread();
    } catch (...) {  // no memory for the test's record: kept as no test's
    }
    keep(link, failure);
    return;
  }
  throw CheckFailure(where, std::move(message));
}

TestLink TestLink::current() {
  TestLink::Shared* shared = link_of_this_thread();
  hold(shared);
  return TestLink(shared);
}

TestLink::TestLink(const TestLink& other) noexcept : shared_(other.shared_) {
  hold(shared_);
}

TestLink& TestLink::operator=(const TestLink& other) noexcept {
  hold(other.shared_);
  let_go(shared_);
  shared_ = other.shared_;
  return *this;
}

TestLink::~TestLink() {
  let_go(shared_);
}

TestLink::Scope::Scope(const TestLink& link) noexcept : previous_(linked) {
  linked = link.shared_;
}

TestLink::Scope::~Scope() {
  linked = previous_;
}

void TestLink::record_ending() const noexcept {
  try {
    if (const std::optional<CheckFailure> failure = ending_failure()) keep(shared_, *failure);
  } catch (...) {  // no memory to keep it: the run still fails
    unowned_failure.store(true);
  }
}

RecordedFailures::RecordedFailures(bool every_thread)
    : previous_(running_body), every_thread_(every_thread) {
  running_body = this;
  if (every_thread_) every_thread_link.store(shared(), std::memory_order_release);
}

RecordedFailures::~RecordedFailures() {
  if (every_thread_) every_thread_link.store(nullptr, std::memory_order_release);
  running_body = previous_;
  if (shared_ != nullptr) {
    static_cast<void>(close());
    let_go(shared_);
  }
}

Recorded RecordedFailures::close() {
  Recorded recorded;
  if (shared_ != nullptr) {
    const std::lock_guard lock(shared_->mutex);
    shared_->open = false;
    recorded = {std::move(shared_->failures), std::move(shared_->notes)};
  }
  // A thread of no test failed while this one ran alone: its failure is this
  // test's, after its own.
  if (strays_pending.load(std::memory_order_acquire)) {
    for (CheckFailure& failure : take_strays()) recorded.failures.push_back(std::move(failure));
  }
  return recorded;
}

std::size_t RecordedFailures::failure_count() {
  if (shared_ == nullptr) return 0;
  const std::lock_guard lock(shared_->mutex);
  return shared_->failures.size();
}

void RecordedFailures::log_ending(const std::string& report) {
  TestLink::Shared* link = shared();
  const std::lock_guard lock(link->mutex);
  if (link->open && link->log != nullptr) link->log->add(report);
}

bool unowned_check_failed() noexcept {
  return unowned_failure.load();
}

void give_strays_to_next_test(bool sole) noexcept {
  const std::lock_guard lock(strays_mutex);
  strays_to_next_test.store(sole, std::memory_order_relaxed);
}

void name_running_tests_with(RunningNames names, void* context) noexcept {
  const std::lock_guard lock(strays_mutex);
  running_names = names;
  running_names_context = context;
}

std::vector<std::string> take_unowned_reports() {
  std::vector<CheckFailure> left = take_strays();
  const std::lock_guard lock(strays_mutex);
  std::vector<std::string> reports = std::exchange(unowned_reports, {});
  if (!left.empty()) unowned_failure.store(true);
  for (const CheckFailure& failure : left) {
    reports.push_back(failure.report() + "\ntests running: none (it failed after the last test)");
  }
  return reports;
}

std::optional<EscapedCheck> record_escaped_check() noexcept {
  try {
    const std::optional<CheckFailure> failure = ending_failure();
    if (!failure) return std::nullopt;
    TestLink::Shared* link = link_of_this_thread();
    if (link != nullptr) static_cast<void>(record(*link, *failure));
    return EscapedCheck{failure->report(), link != nullptr};
  } catch (...) {
    return std::nullopt;
  }
}

std::string every_thread_report(bool backslashes) {
  TestLink::Shared* link = every_thread_link.load(std::memory_order_acquire);
  if (link == nullptr) return {};
  const std::lock_guard lock(link->mutex);
  return failures_report(link->failures, backslashes);
}

std::vector<RecordedNote> every_thread_notes() {
  TestLink::Shared* link = every_thread_link.load(std::memory_order_acquire);
  if (link == nullptr) return {};
  const std::lock_guard lock(link->mutex);
  return link->notes;
}

std::string failures_report(const std::vector<CheckFailure>& failures, bool backslashes) {
  std::string report;
  for (const CheckFailure& failure : failures) {
    if (!report.empty()) report += "\n\n";
    report += failure.report(backslashes);
  }
  return report;
}

std::string harness_path(TextView path) {
  std::string converted(path);
  std::ranges::replace(converted, '/', '\\');
  return converted;
}

namespace {

std::string position_text(SourceLocation where, bool backslashes) {
  const std::string_view file = where.file_name();
  return (backslashes ? harness_path(file) : std::string(file)) + ':' +
         std::to_string(where.line()) + ':' + std::to_string(where.column());
}

}  // namespace

std::string CheckFailure::report(bool backslashes) const {
  std::string report = stage_ != nullptr ? std::string(stage_) + " failed: " : std::string();
  return report + "check failed at " + position_text(where_, backslashes) + ":\n" + message_;
}

detail::FixtureStage::FixtureStage(const char* stage) noexcept : previous_(fixture_stage) {
  fixture_stage = stage;
}

detail::FixtureStage::~FixtureStage() {
  fixture_stage = previous_;
}

std::string RecordedNote::position(bool backslashes) const {
  return position_text(where, backslashes);
}

void add_note(ShownValues values, SourceLocation where) {
  RecordedNote note{where, message_of(values)};
  TestLink::Shared* link = link_of_this_thread();
  if (link != nullptr && record(*link, note)) return;
  // No test to show it with: said where a reader of the run still sees it.
  write_all(STDERR_FILENO, "note at " + note.position() + ": " + note.text + '\n');
}

}  // namespace quorbel::harness
