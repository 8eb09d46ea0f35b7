// The matchers of QB_ASSERT_THAT: what each says when it fails, and the
// values each lets through.
#include "quorbel/harness/matchers.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace {

using namespace quorbel::harness::matchers;
using quorbel::harness::CheckFailure;

// Runs `check` and returns the message of the CheckFailure that leaves it, so a failure expected
// here becomes text to compare instead of ending the test. An exception of another type passes
// through unchanged.
std::string message_of(void (*check)()) {
  try {
    check();
  } catch (const CheckFailure& failure) {
    return failure.message();
  }
  // Reached only when `check` returned normally. It stands outside the try block and is no
  // CheckFailure, so a check that wrongly passes cannot be taken for one that failed.
  throw std::logic_error("the check did not fail");
}

// A matcher of a test's own, by the documented interface.
struct IsEven {
  // Comparing the remainder with 0 also holds for negative values: -3 % 2 is -1, which a test for
  // 1 would miss.
  bool match(int value) const { return value % 2 == 0; }
  // Appends, since assigning would drop whatever `out` already holds. The phrase starts with a
  // verb so that it reads on after "expected: ".
  void describe(std::string& out) const { out += "is even"; }
};

// One failing check and the text it must give. `check` is a plain function pointer, so the lambdas
// in the table can capture nothing.
struct FailingMatch {
  std::string_view name;
  void (*check)();
  std::string_view message;
};

// A "written:" line is expected only where the value's expression says more than its printed form:
// the literal 1.5 gets none, while 0.1 + 0.2 gets one beside 0.30000000000000004.
constexpr FailingMatch kFailingMatches[] = {
    {"contains", [] { QB_ASSERT_THAT(std::string("hello world"), contains("planet")); },
     "assertion `value matches` failed\n expected: contains \"planet\"\n   actual: \"hello "
     "world\"\n  written: std::string(\"hello world\")"},
    {"starts_with", [] { QB_ASSERT_THAT("/var/x", starts_with("/tmp/")); },
     "assertion `value matches` failed\n expected: starts with \"/tmp/\"\n   actual: \"/var/x\""},
    {"ends_with", [] { QB_ASSERT_THAT(std::string_view("a.lock"), ends_with(".txt")); },
     "assertion `value matches` failed\n expected: ends with \".txt\"\n   actual: \"a.lock\"\n  "
     "written: std::string_view(\"a.lock\")"},
    {"equals_ignoring_case", [] { QB_ASSERT_THAT("Hello", equals_ignoring_case("HELP")); },
     "assertion `value matches` failed\n expected: equals, ignoring case, \"HELP\"\n"
     "   actual: \"Hello\""},
    {"matches", [] { QB_ASSERT_THAT("abc1", matches("[a-z]+")); },
     "assertion `value matches` failed\n expected: matches the regular expression \"[a-z]+\"\n"
     "   actual: \"abc1\""},
    {"matches_a_bad_pattern", [] { QB_ASSERT_THAT("abc", matches("[a-")); },
     "assertion `value matches` failed\n expected: matches the regular expression \"[a-\"\n"
     "   actual: \"abc\"\n  details: the pattern is no valid regular expression: "},
    {"near", [] { QB_ASSERT_THAT(1.5, near(1.0, 0.25)); },
     "assertion `value matches` failed\n expected: is near 1 (within 0.25)\n   actual: 1.5"},
    {"near_relative", [] { QB_ASSERT_THAT(110.0, near_relative(100.0, 0.05)); },
     "assertion `value matches` failed\n expected: is near 100 (within a fraction 0.05 of it)\n"
     "   actual: 110"},
    {"within_ulps", [] { QB_ASSERT_THAT(0.1 + 0.2, within_ulps(0.3, 0)); },
     "assertion `value matches` failed\n expected: is within 0 ULPs of 0.3\n"
     "   actual: 0.30000000000000004\n  written: 0.1 + 0.2\n  details: 1 ULPs away"},
    {"within_ulps_nan",
     [] { QB_ASSERT_THAT(std::numeric_limits<double>::quiet_NaN(), within_ulps(0.3, 4)); },
     "assertion `value matches` failed\n expected: is within 4 ULPs of 0.3\n   actual: nan\n  "
     "written: std::numeric_limits<double>::quiet_NaN()\n"
     "  details: NaN is near nothing"},
    {"is_empty",
     [] {
       // The comma inside the braces is at depth 1, so the written text still splits into two
       // parts, the value and the matcher; otherwise the message would have no "written:" line.
       QB_ASSERT_THAT(std::vector<int>{1, 2}, is_empty());
     },
     "assertion `value matches` failed\n expected: is empty\n   actual: [1, 2]\n  written: "
     "std::vector<int>{1, 2}\n"
     "  details: has size 2"},
    {"has_size", [] { QB_ASSERT_THAT(std::string("ab"), has_size(3)); },
     "assertion `value matches` failed\n expected: has size 3\n   actual: \"ab\"\n  written: "
     "std::string(\"ab\")\n"
     "  details: has size 2"},
    {"each",
     [] {
       // Element [0] is 0 ULPs away and passes, so [1] is the one named. Doubles from 1 to 2 are
       // 2^-52 apart, which puts 1.5 at 0.5 / 2^-52 = 2^51 = 2251799813685248 ULPs.
       QB_ASSERT_THAT(std::vector<double>{1.0, 1.5}, each(within_ulps(1.0, 2)));
     },
     "assertion `value matches` failed\n expected: each element is within 2 ULPs of 1\n"
     "   actual: [1, 1.5]\n  written: std::vector<double>{1.0, 1.5}\n  details: element [1] is "
     "1.5: 2251799813685248 ULPs away"},
    {"contains_element",
     [] {
       QB_ASSERT_THAT(std::vector<std::string>{"a", "b"}, contains_element(contains("z")));
     },
     "assertion `value matches` failed\n expected: contains an element that contains \"z\"\n"
     "   actual: [\"a\", \"b\"]\n  written: std::vector<std::string>{\"a\", \"b\"}"},
    {"contains_element_of_a_value",
     [] {
       // A bare value in place of a matcher is described as "equals 3".
       QB_ASSERT_THAT(std::vector<int>{1, 2}, contains_element(3));
     },
     "assertion `value matches` failed\n expected: contains an element that equals 3\n"
     "   actual: [1, 2]\n  written: std::vector<int>{1, 2}"},
    {"equals", [] { QB_ASSERT_THAT(std::optional<int>(2), equals(std::optional<int>(3))); },
     "assertion `value matches` failed\n expected: equals Some(3)\n   actual: Some(2)\n  written: "
     "std::optional<int>(2)"},
    {"and", [] { QB_ASSERT_THAT("a.txt", starts_with("a") && !ends_with(".txt")); },
     "assertion `value matches` failed\n expected: starts with \"a\" and not (ends with \".txt\")\n"
     "   actual: \"a.txt\""},
    {"any_of", [] { QB_ASSERT_THAT("c", any_of(contains("a"), contains("b"))); },
     "assertion `value matches` failed\n expected: contains \"a\" or contains \"b\"\n"
     "   actual: \"c\""},
    {"throws_with_a_matcher",
     [] {
       QB_ASSERT_THROWS_WITH(throw std::runtime_error("no entry"), std::runtime_error,
                             contains("key"));
     },
     "expected std::runtime_error whose what() contains \"key\", threw std::runtime_error: no "
     "entry\n  written: throw std::runtime_error(\"no entry\")"},
    {"own_matcher_with_a_message", [] { QB_ASSERT_THAT(3, IsEven{}, "row ", 2); },
     "assertion `value matches` failed\n expected: is even\n   actual: 3\n  message: row 2"},
};

