// Tables whose rows are made when the executable starts: rows of any
// copyable type (read from a file, made by a function, holding strings and
// vectors), each row a test of its own:
//
//   std::vector<Sample> load_samples();  // each Sample has a `name`
//   QB_TABLE_TEST(parses_sample, load_samples(), row) { QB_ASSERT(parse(row.text)); }
//   QB_TABLE_TEST(accepts_size, quorbel::harness::values(1, 2, 3), size) { ... }
//
// and parameterized suites, as GoogleTest's TEST_P: a fixture derived from
// WithParam<T> (GetParam(), in its constructor, SetUp() or the body) or
// made from its row (`Fixture(const T&)`), tests defined for it, and any
// number of instantiations under prefixes, in any file of the executable:
//
//   class StoreTest : public quorbel::harness::WithParam<int> { ... };
//   QB_TEST_P(StoreTest, round_trips, QB_TAGS("db")) { QB_ASSERT(save(GetParam())); }
//   QB_INSTANTIATE_TEST_SUITE_P(Small, StoreTest, quorbel::harness::values(1, 10));
//
// A QB_TABLE_TEST's tests are NAME/ROW; a suite's PREFIX/FIXTURE.TEST/ROW.
// A row's name is its `name` member, else what the naming function given
// after the rows returns for it (called with a TestParamInfo: `param`, the
// row, and `index`; or with the row alone), else its value: `false`/`true`,
// a number, a text as it stands, a tuple's elements' names joined by `_`,
// or its debug form. The rows are made once a process, before the run: two
// rows of one name, a name that is empty or not UTF-8, or rows that cannot
// be made (an exception) stop the executable before anything runs, with
// the table's position (exit status 101). A row with a debug form of its
// own is shown under each failure of its test, as a constant table's is.
//
// Constant tables (QB_TEST_CASES) cost nothing at start-up; these cost
// their rows' making, once a process (again in each --isolate child).
//
// Thread-safety: rows are made before any test runs and only read after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {

// A test that runs on a row (at `row`, of the type its table made).
using RowRunner = TestResult (*)(const void* row);

// Where a table's making hands its rows (out of line: checks/tables.cpp).
class TableSink {
 public:
  struct Row {
    std::string name;
    const void* row;
  };
  // Rows of one test, each named TEST/ROW (`test`: its entry, named as
  // the test).
  virtual void add_rows(const TestEntry& test, RowRunner run, std::vector<Row> rows) = 0;
  // Rows of every QB_TEST_P of `suite`, each named PREFIX/SUITE.TEST/ROW.
  virtual void add_suite_rows(std::string_view prefix, std::string_view suite,
                              std::vector<Row> rows) = 0;

 protected:
  ~TableSink() = default;
};

// What a naming function may take: the row and its index in the table.
template <class T>
struct TestParamInfo {
  const T& param;
  std::size_t index;
};

namespace detail {

// The row of the table test running on this thread (null outside one).
[[nodiscard]] const void* current_row() noexcept;

template <class T>
void append_row_name(std::string& out, const T& value) {
  if constexpr (requires { std::string_view(value.name); }) {
    out += std::string_view(value.name);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    out += std::to_string(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (debug_text::detail::TupleLike<T>) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += (I == 0 ? "" : "_"), append_row_name(out, std::get<I>(value))), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    debug_text::append_debug(out, value);
  }
}

// The rows of `rows` named by `naming` (or by their values), for the sink.
template <class Row, class Naming>
std::vector<TableSink::Row> sink_rows(const std::vector<Row>& rows, const Naming& naming) {
  std::vector<TableSink::Row> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string name;
    if constexpr (std::is_invocable_v<const Naming&, TestParamInfo<Row>>) {
      name = naming(TestParamInfo<Row>{rows[i], i});
    } else if constexpr (std::is_invocable_v<const Naming&, const Row&>) {
      name = naming(rows[i]);
    } else {
      append_row_name(name, rows[i]);
    }
    out.push_back({std::move(name), &rows[i]});
  }
  return out;
}

struct NameByValue {};

template <class Rows>
using TableRowOf = std::remove_cvref_t<decltype(*std::declval<Rows&>().begin())>;

// The tables of one row type, kept as a list from a static: reachable to
// the end, so that a leak checker counts them as held, not lost.
template <class Row>
struct KeptRows {
  std::vector<Row> rows;
  const KeptRows* next;
};

// The rows of `made` (any range of copyable rows) as they stay for the run:
// never destroyed, since tests may run until the process ends. Called while
// the tables are made, on one thread.
template <class Row, class Rows>
const std::vector<Row>& kept_rows(Rows&& made) {
  static const KeptRows<Row>* kept = nullptr;
  kept = new KeptRows<Row>{std::vector<Row>(made.begin(), made.end()), kept};
  return kept->rows;
}

// A run-time table's test on `row`, with the row shown under its failures.
template <class Row, class Body>
TestResult run_on_row(SourceLocation where, const void* row, Body&& body) {
  const Row& typed = *static_cast<const Row*>(row);
  return with_row_shown(where, typed, [&]() -> TestResult {
    if constexpr (std::is_void_v<decltype(body(typed))>) {
      body(typed);
      return {};
    } else {
      return body(typed);
    }
  });
}

}  // namespace detail

