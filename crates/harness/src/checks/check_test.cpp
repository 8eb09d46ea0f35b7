/*
 * Exercises the harness's checks with the harness itself: a check that must fail runs inside a
 * lambda, report_of catches its CheckFailure and returns the report, and an outer check compares
 * the text. message_of drops the position line where it doesn't matter, and at rebuilds it where
 * it does. Position tests take a source_location a fixed number of lines above the check, so
 * moving or reindenting such a check changes the expected numbers. Rules on names and entries are
 * static_asserts, which stop the build instead of failing a run.
 */
#include "quorbel/harness/check.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace {

using quorbel::harness::CheckFailure;
using quorbel::harness::TestResult;

// Runs `check` and returns the report of the CheckFailure it throws.
template <class F>
std::string report_of(F check) {
  // Other exception types pass through. A check that holds ends in the std::logic_error below, so
  // a test cannot pass when the failure it expects does not come.
  try {
    check();
  } catch (const CheckFailure& failure) {
    return failure.report();
  }
  throw std::logic_error("the check did not fail");
}

// The message of a report: what follows its position line.
std::string message_of(const std::string& report) {
  // Without a newline find returns npos, and npos + 1 wraps to 0, so the whole text comes back.
  // Given "check failed at f:4:3:\nx" the result is "x"; later newlines stay.
  return report.substr(report.find('\n') + 1);
}

// The position prefix a check at `line`, column `column` of this file has.
std::string at(std::uint_least32_t line, int column) {
  // The file name comes from this function's own source_location, which fits because the checks
  // under test stand in the same file. Columns count from 1.
  return "check failed at " + std::string(std::source_location::current().file_name()) + ':' +
         std::to_string(line) + ':' + std::to_string(column) + ":\n";
}

QB_TEST_CASE(check_equality_shows_both_debug_forms_and_its_position) {
  // The + 1 names the next line, where the inner check stands, so the two must stay adjacent.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  const std::string report = report_of([] { QB_ASSERT_EQ(std::string("OK"), "ok"); });
  QB_ASSERT_EQ(report,
               at(line, 45) + "assertion `left == right` failed\n  left: \"OK\"\n right: \"ok\"");

  QB_ASSERT_EQ(message_of(report_of([] { QB_ASSERT_EQ(std::uint64_t{0}, 1); })),
               "assertion `left == right` failed\n  left: 0\n right: 1");
  QB_ASSERT_EQ(message_of(report_of([] {
                 QB_ASSERT_EQ(std::optional<std::string>(), std::optional<std::string>("x"));
               })),
               "assertion `left == right` failed\n  left: None\n right: Some(\"x\")");
  // Ranges gain a line saying where they part. The left has no element 0, so the first difference
  // is at its end, index 0.
  QB_ASSERT_EQ(message_of(report_of([] {
                 QB_ASSERT_EQ(std::vector<std::string>{}, std::vector<std::string>{"a"});
               })),
               "assertion `left == right` failed\n  left: []\n right: [\"a\"]\n"
               " first difference at [0]; left has 0 elements, right 1");
}

// A check in a template is placed as anywhere else, by g++ and clang alike,
// whatever the instantiation.
constexpr std::uint_least32_t kTemplateCheckLine = std::source_location::current().line() + 3;
// The constant above adds 3 to its own line to reach the check in the body, so a line put in
// between has to raise that 3.
template <class T>
void check_in_a_template(T value) {
  QB_ASSERT_EQ(value, T{1});
}

QB_TEST_CASE(check_in_a_template_reports_its_own_position) {
  const std::string in_template = at(kTemplateCheckLine, 3);
  // T is int here and double in the next check. 0 and 2.5 both differ from 1, and both reports
  // must begin with the same position.
  QB_ASSERT(report_of([] { check_in_a_template(0); }).starts_with(in_template));
  QB_ASSERT(report_of([] { check_in_a_template(2.5); }).starts_with(in_template));
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  const auto generic = [](auto x) { QB_ASSERT_EQ(x, 1); };
  // The lambda's call operator is a template too, instantiated here for long; the report must give
  // the position inside the lambda, not that of this call.
  QB_ASSERT(report_of([&] { generic(0L); }).starts_with(at(line, 37)));
}

