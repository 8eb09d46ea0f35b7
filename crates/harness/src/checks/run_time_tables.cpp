/*
 * Turns the rows of tables built at startup into test entries and finds each entry's row again
 * when its test runs. make_run_time_tables passes each table through make_table, where a Sink
 * names and checks the rows, then merges the rows into one process-wide list sorted by name. Every
 * entry made here carries the same function, run_table_row, which looks its own name up in that
 * list and publishes the row for its thread while the row's runner works. The merge and sort must
 * therefore be over before the first test starts, since lookups take no lock.
 */
#include "checks/run_time_tables.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "checks/current_entry.hpp"
#include "quorbel/harness/check.hpp"
#include "quorbel/harness/tables.hpp"

namespace quorbel::harness {
namespace {

// Every table made, for the whole process: never destroyed, as tests may
// run until it ends; written once, before any test runs.
struct Made {
  std::deque<MadeTable> tables;  // (a deque never moves what it holds)
  // Flat copies of the tables' rows, so that one binary search covers all tables. The order holds
  // only once make_run_time_tables has done its final sort.
  std::vector<MadeRow> rows;     // every table's, sorted by name
};
Made& made() {
  static Made* const all = new Made();
  return *all;
}

// Set by run_table_row alone, so a thread that a test body starts sees null here, not its parent's
// row.
thread_local const void* row_of_this_thread = nullptr;

// The test of every entry the tables made: its row's runner on its row.
TestResult run_table_row() {
  const TestEntry* entry = test_of_this_thread();
  const std::vector<MadeRow>& rows = made().rows;
  const std::string_view name = entry != nullptr ? std::string_view(entry->name) : "";
  const auto row_named = [&rows](std::string_view wanted) {
    // lower_bound gives the first name not less than the wanted one, which may be another row:
    // seeking "t/b" among "t/a" and "t/c" lands on "t/c". Hence the equality test after it.
    const auto at = std::lower_bound(
        rows.begin(), rows.end(), wanted,
        [](const MadeRow& row, std::string_view sought) { return row.name < sought; });
    return at != rows.end() && at->name == wanted ? at : rows.end();
  };
  auto found = row_named(name);
  // The exact name wins; the form from without_repetition is tried only when no row bears the full
  // name.
  if (found == rows.end()) found = row_named(without_repetition(name));
  if (found == rows.end()) {
    return TestResult::failure("no row of a run-time table is named " + std::string(name));
  }
  const void* previous = std::exchange(row_of_this_thread, found->row);
  // Puts the previous row back in a destructor because a failed fatal check leaves the runner by
  // an exception. Restoring the old value, not null, keeps an outer row in force after a nested
  // run.
  struct Restore {
    const void* previous;
    ~Restore() { row_of_this_thread = previous; }
  } restore{previous};
  return found->run(found->row);
}

std::string position(const RegisteredTable& table) {
  return std::string(table.file) + ":" + std::to_string(table.line) + ":" +
         std::to_string(table.column);
}

// Collects one table's tests and the first fault met. A fault makes later rows be refused, and
// finish then returns the error in place of the table. It refers to the table and suite tests
// without copying them, so it must not outlive the make_table call.
class Sink final : public TableSink {
 public:
  Sink(const RegisteredTable& table, std::span<const RegisteredSuiteTest> suite_tests)
      : table_(table), suite_tests_(suite_tests) {}

  void add_rows(const TestEntry& test, RowRunner run, std::vector<Row> rows) override {
    for (Row& row : rows) {
      if (!check(row)) return;
      add(test, std::string(test.name) + "/" + row.name, run, row.row);
    }
  }

  void add_suite_rows(std::string_view prefix, std::string_view suite,
                      std::vector<Row> rows) override {
    // Kept as a view, so the characters of the suite's name must live as long as the table does.
    // make_run_time_tables reads this list to learn which suites were instantiated.
    made_.suites.push_back(suite);
    bool any = false;
    for (const RegisteredSuiteTest& test : suite_tests_) {
      // A registration with a null entry is only a mark that its suite may go uninstantiated, so
      // it yields no test.
      if (test.entry == nullptr || std::string_view(test.suite) != suite) continue;
      any = true;
      for (const Row& row : rows) {
        if (!check(row)) return;
        // Prefix "P", suite "S", test "t" and row "x" give the name "P/S.t/x".
        add(*test.entry,
            std::string(prefix) + "/" + std::string(suite) + "." + std::string(test.entry->name) +
                "/" + row.name,
            test.run, row.row);
      }
    }
    if (!any && error_.empty()) {
      error_ = "instantiates suite " + std::string(suite) + ", which has no QB_TEST_P";
    }
  }

