// Tests that register themselves, with no array to keep by hand:
//
//   QB_TEST_CASE(parses_empty_input) { QB_ASSERT(parse("").empty()); }
//   QB_TEST_CASE(reaches_the_network, QB_IGNORED("needs a network")) { ... }
//   QB_TEST_CASE(rejects_zero, QB_EXPECTED_FAILURE("division")) { ... }
//
//   struct BadInput { std::string_view name; std::string_view text; };
//   constexpr BadInput kBadInputs[] = {{"empty", ""}, {"blank", " "}};
//   QB_TEST_CASES(parse_rejects, kBadInputs, row) { QB_ASSERT(!parse(row.text)); }
//
// QB_TEST_CASE defines a test named as its first argument. QB_TEST_CASES
// makes every row of a constant table (an array of a type with a `name`
// member) a test of its own named NAME/ROW, with `row` bound to that row;
// row names must be unique within the table (a compile-time error names
// the row otherwise). Flags after the name or the row apply to the test or
// to every row: QB_IGNORED(), QB_IGNORED("reason"), QB_EXPECTED_FAILURE(),
// QB_EXPECTED_FAILURE("text the failure must contain"), and QB_SERIAL() or
// QB_SERIAL("group"): tests of one group (QB_SERIAL() is one group too)
// never run at the same time, while the others run in parallel beside them;
// QB_TAGS("db", "slow"): tags, for --tag and --skip-tag, the JSON listing,
// the JUnit properties and CTest labels.
//
// Both are written at namespace scope, in any file of an executable whose
// main is QB_REGISTERED_TEST_MAIN(), beside QB_REGISTER_TESTS arrays if it
// has them; the run orders every test by name. Nothing runs before main: a
// QB_TEST_CASE leaves one constant record in the section
// "quorbel_test_cases", a table's rows are sorted at compile time and
// registered as one array (registration.hpp).
//
// A test's position is its name's: the line of the macro and the column
// just after its opening parenthesis, where the name stands as the macro is
// written (`QB_TEST_CASE(name`), the same on every compiler. Its file is the
// compiler's path, so failures show `/` separators.
//
// Thread-safety: constant data only.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/harness/context.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/partition.hpp"
#include "quorbel/harness/registration.hpp"

