// Sections: each path runs once, the body from the top each time; a fatal
// check ends its run only; failures inside a section name its path.
#include "quorbel/harness/sections.hpp"

#include <cstdint>
#include <source_location>
#include <string>
#include <thread>

#include "quorbel/harness.hpp"
#include "run/in_process_try.hpp"

namespace {

using quorbel::harness::TestEntry;
using quorbel::harness::TestOutcome;

// The outcome of running `body` as a test.
TestOutcome outcome_of(void (*body)()) {
  TestEntry entry;
  entry.name = "under_test";
  entry.body = body;
  return quorbel::harness::run_test({&entry, std::nullopt});
}

std::string position(std::uint_least32_t line, int column) {
  return std::string(std::source_location::current().file_name()) + ':' + std::to_string(line) +
         ':' + std::to_string(column);
}

// Each body keeps its own log (the tests run in parallel): '|' at the start
// of each run, then what each section it enters adds.
std::string nested_log;
void nested_body() {
  nested_log += '|';
  QB_SECTION("a") {
    nested_log += 'a';
    QB_SECTION("a1") {
      nested_log += '1';
    }
    nested_log += '-';
    QB_SECTION("a2") {
      nested_log += '2';
    }
  }
  QB_SECTION("b") {
    nested_log += 'b';
  }
  QB_SECTION("c") {
    QB_SECTION("c1") {
      nested_log += 'c';
    }
  }
}

QB_TEST_CASE(sections_run_each_leaf_once_from_the_top) {
  const TestOutcome outcome = outcome_of(&nested_body);
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::passed, outcome.message);
  QB_ASSERT_EQ(nested_log, "|a1-|a-2|b|c");
}

constexpr std::uint_least32_t kFatalLine = std::source_location::current().line() + 5;
std::string fatal_log;
void fatal_body() {
  fatal_log += '|';
  QB_SECTION("given a vector") {
    QB_SECTION("when it grows") {
      fatal_log += 'g';
      QB_ASSERT_EQ(1, 2);
      fatal_log += '!';
    }
    QB_SECTION("when it shrinks") {
      fatal_log += 's';
      QB_CHECK(1 > 2);
    }
  }
  QB_SECTION("then") {
    fatal_log += 't';
  }
}

// The other leaves still run; the report holds every run's failures in
// order, each with the path of its section at the innermost one's position.
QB_TEST_CASE(a_fatal_check_ends_its_run_only_and_names_its_path) {
  const TestOutcome outcome = outcome_of(&fatal_body);
  QB_ASSERT_EQ(fatal_log, "|g|s|t");
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::failed);
  QB_ASSERT_EQ(outcome.message, "check failed at " + position(kFatalLine + 2, 7) +
                                    ":\nassertion `left == right` failed\n  left: 1\n right: 2\n"
                                    "context at " +
                                    position(kFatalLine, 5) +
                                    ": section given a vector > when it grows\n\n"
                                    "check failed at " +
                                    position(kFatalLine + 7, 7) +
                                    ":\nassertion failed: 1 > 2\n  values: 1 > 2\n"
                                    "context at " +
                                    position(kFatalLine + 5, 5) +
                                    ": section given a vector > when it shrinks");
}

// The section's line comes after the context lines in force where the
// outermost section was entered.
QB_TEST_CASE(a_failure_in_a_section_shows_its_path_as_a_context_line,
             QB_EXPECTED_FAILURE(": size 5\ncontext at ")) {
  const int size = 5;
  QB_CONTEXT("size ", size);
  QB_SECTION("given a vector") {
    QB_SECTION("when it doubles") {
      QB_CHECK_EQ(size * 2, 11);
    }
  }
}

QB_TEST_CASE(a_failure_in_a_section_names_the_whole_path,
             QB_EXPECTED_FAILURE(": section given a vector > when it doubles")) {
  QB_SECTION("given a vector") {
    QB_SECTION("when it doubles") {
      QB_CHECK_EQ(5 * 2, 11);
    }
  }
}

std::string skip_log;
void skipping_body() {
  skip_log += '|';
  QB_SECTION("a") {
    skip_log += 'a';
    QB_SKIP("not here");
  }
  QB_SECTION("b") {
    skip_log += 'b';
  }
}

// A skip ends its run as a fatal check does; the test is skipped.
QB_TEST_CASE(a_skip_in_a_section_ends_its_run_only) {
  const TestOutcome outcome = outcome_of(&skipping_body);
  QB_ASSERT_EQ(skip_log, "|a|b");
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::ignored);
  QB_ASSERT_EQ(outcome.message, "not here");
}

int unsteady_runs = 0;
void unsteady_body() {
  if (unsteady_runs++ > 0) return;
  QB_SECTION("first") {}
  QB_SECTION("second") {}
}

// A body that stops reaching its sections runs no more.
QB_TEST_CASE(a_section_the_body_no_longer_reaches_fails_the_test) {
  const TestOutcome outcome = outcome_of(&unsteady_body);
  QB_ASSERT_EQ(unsteady_runs, 2);
  QB_ASSERT_EQ(outcome.status, TestOutcome::Status::failed);
  QB_ASSERT(
      outcome.message.find("section second was not run: run 2 of the body did not reach it") !=
      std::string::npos);
}

struct Fresh {
  int value = 0;
};
QB_FIXTURE_TEST(each_run_of_a_fixture_test_has_a_fixture_of_its_own, Fresh) {
  QB_SECTION("one") {
    fixture.value += 1;
  }
  QB_SECTION("two") {
    fixture.value += 2;
  }
  QB_ASSERT_LE(fixture.value, 2);
}

QB_TEST_CASE(a_section_on_a_thread_the_test_started_fails_there,
             QB_EXPECTED_FAILURE("QB_SECTION on a thread other than its test body's, which alone "
                                 "runs sections: elsewhere")) {
  std::thread worker(quorbel::harness::in_test([] {
    QB_SECTION("elsewhere") {
      QB_FAIL("the section ran");
    }
  }));
  worker.join();
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
