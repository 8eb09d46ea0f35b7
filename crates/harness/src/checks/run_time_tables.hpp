// The tests of tables whose rows are made when the executable starts
// (quorbel/harness/tables.hpp): made once, before the run, into arrays of
// entries sorted by name, and run by one function that finds the row of
// the entry its thread runs.
//
// Thread-safety: make_run_time_tables runs once, before any test; after it
// the tables are only read, from any thread.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness/registration.hpp"
#include "quorbel/harness/tables.hpp"

namespace quorbel::harness {

// A test's row and what runs it.
struct MadeRow {
  std::string_view name;
  RowRunner run;
  const void* row;
};

// One table's tests, sorted and unique by name, their names, and their rows.
struct MadeTable {
  std::deque<std::string> names;  // (a deque keeps their places as it grows and moves)
  std::vector<TestEntry> tests;
  std::vector<MadeRow> rows;
  std::string_view file;
  std::vector<std::string_view> suites;  // the suites it instantiates
};

// Makes one table's rows into tests: a QB_TABLE_TEST's rows, or an
// instantiation's rows for every QB_TEST_P of its suite (`suite_tests`).
// The error names the table's position: two rows of one name, a name empty
// or not UTF-8, rows whose making threw, a suite with no test.
[[nodiscard]] Expected<MadeTable, std::string> make_table(
    const RegisteredTable& table, std::span<const RegisteredSuiteTest> suite_tests);

// Makes every table (make_table), keeps them for the whole process, and
// returns their tests; or the first table's fault, or the first QB_TEST_P
// of `suite_tests` that no table instantiates. Called once, before
// any test runs (the tests' function finds their rows among these).
[[nodiscard]] Expected<std::vector<std::span<const TestEntry>>, std::string> make_run_time_tables(
    std::span<const RegisteredTable> tables, std::span<const RegisteredSuiteTest> suite_tests);

}  // namespace quorbel::harness
