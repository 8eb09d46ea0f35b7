#include "run/registered_entries.hpp"

#include <string_view>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::ExpectedFailure;
using quorbel::harness::TestEntry;
using quorbel::harness::TestKind;
using quorbel::harness::TestResult;

void plain_body() {}
TestResult plain_function() {
  return {};
}

// Entries with each field of a test set, and the common ones beside them.
constexpr TestEntry kArray[] = {
    {.name = "alpha",
     .source_file = "tests/alpha.cpp",
     .start_line = 3,
     .start_col = 5,
     .end_line = 3,
     .end_col = 5,
     .body = &plain_body},
    {.name = "beta",
     .ignored = true,
     .own_limits = 0x02000100,
     .ignore_reason = "flaky",
     .source_file = "tests/alpha.cpp",
     .start_line = 7,
     .start_col = 1,
     .end_line = 9,
     .end_col = 2,
     .expected_failure = ExpectedFailure::containing("overflow"),
     .compile_only = true,
     .no_run = true,
     .kind = TestKind::integration,
     .serial_group = quorbel::harness::serial_group_id("db"),
     .tags = "db,slow",
     .function = &plain_function},
    {.name = "gamma",
     .source_file = "tests/other.cpp",
     .start_line = 11,
     .expected_failure = ExpectedFailure::any(),
     .function = &plain_function,
     .body = &plain_body},
    {.name = "delta_without_a_call", .ignore_reason = "", .source_file = "tests/alpha.cpp"},
};

// What QB_REGISTER_TESTS makes of the array in code that may be a PIE,
// without putting the record in the section (which would register the
// array's tests in this executable).
namespace detail = quorbel::harness::detail;
constexpr auto kRows = detail::compact_rows<4>(kArray);
constexpr auto kPointers = detail::compact_pointers<4>(kArray);
constexpr auto kExtras = detail::compact_extras<kRows.extras>(kArray, kRows);
constexpr quorbel::harness::RegisteredTests kRegistered = quorbel::harness::registration(
    kRows, kPointers, kExtras, detail::first_source_file(kArray), "tests.cpp");

std::string_view text(quorbel::harness::TextView view) {
  return {view.data(), view.size()};
}

// A registration reads back every field of the entries it was made of;
// only the tests that need one take an extra.
QB_TEST_CASE(registered_entry_reads_back_every_field) {
  static_assert(kRows.extras == 3);
  for (std::size_t i = 0; i < 4; ++i) {
    const TestEntry& given = kArray[i];
    const TestEntry made = quorbel::harness::registered_entry(kRegistered, i);
    QB_CONTEXT("entry ", text(given.name));
    QB_CHECK_EQ(text(made.name), text(given.name));
    QB_CHECK_EQ(made.ignored, given.ignored);
    QB_CHECK_EQ(made.own_limits, given.own_limits);
    QB_CHECK_EQ(made.ignore_reason.has_value(), given.ignore_reason.has_value());
    QB_CHECK_EQ(text(made.ignore_reason.value_or("none")),
                text(given.ignore_reason.value_or("none")));
    QB_CHECK_EQ(text(made.source_file), text(given.source_file));
    QB_CHECK_EQ(made.start_line, given.start_line);
    QB_CHECK_EQ(made.start_col, given.start_col);
    QB_CHECK_EQ(made.end_line, given.end_line);
    QB_CHECK_EQ(made.end_col, given.end_col);
    QB_CHECK(made.expected_failure.mode == given.expected_failure.mode);
    QB_CHECK_EQ(text(made.expected_failure.message), text(given.expected_failure.message));
    QB_CHECK_EQ(made.compile_only, given.compile_only);
    QB_CHECK_EQ(made.no_run, given.no_run);
    QB_CHECK(made.kind == given.kind);
    QB_CHECK_EQ(made.serial_group, given.serial_group);
    QB_CHECK(made.tags == given.tags);
    QB_CHECK(made.function == given.function);
    QB_CHECK(made.body == given.body);
  }
}

// A kept entry is a copy that stays where it is while many more are kept.
QB_TEST_CASE(kept_entries_do_not_move) {
  const TestEntry& first = quorbel::harness::keep_entry(kArray[1]);
  for (int i = 0; i < 1000; ++i) (void)quorbel::harness::keep_entry(kArray[0]);
  QB_CHECK_EQ(text(first.name), "beta");
  QB_CHECK_EQ(text(first.ignore_reason.value_or("")), "flaky");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
