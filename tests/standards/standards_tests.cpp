// Every kind of check a harness user writes, compiled at the standard the
// build asks for (C++20 or C++23) and run with the ready main. The two
// expected failures pin the positions a check reports, which are the same
// on every compiler: a check's first character, a test's name.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <version>

#include "quorbel/harness.hpp"
#include "quorbel/harness/matchers.hpp"

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#endif

namespace {

// Uses the harness's macros on small fixed values, so a macro that stops compiling or judges a
// value wrongly shows up here. Plain tests come first, then table rows, fixtures, typed tests and
// matchers. Tests marked QB_EXPECTED_FAILURE fail on purpose, and their strings pin parts of the
// report. Some of those strings hold a line and column of this file, so adding or removing lines
// above such a check means updating its string.
QB_TEST_CASE(relations_hold) {
  const std::vector<int> values{1, 2, 3};
  QB_ASSERT_EQ(values.size(), 3);
  QB_ASSERT_NE(values[0], values[1]);
  // The built-in < would turn -1 into the largest unsigned value and be false; this holds only if
  // the signed and unsigned operands are compared by value.
  QB_ASSERT_LT(-1, 1u);
  QB_CHECK_LE(values[1], 2);
  QB_CHECK_GT(std::string("b"), "a");
  QB_CHECK_GE('b', 98);
  QB_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
  QB_CHECK(!values.empty());
  QB_ASSERT_THROWS(values.at(7), std::out_of_range);
  QB_CHECK_NO_THROW(values.at(0));
}

QB_TEST_CASE(threads_count_for_their_test) {
  int seen = 0;
  std::thread worker(quorbel::harness::in_test([&] {
    seen = 1;
    QB_CHECK_EQ(seen, 1);
  }));
  // The join must come before seen is read again: the worker writes it through a reference,
  // without a lock.
  worker.join();
  QB_ASSERT_EQ(seen, 1);
}

struct Word {
  std::string_view name;
  std::string_view text;
  std::size_t length;
};
constexpr Word kWords[] = {{"empty", "", 0}, {"short", "abc", 3}};

QB_TEST_CASES(words_have_lengths, kWords, row) {
  QB_CONTEXT("word ", row.text);
  QB_ASSERT_EQ(row.text.size(), row.length);
}

QB_TEST_CASE(skips_itself) {
  QB_SKIP("nothing to check at this standard");
}

QB_TEST_CASE(check_reports_its_position, QB_EXPECTED_FAILURE("standards_tests.cpp:63:3:")) {
  QB_ASSERT_EQ(1 + 1, 3);
}

QB_TEST_CASE(recorded_check_reports_its_position,
             QB_EXPECTED_FAILURE("standards_tests.cpp:68:13:\nassertion `left == right` failed")) {
  // The if pushes the macro to column 13, the column in the expected text, and shows that it works
  // as an unbraced body.
  if (true) QB_CHECK_EQ(std::string("a"), "b");
}

struct Scratch {
  std::vector<int> values{1, 2};
};

QB_FIXTURE_TEST(fixtures_reach_the_body, Scratch) {
  QB_ASSERT_EQ(fixture.values.size(), 2);
  QB_CHECK_THROWS(fixture.values.at(5));
}

QB_FIXTURE_TEST_CASES(fixtures_and_rows_reach_the_body, Scratch, kWords, row) {
  // The longest row sits on the limit: 3 <= 2 + 1.
  QB_ASSERT_LE(row.length, fixture.values.size() + 1);
}

QB_TEST_CASE_TEMPLATE(typed_values_start_empty, T, std::string, std::vector<int>) {
  QB_ASSERT(T{}.empty());
}

QB_TEST_CASE(conditions_messages_and_matchers) {
  using namespace quorbel::harness::matchers;
  const std::vector<int> values{1, 2, 3};
  QB_CHECK(values.size() == 3, "of ", values);
  QB_CHECK_EQ(values[0], 1, "first of ", values.size());
  QB_CHECK_THAT(std::string("hello planet"), contains("planet") && !ends_with("x"));
  // The bound is inclusive: 1 and 3 both lie exactly 1.0 from 2.0.
  QB_CHECK_THAT(values, each(near(2.0, 1.0)) && has_size(3));
  // In IEEE doubles the sum is the next value above 0.3, so one step is just enough.
  QB_CHECK_THAT(0.1 + 0.2, within_ulps(0.3, 1));
}

struct Counter {
  int made = 1;
};

QB_SHARED_FIXTURE_TEST(shared_fixtures_reach_the_body, Counter, QB_SERIAL("counter")) {
  QB_ASSERT_EQ(fixture.made, 1);
}

QB_TEST_CASE(exceptions_are_checked_and_caught) {
  using namespace quorbel::harness::matchers;
  QB_CHECK_THROWS_WITH(throw std::out_of_range("no key"), std::out_of_range, "no key");
  QB_CHECK_THROWS_WITH(throw std::out_of_range("no key"), std::exception, starts_with("no"));
  const std::out_of_range caught = QB_CATCH(std::vector<int>().at(1), std::out_of_range);
  // The wording of what() differs between standard libraries, so only its being non-empty is
  // checked.
  QB_CHECK(std::string_view(caught.what()).size() > 0);
}

QB_TEST_CASE(standard_types_have_debug_forms,
             QB_EXPECTED_FAILURE("{1, 2} == std::vector<int>{1, 3}\n first difference at [1]")) {
  // Index 0 matches and index 1 holds 2 against 3, hence the [1] in the expected text.
  QB_ASSERT_EQ(std::vector<int>{1, 2}, std::vector<int>{1, 3});
}

QB_TEST_CASE(condition_shows_its_values,
             QB_EXPECTED_FAILURE("assertion failed: 1 + 1 == 3\n  values: 2 == 3")) {
  // The sum is worked out before ==, so the report shows 2 and not 1 + 1.
  QB_ASSERT(1 + 1 == 3);
}

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
QB_TEST_CASE(expected_values_come_out) {
  const std::expected<int, std::string> parsed = 4;
  QB_ASSERT_EQ(parsed | QB_EXPECT("a number"), 4);
}
#endif

}  // namespace
