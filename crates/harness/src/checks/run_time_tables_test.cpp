// Tables of rows made when the executable starts: rows of any copyable
// type, plain values, parameterized suites whose fixtures take their row,
// and the faults that stop the executable before it runs.
#include "checks/run_time_tables.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/tables.hpp"

namespace {

using quorbel::harness::TableSink;

// A row with members that allocate, made while the program runs. The sum is stored beside the
// values so that the test can compare two separate computations.
struct Sample {
  std::string name;
  std::vector<int> values;
  int sum;
};

std::vector<Sample> samples() {
  std::vector<Sample> made;
  for (int size = 1; size <= 3; ++size) {
    Sample sample{"size_" + std::to_string(size), {}, 0};
    for (int i = 1; i <= size; ++i) sample.values.push_back(i);
    // The closed formula for 1 to size: size 3 holds 1, 2, 3 and expects 3 * 4 / 2 = 6.
    sample.sum = size * (size + 1) / 2;
    made.push_back(sample);
  }
  return made;
}

QB_TABLE_TEST(run_time_rows_hold_strings_and_vectors, samples(), row, QB_TAGS("rows")) {
  int sum = 0;
  for (const int value : row.values) sum += value;
  QB_ASSERT_EQ(sum, row.sum);
  QB_ASSERT(row.name.starts_with("size_"));
}

QB_TABLE_TEST(run_time_values_need_no_struct, quorbel::harness::values(1, 2, 3), value) {
  QB_ASSERT(value >= 1 && value <= 3);
}

// The last argument makes the row's name from its value, so "bc" becomes "text_bc".
QB_TABLE_TEST(run_time_texts_are_named_by_themselves, quorbel::harness::values("a", "bc"), text,
              [](std::string_view row) { return "text_" + std::string(row); }) {
  QB_ASSERT(text == "a" || text == "bc");
}

// A fixture of a suite reads its row from its constructor on.
class Store : public quorbel::harness::WithParam<std::tuple<bool, int>> {
 protected:
  // Reads the row before SetUp has run, so the row must already be in place when the fixture is
  // constructed.
  Store() : size_at_construction(std::get<1>(GetParam())) {}
  void SetUp() { compressed = std::get<0>(GetParam()); }
  int size_at_construction;
  // Starts false, so in rows holding true a SetUp that never ran makes keeps_its_row fail.
  bool compressed = false;
};

QB_TEST_P(Store, keeps_its_row) {
  QB_ASSERT_EQ(size_at_construction, std::get<1>(GetParam()));
  QB_ASSERT_EQ(compressed, std::get<0>(GetParam()));
}
QB_TEST_P(Store, sees_a_positive_size, QB_SERIAL()) {
  QB_ASSERT_GT(size_at_construction, 0);
}

// Two flags times two sizes make four rows, and each of the suite's two tests runs on all four.
QB_INSTANTIATE_TEST_SUITE_P(Small, Store,
                            quorbel::harness::combine(quorbel::harness::bool_values(),
                                                      quorbel::harness::values(1, 10)));
// A second instantiation of the same suite adds its own row to both tests. Its namer uses the
// row's index instead of its values.
QB_INSTANTIATE_TEST_SUITE_P(Large, Store,
                            quorbel::harness::combine(quorbel::harness::values(true),
                                                      quorbel::harness::values(1000)),
                            [](const quorbel::harness::TestParamInfo<std::tuple<bool, int>>& info) {
                              return "row" + std::to_string(info.index);
                            });

// A fixture made from its row, as a constant table's fixture is.
struct Sized {
  // Takes the row as a constructor argument and declares ParamType itself, where Store gets its
  // row through WithParam.
  explicit Sized(const int& size) : size(size) {}
  using ParamType = int;
  int size;
};
QB_TEST_P(Sized, is_made_from_its_row) {
  QB_ASSERT(size == 2 || size == 4);
}
QB_INSTANTIATE_TEST_SUITE_P(Even, Sized, quorbel::harness::values(2, 4));

// The faults of a table, as the executable's start names them.
const quorbel::harness::TestEntry kPrototype = [] {
  quorbel::harness::TestEntry entry;
  entry.name = "made";
  return entry;
}();

// Calls make_table directly, so the faulty tables never join those kept for the process. The suite
// test list is empty, and 7 and 3 are the line and column expected in each message.
template <class Make>
std::string fault_of(Make make) {
  const quorbel::harness::RegisteredTable table{make, "rows_test.cpp", 7, 3};
  const auto made = quorbel::harness::make_table(table, {});
  return made ? std::string("no fault") : made.error();
}

QB_TEST_CASE(run_time_tables_refuse_bad_rows_naming_the_table) {
  // Static, so the lambdas below can take its address without capturing anything.
  static const int value = 0;
  QB_ASSERT_EQ(fault_of([](TableSink& sink) {
                 // The duplicates are deliberately apart: sorting brings x, y, x to x, x, y, where
                 // neighbours match. The null runner is never called, because making a table runs
                 // no row.
                 sink.add_rows(kPrototype, nullptr, {{"x", &value}, {"y", &value}, {"x", &value}});
               }),
               "the table at rows_test.cpp:7:3 two rows make the test made/x");
  QB_ASSERT_EQ(fault_of([](TableSink& sink) {
                 sink.add_rows(kPrototype, nullptr, {{"", &value}});
               }),
               "the table at rows_test.cpp:7:3 has a row with an empty name");
  QB_ASSERT_EQ(fault_of([](TableSink& sink) {
                 // The byte 0xff occurs nowhere in valid UTF-8, so this name is refused whatever
                 // surrounds it.
                 sink.add_rows(kPrototype, nullptr, {{"\xff", &value}});
               }),
               "the table at rows_test.cpp:7:3 has a row whose name is not valid UTF-8");
  QB_ASSERT_EQ(fault_of([](TableSink&) { throw std::runtime_error("no file"); }),
               "the table at rows_test.cpp:7:3 could not make its rows: threw "
               "std::runtime_error: no file");
  // With no suite tests registered, the search for "Nothing" matches none, and that is reported
  // even though the row list is empty too.
  QB_ASSERT_EQ(fault_of([](TableSink& sink) { sink.add_suite_rows("P", "Nothing", {}); }),
               "the table at rows_test.cpp:7:3 instantiates suite Nothing, which has no QB_TEST_P");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
