// The line of a check's expressions as written (a relation's, a near
// check's, a matcher check's value): under the values, before a diff, a
// matcher's details and the check's message; left out where it would say
// no more than the values (each expression written as its value shows) or
// where the arguments do not split into them (a bare template comma).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/matchers.hpp"

namespace {

using quorbel::harness::CheckFailure;
using namespace quorbel::harness::matchers;

struct WrittenCase {
  std::string_view name;
  void (*check)();
  std::string_view message;
};

int four() {
  return 4;
}

constexpr WrittenCase kCases[] = {
    {"call_and_literal", [] { QB_ASSERT_EQ(four(), 5); },
     "assertion `left == right` failed\n  left: 4\n right: 5\n  written: four() == 5"},
    {"values_as_written", [] { QB_ASSERT_NE(1, 1); },
     "assertion `left != right` failed\n  left: 1\n right: 1"},
    {"literals", [] { QB_ASSERT_EQ('a', -2'000.5e+1); },
     "assertion `left == right` failed\n  left: 'a' (97)\n right: -20005"},
    {"literal_texts", [] { QB_ASSERT_EQ(L"h\"é", std::wstring(LR"(x)")); },
     "assertion `left == right` failed\n  left: L\"h\\\"é\"\n right: L\"x\"\n"
     "  written: L\"h\\\"é\" == std::wstring(LR\"(x)\")"},
    {"a_literal_and_more", [] { QB_ASSERT_EQ("a" + std::string("b"), "a"); },
     "assertion `left == right` failed\n  left: \"ab\"\n right: \"a\"\n"
     "  written: \"a\" + std::string(\"b\") == \"a\""},
    {"with_a_message", [] { QB_ASSERT_LT(four() * 2, 3, "row ", 7); },
     "assertion `left < right` failed\n  left: 8\n right: 3\n  written: four() * 2 < 3\n"
     "  message: row 7"},
    {"commas_inside_brackets",
     [] {
       QB_ASSERT_GE(std::min({1, 2}), std::max(3, four()));
     },
     "assertion `left >= right` failed\n  left: 1\n right: 4\n"
     "  written: std::min({1, 2}) >= std::max(3, four())"},
    {"bare_template_comma", [] { QB_ASSERT_EQ(std::pair<int, int>(1, 2).first, 3); },
     "assertion `left == right` failed\n  left: 1\n right: 3"},
    {"before_a_text_diff", [] { QB_ASSERT_EQ(std::string("a\nb"), "a\nc"); },
     "assertion `left == right` failed\n  left: \"a\\nb\"\n right: \"a\\nc\"\n"
     "  written: std::string(\"a\\nb\") == \"a\\nc\"\n"
     " diff (- left, + right), first difference at line 2:\n     1 \"a\"\n -   2 \"b\"\n"
     " +   2 \"c\""},
    {"before_a_range_difference", [] { QB_ASSERT_EQ(std::vector<int>{1}, std::vector<int>{}); },
     "assertion `left == right` failed\n  left: [1]\n right: []\n"
     "  written: std::vector<int>{1} == std::vector<int>{}\n"
     " first difference at [0]; left has 1 elements, right 0"},
    // A near check shows its three expressions as the difference it takes,
    // in parentheses where an operator would bind otherwise.
    {"near", [] { QB_ASSERT_NEAR(four() / 3.0, 1.0, 0.25, "row ", 2); },
     "assertion `|left - right| <= tolerance` failed\n       left: 1.3333333333333333\n"
     "      right: 1\n difference: 0.33333333333333326\n  tolerance: 0.25\n"
     "  written: |four() / 3.0 - 1.0| <= 0.25\n  message: row 2"},
    {"near_parenthesized",
     [] { QB_ASSERT_NEAR(1.0 + four(), four() - 1.5e-3, four() > 9 ? 1 : 0); },
     "assertion `|left - right| <= tolerance` failed\n       left: 5\n      right: 3.9985\n"
     " difference: 1.0015\n  tolerance: 0\n"
     "  written: |1.0 + four() - (four() - 1.5e-3)| <= (four() > 9 ? 1 : 0)"},
    {"near_literals", [] { QB_ASSERT_NEAR(1.0, 2, 0.5); },
     "assertion `|left - right| <= tolerance` failed\n       left: 1\n      right: 2\n"
     " difference: 1\n  tolerance: 0.5"},
    // A matcher check shows the value's expression; the matcher's is its
    // description.
    {"that", [] { QB_ASSERT_THAT(std::to_string(four()), contains("x")); },
     "assertion `value matches` failed\n expected: contains \"x\"\n   actual: \"4\"\n"
     "  written: std::to_string(four())"},
    {"that_before_details", [] { QB_ASSERT_THAT(std::vector<int>(2), is_empty(), "of ", 1); },
     "assertion `value matches` failed\n expected: is empty\n   actual: [0, 0]\n"
     "  written: std::vector<int>(2)\n  details: has size 2\n  message: of 1"},
    {"that_literal", [] { QB_ASSERT_THAT(2.5, near(1.0, 0.5)); },
     "assertion `value matches` failed\n expected: is near 1 (within 0.5)\n   actual: 2.5"},
};

QB_TEST_CASES(written_line, kCases, row) {
  std::string message;
  try {
    row.check();
  } catch (const CheckFailure& failure) {
    message = failure.message();
  }
  QB_ASSERT_EQ(message, row.message);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