namespace quorbel::harness {

// A flag written beside a self-registered test.
struct TestFlag {
  enum class Kind : unsigned char { ignored, expected_failure, serial, tags };
  Kind kind;
  OptionalText text;
};

consteval TestFlag ignored_flag() {
  return {TestFlag::Kind::ignored, {}};
}
consteval TestFlag ignored_flag(TextView reason) {
  return {TestFlag::Kind::ignored, reason};
}
consteval TestFlag expected_failure_flag() {
  return {TestFlag::Kind::expected_failure, {}};
}
consteval TestFlag expected_failure_flag(TextView text) {
  return {TestFlag::Kind::expected_failure, text};
}
consteval TestFlag serial_flag(TextView group = {}) {
  return {TestFlag::Kind::serial, group};
}
namespace detail {

// Whether `written`, the arguments of QB_TAGS as written (`"db", "slow"`),
// is string literals of tags separated by commas: each tag not empty, valid
// UTF-8, with no comma, quote, backslash, space or control character.
consteval bool tags_written_well(TextView written) {
  if (!valid_utf8(written)) return false;
  std::size_t at = 0;
  const auto skip_spaces = [&] {
    while (at < written.size() && written[at] == ' ') ++at;
  };
  for (;;) {
    skip_spaces();
    if (at == written.size() || written[at++] != '"') return false;
    const std::size_t start = at;
    while (at < written.size() && written[at] != '"') {
      const auto byte = static_cast<unsigned char>(written[at++]);
      if (byte <= 0x20 || byte == 0x7f || byte == ',' || byte == '\\') return false;
    }
    if (at == written.size() || at == start) return false;
    ++at;
    skip_spaces();
    if (at == written.size()) return true;
    if (written[at++] != ',') return false;
  }
}

// Called where QB_TAGS is given anything else: the compilation stops here.
void QB_TAGS_takes_string_literals_of_tags_with_no_comma_space_or_control_character();

}  // namespace detail

// `written`: the arguments of QB_TAGS as written, which TestEntry::tags
// keeps as they are.
consteval TestFlag tags_flag(TextView written) {
  if (!detail::tags_written_well(written)) {
    detail::QB_TAGS_takes_string_literals_of_tags_with_no_comma_space_or_control_character();
  }
  return {TestFlag::Kind::tags, written};
}

namespace detail {

// The position of the token that begins a test case macro, as constants of a
// type (so that the rest of the macro can read it back by the test's name).
struct MacroPosition {
  std::uint_least32_t line;
  std::uint_least32_t column;
  consteval MacroPosition(CallerLocation at = QB_SOURCE_LOCATION_HERE)
      : line(at.line()), column(at.column()) {}
};

template <std::uint_least32_t Line, std::uint_least32_t Column>
struct CasePosition {
  static constexpr std::uint_least32_t line = Line;
  static constexpr std::uint_least32_t column = Column;
};

consteval void apply_flag(TestEntry& entry, const TestFlag& flag) {
  if (flag.kind == TestFlag::Kind::ignored) {
    entry.ignored = true;
    entry.ignore_reason = flag.text;
  } else if (flag.kind == TestFlag::Kind::serial) {
    entry.serial_group = serial_group_id(*flag.text);
  } else if (flag.kind == TestFlag::Kind::tags) {
    entry.tags = (*flag.text).data();
  } else {
    entry.expected_failure =
        flag.text ? ExpectedFailure::containing(*flag.text) : ExpectedFailure::any();
  }
}

// The entry of a test case at the position of its name.
consteval TestEntry case_entry(TextView name, TextView file, std::uint_least32_t line,
                               std::uint_least32_t column, auto run, auto... flags) {
  TestEntry entry;
  entry.name = name;
  entry.source_file = file;
  entry.start_line = line;
  entry.start_col = column;
  entry.end_line = line;
  entry.end_col = column + name.size();
  if constexpr (std::is_same_v<decltype(run), void (*)()>) {
    entry.body = run;  // a body that returns nothing
  } else {
    entry.function = run;
  }
  (apply_flag(entry, flags), ...);
  return entry;
}

template <class Table>
using RowOf = std::remove_cvref_t<decltype((
    *static_cast<const std::remove_reference_t<Table>*>(nullptr))[0])>;

// The rows' names, NAME/ROW one after another, in static storage of their own.
template <std::size_t Size>
struct RowNames {
  char text[Size];
};

template <class Table>
consteval std::size_t row_count() {
  return sizeof(Table::qb_rows) / sizeof(Table::qb_rows[0]);
}

template <class Table>
consteval std::size_t row_names_size(std::size_t name_size) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < row_count<Table>(); ++i) {
    size += name_size + 1 + TextView(Table::qb_rows[i].name).size();
  }
  return size == 0 ? 1 : size;
}

template <class Table, std::size_t NameSize>
consteval auto row_names(const char (&name)[NameSize]) {
  RowNames<row_names_size<Table>(NameSize - 1)> names{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < row_count<Table>(); ++i) {
    for (std::size_t c = 0; c + 1 < NameSize; ++c) names.text[at++] = name[c];
    names.text[at++] = '/';
    const TextView row(Table::qb_rows[i].name);
    for (std::size_t c = 0; c < row.size(); ++c) names.text[at++] = row[c];
  }
  return names;
}

// A table row with a debug form of its own (qb_debug_form, an operator<<,
// a tuple-like type) is shown under each failure of its test, as a context
// line at the test's position: `context at FILE:LINE:COLUMN: row FORM`.
template <class Row>
concept ShownRow = debug_text::detail::HasOwnForm<Row> || debug_text::detail::Streamable<Row> ||
    debug_text::detail::TupleLike<Row>;

template <class Row, class Body>
decltype(auto) with_row_shown(SourceLocation where, const Row& row, Body&& body) {
  if constexpr (ShownRow<Row>) {
    const ContextScope scope(where, [&row](ContextLine& line) { line.write("row ", row); });
    return body();
  } else {
    return body();
  }
}

template <class Table, std::size_t Row>
TestResult run_row() {
  if constexpr (requires { Table::template qb_run_at<Row>(); }) {
    return Table::template qb_run_at<Row>();  // a typed test: one instantiation per row
  } else if constexpr (std::is_same_v<decltype(Table::qb_run(Table::qb_rows[Row])), TestResult>) {
    return Table::qb_run(Table::qb_rows[Row]);
  } else {
    Table::qb_run(Table::qb_rows[Row]);
    return {};
  }
}

