// Registering tests from any file of an executable, without code that runs
// before main:
//
//   constexpr quorbel::harness::TestEntry kTests[] = {QB_TEST(parses), ...};
//   QB_REGISTER_TESTS(kTests);
//
// in as many files as there are, and once `QB_REGISTERED_TEST_MAIN()` (or
// `return quorbel::harness::test_main(argc, argv);` from main). Each use
// puts one constant descriptor of the array into the section
// "quorbel_tests", which the linker gathers and bounds with its
// __start_/__stop_ symbols in the executable; test_main(argc, argv), compiled
// into the executable's main, reads those bounds there (so the harness may
// be a shared library) and merges the arrays into one name-sorted registry. Each array must be
// sorted and unique by name (checked at compile time); a name in two arrays is an error before
// anything runs.
//
// Needs an ELF platform and a linker that bounds such sections (GNU ld,
// gold, lld). A file registered from a static library is linked only when
// something else pulls it in (link such libraries whole).
//
// Thread-safety: constant data, read by test_main alone.
#pragma once

#include <cstdint>

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/partition.hpp"

#if !defined(__ELF__)
#error "QB_REGISTER_TESTS gathers registries in an ELF section: this platform is not supported"
#endif

namespace quorbel::harness {

namespace detail {

// What QB_REGISTER_TESTS keeps of each test, at compile time, out of the
// array's entries: the array itself is then left out of the executable. A
// test's name and call are pointers, in two arrays of their own; the rest
// of the common test (positions, flags, limits) is integers, in a table
// with no pointer. In a position-independent executable the loader writes
// every pointer and so copies each page that holds one: the pages of the
// pointer-free table stay as the file maps them, and an exact pick of one
// test among 100,000 writes 16 bytes a test, not a 152-byte entry.

// The fields of an entry that hold no pointer, as few as they can be (each
// costs the compiler a step per test): the flags, kind and expected-failure
// mode in one word.
struct CompactRow {
  static constexpr std::uint32_t kIgnored = 1;
  static constexpr std::uint32_t kCompileOnly = 2;
  static constexpr std::uint32_t kNoRun = 4;
  static constexpr std::uint32_t kBody = 8;  // the call is a body, not a TestFunction
  static constexpr int kKindShift = 8;       // TestKind
  static constexpr int kExpectedShift = 16;  // ExpectedFailure::Mode

