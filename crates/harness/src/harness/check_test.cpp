/*
 * Tests the checks with the checks themselves: a lambda holds a check that must fail, report_of
 * catches the failure and returns its report, and an outer check compares that text. Tests of the
 * position compare the whole report, with the prefix built by at; the others drop the first line
 * with message_of. The rest covers how a test's return value becomes a result and how the order of
 * a registry is checked. The expected lines and columns depend on the layout of this source, so
 * reformatting a tested statement changes them.
 */
#include "harness/check.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace {

using quorbel::harness::CheckFailure;
using quorbel::harness::TestResult;

// Runs `check` and returns the report of the CheckFailure it throws.
template <class F>
std::string report_of(F check) {
  try {
    check();
  } catch (const CheckFailure& failure) {
    return failure.report();
  }
  // A check that passes when it should fail must not look like an empty report, so it ends the
  // test with an exception of another type.
  throw std::logic_error("the check did not fail");
}

// The message of a report: what follows its position line.
std::string message_of(const std::string& report) {
  // Cuts at the first line break only, so a message of several lines stays whole.
  return report.substr(report.find('\n') + 1);
}

// The position prefix a check at `line`, column `column` of this file has.
std::string at(std::uint_least32_t line, int column) {
  // Only the file name is taken from the location made here; its line would be that of this
  // function, so the caller passes the line in.
  return "check failed at " +
         quorbel::harness::harness_path(std::source_location::current().file_name()) + ':' +
         std::to_string(line) + ':' + std::to_string(column) + ":\n";
}

void check_equality_shows_both_debug_forms_and_its_position() {
  // The tested check must stay on the very next line, as the expected position is this line plus
  // one.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  // The check's first character is in column 45 of this line; the prefix "[] {" and the
  // indentation count towards it.
  const std::string report = report_of([] { QB_ASSERT_EQ(std::string("OK"), "ok"); });
  QB_ASSERT_EQ(report,
               at(line, 45) + "assertion `left == right` failed\n  left: \"OK\"\n right: \"ok\"");

  // The operands differ in type, unsigned 64-bit against int, and each is still shown as a plain
  // number.
  QB_ASSERT_EQ(message_of(report_of([] { QB_ASSERT_EQ(std::uint64_t{0}, 1); })),
               "assertion `left == right` failed\n  left: 0\n right: 1");
  QB_ASSERT_EQ(message_of(report_of([] {
                 QB_ASSERT_EQ(std::optional<std::string>(), std::optional<std::string>("x"));
               })),
               "assertion `left == right` failed\n  left: None\n right: Some(\"x\")");
  QB_ASSERT_EQ(message_of(report_of([] {
                 QB_ASSERT_EQ(std::vector<std::string>{}, std::vector<std::string>{"a"});
               })),
               "assertion `left == right` failed\n  left: []\n right: [\"a\"]");
}

void check_condition_shows_the_condition_as_written() {
  // The declaration of values stands between this line and the check, hence plus two.
  const std::uint_least32_t line = std::source_location::current().line() + 2;
  const std::vector<int> values{1};
  // The capture "[&]" is one character longer than "[]", which moves the check from column 45 to
  // 46.
  const std::string report = report_of([&] { QB_ASSERT(values.empty()); });
  QB_ASSERT_EQ(report, at(line, 46) + "assertion failed: values.empty()");
  const bool stale = true;
  QB_ASSERT_EQ(message_of(report_of([&] { QB_ASSERT(!stale); })), "assertion failed: !stale");
}

void check_expectation_yields_the_value_or_shows_the_error() {
  const std::expected<int, std::string> good = 5;
  QB_ASSERT_EQ(good | QB_EXPECT("value"), 5);
  const std::uint_least32_t line = std::source_location::current().line() + 2;
  // The expected column, 71, is that of QB_EXPECT inside the statement, not that of the
  // statement's start. The quote in the error shows that the error is printed in its escaped debug
  // form.
  const std::string report = report_of([] {
    (void)(std::expected<int, std::string>(std::unexpect, "no\"pe") | QB_EXPECT("snapshot"));
  });
  QB_ASSERT_EQ(report, at(line, 71) + "snapshot: \"no\\\"pe\"");
}

void check_explicit_failure_shows_its_message() {
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  // The message holds a line break of its own, which has to come through unchanged.
  const std::string report = report_of([] { QB_FAIL("seed 3:\n  upsert"); });
  QB_ASSERT_EQ(report, at(line, 45) + "seed 3:\n  upsert");
}

void check_failure_is_not_a_std_exception() {
  bool caught_as_std = false;
  bool caught_as_check = false;
  // The inner handler gets the first chance at the failure. Only if it does not match does the
  // outer one run, so the two flags together tell which type was caught.
  try {
    try {
      QB_ASSERT(false);
    } catch (const std::exception&) {
      caught_as_std = true;
    }
  } catch (const CheckFailure&) {
    caught_as_check = true;
  }
  // These checks stand outside both try blocks, so that their own failure leaves the test instead
  // of being caught above.
  QB_ASSERT(!caught_as_std);
  QB_ASSERT(caught_as_check);
}

// A named function, since wrap takes the function as a template argument.
int returns_two() {
  return 2;
}
void returns_nothing() {}

void check_termination_rule_turns_status_into_result() {
  // Zero is the one status tried here that gives success; the negative and the positive one both
  // give an error that quotes the number.
  QB_ASSERT(quorbel::harness::termination_result(0).has_value());
  const TestResult failed = quorbel::harness::termination_result(-7);
  QB_ASSERT(!failed.has_value());
  QB_ASSERT_EQ(failed.error(),
               "the test returned a termination value with a non-zero status code (-7) which "
               "indicates a failure");
  QB_ASSERT_EQ(quorbel::harness::wrap<returns_two>().error(),
               "the test returned a termination value with a non-zero status code (2) which "
               "indicates a failure");
  QB_ASSERT(quorbel::harness::wrap<returns_nothing>().has_value());
}

void check_registry_order_check_rejects_unsorted_and_duplicate_names() {
  using quorbel::harness::TestEntry;
  // The arrays are constexpr so that the order check runs in the compiler: a wrong answer stops
  // the build, and the test has nothing left to do at run time.
  constexpr TestEntry kSorted[] = {{.name = "a"}, {.name = "b"}};
  constexpr TestEntry kUnsorted[] = {{.name = "b"}, {.name = "a"}};
  // Equal neighbours must be rejected too, which a check for merely non-descending names would let
  // pass.
  constexpr TestEntry kDuplicate[] = {{.name = "a"}, {.name = "a"}};
  static_assert(quorbel::harness::names_strictly_ascending(kSorted));
  static_assert(!quorbel::harness::names_strictly_ascending(kUnsorted));
  static_assert(!quorbel::harness::names_strictly_ascending(kDuplicate));
}

// The rows stand in strictly ascending name order, the order that names_strictly_ascending tests
// for. A new row goes to its place by name, not to the end: "expectation" comes before "explicit"
// because 'e' sorts before 'l'.
constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(check_condition_shows_the_condition_as_written),
    QB_TEST(check_equality_shows_both_debug_forms_and_its_position),
    QB_TEST(check_expectation_yields_the_value_or_shows_the_error),
    QB_TEST(check_explicit_failure_shows_its_message),
    QB_TEST(check_failure_is_not_a_std_exception),
    QB_TEST(check_registry_order_check_rejects_unsorted_and_duplicate_names),
    QB_TEST(check_termination_rule_turns_status_into_result),
};

}  // namespace

QB_TEST_MAIN(kTests)