// The types of a typed test, and the one at `I`.
template <class... Types>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Types);
};
template <std::size_t I, class First, class... Rest>
struct TypeAt {
  using type = typename TypeAt<I - 1, Rest...>::type;
};
template <class First, class... Rest>
struct TypeAt<0, First, Rest...> {
  using type = First;
};
template <class List, std::size_t I>
struct TypeOf;
template <class... Types, std::size_t I>
struct TypeOf<TypeList<Types...>, I> {
  using type = typename TypeAt<I, Types...>::type;
};

// A typed test's rows: each type's name as the test file writes it, so that
// names are the same on every compiler and standard library.
struct TypeRow {
  TextView name;
};
template <std::size_t Count>
struct TypeRows {
  TypeRow rows[Count];
  // The parts the written list split into: Count when each type has one.
  std::size_t parts = 0;
};
// `written` ("int, std::pair<int, char>") split at its top-level commas, each
// part without the spaces around it. (A `<` or `>` inside parentheses, as
// in `Bits<(1 > 2)>`, is a comparison, not a bracket.)
template <std::size_t Count>
consteval TypeRows<Count> type_rows(TextView written) {
  TypeRows<Count> rows{};
  std::size_t start = 0;
  int angles = 0;
  int others = 0;
  const auto add = [&](std::size_t end) {
    while (start < end && written[start] == ' ') ++start;
    while (end > start && written[end - 1] == ' ') --end;
    if (rows.parts < Count) rows.rows[rows.parts] = {written.substr(start, end - start)};
    ++rows.parts;
  };
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '(' || c == '[' || c == '{') ++others;
    if (c == ')' || c == ']' || c == '}') --others;
    if (c == '<' && others == 0) ++angles;
    if (c == '>' && others == 0) --angles;
    if (c == ',' && angles == 0 && others == 0) {
      add(i);
      start = i + 1;
    }
  }
  if (Count > 0 || !written.empty()) add(written.size());
  return rows;
}

}  // namespace detail

// A type, as a value: what QB_TYPE_NAME's hook takes.
template <class T>
struct TypeTag {};

// A type no QB_TYPE_NAME names: named as its list writes it. (Found by
// argument-dependent lookup beside the names a test file gives.)
struct NoTypeName {};
template <class T>
constexpr NoTypeName qb_type_name(TypeTag<T>) {
  return {};
}

namespace detail {

// Row `at` of a list: type T's QB_TYPE_NAME (`hook` asks the test file's
// scope for it), else its part of the list as written; false when neither.
template <class T, std::size_t Count, class Hook>
constexpr bool name_type(TypeRows<Count>& rows, std::size_t at, Hook hook) {
  if constexpr (std::is_same_v<decltype(hook(TypeTag<T>{})), NoTypeName>) {
    return rows.parts == Count;
  } else {
    rows.rows[at].name = hook(TypeTag<T>{});
    return true;
  }
}

// A list's rows, each type named by name_type; `parts` is Count when every
// type has a name, whatever the written list split into.
template <class... Types, std::size_t Count, class Hook>
constexpr TypeRows<Count> named_types(TypeList<Types...>*, TypeRows<Count> rows, Hook hook) {
  std::size_t at = 0;
  bool named = true;
  ((named = name_type<Types>(rows, at++, hook) && named), ...);
  if (named) rows.parts = Count;
  return rows;
}

// Called where a typed test's list cannot name its types: the compilation
// stops here.
void QB_typed_test_types_are_named_as_written_but_this_list_does_not_split_into_one_name_per_type_name_them_with_QB_TYPE_NAME();

template <class List>
consteval bool types_named(const auto& rows) {
  if (rows.parts != List::size) {
    QB_typed_test_types_are_named_as_written_but_this_list_does_not_split_into_one_name_per_type_name_them_with_QB_TYPE_NAME();
  }
  return true;
}

// The list a typed test was given: a QB_TYPE_LIST named alone, else the
// types as written (`Written`).
template <class Written, class Types = typename Written::qb_types, class = void>
struct ResolvedList {
  using type = Written;
};
template <class Written, class Named>
struct ResolvedList<Written, TypeList<Named>, decltype(void(Named::qb_rows))> {
  using type = Named;
};
template <class Written>
using ListOf = typename ResolvedList<Written>::type;

// Inside a catch block: the failure of a fixture's `stage` ("set-up" or
// "tear-down") as the test's result, or the exception again when it is a
// skip or a failure already recorded. Out of line (checks/thrown.cpp).
[[nodiscard]] TestResult fixture_failure(TextView stage);

// While it lives, a check that records a failure on this thread reports it
// as the fixture's `stage` ("set-up failed: check failed at ..."), as a
// fatal one's is. Out of line (checks/test_link.cpp).
class FixtureStage {
 public:
  explicit FixtureStage(const char* stage) noexcept;
  ~FixtureStage();
  FixtureStage(const FixtureStage&) = delete;
  FixtureStage& operator=(const FixtureStage&) = delete;