QB_TEST_CASE(check_condition_shows_the_condition_as_written) {
  const std::uint_least32_t line = std::source_location::current().line() + 2;
  const std::vector<int> values{1};
  const std::string report = report_of([&] { QB_ASSERT(values.empty()); });
  QB_ASSERT_EQ(report, at(line, 46) + "assertion failed: values.empty()");
  const bool stale = true;
  QB_ASSERT_EQ(message_of(report_of([&] { QB_ASSERT(!stale); })), "assertion failed: !stale");
}

QB_TEST_CASE(check_expectation_yields_the_value_or_shows_the_error) {
  const std::expected<int, std::string> good = 5;
  QB_ASSERT_EQ(good | QB_EXPECT("value"), 5);
  // The + 2 reaches the line inside the lambda. Column 71 is where QB_EXPECT stands, not where the
  // whole expression starts, and the error's inner quote comes out escaped.
  const std::uint_least32_t line = std::source_location::current().line() + 2;
  const std::string report = report_of([] {
    (void)(std::expected<int, std::string>(std::unexpect, "no\"pe") | QB_EXPECT("snapshot"));
  });
  QB_ASSERT_EQ(report, at(line, 71) + "snapshot: \"no\\\"pe\"");
}

QB_TEST_CASE(check_explicit_failure_shows_its_message) {
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  const std::string report = report_of([] { QB_FAIL("seed 3:\n  upsert"); });
  QB_ASSERT_EQ(report, at(line, 45) + "seed 3:\n  upsert");
}

QB_TEST_CASE(check_failure_is_not_a_std_exception) {
  bool caught_as_std = false;
  bool caught_as_check = false;
  try {
    // The inner handler would take the failure first if CheckFailure derived from std::exception,
    // and tested code that catches std::exception could then swallow a failed check. The flags are
    // checked outside both try blocks, so failures there still escape.
    try {
      QB_ASSERT(false);
    } catch (const std::exception&) {
      caught_as_std = true;
    }
  } catch (const CheckFailure&) {
    caught_as_check = true;
  }
  QB_ASSERT(!caught_as_std);
  QB_ASSERT(caught_as_check);
}

int returns_two() {
  return 2;
}
void returns_nothing() {}

QB_TEST_CASE(check_termination_rule_turns_status_into_result) {
  QB_ASSERT(quorbel::harness::termination_result(0).has_value());
  const TestResult failed = quorbel::harness::termination_result(-7);
  // Must come before error() is read below: calling std::expected::error() on a success value is
  // undefined.
  QB_ASSERT(!failed.has_value());
  QB_ASSERT_EQ(failed.error(),
               "the test returned a termination value with a non-zero status code (-7) which "
               "indicates a failure");
  QB_ASSERT_EQ(quorbel::harness::wrap<returns_two>().error(),
               "the test returned a termination value with a non-zero status code (2) which "
               "indicates a failure");
  QB_ASSERT(quorbel::harness::wrap<returns_nothing>().has_value());
}

// Tables as QB_TEST_CASES sees them, one with a row name that is not UTF-8.
struct NamedRow {
  std::string_view name;
};
struct GoodTable {
  static constexpr NamedRow qb_rows[] = {{"caf\u00e9"}, {"plain"}};
};
// The valid row comes first, so a test of the first row alone would miss the bad one. Byte E9
// opens a three-byte sequence in UTF-8, and nothing follows it.
struct BadTable {
  static constexpr NamedRow qb_rows[] = {{"plain"}, {"caf\xe9"}};
};