// A fixture's row, as GoogleTest's TestWithParam: GetParam() is the row of
// the test it is made for (from its constructor on).
template <class T>
class WithParam {
 public:
  using ParamType = T;
  [[nodiscard]] const T& GetParam() const noexcept { return *param_; }

 protected:
  WithParam() noexcept : param_(static_cast<const T*>(detail::current_row())) {}

 private:
  const T* param_;
};

// Rows of plain values: values(1, 2, 3), values("a", "b") (as texts).
template <class... Values>
auto values(const Values&... listed) {
  using Value = std::common_type_t<std::conditional_t<
      std::is_convertible_v<const Values&, std::string_view> && !std::is_class_v<Values>,
      std::string_view, std::decay_t<Values>>...>;
  return std::vector<Value>{Value(listed)...};
}

// Rows of false and true.
inline std::vector<bool> bool_values() {
  return {false, true};
}

// Rows of every combination of a few lists' values, as tuples (the first
// list varying slowest), named by their values joined by `_`.
template <class... Lists>
auto combine(const Lists&... lists) {
  using Row = std::tuple<detail::TableRowOf<const Lists>...>;
  std::vector<Row> rows;
  std::size_t count = (static_cast<std::size_t>(lists.size()) * ...);
  rows.reserve(count);
  for (std::size_t row = 0; row < count; ++row) {
    std::size_t at = row;
    std::size_t sizes[] = {static_cast<std::size_t>(lists.size())...};
    std::size_t index[sizeof...(Lists)] = {};
    for (std::size_t i = sizeof...(Lists); i-- > 0;) {
      index[i] = at % sizes[i];
      at /= sizes[i];
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      rows.emplace_back(*std::next(lists.begin(), static_cast<std::ptrdiff_t>(index[I]))...);
    }
    (std::index_sequence_for<Lists...>{});
  }
  return rows;
}

}  // namespace quorbel::harness