  // The table's tests, sorted, or the first fault found.
  Expected<MadeTable, std::string> finish() {
    std::vector<TestEntry>& tests = made_.tests;
    if (error_.empty()) {
      std::sort(tests.begin(), tests.end(), [](const TestEntry& a, const TestEntry& b) {
        return std::string_view(a.name) < std::string_view(b.name);
      });
      // After sorting, equal names are neighbours, so comparing each with the one before is
      // enough. A duplicate has to be refused because run_table_row finds rows by name alone.
      for (std::size_t i = 1; i < tests.size(); ++i) {
        if (tests[i].name == tests[i - 1].name) {
          error_ = "two rows make the test " + std::string(tests[i].name);
          break;
        }
      }
    }
    if (!error_.empty()) {
      return Unexpected("the table at " + position(table_) + " " + error_);
    }
    made_.file = table_.file;
    return std::move(made_);
  }

  void fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
  }

 private:
  bool check(const Row& row) {
    if (!error_.empty()) return false;
    if (row.name.empty()) {
      error_ = "has a row with an empty name";
    } else if (!valid_utf8(row.name)) {
      error_ = "has a row whose name is not valid UTF-8";
    }
    return error_.empty();
  }

  void add(const TestEntry& test, std::string name, RowRunner run, const void* row) {
    // The entry and the row both view this string. In a vector, growth would move short strings
    // along with their characters and leave those views dangling.
    const std::string& kept = made_.names.emplace_back(std::move(name));
    // Copies the prototype's remaining fields, then swaps in the row's name and the shared
    // function. The runner and row stay out of the entry and are reached by name.
    TestEntry entry = test;
    entry.name = kept;
    entry.body = nullptr;
    entry.function = &run_table_row;
    made_.tests.push_back(entry);
    made_.rows.push_back({kept, run, row});
  }

  const RegisteredTable& table_;
  std::span<const RegisteredSuiteTest> suite_tests_;
  MadeTable made_;
  std::string error_;
};

}  // namespace

const void* detail::current_row() noexcept {
  return row_of_this_thread;
}

Expected<MadeTable, std::string> make_table(const RegisteredTable& table,
                                            std::span<const RegisteredSuiteTest> suite_tests) {
  Sink sink(table, suite_tests);
  try {
    table.make(sink);
  } catch (...) {
    // Rows added before the throw are dropped with the sink's table, since finish sees the error.
    // An earlier fault still takes precedence.
    sink.fail("could not make its rows: threw " + *describe_current_exception().description);
  }
  return sink.finish();
}

Expected<std::vector<std::span<const TestEntry>>, std::string> make_run_time_tables(
    std::span<const RegisteredTable> tables, std::span<const RegisteredSuiteTest> suite_tests) {
  Made& all = made();
  for (const RegisteredTable& table : tables) {
    auto one = make_table(table, suite_tests);
    if (!one) return Unexpected(std::move(one).error());
    // Copied before the table is moved from on the next line. The names these rows view keep their
    // addresses through that move.
    all.rows.insert(all.rows.end(), one->rows.begin(), one->rows.end());
    all.tables.push_back(std::move(*one));
  }
  // A QB_TEST_P that no instantiation reaches would never run, unseen,
  // unless its suite says it may go uninstantiated (an entry-less mark).
  for (const RegisteredSuiteTest& test : suite_tests) {
    if (test.entry == nullptr) continue;
    const std::string_view suite(test.suite);
    // Asked only after all tables are made, so the instantiation may stand in any of them.
    const bool instantiated =
        std::any_of(all.tables.begin(), all.tables.end(), [&](const MadeTable& made_table) {
          return std::find(made_table.suites.begin(), made_table.suites.end(), suite) !=
                 made_table.suites.end();
        });
    const bool allowed =
        std::any_of(suite_tests.begin(), suite_tests.end(), [&](const RegisteredSuiteTest& mark) {
          return mark.entry == nullptr && std::string_view(mark.suite) == suite;
        });
    if (!instantiated && !allowed) {
      const TestEntry& entry = *test.entry;
      return Unexpected("the QB_TEST_P " + std::string(suite) + "." +
                        std::string(std::string_view(entry.name)) + " at " +
                        std::string(std::string_view(entry.source_file)) + ":" +
                        std::to_string(entry.start_line) + ":" + std::to_string(entry.start_col) +
                        " is in no QB_INSTANTIATE_TEST_SUITE_P, so it would never run");
    }
  }
  // run_table_row's binary search depends on this order; the per-table sort in finish covers
  // tests, not rows.
  std::sort(all.rows.begin(), all.rows.end(),
            [](const MadeRow& a, const MadeRow& b) { return a.name < b.name; });
  std::vector<std::span<const TestEntry>> out;
  // The spans point into the tables kept for the process, so they are taken from there and not
  // from the local ones.
  for (const MadeTable& table : all.tables) out.emplace_back(table.tests);
  return out;
}

}  // namespace quorbel::harness