  std::uint32_t name_size;
  std::uint32_t start_line;
  std::uint32_t start_col;
  std::uint32_t end_line;
  std::uint32_t end_col;
  // 1 + the index of the test's CompactExtra; 0: it has none.
  std::uint32_t extra;
  std::uint32_t flags;
};

// What runs a test: its body or its TestFunction (CompactRow::kBody says which).
union CompactCall {
  void (*body)();
  TestFunction function;
};

// What few tests carry: an ignore reason, tags, an expected failure's text,
// a file other than the array's first entry's, a TestFunction beside a
// body, limits of their own or a serial group.
struct CompactExtra {
  OptionalText ignore_reason;
  TextView source_file;
  TextView expected_message;
  const char* tags;
  TestFunction function;
  std::uint32_t own_limits;
  std::uint32_t serial_group;
};

template <std::size_t Count>
struct CompactRows {
  CompactRow rows[Count == 0 ? 1 : Count];
  // How many of the tests have an extra.
  std::uint32_t extras;
};
template <std::size_t Count>
struct CompactPointers {
  const char* names[Count == 0 ? 1 : Count];
  CompactCall calls[Count == 0 ? 1 : Count];
};
template <std::size_t Count>
struct CompactExtras {
  CompactExtra extras[Count == 0 ? 1 : Count];
};

// Whether `entry` needs a CompactExtra, in an array whose first entry is
// `first`. (Its file is compared by address under g++, which compares
// literals' addresses at compile time and gives one literal for each file
// name; a copy of the text then takes an extra it did not need. Clang
// compares no literals' addresses: it compares the texts, in one step.)
// (A template, so that a file that registers no array compiles none of it.)
template <class Entry>
constexpr bool needs_extra(const Entry& entry, const Entry& first) noexcept {
  if (entry.ignore_reason.has_value() || entry.tags != nullptr ||
      entry.expected_failure.message.size() != 0 ||
      (entry.body != nullptr && entry.function != nullptr) || entry.own_limits != 0 ||
      entry.serial_group != 0) {
    return true;
  }
  const TextView file = entry.source_file;
  const TextView first_file = first.source_file;
#if defined(__clang__) && __has_builtin(__builtin_memcmp)
  return file.size() != first_file.size() ||
         (file.size() != 0 && __builtin_memcmp(file.data(), first_file.data(), file.size()) != 0);
#else
  return file.data() != first_file.data() || file.size() != first_file.size();
#endif
}

// The three tables of a registry of `Count` entries, each built in a pass
// of its own, so that none is copied: the rows, which number the extras,
// then the pointers and the extras.
template <std::size_t Count, class Registry>
consteval CompactRows<Count> compact_rows(const Registry& registry) {
  const Entries entries = entries_of(registry);
  CompactRows<Count> out{};
  for (std::size_t i = 0; i < Count; ++i) {
    const TestEntry& entry = entries.data[i];
    out.rows[i] = {
        static_cast<std::uint32_t>(entry.name.size()),
        static_cast<std::uint32_t>(entry.start_line),
        static_cast<std::uint32_t>(entry.start_col),
        static_cast<std::uint32_t>(entry.end_line),
        static_cast<std::uint32_t>(entry.end_col),
        needs_extra(entry, entries.data[0]) ? ++out.extras : 0,
        (entry.ignored ? CompactRow::kIgnored : 0) |
            (entry.compile_only ? CompactRow::kCompileOnly : 0) |
            (entry.no_run ? CompactRow::kNoRun : 0) |
            (entry.body != nullptr ? CompactRow::kBody : 0) |
            static_cast<std::uint32_t>(entry.kind) << CompactRow::kKindShift |
            static_cast<std::uint32_t>(entry.expected_failure.mode) << CompactRow::kExpectedShift,
    };
  }
  return out;
}

template <std::size_t Count, class Registry>
consteval CompactPointers<Count> compact_pointers(const Registry& registry) {
  const Entries entries = entries_of(registry);
  CompactPointers<Count> out{};
  for (std::size_t i = 0; i < Count; ++i) {
    const TestEntry& entry = entries.data[i];
    out.names[i] = entry.name.data();
    if (entry.body != nullptr) {
      out.calls[i].body = entry.body;
    } else {
      out.calls[i].function = entry.function;
    }
  }
  return out;
}

template <std::size_t Count, std::size_t Rows, class Registry>
consteval CompactExtras<Count> compact_extras(const Registry& registry,
                                              const CompactRows<Rows>& rows) {
  const Entries entries = entries_of(registry);
  CompactExtras<Count> out{};
  for (std::size_t i = 0; i < Rows; ++i) {
    if (rows.rows[i].extra == 0) continue;
    const TestEntry& entry = entries.data[i];
    out.extras[rows.rows[i].extra - 1] = {entry.ignore_reason,
                                          entry.source_file,
                                          entry.expected_failure.message,
                                          entry.tags,
                                          entry.body != nullptr ? entry.function : nullptr,
                                          entry.own_limits,
                                          entry.serial_group};
  }
  return out;
}

}  // namespace detail

// What QB_REGISTER_TESTS leaves in the section: one file's tests, and a
// Bloom filter of their names (three bits of name_hash per name), so that
// finding a name among many files reads the filters, which lie together,
// and searches only the files that may hold it. Its size is its alignment,
// so that the compiler pads none of them and the section reads as an array.
//
// The tests are kept in one of two forms. Code that may be linked into a
// position-independent executable or a shared library (compiled -fPIE or
// -fPIC, the compilers' default) keeps them compact (`names` set; see
// CompactRow), and the harness makes a TestEntry only of the tests it
// selects. Position-dependent code (-fno-pie, as quorbel_add_test compiles
// for its -no-pie link) keeps the array itself (`tests`): its pointers are
// final at link time, and a run reads the entries where they are. So does
// g++ at -O0, which emits every constant of namespace scope, the array too,
// whether the registration refers to it or not.
struct alignas(256) RegisteredTests {
  static constexpr std::size_t kFilterWords = 16;  // 1,024 bits

  // The array, in name order; or null.
  const TestEntry* tests;
  // Else the compact form, per test in name order.
  const char* const* names;
  const detail::CompactCall* calls;
  const detail::CompactRow* rows;
  const detail::CompactExtra* extras;
  std::size_t count;
  // The file that registered them (its size found at compile time, so that
  // a run reads no file's name it does not report), and in the compact form
  // the file of the tests without an extra of their own (the first entry's).
  TextView file;
  TextView source_file;
  std::uint64_t filter[kFilterWords];

  [[nodiscard]] constexpr bool compact() const noexcept { return names != nullptr; }

  // The filter bits of a name.
  static constexpr void for_each_filter_bit(TextView name, auto&& visit) {
    const std::uint64_t hash = name_hash(name);
    for (int bit = 0; bit < 3; ++bit) visit((hash >> (bit * 20)) % (kFilterWords * 64));
  }