// The record of a run-time table whose making is `make`, at the position
// of `name` after `opening`.
#define QB_REGISTER_TABLE(id, opening, make)                                                \
  [[gnu::used, gnu::retain,                                                                 \
    gnu::section(                                                                           \
        "quorbel_test_tables")]] constinit static const ::quorbel::harness::RegisteredTable \
      qb_registered_table_##id {                                                            \
    make, __FILE__, decltype(qb_position_##id)::line,                                       \
        decltype(qb_position_##id)::column + sizeof(opening) - 1                            \
  }

// One test per row of `rows` (an expression giving a range of rows, made
// when the executable starts), named NAME/ROW, `row` bound to its row; an
// optional naming function, then flags, may follow `row`.
#define QB_TABLE_TEST QB_CASE_POSITION QB_TABLE_TEST_DEFINE
#define QB_TABLE_TEST_DEFINE(name, rows, row, ...)                                         \
  qb_position_##name{};                                                                    \
  using qb_row_type_##name = ::quorbel::harness::detail::TableRowOf<decltype(rows)>;       \
  static void name(const qb_row_type_##name& row);                                         \
  static ::quorbel::harness::TestResult qb_run_row_##name(const void* qb_row) {            \
    return ::quorbel::harness::detail::run_on_row<qb_row_type_##name>(                     \
        QB_ROW_WHERE(name, "QB_TABLE_TEST("), qb_row,                                      \
        [](const qb_row_type_##name& qb_typed) { name(qb_typed); });                       \
  }                                                                                        \
  QB_TABLE_TEST_ENTRY(name, __VA_ARGS__);                                                  \
  static void qb_make_##name(::quorbel::harness::TableSink& qb_sink) {                     \
    const auto& qb_rows = ::quorbel::harness::detail::kept_rows<qb_row_type_##name>(rows); \
    qb_sink.add_rows(                                                                      \
        qb_entry_##name, &qb_run_row_##name,                                               \
        ::quorbel::harness::detail::sink_rows(qb_rows, QB_TABLE_NAMING(__VA_ARGS__)));     \
  }                                                                                        \
  QB_REGISTER_TABLE(name, "QB_TABLE_TEST(", &qb_make_##name);                              \
  static void name([[maybe_unused]] const qb_row_type_##name& row)

// A run-time table test's prototype entry, named as the test, with the
// flags among `extras` (a naming function may come first): every row's
// entry is a copy of it.
#define QB_TABLE_TEST_ENTRY(name, ...)                                                             \
  static constexpr ::quorbel::harness::TestEntry qb_entry_##name =                                 \
      ::quorbel::harness::detail::table_entry(#name, __FILE__, decltype(qb_position_##name)::line, \
                                              decltype(qb_position_##name)::column +               \
                                                  sizeof("QB_TABLE_TEST(") -                       \
                                                  1 __VA_OPT__(, ) __VA_ARGS__)

// After the rows: a naming function first, if any (anything but a
// TestFlag), then flags.
#define QB_TABLE_NAMING(...)                                                                      \
  ::quorbel::harness::detail::naming_of(::quorbel::harness::detail::NameByValue {} __VA_OPT__(, ) \
                                            __VA_ARGS__)

namespace quorbel::harness::detail {

template <class First, class... Rest>
auto naming_of(NameByValue by_value, const First& first, const Rest&...) {
  if constexpr (std::is_same_v<First, TestFlag>) {
    return by_value;
  } else {
    return first;
  }
}
inline NameByValue naming_of(NameByValue by_value) {
  return by_value;
}

template <class Extra>
consteval void apply_if_flag(TestEntry& entry, const Extra& extra) {
  if constexpr (std::is_same_v<Extra, TestFlag>) apply_flag(entry, extra);
}

consteval TestEntry table_entry(TextView name, TextView file, std::uint_least32_t line,
                                std::uint_least32_t column, auto... extras) {
  TestEntry entry;
  entry.name = name;
  entry.source_file = file;
  entry.start_line = entry.end_line = line;
  entry.start_col = column;
  entry.end_col = column + name.size();
  (apply_if_flag(entry, extras), ...);
  return entry;
}

}  // namespace quorbel::harness::detail

// A test of the parameterized suite `Fixture` (derived from WithParam<T>,
// or made from a T), run on each row of each QB_INSTANTIATE_TEST_SUITE_P of
// the suite; its body a member of a class derived from the fixture, as a
// fixture test's.
#define QB_TEST_P QB_CASE_POSITION QB_TEST_P_DEFINE
#define QB_TEST_P_DEFINE(Fixture, name, ...)                                                    \
  qb_position_##Fixture##_##name{};                                                             \
  QB_FIXTURE_CLASS(Fixture##_##name, Fixture, void qb_body();)                                  \
  static constexpr ::quorbel::harness::TestEntry qb_entry_##Fixture##_##name =                  \
      ::quorbel::harness::detail::case_entry(                                                   \
          #name, __FILE__, decltype(qb_position_##Fixture##_##name)::line,                      \
          decltype(qb_position_##Fixture##_##name)::column + sizeof("QB_TEST_P(") - 1,          \
          static_cast<::quorbel::harness::TestFunction>(nullptr) __VA_OPT__(, ) __VA_ARGS__);   \
  static ::quorbel::harness::TestResult qb_run_row_##Fixture##_##name(const void* qb_row) {     \
    using qb_made = qb_fixture_##Fixture##_##name;                                              \
    using qb_param = typename Fixture::ParamType;                                               \
    return ::quorbel::harness::detail::run_on_row<qb_param>(                                    \
        QB_ROW_WHERE(Fixture##_##name, "QB_TEST_P("), qb_row, [](const qb_param& qb_typed) {    \
          return ::quorbel::harness::detail::run_fixture_on<qb_made>(qb_typed);                 \
        });                                                                                     \
  }                                                                                             \
  [[gnu::used, gnu::retain,                                                                     \
    gnu::section(                                                                               \
        "quorbel_suite_tests")]] constinit static const ::quorbel::harness::RegisteredSuiteTest \
      qb_suite_test_##Fixture##_##name{#Fixture, &qb_entry_##Fixture##_##name,                  \
                                       &qb_run_row_##Fixture##_##name};                         \
  void qb_fixture_##Fixture##_##name::qb_body()

// A suite whose QB_TEST_Ps may have no QB_INSTANTIATE_TEST_SUITE_P in this
// executable (its instantiations live in others): without this mark such a
// test stops the executable at start-up rather than never run unseen.
#define QB_ALLOW_UNINSTANTIATED_TEST_SUITE_P(Fixture)                                           \
  [[gnu::used, gnu::retain,                                                                     \
    gnu::section(                                                                               \
        "quorbel_suite_tests")]] constinit static const ::quorbel::harness::RegisteredSuiteTest \
      qb_suite_may_go_uninstantiated_##Fixture {                                                \
#Fixture, nullptr, nullptr                                                                  \
  }

// Every QB_TEST_P of `Fixture` on each row of `rows` (made when the
// executable starts, each converted to the fixture's ParamType), named
// PREFIX/FIXTURE.TEST/ROW; a naming function may follow the rows.
#define QB_INSTANTIATE_TEST_SUITE_P QB_CASE_POSITION QB_INSTANTIATE_TEST_SUITE_P_DEFINE
#define QB_INSTANTIATE_TEST_SUITE_P_DEFINE(Prefix, Fixture, rows, ...)                 \
  qb_position_##Prefix##_##Fixture{};                                                  \
  static void qb_make_##Prefix##_##Fixture(::quorbel::harness::TableSink& qb_sink) {   \
    const auto& qb_rows =                                                              \
        ::quorbel::harness::detail::kept_rows<typename Fixture::ParamType>(rows);      \
    qb_sink.add_suite_rows(                                                            \
        #Prefix, #Fixture,                                                             \
        ::quorbel::harness::detail::sink_rows(qb_rows, QB_TABLE_NAMING(__VA_ARGS__))); \
  }                                                                                    \
  QB_REGISTER_TABLE(Prefix##_##Fixture, "QB_INSTANTIATE_TEST_SUITE_P(",                \
                    &qb_make_##Prefix##_##Fixture)
