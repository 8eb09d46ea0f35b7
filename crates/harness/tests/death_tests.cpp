// Death checks that pass and fail on purpose: each kind of end (an exit
// status, a signal, any death), stderr matched by a regular expression and
// by a matcher, statements that do not die, checks in sections, and a
// table of tests that die beside one another. death_test runs it as a child process; it is never
// registered with CTest itself.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorbel/harness.hpp"
#include "quorbel/harness/death.hpp"
#include "quorbel/harness/matchers.hpp"
#include "quorbel/harness/sections.hpp"

using quorbel::harness::exited_with_code;
using quorbel::harness::killed_by_signal;
using namespace quorbel::harness::matchers;

namespace {

[[noreturn]] void say_and_exit(const char* text, int status) {
  std::fputs(text, stderr);
  std::exit(status);
}

[[noreturn]] void say_and_abort(const char* text) {
  std::fputs(text, stderr);
  std::abort();
}

}  // namespace

QB_TEST_CASE(death_exit_status_passes) {
  QB_ASSERT_EXIT(say_and_exit("bad input: x\n", 3), exited_with_code(3), "bad input: [a-z]");
  QB_CHECK_EXIT(std::exit(0), exited_with_code(0), "");
}

QB_TEST_CASE(death_signal_passes) {
  QB_ASSERT_EXIT(say_and_abort("giving up\n"), killed_by_signal(SIGABRT), contains("giving up"));
}

QB_TEST_CASE(death_any_passes) {
  QB_ASSERT_DEATH(say_and_exit("", 1), "");
  QB_ASSERT_DEATH(say_and_abort("aborting\n"), starts_with("abort"));
}

// The child starts the test again: what the test built before the check is
// there, and the checks before it do not run their statements.
QB_TEST_CASE(death_sees_state_built_before_it) {
  std::string word = "early";
  QB_ASSERT_DEATH(say_and_exit("first\n", 2), "^first\n$");
  word += " and late";
  QB_ASSERT_DEATH(say_and_exit(word.c_str(), 4), "^early and late$");
}

// Statements are numbered over every run of a body with sections: the
// child reaches the second section's on its second run.
QB_TEST_CASE(death_in_sections) {
  QB_SECTION("first") {
    QB_ASSERT_EXIT(say_and_exit("one", 1), exited_with_code(1), "^one$");
  }
  QB_SECTION("second") {
    QB_ASSERT_EXIT(say_and_exit("two", 2), exited_with_code(2), "^two$");
  }
}

QB_TEST_CASE(death_fails_wrong_status) {
  QB_ASSERT_EXIT(say_and_exit("leaving\n", 2), exited_with_code(3), "");
}

QB_TEST_CASE(death_fails_wrong_signal) {
  QB_ASSERT_EXIT(std::abort(), killed_by_signal(SIGTERM), "");
}

QB_TEST_CASE(death_fails_exit_zero) {
  QB_ASSERT_DEATH(std::exit(0), "");
}

QB_TEST_CASE(death_fails_returns) {
  int x = 1;
  QB_ASSERT_DEATH(x += 1, "");
}

QB_TEST_CASE(death_fails_throws) {
  QB_ASSERT_DEATH(throw std::runtime_error("not a death"), "");
}

QB_TEST_CASE(death_fails_regex_mismatch) {
  QB_ASSERT_DEATH(say_and_exit("the wrong words\n", 1), "right words");
}

QB_TEST_CASE(death_fails_matcher_mismatch) {
  QB_ASSERT_EXIT(say_and_abort("the wrong words\n"), killed_by_signal(SIGABRT),
                 contains("right words"));
}

// A recording death check lets the body go on to the next check.
QB_TEST_CASE(death_fails_then_goes_on) {
  QB_CHECK_DEATH(static_cast<void>(0), "");
  QB_CHECK_EXIT(std::exit(5), exited_with_code(6), "");
  QB_FAIL("went on");
}

QB_TEST_CASE(death_fails_on_a_started_thread) {
  // A thread of the test's, but not the thread the child starts again.
  std::thread worker(quorbel::harness::in_test([] { QB_CHECK_DEATH(std::abort(), ""); }));
  worker.join();
}

struct Row {
  const char* name;
  int status;
};
constexpr Row kRows[] = {{"0", 10},  {"1", 11},  {"2", 12},  {"3", 13}, {"4", 14},  {"5", 15},
                         {"6", 16},  {"7", 17},  {"8", 18},  {"9", 19}, {"10", 20}, {"11", 21},
                         {"12", 22}, {"13", 23}, {"14", 24}, {"15", 25}};

// Many at once, beside the tests of the other threads.
QB_TEST_CASES(death_beside_others, kRows, row) {
  QB_ASSERT_EXIT(std::exit(row.status), exited_with_code(row.status), "");
  QB_ASSERT_DEATH(say_and_abort("row\n"), "row");
}

QB_REGISTERED_TEST_MAIN()