// The arrays are constexpr and the claims static_asserts, so the body has no work at run time.
// Strict order rejects equal neighbours as well as descending ones.
QB_TEST_CASE(check_registry_order_check_rejects_unsorted_and_duplicate_names) {
  using quorbel::harness::TestEntry;
  constexpr TestEntry kSorted[] = {{.name = "a"}, {.name = "b"}};
  constexpr TestEntry kUnsorted[] = {{.name = "b"}, {.name = "a"}};
  constexpr TestEntry kDuplicate[] = {{.name = "a"}, {.name = "a"}};
  static_assert(quorbel::harness::names_strictly_ascending(kSorted));
  static_assert(!quorbel::harness::names_strictly_ascending(kUnsorted));
  static_assert(!quorbel::harness::names_strictly_ascending(kDuplicate));
  // Bytes order as unsigned (é's 0xC3 after z), and a prefix first.
  constexpr TestEntry kBytes[] = {{.name = "a"}, {.name = "ab"}, {.name = "z"}, {.name = "\u00e9"}};
  constexpr TestEntry kPrefixLast[] = {{.name = "ab"}, {.name = "a"}};
  // As unsigned bytes 'z' is 122 and 0xC3 is 195, so é comes last. As a signed char 0xC3 would be
  // -61 and this order would be refused.
  static_assert(quorbel::harness::names_strictly_ascending(kBytes));
  static_assert(!quorbel::harness::names_strictly_ascending(kPrefixLast));
  // Names must be UTF-8, in arrays and in the rows of tables.
  constexpr TestEntry kNotUtf8[] = {{.name = "a"}, {.name = "b\xff"}};
  static_assert(quorbel::harness::names_valid_utf8(kSorted));
  static_assert(!quorbel::harness::names_valid_utf8(kNotUtf8));
  static_assert(quorbel::harness::detail::row_names_valid_utf8<GoodTable>());
  static_assert(!quorbel::harness::detail::row_names_valid_utf8<BadTable>());
}

QB_TEST_CASE(check_entries_hold_bodies_and_optional_reasons) {
  using quorbel::harness::OptionalText;
  // A body that returns nothing is registered as it is; one that returns a
  // status through the wrapper that applies the termination rule.
  constexpr auto plain = QB_TEST(returns_nothing);
  constexpr auto status = QB_TEST(returns_two);
  // One pointer is set and the other is null: `body` for a function that returns nothing,
  // `function` for one that returns a status.
  static_assert(plain.body == &returns_nothing && plain.function == nullptr);
  static_assert(status.body == nullptr && status.function == &quorbel::harness::wrap<returns_two>);
  // An ignore reason: none (by default or std::nullopt) is not an empty one.
  static_assert(!OptionalText().has_value() && !OptionalText(std::nullopt).has_value());
  static_assert(OptionalText("").has_value() && (*OptionalText("")).empty());
  static_assert(OptionalText(std::nullopt).value_or("none") == "none");
  static_assert(OptionalText("slow").value_or("none") == "slow");
}

// What each kind of check says when it fails: one row per check.
struct FailingCheck {
  std::string_view name;
  // A plain function pointer, to which captureless lambdas convert. That lets the table be
  // constexpr, but a check that needs local data must create it in its own body.
  void (*check)();
  std::string_view message;
};

// Has no what() and no std::exception base, so a report about it can give just the type's name,
// unnamed namespace included.
struct Unrelated {};