 private:
  const char* previous_;
};

// What a fixture test's body is a member of: the fixture itself as a base
// (so that the body names its members, protected ones too, as they are),
// or, for a final class, a holder of one. Its SetUp() and TearDown(), where
// it has them (public or protected), run around the body.
template <class Fixture, bool = __is_final(Fixture)>
struct FixtureBase : Fixture {
  using Fixture::Fixture;
  Fixture& qb_fixture_object() noexcept { return *this; }
  void qb_set_up() {
    if constexpr (requires(FixtureBase & self) { self.SetUp(); }) this->SetUp();
  }
  void qb_tear_down() {
    if constexpr (requires(FixtureBase & self) { self.TearDown(); }) this->TearDown();
  }
};
template <class Fixture>
struct FixtureBase<Fixture, true> {
  FixtureBase() = default;
  template <class Row>
  requires requires(const Row& row) { Fixture(row); }
  explicit FixtureBase(const Row& row) : qb_object(row) {}
  Fixture& qb_fixture_object() noexcept { return qb_object; }
  void qb_set_up() {
    if constexpr (requires(Fixture & object) { object.SetUp(); }) qb_object.SetUp();
  }
  void qb_tear_down() {
    if constexpr (requires(Fixture & object) { object.TearDown(); }) qb_object.TearDown();
  }
  Fixture qb_object;
};

// A fixture test's steps, each a small function of its class, so that the
// one compiled run_fixture_ops holds the exception handling of every test
// (a template of it per test was most of a fixture test's compile). `made`
// is the fixture that `make` placed in the storage it was given; `row` the
// test's row, or null.
struct FixtureOps {
  void* (*make)(void* storage, const void* row);
  void (*set_up)(void* made);
  void (*body)(void* made, const void* row);
  void (*tear_down)(void* made);
  void (*destroy)(void* made);
};

// The steps of `ops` on a fixture made in `storage` (from `row` where the
// fixture takes it, as a fixture of a table's test takes its row), the
// fixture destroyed however the body ends: make, set-up, body, tear-down,
// destroy. A fixture's set-up or tear-down that fails (a failed check, an
// exception) fails the test as such ("set-up failed: ...", "tear-down
// failed: ..."); after a body or a set-up that failed, the fixture ends
// quietly (its tear-down after a body's failure too), and the body's failure
// is the one that leaves. Out of line (checks/fixture_steps.cpp).
[[nodiscard]] TestResult run_fixture_ops(void* storage, const FixtureOps& ops,
                                         const void* row = nullptr);

// The steps of Made (a class derived from a FixtureBase, with a qb_body),
// whose row, if any, is a Row.
template <class Made, class Row = void>
struct FixtureSteps {
  static void* make(void* storage, [[maybe_unused]] const void* row) {
    if constexpr (std::is_void_v<Row>) {
      return ::new (storage) Made();
    } else if constexpr (requires(const Row& given) { Made(given); }) {
      return ::new (storage) Made(*static_cast<const Row*>(row));
    } else {
      return ::new (storage) Made();
    }
  }
  static void set_up(void* made) { static_cast<Made*>(made)->qb_set_up(); }
  static void body(void* made, [[maybe_unused]] const void* row) {
    if constexpr (std::is_void_v<Row>) {
      static_cast<Made*>(made)->qb_body();
    } else if constexpr (requires(Made & test, const Row& given) { test.qb_body(given); }) {
      static_cast<Made*>(made)->qb_body(*static_cast<const Row*>(row));
    } else {
      static_cast<Made*>(made)->qb_body();
    }
  }
  static void tear_down(void* made) { static_cast<Made*>(made)->qb_tear_down(); }
  static void destroy(void* made) { static_cast<Made*>(made)->~Made(); }

