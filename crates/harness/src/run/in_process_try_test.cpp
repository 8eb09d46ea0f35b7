#include "run/in_process_try.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::ExpectedFailure;
using quorbel::harness::TestEntry;
using quorbel::harness::TestOutcome;

// The outcome of running `body` as the test of `entry`.
template <auto Body>
TestOutcome outcome_of(TestEntry entry = {}) {
  entry.name = "under_test";
  entry.function = &quorbel::harness::wrap<Body>;
  return quorbel::harness::run_test({&entry, std::nullopt});
}

std::string position(std::uint_least32_t line, int column) {
  return std::string(std::source_location::current().file_name()) + ':' + std::to_string(line) +
         ':' + std::to_string(column) + ':';
}

constexpr std::uint_least32_t kRecordingLine = std::source_location::current().line() + 2;
void records_two_then_ends() {
  QB_CHECK_EQ(1, 2);
  QB_CHECK(1 > 2);
  QB_CHECK_NEAR(1.0, 1.5, 0.1);
  QB_ASSERT_GE(1, 2);
  QB_FAIL("never reached");
}

// Every recorded failure in order, each with its position, then the one
// that ended the body.
QB_TEST_CASE(in_process_try_reports_recorded_failures_in_order) {
  const TestOutcome outcome = outcome_of<records_two_then_ends>();
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::failed);
  const std::string at = "check failed at ";
  QB_ASSERT_EQ(outcome.message,
               at + position(kRecordingLine, 3) +
                   "\nassertion `left == right` failed\n  left: 1\n right: 2\n\n" + at +
                   position(kRecordingLine + 1, 3) +
                   "\nassertion failed: 1 > 2\n  values: 1 > 2\n\n" + at +
                   position(kRecordingLine + 2, 3) +
                   "\nassertion `|left - right| <= tolerance` failed\n       left: 1\n"
                   "      right: 1.5\n difference: 0.5\n  tolerance: 0.1\n\n" +
                   at + position(kRecordingLine + 3, 3) +
                   "\nassertion `left >= right` failed\n  left: 1\n right: 2");
}

void records_and_returns() {
  QB_CHECK_NE(1, 1);
}
void records_and_throws() {
  QB_CHECK_LT(2, 1);
  throw std::runtime_error("boom");
}
void records_and_skips() {
  QB_CHECK_GT(1, 2);
  QB_SKIP("no tool");
}
void passes_its_checks() {
  QB_CHECK(true);
  QB_CHECK_LE(1, 1);
}
void skips() {
  QB_SKIP("needs a network");
}
// Threads it starts with in_test: their failures are the test's, a fatal one
// ends only that thread's work, and a value that could not be made ends the
// body where it takes it.
void fails_on_threads_it_started() {
  std::thread(quorbel::harness::in_test([] {
    QB_CHECK_EQ(1, 2);
    QB_ASSERT(false);
    QB_FAIL("never reached");
  })).join();
  QB_CHECK_EQ(3, 4);  // the body goes on
  auto value = std::async(std::launch::async, quorbel::harness::in_test([] {
                            QB_ASSERT_EQ(5, 6);
                            return 7;
                          }));
  static_cast<void>(value.get());
  QB_FAIL("never reached either");
}

// A body that goes on after a recorded failure still fails, whatever ends it;
// a skip after a recorded failure does not hide it.
QB_TEST_CASE(in_process_try_fails_a_body_that_recorded_a_failure) {
  const TestOutcome returned = outcome_of<records_and_returns>();
  QB_ASSERT_EQ(returned.status, TestOutcome::Status::failed);
  QB_ASSERT(returned.message.ends_with("assertion `left != right` failed\n  left: 1\n right: 1"));
  const TestOutcome threw = outcome_of<records_and_throws>();
  QB_ASSERT_EQ(threw.status, TestOutcome::Status::failed);
  QB_ASSERT(threw.message.ends_with(" right: 1\n\ntest threw std::runtime_error: boom"));
  // An exception that escapes a body names the test's position, where its
  // entry has one.
  TestEntry placed;
  placed.source_file = "tests/placed.cpp";
  placed.start_line = 12;
  placed.start_col = 14;
  QB_ASSERT(outcome_of<records_and_throws>(placed).message.ends_with(
      "\n\ntest threw std::runtime_error: boom\n  in the test at tests/placed.cpp:12"));
  QB_ASSERT_EQ(outcome_of<records_and_skips>().status, TestOutcome::Status::failed);
  QB_ASSERT_EQ(outcome_of<passes_its_checks>().status, TestOutcome::Status::passed);
}

QB_TEST_CASE(in_process_try_counts_the_checks_of_threads_it_started) {
  const TestOutcome outcome = outcome_of<fails_on_threads_it_started>();
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::failed);
  std::vector<std::string> messages;
  for (std::string_view rest = outcome.message; !rest.empty();) {
    const std::size_t end = rest.find("\n\n");
    const std::string_view failure = rest.substr(0, end);
    messages.emplace_back(failure.substr(failure.find('\n') + 1));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  QB_ASSERT_EQ(messages, (std::vector<std::string>{
                             "assertion `left == right` failed\n  left: 1\n right: 2",
                             "assertion failed: false",
                             "assertion `left == right` failed\n  left: 3\n right: 4",
                             "assertion `left == right` failed\n  left: 5\n right: 6",
                         }));
}

QB_TEST_CASE(in_process_try_reports_a_skip_as_ignored_with_its_reason) {
  const TestOutcome skipped = outcome_of<skips>();
  QB_ASSERT_EQ(skipped.status, TestOutcome::Status::ignored);
  QB_ASSERT_EQ(skipped.message, "needs a network");
  // A skip is not the failure an expected-failure test waits for.
  QB_ASSERT_EQ(outcome_of<skips>({.expected_failure = ExpectedFailure::any()}).status,
               TestOutcome::Status::ignored);
}

// Positions follow the entry's path form: backslashes only for an entry
// that gives its file so.
QB_TEST_CASE(in_process_try_shows_positions_in_the_entry_path_form) {
  const std::string compiler_path = std::source_location::current().file_name();
  std::string backslashed = compiler_path;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  const TestOutcome plain = outcome_of<records_and_returns>({.source_file = compiler_path});
  QB_ASSERT(plain.message.starts_with("check failed at " + compiler_path + ':'));
  const TestOutcome hand_written = outcome_of<records_and_returns>({.source_file = "a\\b.cpp"});
  QB_ASSERT(hand_written.message.starts_with("check failed at " + backslashed + ':'));
}

void forks_and_both_return() {
  if (::fork() < 0) QB_FAIL("fork failed");
}

// A forked child that returns from the body ends in the harness: it never
// comes back here (where it would end with status 3).
QB_TEST_CASE(in_process_try_ends_a_forked_child_that_returns) {
  const pid_t parent = ::getpid();
  const TestOutcome outcome = outcome_of<forks_and_both_return>();
  if (::getpid() != parent) ::_exit(3);
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::passed);
  int status = 0;
  QB_ASSERT(::wait(&status) > 0);
  QB_ASSERT(WIFEXITED(status));
  QB_ASSERT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