constexpr FailingCheck kFailingChecks[] = {
    {"eq_c_strings", [] { QB_ASSERT_EQ(std::string("abc").c_str(), "abd"); },
     "assertion `left == right` failed\n  left: \"abc\"\n right: \"abd\""},
    {"eq_char_and_escaped_char", [] { QB_ASSERT_EQ(std::string("x\n")[1], 'y'); },
     "assertion `left == right` failed\n  left: '\\n' (10)\n right: 'y' (121)"},
    {"eq_chars", [] { QB_ASSERT_EQ('a', 'b'); },
     "assertion `left == right` failed\n  left: 'a' (97)\n right: 'b' (98)"},
    {"eq_null_c_string_and_empty_text",
     [] { QB_ASSERT_EQ(static_cast<const char*>(nullptr), std::string_view()); },
     "assertion `left == right` failed\n  left: nullptr\n right: \"\""},
    {"ge", [] { QB_ASSERT_GE(std::string("a"), "b"); },
     "assertion `left >= right` failed\n  left: \"a\"\n right: \"b\""},
    {"ge_sized_characters", [] { QB_ASSERT_GE(u8'a', U'b'); },
     "assertion `left >= right` failed\n  left: U+0061\n right: U+0062"},
    {"gt_c_string_and_string", [] { QB_ASSERT_GT(std::string("abc").data(), std::string("abd")); },
     "assertion `left > right` failed\n  left: \"abc\"\n right: \"abd\""},
    {"gt_signed_and_unsigned_char",
     [] { QB_ASSERT_GT(static_cast<signed char>(-1), static_cast<unsigned char>(0)); },
     "assertion `left > right` failed\n  left: -1\n right: 0"},
    {"gt_mixed_signs", [] { QB_ASSERT_GT(-1, 0U); },
     "assertion `left > right` failed\n  left: -1\n right: 0"},
    {"le", [] { QB_ASSERT_LE(2.5, 1); },
     "assertion `left <= right` failed\n  left: 2.5\n right: 1"},
    {"lt", [] { QB_ASSERT_LT(std::size_t{3}, 3); },
     "assertion `left < right` failed\n  left: 3\n right: 3"},
    {"lt_char_and_int", [] { QB_ASSERT_LT('b', 97); },
     "assertion `left < right` failed\n  left: 'b' (98)\n right: 97"},
    {"lt_null_c_string", [] { QB_ASSERT_LT(static_cast<const char*>(nullptr), "a"); },
     "assertion `left < right` failed\n  left: nullptr\n right: \"a\""},
    {"ne", [] { QB_ASSERT_NE(std::optional<int>(), std::optional<int>()); },
     "assertion `left != right` failed\n  left: None\n right: None"},
    {"ne_c_strings_of_equal_text", [] { QB_ASSERT_NE(std::string("abc").c_str(), "abc"); },
     "assertion `left != right` failed\n  left: \"abc\"\n right: \"abc\""},
    {"ne_wide_char_and_int", [] { QB_ASSERT_NE(L'z', 122); },
     "assertion `left != right` failed\n  left: U+007A\n right: 122"},
    {"near", [] { QB_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-18); },
     "assertion `|left - right| <= tolerance` failed\n       left: 0.30000000000000004\n"
     "      right: 0.3\n difference: 5.551115123125783e-17\n  tolerance: 1e-18"},
    {"near_nan", [] { QB_ASSERT_NEAR(std::numeric_limits<double>::quiet_NaN(), 1.0, 1e300); },
     "assertion `|left - right| <= tolerance` failed\n       left: nan\n      right: 1\n"
     " difference: nan\n  tolerance: 1e+300"},
    {"no_throw_std", [] { QB_ASSERT_NO_THROW(throw std::runtime_error("boom")); },
     "expected no exception, threw std::runtime_error: boom\n"
     "  written: throw std::runtime_error(\"boom\")"},
    {"no_throw_unknown", [] { QB_ASSERT_NO_THROW(throw Unrelated{}); },
     "expected no exception, threw an exception of type (anonymous namespace)::Unrelated\n"
     "  written: throw Unrelated{}"},
    {"no_throw_standard_template",
     [] { QB_ASSERT_NO_THROW(throw std::pair<int, std::vector<std::string>>()); },
     "expected no exception, threw an exception of type std::pair<int, "
     "std::vector<std::basic_string<char, std::char_traits<char>, std::allocator<char>>, "
     "std::allocator<std::basic_string<char, std::char_traits<char>, std::allocator<char>>>>>\n"
     "  written: throw std::pair<int, std::vector<std::string>>()"},
    {"throws_nothing", [] { QB_ASSERT_THROWS(static_cast<void>(0), std::out_of_range); },
     "expected std::out_of_range, nothing was thrown\n  written: static_cast<void>(0)"},
    {"throws_other", [] { QB_ASSERT_THROWS(throw std::logic_error("boom"), std::out_of_range); },
     "expected std::out_of_range, threw std::logic_error: boom\n"
     "  written: throw std::logic_error(\"boom\")"},
    {"throws_unknown", [] { QB_ASSERT_THROWS(throw 42, std::exception); },
     "expected std::exception, threw an exception of type int\n  written: throw 42"},
    {"throws_any_nothing", [] { QB_ASSERT_THROWS(static_cast<void>(0)); },
     "expected an exception, nothing was thrown\n  written: static_cast<void>(0)"},
    {"throws_with_another_what",
     [] {
       // The type matches but the text does not, so the report names the wanted what() too. In the
       // next row the type is already wrong, and the wanted text is left out.
       QB_ASSERT_THROWS_WITH(throw std::out_of_range("no entry"), std::out_of_range, "no key");
     },
     "expected std::out_of_range whose what() is \"no key\", threw std::out_of_range: no entry\n"
     "  written: throw std::out_of_range(\"no entry\")"},
    {"throws_with_another_type",
     [] { QB_ASSERT_THROWS_WITH(throw std::logic_error("x"), std::out_of_range, "x"); },
     "expected std::out_of_range, threw std::logic_error: x\n"
     "  written: throw std::logic_error(\"x\")"},
    {"catch_nothing", [] { static_cast<void>(QB_CATCH(static_cast<void>(0), std::out_of_range)); },
     "expected std::out_of_range, nothing was thrown\n  written: static_cast<void>(0)"},
    // A condition that compares shows its two values; any other shows only
    // itself, as written.
    {"condition_eq", [] { QB_ASSERT(std::string("a") + "b" == "ac"); },
     "assertion failed: std::string(\"a\") + \"b\" == \"ac\"\n  values: \"ab\" == \"ac\""},
    {"condition_ne", [] { QB_ASSERT(1 << 2 != 4); },
     "assertion failed: 1 << 2 != 4\n  values: 4 != 4"},
    {"condition_lt", [] { QB_ASSERT(std::vector<int>{2}.size() < 1U); },
     "assertion failed: std::vector<int>{2}.size() < 1U\n  values: 1 < 1"},
    {"condition_le", [] { QB_ASSERT(2.5 <= 1); }, "assertion failed: 2.5 <= 1\n  values: 2.5 <= 1"},
    {"condition_gt", [] { QB_ASSERT(std::optional<int>() > 3); },
     "assertion failed: std::optional<int>() > 3\n  values: None > 3"},
    {"condition_ge", [] { QB_ASSERT('a' >= 'b'); },
     "assertion failed: 'a' >= 'b'\n  values: 'a' (97) >= 'b' (98)"},
    {"condition_by_the_operator_as_written", [] { QB_ASSERT(-1 < 0U); },
     "assertion failed: -1 < 0U\n  values: -1 < 0"},
    {"condition_or", [] { QB_ASSERT(1 == 2 || 2 == 3); }, "assertion failed: 1 == 2 || 2 == 3"},
    {"condition_bit_and", [] { QB_ASSERT(6 & 1); }, "assertion failed: 6 & 1"},
    {"condition_call", [] { QB_ASSERT(std::string("x").empty()); },
     "assertion failed: std::string(\"x\").empty()"},
    // One that must be false shows itself negated, with its values.
    {"condition_false_compares", [] { QB_ASSERT_FALSE(std::string("1") != "2"); },
     "assertion failed: !(std::string(\"1\") != \"2\")\n  values: \"1\" != \"2\""},
    {"condition_false_call", [] { QB_ASSERT_FALSE(std::string().empty(), "of ", 1); },
     "assertion failed: !(std::string().empty())\n  message: of 1"},
    // A volatile operand is read once and shown as its value.
    {"volatile_relation",
     [] {
       volatile int v = 3;
       QB_ASSERT_EQ(v, 2);
     },
     "assertion `left == right` failed\n  left: 3\n right: 2"},
    {"volatile_condition",
     [] {
       volatile int v = 3;
       QB_ASSERT(v == 2);
     },
     "assertion failed: v == 2\n  values: 3 == 2"},
    // A null pointer shows as the literal that means it.
    {"ne_null_pointers",
     [] {
       const int* const none = nullptr;
       QB_ASSERT_NE(none, none);
     },
     "assertion `left != right` failed\n  left: nullptr\n right: nullptr"},
    // Where two texts or two ranges differ.
    {"eq_texts_of_lines",
     [] { QB_ASSERT_EQ(std::string("a\nb\nc\nd\ne\nf\ng\n"), "a\nb\nc\nd\nE\nf\ng\n"); },
     "assertion `left == right` failed\n  left: \"a\\nb\\nc\\nd\\ne\\nf\\ng\\n\"\n"
     " right: \"a\\nb\\nc\\nd\\nE\\nf\\ng\\n\"\n"
     " diff (- left, + right), first difference at line 5:\n"
     "     2 \"b\"\n     3 \"c\"\n     4 \"d\"\n -   5 \"e\"\n +   5 \"E\"\n"
     "     6 \"f\"\n     7 \"g\"\n     8 \"\""},
    {"eq_texts_a_line_added",
     [] { QB_ASSERT_EQ(std::string_view("one\ntwo"), std::string("one\nnew\ntwo")); },
     "assertion `left == right` failed\n  left: \"one\\ntwo\"\n right: \"one\\nnew\\ntwo\"\n"
     " diff (- left, + right), first difference at line 2:\n"
     "     1 \"one\"\n +   2 \"new\"\n     2 \"two\""},
    {"eq_ranges",
     [] {
       // Elements 0 and 1 agree and the right range ends there, so the first difference is index
       // 2. The preprocessor splits arguments at commas inside braces, so the macro has to put the
       // two operands together again.
       QB_ASSERT_EQ(std::vector<int>{1, 2, 3}, std::vector<int>{1, 2});
     },
     "assertion `left == right` failed\n  left: [1, 2, 3]\n right: [1, 2]\n"
     " first difference at [2]; left has 3 elements, right 2"},
    // Texts of other character types and paths are no ranges here: a wide
    // literal's array holds its terminator, a path's elements are its parts.
    {"eq_wide_text_and_literal", [] { QB_ASSERT_EQ(std::wstring(L"ab"), L"ac"); },
     "assertion `left == right` failed\n  left: L\"ab\"\n right: L\"ac\""},
    // A check's own message: values after the check's own, shown under it.
    {"message_on_a_relation", [] { QB_ASSERT_EQ(1, 2, "row ", 7); },
     "assertion `left == right` failed\n  left: 1\n right: 2\n  message: row 7"},
    {"message_on_a_near", [] { QB_ASSERT_NEAR(1.0, 2.0, 0.5, "sample ", 'x'); },
     "assertion `|left - right| <= tolerance` failed\n       left: 1\n      right: 2\n"
     " difference: 1\n  tolerance: 0.5\n  message: sample 'x' (120)"},
    {"message_on_a_comparison", [] { QB_ASSERT(1 > 2, "row ", std::string("b, c")); },
     "assertion failed: 1 > 2\n  values: 1 > 2\n  message: row b, c"},
    {"message_after_a_condition_with_commas",
     [] { QB_ASSERT(std::is_same_v<int, long>, "types (", 1'000, ", 2)"); },
     "assertion failed: std::is_same_v<int, long>\n  message: types (1000, 2)"},
    {"message_values_in_debug_form", [] { QB_ASSERT(false, std::optional<int>(3)); },
     "assertion failed: false\n  message: Some(3)"},
};

// One body serves the whole table; row.name takes no part in the comparison, just the message.
QB_TEST_CASES(check_failure_message, kFailingChecks, row) {
  QB_ASSERT_EQ(message_of(report_of(row.check)), row.message);
}

// Long values that differ show a window around their first difference;
// the values themselves stay whole above it.
QB_TEST_CASE(check_long_values_show_the_first_difference) {
  // left has 50 + 1 + 49 = 100 bytes, right 50 + 2 + 49 = 101. They part at offset 50 and each
  // window spans offsets 30 to 70: 20 a's, then b and 19 c's, or the two-byte é and 18 c's.
  const std::string a50(50, 'a');
  const std::string left = a50 + "b" + std::string(49, 'c');
  // \u00e9: two bytes, kept whole in a window of about 20 bytes each side.
  const std::string right = a50 + "\u00e9" + std::string(49, 'c');
  QB_ASSERT_EQ(message_of(report_of([&] { QB_ASSERT_EQ(left, right); })),
               "assertion `left == right` failed\n  left: \"" + left + "\"\n right: \"" + right +
                   "\"\n first difference at offset 50:\n  left: ...\"" + std::string(20, 'a') +
                   "b" + std::string(19, 'c') + "\"...\n right: ...\"" + std::string(20, 'a') +
                   "\u00e9" + std::string(18, 'c') + "\"...");

  std::vector<int> many(40);
  for (int i = 0; i < 40; ++i) many[static_cast<std::size_t>(i)] = i;
  std::vector<int> changed = many;
  // The window opens two elements before this index, at 35, and runs to the last one, 39, so an
  // ellipsis stands at its front and none at its back.
  changed[37] = -1;
  const std::string message = message_of(report_of([&] { QB_ASSERT_EQ(many, changed); }));
  QB_ASSERT(message.ends_with(
      "\n first difference at [37]; left has 40 elements, right 40\n"
      "  left[35..]: [..., 35, 36, 37, 38, 39]\n right[35..]: [..., 35, 36, -1, 38, 39]"));
}

// A condition taken apart still means what it says: each operand evaluated
// once, `&&` and `||` short-circuiting, the relation as written.
QB_TEST_CASE(check_condition_taken_apart_keeps_its_meaning) {
  // Counts evaluations: next() returns the new count, so an operand evaluated twice would show in
  // a comparison or in the totals below.
  int calls = 0;
  const auto next = [&] { return ++calls; };
  QB_ASSERT(next() == 1);
  // next() returns 2, so 2 < 3 holds and the right side is skipped; otherwise calls would reach 3.
  QB_ASSERT(next() < 3 || next() == 99);
  QB_ASSERT_EQ(calls, 2);
  // next() returns 3, so 3 == 4 is false and the second call is skipped, leaving calls at 3.
  QB_ASSERT(!(next() == 4 && next() == 5));
  QB_ASSERT_EQ(calls, 3);
  // A conditional and a bit operation must keep their meaning: calls is 3, hence true, and 3 & 1
  // is 1.
  QB_ASSERT(calls ? true : false);
  QB_ASSERT(3 & 1);
  // The comma in the braces separates macro arguments, yet what follows it belongs to the
  // condition and must not be taken for a message.
  QB_ASSERT(std::vector<int>{1, 2}.size() == 2);
  QB_ASSERT(-1 > 0U);  // the built-in conversion, as written
  const std::optional<int> some = 1;
  // std::optional converts to bool explicitly, so the macro has to use the condition where such a
  // conversion is allowed.
  QB_ASSERT(some);
  QB_CHECK(some == 1);
}

QB_TEST_CASE(check_comparisons_pass_when_the_relation_holds) {
  QB_ASSERT_NE(1, 2);
  QB_ASSERT_LT(-1, 0U);  // by value, not by the conversion to unsigned
  QB_ASSERT_LE(std::uint64_t{1}, 1);
  QB_ASSERT_GT(std::string("b"), "a");
  QB_ASSERT_GE(2.0, 2);
  QB_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-15);
  // Infinity minus infinity is NaN, which is within no tolerance, so equal operands must pass
  // without relying on their difference.
  QB_ASSERT_NEAR(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 0);
  QB_ASSERT_THROWS(std::vector<int>().at(1), std::out_of_range);
  QB_ASSERT_THROWS(std::vector<int>().at(1), std::exception);  // a base class catches
  QB_ASSERT_THROWS(throw 42);                                  // no type named: any exception
  QB_CHECK_THROWS(std::vector<int>().at(1));
  QB_ASSERT_THROWS_WITH(throw std::out_of_range("no key"), std::exception, "no key");
  // `caught` is an object of its own, so it can be read after the handler has ended.
  const std::out_of_range caught = QB_CATCH(std::vector<int>().at(1), std::out_of_range);
  QB_ASSERT(std::string_view(caught.what()).size() > 0);
  QB_ASSERT_NO_THROW(std::vector<int>(1).at(0));
  // C strings compare as text, unless written as addresses.
  const std::string owned = "abc";
  char buffer[] = "abc";
  // The string, the array and the literal have separate storage, so comparing addresses would make
  // these equalities fail.
  QB_ASSERT_EQ(owned.c_str(), "abc");
  QB_ASSERT_EQ(buffer, owned.c_str());
  QB_ASSERT_LT(buffer, std::string_view("abd"));
  // The cast asks for addresses. The text is the same, but the string's storage and the local
  // array are different objects.
  QB_ASSERT_NE(static_cast<const void*>(owned.c_str()), static_cast<const void*>(buffer));
  // Two null C strings are equal even when their constness differs, and null is not the same as
  // empty text.
  QB_ASSERT_EQ(static_cast<const char*>(nullptr), static_cast<char*>(nullptr));
  QB_ASSERT_NE(static_cast<const char*>(nullptr), "");
  // Every character type, beside characters and integers.
  QB_ASSERT_EQ(owned[0], 'a');
  QB_ASSERT_LT('a', 'b');
  QB_ASSERT_EQ(u8'a', 'a');
  // Compared by code value across types of different width: 0x1F600 is 128512 and 0xFFFF is 65535.
  QB_ASSERT_GT(U'\U0001F600', u'\uffff');
  QB_ASSERT_LE(L'a', 97U);
  QB_ASSERT_GE(static_cast<unsigned char>(200), static_cast<signed char>(-1));
}

