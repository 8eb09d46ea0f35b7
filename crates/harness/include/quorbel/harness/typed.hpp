// Typed tests over a fixture template, as GoogleTest's typed and
// type-parameterized tests are written:
//
//   template <class T> class QueueTest { protected: Queue<T> queue; };
//   QB_TYPE_LIST(Elements, int, std::string);  // test_case.hpp: once, for many tests
//
//   QB_TYPED_TEST_SUITE(QueueTest, Elements);
//   QB_TYPED_TEST(QueueTest, starts_empty) { QB_ASSERT(this->queue.empty()); }
//
//   QB_TYPED_TEST_P(QueueTest, keeps_order, QB_TAGS("order")) { ... }
//   QB_REGISTER_TYPED_TEST_SUITE_P(QueueTest, keeps_order);
//   QB_INSTANTIATE_TYPED_TEST_SUITE_P(Small, QueueTest, Elements);
//   QB_INSTANTIATE_TYPED_TEST_SUITE_P(Wide, QueueTest, long, double);
//
// QB_TYPED_TEST makes one test per type of the suite's list, named
// FIXTURE.NAME/TYPE (QueueTest.starts_empty/int); its body is a member of a
// class derived from FIXTURE<TYPE>, as a fixture test's is of its fixture:
// the type is `TypeParam`, the fixture type `TestFixture`, and the fixture
// `fixture`; its members, a dependent base's, are named through `this->`
// (as in any template). The fixture's SetUp() and TearDown() run around the
// body. QB_TYPED_TEST_P defines such a test for later; one
// QB_REGISTER_TYPED_TEST_SUITE_P names a fixture's tests, and each
// QB_INSTANTIATE_TYPED_TEST_SUITE_P after it makes every one of them for
// every type of a list (a QB_TYPE_LIST, or types written out) under its
// prefix: PREFIX/FIXTURE.NAME/TYPE. A type is named by its QB_TYPE_NAME or
// as written (test_case.hpp). Flags (QB_TAGS, QB_SERIAL, QB_IGNORED,
// QB_EXPECTED_FAILURE) follow a test's name and apply to its every type.
//
// Registration is constant data, as for every test case: nothing runs
// before main, and names are checked at compile time.
//
// Thread-safety: constant data only.
#pragma once

#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness::detail {

// A QB_TYPED_TEST_P's test as a type: its class for any type.
template <template <class> class Test>
struct TypedTestTemplate {
  template <class T>
  using test = Test<T>;
};

template <class... Flags>
consteval void apply_flags(TestEntry& entry, const Flags&... flags) {
  (apply_flag(entry, flags), ...);
}

// The rows of an instantiation: FIXTURE.TEST/TYPE for each test (slowest)
// and each type, in storage of their own.
template <class Suite, class List, std::size_t NameSize>
struct InstantiatedRows {
  static constexpr std::size_t tests = Suite::qb_names.parts;
  static constexpr std::size_t types = List::qb_types::size;
  static constexpr std::size_t count = tests * types;

  static constexpr std::size_t row_size(TextView fixture, std::size_t row) {
    return fixture.size() + 1 + Suite::qb_names.rows[row / types].name.size() + 1 +
           List::qb_rows[row % types].name.size();
  }
  struct Text {
    char text[NameSize];
  };
  template <std::size_t Size>
  static consteval Text text(const char (&fixture)[Size]) {
    Text out{};
    std::size_t at = 0;
    const auto add = [&](TextView part) {
      for (std::size_t i = 0; i < part.size(); ++i) out.text[at++] = part[i];
    };
    for (std::size_t row = 0; row < count; ++row) {
      add(TextView(fixture, Size - 1));
      add(".");
      add(Suite::qb_names.rows[row / types].name);
      add("/");
      add(List::qb_rows[row % types].name);
    }
    return out;
  }
  struct Rows {
    TypeRow rows[count];
  };
  template <std::size_t Size>
  static consteval Rows rows(const Text& names, const char (&fixture)[Size]) {
    Rows out{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < count; ++row) {
      const std::size_t size = row_size(TextView(fixture, Size - 1), row);
      out.rows[row] = {TextView(names.text + at, size)};
      at += size;
    }
    return out;
  }
};

template <class Suite, class List, std::size_t Size>
consteval std::size_t instantiated_names_size(const char (&)[Size]) {
  std::size_t size = 0;
  const std::size_t types = List::qb_types::size;
  for (std::size_t row = 0; row < Suite::qb_names.parts * types; ++row) {
    size += Size - 1 + 1 + Suite::qb_names.rows[row / types].name.size() + 1 +
            List::qb_rows[row % types].name.size();
  }
  return size == 0 ? 1 : size;
}

}  // namespace quorbel::harness::detail

