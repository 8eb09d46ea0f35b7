// The line of a relation check's expressions as written: under the values,
// before a diff and the check's message; left out where it would say no
// more than the values (each expression written as its value shows) or
// where the arguments do not split into the two (a bare template comma).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace {

using quorbel::harness::CheckFailure;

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