  // Whether the array may hold `name` (false: it does not).
  [[nodiscard]] constexpr bool may_hold(TextView name) const noexcept {
    bool all = true;
    for_each_filter_bit(
        name, [&](std::uint64_t bit) { all = all && (filter[bit / 64] >> (bit % 64) & 1) != 0; });
    return all;
  }
};
static_assert(sizeof(RegisteredTests) == alignof(RegisteredTests));

// The registration of `tests`, a constant array (or std::array), from
// `file`, that keeps the array.
template <class Registry>
consteval RegisteredTests registration(const Registry& tests, TextView file) {
  const detail::Entries entries = detail::entries_of(tests);
  RegisteredTests registered{entries.data, nullptr, nullptr, nullptr, nullptr,
                             entries.size, file,    {},      {}};
  for (std::size_t i = 0; i < entries.size; ++i) {
    RegisteredTests::for_each_filter_bit(entries.data[i].name, [&](std::uint64_t bit) {
      registered.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    });
  }
  return registered;
}

// The registration of the compact tables of an array whose first entry is in
// `source_file`, from `file`.
template <std::size_t Count, std::size_t Extras>
consteval RegisteredTests registration(const detail::CompactRows<Count>& rows,
                                       const detail::CompactPointers<Count>& pointers,
                                       const detail::CompactExtras<Extras>& extras,
                                       TextView source_file, TextView file) {
  RegisteredTests registered{nullptr, pointers.names, pointers.calls, rows.rows, extras.extras,
                             Count,   file,           source_file,    {}};
  for (std::size_t i = 0; i < Count; ++i) {
    RegisteredTests::for_each_filter_bit(
        TextView(pointers.names[i], rows.rows[i].name_size),
        [&](std::uint64_t bit) { registered.filter[bit / 64] |= std::uint64_t{1} << (bit % 64); });
  }
  return registered;
}

namespace detail {

// The file of the first entry of `registry`, or none.
template <class Registry>
constexpr TextView first_source_file(const Registry& registry) noexcept {
  const Entries entries = entries_of(registry);
  return entries.size == 0 ? TextView() : entries.data[0].source_file;
}

}  // namespace detail

// Every array registered in one linked module, in link order.
struct RegisteredRange {
  const RegisteredTests* begin;
  const RegisteredTests* end;
};

// What QB_TEST_CASE (test_case.hpp) leaves in the section
// "quorbel_test_cases": its entry and the hash of its name, so that finding
// one name among them reads these records, which lie together, and no more.
// In link order, not sorted.
struct alignas(16) RegisteredCase {
  std::uint64_t name_hash;
  const TestEntry* entry;
};
static_assert(sizeof(RegisteredCase) == alignof(RegisteredCase));

// Every test registered by QB_TEST_CASE in one linked module.
struct RegisteredCaseRange {
  const RegisteredCase* begin;
  const RegisteredCase* end;
};

// What a table of rows made at run time leaves in the section
// "quorbel_test_tables" (tables.hpp): the function that makes its tests'
// rows when the executable starts, and the table's position.
class TableSink;
struct alignas(32) RegisteredTable {
  void (*make)(TableSink& sink);
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
};
static_assert(sizeof(RegisteredTable) == alignof(RegisteredTable));

// What a test of a parameterized suite (QB_TEST_P) leaves in the section
// "quorbel_suite_tests": its suite, its entry (named as the test) and
// what runs it on a row; or, with neither entry nor run, the mark of a suite
// that may go uninstantiated (QB_ALLOW_UNINSTANTIATED_TEST_SUITE_P).
struct alignas(32) RegisteredSuiteTest {
  const char* suite;
  const TestEntry* entry;
  TestResult (*run)(const void* row);
};
static_assert(sizeof(RegisteredSuiteTest) == alignof(RegisteredSuiteTest));

struct RegisteredTableRange {
  const RegisteredTable* begin;
  const RegisteredTable* end;
};
struct RegisteredSuiteRange {
  const RegisteredSuiteTest* begin;
  const RegisteredSuiteTest* end;
};

struct RegisteredSections {
  RegisteredRange tests;
  RegisteredCaseRange cases;
  RegisteredTableRange tables;
  RegisteredSuiteRange suite_tests;
  // The bounds of the section "quorbel_listeners" (QB_LISTENER,
  // listener.hpp), or null.
  const char* listeners_begin;
  const char* listeners_end;
};

}  // namespace quorbel::harness