QB_TEST_CASE(check_new_kinds_report_their_first_character) {
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  // The inner check is an argument of another check, so the report must give its own column, 31,
  // and not 3, where the outer one starts. substr cuts the report to the prefix's length.
  QB_ASSERT_EQ(report_of([] { QB_ASSERT_NE(1, 1); }).substr(0, at(line, 31).size()), at(line, 31));
  const std::uint_least32_t next = std::source_location::current().line() + 1;
  const std::string report = report_of([] { QB_ASSERT_THROWS(static_cast<void>(0), int); });
  QB_ASSERT_EQ(report.substr(0, at(next, 45).size()), at(next, 45));
}

// A check that fails inside the expression ends the test as that failure,
// and a skip as a skip: neither is an exception the expression threw.
QB_TEST_CASE(check_throws_lets_the_harness_own_endings_through) {
  // QB_FAIL throws a CheckFailure, which must leave unchanged: the message is `inner` alone,
  // without a line about the expected std::exception.
  QB_ASSERT_EQ(message_of(report_of([] { QB_ASSERT_THROWS(QB_FAIL("inner"), std::exception); })),
               "inner");
  QB_ASSERT_EQ(message_of(report_of([] { QB_ASSERT_NO_THROW(QB_FAIL("inner")); })), "inner");
  // Becomes true when TestSkipped arrives with its own reason. A skip turned into a CheckFailure
  // would pass the handler below and end this test.
  bool skipped = false;
  try {
    QB_ASSERT_NO_THROW(QB_SKIP("no tool"));
  } catch (const quorbel::harness::TestSkipped& skip) {
    skipped = skip.reason() == "no tool";
  }
  QB_ASSERT(skipped);
}