  static constexpr FixtureOps ops{&make, &set_up, &body, &tear_down, &destroy};
};

// A fixture test's run: Made's steps on a Made in storage of its own (not
// an optional, whose destruction is noexcept: a destructor declared
// noexcept(false) may fail a check).
template <class Made>
TestResult run_fixture() {
  alignas(Made) unsigned char storage[sizeof(Made)];
  return run_fixture_ops(storage, FixtureSteps<Made>::ops);
}

// The same for a test of a row: Made made from it where it takes it.
template <class Made, class Row>
TestResult run_fixture_on(const Row& row) {
  alignas(Made) unsigned char storage[sizeof(Made)];
  return run_fixture_ops(storage, FixtureSteps<Made, Row>::ops, &row);
}

// A shared fixture: made once, on first use, for every test of the
// executable (of the process, under --isolate) that uses it; destroyed at
// the end of the run, the last made first. `tear_down(made)` is recorded
// for that end (thread-safe), with the fixture's type as the compiler
// spells it (normalized out of line, only when a tear-down fails).
void at_run_end(void (*tear_down)(void* made), void* made, TextView type);
// The test running on this thread uses the shared fixture `made`, for a
// tear-down that fails to name it (thread-safe).
void used_shared(const void* made);

template <class Fixture>
Fixture& shared_fixture() {
  // A constructor that fails leaves it unmade: the next test tries again.
  static Fixture* const made = [] {
    auto* fixture = new Fixture();
    at_run_end([](void* made_one) { delete static_cast<Fixture*>(made_one); }, fixture,
               debug_text::detail::type_name<Fixture>());
    return fixture;
  }();
  return *made;
}

template <class Fixture, class Body>
TestResult run_with_shared(Body&& body) {
  Fixture* fixture = nullptr;
  try {
    const FixtureStage stage("set-up");
    fixture = &shared_fixture<Fixture>();
  } catch (...) {
    return fixture_failure("set-up");
  }
  used_shared(fixture);
  body(*fixture);
  return {};
}

inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

template <class Table>
struct TableEntries {
  TestEntry entries[row_count<Table>()];
  // The first row whose name another row has too, or kNoRow.
  std::size_t repeated = kNoRow;
};

// The rows' entries, sorted by name, each built once in its place: the rows'
// indices are sorted (by their names in `names`, compared on raw pointers),
// not whole entries, and a repeated name is found beside its twin, not by
// comparing every pair (compile-time work that grew with the square of the
// rows).
template <class Table, class Names>
consteval TableEntries<Table> table_entries(const Names& names, TextView name, TextView file,
                                            std::uint_least32_t line, std::uint_least32_t column,
                                            auto... flags) {
  TableEntries<Table> table{};
  constexpr std::size_t count = row_count<Table>();
  TestFunction functions[count]{};
  [&]<std::size_t... Row>(std::index_sequence<Row...>) {
    ((functions[Row] = &run_row<Table, Row>), ...);
  }
  (std::make_index_sequence<count>{});
  std::size_t starts[count]{};
  std::size_t sizes[count]{};
  std::size_t order[count]{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = at;
    sizes[i] = name.size() + 1 + TextView(Table::qb_rows[i].name).size();
    at += sizes[i];
    order[i] = i;
  }
  const auto less = [&](std::size_t a, std::size_t b) {
    return text_less(names.text + starts[a], sizes[a], names.text + starts[b], sizes[b]);
  };
  for (std::size_t i = 1; i < count; ++i) {  // insertion sort: tables are short
    const std::size_t moved = order[i];
    std::size_t j = i;
    for (; j > 0 && less(moved, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = moved;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = order[k];
    if (k > 0 && table.repeated == kNoRow && !less(order[k - 1], i)) table.repeated = i;
    TestEntry& entry = table.entries[k];
    entry = case_entry(TextView(names.text + starts[i], sizes[i]), file, line, column, functions[i],
                       flags...);
    entry.end_col = column + name.size();
    if constexpr (requires { Table::qb_row_flags(i, entry); }) {
      Table::qb_row_flags(i, entry);  // flags of each row's own
    }
  }
  return table;
}

// A row name as a template argument, so that the error shows it.
template <std::size_t Size>
struct RowName {
  char text[Size + 1]{};
  consteval RowName(TextView name) {
    for (std::size_t i = 0; i < Size; ++i) text[i] = name[i];
  }
};

template <RowName Name>
constexpr bool kAlwaysFalse = false;

template <RowName Name>
struct TableRowNamedTwice {
  static_assert(kAlwaysFalse<Name>, "two rows of a QB_TEST_CASES table have this name");
  static constexpr bool value = false;
};

template <class Table>
consteval bool row_names_valid_utf8() {
  for (std::size_t i = 0; i < row_count<Table>(); ++i) {
    if (!valid_utf8(Table::qb_rows[i].name)) return false;
  }
  return true;
}

// True when no two rows share a name (`repeated`, TableEntries::repeated,
// is kNoRow); else the compilation stops at TableRowNamedTwice, which shows
// the name.
template <class Table, std::size_t Repeated>
consteval bool row_names_unique() {
  if constexpr (Repeated == kNoRow) {
    return true;
  } else {
    constexpr TextView name = Table::qb_rows[Repeated].name;
    return TableRowNamedTwice<RowName<name.size()>(name)>::value;
  }
}

}  // namespace detail
}  // namespace quorbel::harness

#define QB_IGNORED(...) ::quorbel::harness::ignored_flag(__VA_ARGS__)
#define QB_EXPECTED_FAILURE(...) ::quorbel::harness::expected_failure_flag(__VA_ARGS__)
#define QB_SERIAL(...) ::quorbel::harness::serial_flag(__VA_ARGS__)
#define QB_TAGS(...) ::quorbel::harness::tags_flag(#__VA_ARGS__)

// The object-like macro's first tokens carry its position; the rest reads
// it back through the type of qb_position_NAME.
#define QB_CASE_POSITION                                                      \
  [[maybe_unused]] static constexpr ::quorbel::harness::detail::CasePosition< \
      ::quorbel::harness::detail::MacroPosition{}.line,                       \
      ::quorbel::harness::detail::MacroPosition{}.column>

// The entry of test case `name`, run by `function`, at the name's position
// after the opening `opening` ("QB_TEST_CASE("), registered in the
// executable's section of test cases.
#define QB_REGISTER_CASE(name, opening, function, ...)                                             \
  static constexpr ::quorbel::harness::TestEntry qb_entry_##name =                                 \
      ::quorbel::harness::detail::case_entry(                                                      \
          #name, __FILE__, decltype(qb_position_##name)::line,                                     \
          decltype(qb_position_##name)::column + sizeof(opening) - 1,                              \
          function __VA_OPT__(, ) __VA_ARGS__);                                                    \
  [[gnu::used, gnu::retain,                                                                        \
    gnu::section("quorbel_test_cases")]] constinit static const ::quorbel::harness::RegisteredCase \
      qb_case_##name {                                                                             \
    ::quorbel::harness::name_hash(#name), &qb_entry_##name                                         \
  }

// The entries of table `qb_table_NAME`'s rows, NAME/ROW, checked for unique
// UTF-8 names, and registered as an array.
#define QB_REGISTER_TABLE_CASES(name, opening, ...)                                                \
  static_assert(::quorbel::harness::detail::row_names_valid_utf8<qb_table_##name>(),               \
                "the row names of a QB_TEST_CASES table must be valid UTF-8");                     \
  static constexpr auto qb_names_##name =                                                          \
      ::quorbel::harness::detail::row_names<qb_table_##name>(#name);                               \
  static constexpr auto qb_entries_##name =                                                        \
      ::quorbel::harness::detail::table_entries<qb_table_##name>(                                  \
          qb_names_##name, #name, __FILE__, decltype(qb_position_##name)::line,                    \
          decltype(qb_position_##name)::column + sizeof(opening) - 1 __VA_OPT__(, ) __VA_ARGS__);  \
  static_assert(                                                                                   \
      ::quorbel::harness::detail::row_names_unique<qb_table_##name, qb_entries_##name.repeated>(), \
      "the rows of a table case (the rows of QB_TEST_CASES, the types of "                         \
      "QB_TEST_CASE_TEMPLATE) must have unique names");                                            \
  QB_REGISTER_TESTS(qb_entries_##name.entries)

#define QB_TEST_CASE QB_CASE_POSITION QB_TEST_CASE_DEFINE
#define QB_TEST_CASE_DEFINE(name, ...)                         \
  qb_position_##name{};                                        \
  static void name();                                          \
  QB_REGISTER_CASE(name, "QB_TEST_CASE(", &name, __VA_ARGS__); \
  static void name()

// A test case with a fixture: a Type made before the body (then its
// SetUp(), if it has one) and destroyed after it (its TearDown() first).
// The body is a member of a class derived from Type: it names Type's
// members, protected ones too, as they are, and `fixture` is the Type.
#define QB_FIXTURE_TEST QB_CASE_POSITION QB_FIXTURE_TEST_DEFINE
#define QB_FIXTURE_TEST_DEFINE(name, Type, ...)                                               \
  qb_position_##name{};                                                                       \
  QB_FIXTURE_CLASS(name, Type, void qb_body();)                                               \
  QB_REGISTER_CASE(name, "QB_FIXTURE_TEST(",                                                  \
                   &::quorbel::harness::detail::run_fixture<qb_fixture_##name>, __VA_ARGS__); \
  void qb_fixture_##name::qb_body()

// The class a fixture test's body is a member of (`body`, declared), in an
// unnamed namespace: two files may hold tests of one name (the registry
// says so at start-up), never two definitions of one class.
#define QB_FIXTURE_CLASS(name, Type, body)                                         \
  namespace {                                                                      \
  struct qb_fixture_##name final : ::quorbel::harness::detail::FixtureBase<Type> { \
    using ::quorbel::harness::detail::FixtureBase<Type>::FixtureBase;              \
    Type& fixture = this->qb_fixture_object();                                     \
    body                                                                           \
  };                                                                               \
  }

// A test case with a shared fixture: `fixture`, the one Type made for
// every test that names it (see detail::shared_fixture).
#define QB_SHARED_FIXTURE_TEST QB_CASE_POSITION QB_SHARED_FIXTURE_TEST_DEFINE
#define QB_SHARED_FIXTURE_TEST_DEFINE(name, Type, ...) \
  QB_FIXTURE_CASE(name, "QB_SHARED_FIXTURE_TEST(", run_with_shared, Type, __VA_ARGS__)

// Either: the body takes the fixture that detail::`runner` provides.
#define QB_FIXTURE_CASE(name, opening, runner, Type, ...)                            \
  qb_position_##name{};                                                              \
  static void name(Type& fixture);                                                   \
  static ::quorbel::harness::TestResult qb_in_fixture_##name() {                     \
    return ::quorbel::harness::detail::runner<Type>([](Type& made) { name(made); }); \
  }                                                                                  \
  QB_REGISTER_CASE(name, opening, &qb_in_fixture_##name, __VA_ARGS__);               \
  static void name([[maybe_unused]] Type& fixture)

// The position of a table test's name, for the row's context line.
#define QB_ROW_WHERE(name, opening)                                                \
  ::quorbel::harness::SourceLocation(__FILE__, decltype(qb_position_##name)::line, \
                                     decltype(qb_position_##name)::column + sizeof(opening) - 1)

#define QB_TEST_CASES QB_CASE_POSITION QB_TEST_CASES_DEFINE
#define QB_TEST_CASES_DEFINE(name, table, row, ...)                                            \
  qb_position_##name{};                                                                        \
  static void name(const ::quorbel::harness::detail::RowOf<decltype(table)>& row);             \
  struct qb_table_##name {                                                                     \
    static constexpr const auto& qb_rows = table;                                              \
    static void qb_run(const ::quorbel::harness::detail::RowOf<decltype(table)>& qb_row) {     \
      ::quorbel::harness::detail::with_row_shown(QB_ROW_WHERE(name, "QB_TEST_CASES("), qb_row, \
                                                 [&] { name(qb_row); });                       \
    }                                                                                          \
  };                                                                                           \
  QB_REGISTER_TABLE_CASES(name, "QB_TEST_CASES(", __VA_ARGS__);                                \
  static void name(const ::quorbel::harness::detail::RowOf<decltype(table)>& row)

// The members of a list of types (QB_TYPE_LIST's body): the types, and
// their rows, each named by QB_TYPE_NAME or as written, macros expanded (a
// list whose text does not split into one name per type, and whose types
// lack names of their own, stops the compilation saying so). The hook is
// called in the test file's scope, where its QB_TYPE_NAMEs are declared.
#define QB_TYPE_LIST_MEMBERS(...)                                                           \
  using qb_types = ::quorbel::harness::detail::TypeList<__VA_ARGS__>;                       \
  static constexpr auto qb_row_list = ::quorbel::harness::detail::named_types(              \
      static_cast<qb_types*>(nullptr),                                                      \
      ::quorbel::harness::detail::type_rows<qb_types::size>(QB_EXPANDED_TEXT(__VA_ARGS__)), \
      [](auto qb_tag) { return qb_type_name(decltype(qb_tag){}); });                        \
  static_assert(::quorbel::harness::detail::types_named<qb_types>(qb_row_list));            \
  [[maybe_unused]] static constexpr const auto& qb_rows = qb_row_list.rows

// A list of types declared once, for any number of typed tests:
// QB_TYPE_LIST(Numbers, int, long); then QB_TEST_CASE_TEMPLATE(name, T, Numbers).
#define QB_TYPE_LIST(Name, ...)        \
  struct Name {                        \
    QB_TYPE_LIST_MEMBERS(__VA_ARGS__); \
  }

// The name typed tests give `type` in place of its text as written (as
// GoogleTest's name generators and doctest's TYPE_TO_STRING_AS), declared
// in the test file's namespace (or one around it) before the lists that use
// it: QB_TYPE_NAME(std::basic_string<char>, "string").
#define QB_TYPE_NAME(type, name)                                        \
  [[maybe_unused]] constexpr ::quorbel::harness::TextView qb_type_name( \
      ::quorbel::harness::TypeTag<type>) {                              \
    return name;                                                        \
  }                                                                     \
  static_assert(true)

// The arguments as text once the macros among them are expanded: a list of
// types given through a macro (`#define kImpls int, long`) names its types.
#define QB_EXPANDED_TEXT(...) QB_TEXT_OF(__VA_ARGS__)
#define QB_TEXT_OF(...) #__VA_ARGS__

// A typed test: one body over a list of types (written out, or a
// QB_TYPE_LIST), each its own test NAME/TYPE (the type's QB_TYPE_NAME, or
// as written, macros expanded), the type named `T` in the body.
#define QB_TEST_CASE_TEMPLATE QB_CASE_POSITION QB_TEST_CASE_TEMPLATE_DEFINE
#define QB_TEST_CASE_TEMPLATE_DEFINE(name, T, ...)                                                \
  qb_position_##name{};                                                                           \
  template <class T>                                                                              \
  static void name();                                                                             \
  struct qb_written_##name {                                                                      \
    QB_TYPE_LIST_MEMBERS(__VA_ARGS__);                                                            \
  };                                                                                              \
  struct qb_table_##name {                                                                        \
    using qb_list = ::quorbel::harness::detail::ListOf<qb_written_##name>;                        \
    static constexpr const auto& qb_rows = qb_list::qb_rows;                                      \
    template <std::size_t Row>                                                                    \
    static ::quorbel::harness::TestResult qb_run_at() {                                           \
      name<typename ::quorbel::harness::detail::TypeOf<typename qb_list::qb_types, Row>::type>(); \
      return {};                                                                                  \
    }                                                                                             \
  };                                                                                              \
  QB_REGISTER_TABLE_CASES(name, "QB_TEST_CASE_TEMPLATE(");                                        \
  template <class T>                                                                              \
  static void name()

// Table cases with a fixture: each row's test gets a fixture of its own, as
// QB_FIXTURE_TEST's (the body its member), made from the row where Type
// takes one (`Type(const Row&)`), else by default.
#define QB_FIXTURE_TEST_CASES QB_CASE_POSITION QB_FIXTURE_TEST_CASES_DEFINE
#define QB_FIXTURE_TEST_CASES_DEFINE(name, Type, table, row, ...)                                 \
  qb_position_##name{};                                                                           \
  QB_FIXTURE_CLASS(name, Type,                                                                    \
                   void qb_body(const ::quorbel::harness::detail::RowOf<decltype(table)>& row);)  \
  struct qb_table_##name {                                                                        \
    static constexpr const auto& qb_rows = table;                                                 \
    static ::quorbel::harness::TestResult qb_run(                                                 \
        const ::quorbel::harness::detail::RowOf<decltype(table)>& qb_row) {                       \
      return ::quorbel::harness::detail::with_row_shown(                                          \
          QB_ROW_WHERE(name, "QB_FIXTURE_TEST_CASES("), qb_row,                                   \
          [&] { return ::quorbel::harness::detail::run_fixture_on<qb_fixture_##name>(qb_row); }); \
    }                                                                                             \
  };                                                                                              \
  QB_REGISTER_TABLE_CASES(name, "QB_FIXTURE_TEST_CASES(", __VA_ARGS__);                           \
  void qb_fixture_##name::qb_body(const ::quorbel::harness::detail::RowOf<decltype(table)>& row)