// The bounds of the sections, which the linker gives each module (an
// executable, a shared library) for its own sections; null when no file of
// the module registered.
extern "C" {
[[gnu::weak, gnu::visibility(
                 "hidden")]] extern const quorbel::harness::RegisteredTests __start_quorbel_tests[];
[[gnu::weak,
  gnu::visibility("hidden")]] extern const quorbel::harness::RegisteredTests __stop_quorbel_tests[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredCase __start_quorbel_test_cases[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredCase __stop_quorbel_test_cases[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredTable __start_quorbel_test_tables[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredTable __stop_quorbel_test_tables[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredSuiteTest __start_quorbel_suite_tests[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredSuiteTest __stop_quorbel_suite_tests[];
[[gnu::weak, gnu::visibility("hidden")]] extern const char __start_quorbel_listeners[];
[[gnu::weak, gnu::visibility("hidden")]] extern const char __stop_quorbel_listeners[];
}

namespace quorbel::harness {

// The registrations of the module whose code calls this. It has internal
// linkage, so it is compiled into the caller (the executable's main) and
// reads the executable's sections, whether the harness itself is linked
// statically or as a shared library.
[[maybe_unused]] static inline RegisteredSections registered_in_this_module() noexcept {
  RegisteredSections sections{};
  if (__start_quorbel_tests != nullptr && __stop_quorbel_tests != nullptr) {
    sections.tests = {__start_quorbel_tests, __stop_quorbel_tests};
  }
  if (__start_quorbel_test_cases != nullptr && __stop_quorbel_test_cases != nullptr) {
    sections.cases = {__start_quorbel_test_cases, __stop_quorbel_test_cases};
  }
  if (__start_quorbel_test_tables != nullptr && __stop_quorbel_test_tables != nullptr) {
    sections.tables = {__start_quorbel_test_tables, __stop_quorbel_test_tables};
  }
  if (__start_quorbel_suite_tests != nullptr && __stop_quorbel_suite_tests != nullptr) {
    sections.suite_tests = {__start_quorbel_suite_tests, __stop_quorbel_suite_tests};
  }
  if (__start_quorbel_listeners != nullptr && __stop_quorbel_listeners != nullptr) {
    sections.listeners_begin = __start_quorbel_listeners;
    sections.listeners_end = __stop_quorbel_listeners;
  }
  return sections;
}

}  // namespace quorbel::harness

// `prefix` and the line number, for a registration's names of its own.
#define QB_LINE_NAME2(prefix, line) prefix##line
#define QB_LINE_NAME(prefix, line) QB_LINE_NAME2(prefix, line)

#define QB_REGISTER_TESTS(tests)                                                          \
  static constexpr ::quorbel::harness::NameCheck QB_LINE_NAME(qb_name_check_, __LINE__) = \
      ::quorbel::harness::check_names(tests);                                             \
  static_assert(QB_LINE_NAME(qb_name_check_, __LINE__).ascending,                         \
                "the registry's names must be sorted and unique");                        \
  static_assert(QB_LINE_NAME(qb_name_check_, __LINE__).utf8,                              \
                "the registry's names must be valid UTF-8");                              \
  QB_REGISTERED_TESTS_RECORD(tests)

#if (defined(__PIC__) || defined(__PIE__)) && (defined(__clang__) || defined(__OPTIMIZE__))
#define QB_REGISTERED_TESTS_RECORD(tests)                                                          \
  static constexpr auto QB_LINE_NAME(qb_compact_rows_, __LINE__) =                                 \
      ::quorbel::harness::detail::compact_rows<                                                    \
          ::quorbel::harness::detail::entries_of(tests).size>(tests);                              \
  static constexpr auto QB_LINE_NAME(qb_compact_pointers_, __LINE__) =                             \
      ::quorbel::harness::detail::compact_pointers<                                                \
          ::quorbel::harness::detail::entries_of(tests).size>(tests);                              \
  static constexpr auto QB_LINE_NAME(qb_compact_extras_, __LINE__) =                               \
      ::quorbel::harness::detail::compact_extras<QB_LINE_NAME(qb_compact_rows_, __LINE__).extras>( \
          tests, QB_LINE_NAME(qb_compact_rows_, __LINE__));                                        \
  [[gnu::used, gnu::retain,                                                                        \
    gnu::section("quorbel_tests")]] constinit static const ::quorbel::harness::RegisteredTests     \
  QB_LINE_NAME(qb_registered_tests_, __LINE__) = ::quorbel::harness::registration(                 \
      QB_LINE_NAME(qb_compact_rows_, __LINE__), QB_LINE_NAME(qb_compact_pointers_, __LINE__),      \
      QB_LINE_NAME(qb_compact_extras_, __LINE__),                                                  \
      ::quorbel::harness::detail::first_source_file(tests), __FILE__)
#else
#define QB_REGISTERED_TESTS_RECORD(tests)                                                      \
  [[gnu::used, gnu::retain,                                                                    \
    gnu::section("quorbel_tests")]] constinit static const ::quorbel::harness::RegisteredTests \
  QB_LINE_NAME(qb_registered_tests_, __LINE__) = ::quorbel::harness::registration(tests, __FILE__)
#endif

// Defines main for the tests registered with QB_REGISTER_TESTS and
// QB_TEST_CASE.
#define QB_REGISTERED_TEST_MAIN()                     \
  int main(int argc, char** argv) {                   \
    return ::quorbel::harness::test_main(argc, argv); \
  }