// Context lines: one per scope in force, outermost first, the values written
// when the check fails; none once the scope has ended.
QB_TEST_CASE(check_context_adds_a_line_per_scope_at_the_failure) {
  // Is 1 when the context is entered and 2 when a check fails; the expected `row 2` shows that the
  // context refers to the variable itself.
  int row = 1;
  const std::string name = "empty input";
  const std::uint_least32_t outer_line = std::source_location::current().line() + 1;
  QB_CONTEXT("row ", row, ": ", name);
  ++row;  // shown as it is at the failure
  // Each line says where its QB_CONTEXT stands.
  const auto context_at = [](std::uint_least32_t line, int column) {
    return "\ncontext at " + std::string(std::source_location::current().file_name()) + ':' +
           std::to_string(line) + ':' + std::to_string(column) + ": ";
  };
  {
    const std::uint_least32_t inner_line = std::source_location::current().line() + 1;
    // Both values are temporaries that would normally die with this statement, so the context has
    // to keep them alive until its scope ends.
    QB_CONTEXT(std::optional<int>(7), " and ", std::string("a temporary"));
    // The lambda fails on this thread inside both scopes, so its report carries both lines, the
    // outer one first.
    QB_ASSERT_EQ(message_of(report_of([] { QB_FAIL("failed"); })),
                 "failed" + context_at(outer_line, 3) + "row 2: empty input" +
                     context_at(inner_line, 5) + "Some(7) and a temporary");
  }
  QB_ASSERT_EQ(message_of(report_of([] { QB_ASSERT(false); })),
               "assertion failed: false" + context_at(outer_line, 3) + "row 2: empty input");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