// The class of a typed test's body: derived from Fixture<T> (see
// FixtureBase), in an unnamed namespace, with `extra` members.
#define QB_TYPED_FIXTURE_CLASS(Fixture, name, extra)                \
  namespace {                                                       \
  template <class qb_type>                                          \
  struct qb_typed_##Fixture##_##name final                          \
      : ::quorbel::harness::detail::FixtureBase<Fixture<qb_type>> { \
    using TypeParam = qb_type;                                      \
    using TestFixture = Fixture<qb_type>;                           \
    Fixture<qb_type>& fixture = this->qb_fixture_object();          \
    void qb_body();                                                 \
    extra                                                           \
  };                                                                \
  }

// The entries of table `qb_table_FIXTURE_NAME`, named `prefix`/ROW.
#define QB_REGISTER_TYPED_CASES(id, prefix, opening, ...)                                       \
  static_assert(::quorbel::harness::detail::row_names_valid_utf8<qb_table_##id>(),              \
                "the names of a typed test's types must be valid UTF-8");                       \
  static constexpr auto qb_names_##id =                                                         \
      ::quorbel::harness::detail::row_names<qb_table_##id>(prefix);                             \
  static constexpr auto qb_entries_##id =                                                       \
      ::quorbel::harness::detail::table_entries<qb_table_##id>(                                 \
          qb_names_##id, prefix, __FILE__, decltype(qb_position_##id)::line,                    \
          decltype(qb_position_##id)::column + sizeof(opening) - 1 __VA_OPT__(, ) __VA_ARGS__); \
  static_assert(                                                                                \
      ::quorbel::harness::detail::row_names_unique<qb_table_##id, qb_entries_##id.repeated>(),  \
      "the types of a typed test must have unique names");                                      \
  QB_REGISTER_TESTS(qb_entries_##id.entries)

// The list of a fixture's typed tests: a QB_TYPE_LIST or types written out.
#define QB_TYPED_TEST_SUITE(Fixture, ...) \
  struct qb_typed_list_##Fixture {        \
    QB_TYPE_LIST_MEMBERS(__VA_ARGS__);    \
  }

#define QB_TYPED_TEST QB_CASE_POSITION QB_TYPED_TEST_DEFINE
#define QB_TYPED_TEST_DEFINE(Fixture, name, ...)                                                \
  qb_position_##Fixture##_##name{};                                                             \
  QB_TYPED_FIXTURE_CLASS(Fixture, name, )                                                       \
  struct qb_table_##Fixture##_##name {                                                          \
    using qb_list = ::quorbel::harness::detail::ListOf<qb_typed_list_##Fixture>;                \
    static constexpr const auto& qb_rows = qb_list::qb_rows;                                    \
    template <std::size_t Row>                                                                  \
    static ::quorbel::harness::TestResult qb_run_at() {                                         \
      using Made = qb_typed_##Fixture##_##name<                                                 \
          typename ::quorbel::harness::detail::TypeOf<typename qb_list::qb_types, Row>::type>;  \
      return ::quorbel::harness::detail::run_fixture<Made>();                                   \
    }                                                                                           \
  };                                                                                            \
  QB_REGISTER_TYPED_CASES(Fixture##_##name, #Fixture "." #name, "QB_TYPED_TEST(", __VA_ARGS__); \
  template <class qb_type>                                                                      \
  void qb_typed_##Fixture##_##name<qb_type>::qb_body()

// A typed test for QB_INSTANTIATE_TYPED_TEST_SUITE_P: at its own position,
// with its flags (qb_place sets both on each entry an instantiation makes).
#define QB_TYPED_TEST_P QB_CASE_POSITION QB_TYPED_TEST_P_DEFINE
#define QB_TYPED_TEST_P_DEFINE(Fixture, name, ...)                                             \
  qb_position_##Fixture##_##name{};                                                            \
  QB_TYPED_FIXTURE_CLASS(                                                                      \
      Fixture, name, static consteval void qb_place(::quorbel::harness::TestEntry& entry) {    \
        entry.source_file = __FILE__;                                                          \
        entry.start_line = entry.end_line = decltype(qb_position_##Fixture##_##name)::line;    \
        entry.start_col =                                                                      \
            decltype(qb_position_##Fixture##_##name)::column + sizeof("QB_TYPED_TEST_P(") - 1; \
        entry.end_col = entry.start_col + sizeof(#Fixture) - 1;                                \
        ::quorbel::harness::detail::apply_flags(entry __VA_OPT__(, ) __VA_ARGS__);             \
      })                                                                                       \
  template <class qb_type>                                                                     \
  void qb_typed_##Fixture##_##name<qb_type>::qb_body()

// The tests of a fixture that each instantiation makes, in the order given.
#define QB_REGISTER_TYPED_TEST_SUITE_P(Fixture, ...)                                            \
  struct qb_typed_suite_##Fixture {                                                             \
    using qb_tests = ::quorbel::harness::detail::TypeList<QB_TYPED_EACH(Fixture, __VA_ARGS__)>; \
    static constexpr auto qb_names =                                                            \
        ::quorbel::harness::detail::type_rows<qb_tests::size>(#__VA_ARGS__);                    \
    static_assert(qb_names.parts == qb_tests::size);                                            \
  }

#define QB_TYPED_TEMPLATE_OF(Fixture, name) \
  ::quorbel::harness::detail::TypedTestTemplate<qb_typed_##Fixture##_##name>

// Each name of a typed suite's tests as its TypedTestTemplate (up to 64).
#define QB_TYPED_EACH(Fixture, ...) \
  __VA_OPT__(QB_TYPED_EXPAND(QB_TYPED_EACH_STEP(Fixture, __VA_ARGS__)))
#define QB_TYPED_EACH_STEP(Fixture, first, ...) \
  QB_TYPED_TEMPLATE_OF(Fixture, first)          \
  __VA_OPT__(, QB_TYPED_EACH_AGAIN QB_TYPED_PARENS(Fixture, __VA_ARGS__))
#define QB_TYPED_PARENS ()
#define QB_TYPED_EACH_AGAIN() QB_TYPED_EACH_STEP
#define QB_TYPED_EXPAND(...) QB_TYPED_EXPAND4(QB_TYPED_EXPAND4(QB_TYPED_EXPAND4(__VA_ARGS__)))
#define QB_TYPED_EXPAND4(...) QB_TYPED_EXPAND2(QB_TYPED_EXPAND2(QB_TYPED_EXPAND2(__VA_ARGS__)))
#define QB_TYPED_EXPAND2(...) QB_TYPED_EXPAND1(QB_TYPED_EXPAND1(__VA_ARGS__))
#define QB_TYPED_EXPAND1(...) __VA_ARGS__

// Every registered test of `Fixture` for every type of the list (a
// QB_TYPE_LIST or types written out), named PREFIX/FIXTURE.TEST/TYPE.
#define QB_INSTANTIATE_TYPED_TEST_SUITE_P QB_CASE_POSITION QB_INSTANTIATE_TYPED_TEST_SUITE_P_DEFINE
#define QB_INSTANTIATE_TYPED_TEST_SUITE_P_DEFINE(Prefix, Fixture, ...)                             \
  qb_position_##Prefix##_##Fixture{};                                                              \
  struct qb_written_##Prefix##_##Fixture {                                                         \
    QB_TYPE_LIST_MEMBERS(__VA_ARGS__);                                                             \
  };                                                                                               \
  struct qb_table_##Prefix##_##Fixture {                                                           \
    using qb_suite = qb_typed_suite_##Fixture;                                                     \
    using qb_list = ::quorbel::harness::detail::ListOf<qb_written_##Prefix##_##Fixture>;           \
    using qb_rows_of = ::quorbel::harness::detail::InstantiatedRows<                               \
        qb_suite, qb_list,                                                                         \
        ::quorbel::harness::detail::instantiated_names_size<qb_suite, qb_list>(#Fixture)>;         \
    static constexpr auto qb_text = qb_rows_of::text(#Fixture);                                    \
    static constexpr auto qb_row_list = qb_rows_of::rows(qb_text, #Fixture);                       \
    static constexpr const auto& qb_rows = qb_row_list.rows;                                       \
    template <std::size_t Row>                                                                     \
    using qb_made = typename ::quorbel::harness::detail::TypeOf<typename qb_suite::qb_tests,       \
                                                                Row / qb_rows_of::types>::type::   \
        template test<typename ::quorbel::harness::detail::TypeOf<typename qb_list::qb_types,      \
                                                                  Row % qb_rows_of::types>::type>; \
    template <std::size_t Row>                                                                     \
    static ::quorbel::harness::TestResult qb_run_at() {                                            \
      return ::quorbel::harness::detail::run_fixture<qb_made<Row>>();                              \
    }                                                                                              \
    template <std::size_t Row = 0>                                                                 \
    static consteval void qb_row_flags(std::size_t row, ::quorbel::harness::TestEntry& entry) {    \
      if (row == Row) {                                                                            \
        qb_made<Row>::qb_place(entry);                                                             \
      } else if constexpr (Row + 1 < qb_rows_of::count) {                                          \
        qb_row_flags<Row + 1>(row, entry);                                                         \
      }                                                                                            \
    }                                                                                              \
  };                                                                                               \
  QB_REGISTER_TYPED_CASES(Prefix##_##Fixture, #Prefix, "QB_INSTANTIATE_TYPED_TEST_SUITE_P(")