QB_TEST_CASES(matcher_failure_message, kFailingMatches, row) {
  const std::string message = message_of(row.check);
  // This row's text stops after "regular expression: ", where regex_matches's `error` follows, so
  // comparing for equality would fail on it.
  if (row.name == "matches_a_bad_pattern") {
    QB_ASSERT_THAT(message, starts_with(row.message));  // the error's text is the library's
  } else {
    QB_ASSERT_EQ(message, row.message);
  }
}

// The recording checks go on after a failure, so one run reports each line that fails.
QB_TEST_CASE(matchers_let_matching_values_through) {
  QB_CHECK_THAT(std::string("hello planet"), contains("planet") && starts_with("hello"));
  QB_CHECK_THAT("Hello", equals_ignoring_case("hELLO"));
  // The pattern has to cover the whole text, as regex_match does not search within it.
  QB_CHECK_THAT("2026-12-21", matches(R"(\d{4}-\d\d-\d\d)"));
  QB_CHECK_THAT(1.0 + 1e-12, near(1.0, 1e-9));
  // On the limit exactly: the difference is 5 and 0.05 of 100 is 5. The fraction must be of the
  // magnitude, since a tolerance of -5 would let nothing through.
  QB_CHECK_THAT(-105.0, near_relative(-100.0, 0.05));
  // The sum is the next double above 0.3, so 1 ULP passes where the table's row with 0 fails.
  QB_CHECK_THAT(0.1 + 0.2, within_ulps(0.3, 1));
  // Both zeros map to 2^63 in ulps_between, so their distance is 0 although their bits differ.
  QB_CHECK_THAT(-0.0, within_ulps(0.0, 0));
  // The smallest doubles on each side of zero map to 2^63 - 1 and 2^63 + 1, so the distance across
  // zero is 2.
  QB_CHECK_THAT(std::nextafter(-0.0, -1.0), within_ulps(std::nextafter(0.0, 1.0), 2));
  QB_CHECK_THAT(std::vector<int>(), is_empty());
  QB_CHECK_THAT(std::vector<std::string>{"a", "b"},
                contains_element("b") && !contains_element("c"));
  QB_CHECK_THAT(7, equals(7) || equals(8));
  QB_CHECK_THAT(std::vector<int>{2, 4}, each(IsEven{}) && has_size(2));
  QB_CHECK_THAT(std::vector<int>{1, 4}, contains_element(IsEven{}));
  QB_CHECK_THAT("x", not_(contains("y")) || contains("x"));
  // Only the middle alternative matches, so neither the first nor the last can decide the result
  // alone.
  QB_CHECK_THAT("b", any_of(contains("a"), contains("b"), contains("c")));
  QB_CHECK_THAT("abc", all_of(contains("a"), contains("b"), contains("c")));
  QB_CHECK_THROWS_WITH(throw std::out_of_range("no key x.y"), std::out_of_range,
                       starts_with("no key"));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
