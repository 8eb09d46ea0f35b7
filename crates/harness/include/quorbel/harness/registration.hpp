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
#pragma once

#include <cstdint>

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/partition.hpp"

#if !defined(__ELF__)
#error "QB_REGISTER_TESTS gathers registries in an ELF section: this platform is not supported"
#endif

namespace quorbel::harness {

// What QB_REGISTER_TESTS leaves in the section: one file's array, and a
// Bloom filter of its names (three bits of name_hash per name), so that
// finding a name among many files reads the filters, which lie together,
// and searches only the arrays that may hold it. Its size is its alignment,
// so that the compiler pads none of them and the section reads as an array.
struct alignas(256) RegisteredTests {
  static constexpr std::size_t kFilterWords = 16;  // 1,024 bits

  const TestEntry* tests;
  std::size_t count;
  const char* file;
  std::uint64_t filter[kFilterWords];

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

// The registration of `tests`, a constant array (or std::array), from `file`.
template <class Registry>
consteval RegisteredTests registration(const Registry& tests, const char* file) {
  const detail::Entries entries = detail::entries_of(tests);
  RegisteredTests registered{entries.data, entries.size, file, {}};
  for (std::size_t i = 0; i < entries.size; ++i) {
    RegisteredTests::for_each_filter_bit(entries.data[i].name, [&](std::uint64_t bit) {
      registered.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    });
  }
  return registered;
}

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
// what runs it on a row.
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

#define QB_REGISTER_TESTS(tests)                                                               \
  static constexpr ::quorbel::harness::NameCheck QB_LINE_NAME(qb_name_check_, __LINE__) =      \
      ::quorbel::harness::check_names(tests);                                                  \
  static_assert(QB_LINE_NAME(qb_name_check_, __LINE__).ascending,                              \
                "the registry's names must be sorted and unique");                             \
  static_assert(QB_LINE_NAME(qb_name_check_, __LINE__).utf8,                                   \
                "the registry's names must be valid UTF-8");                                   \
  [[gnu::used, gnu::retain,                                                                    \
    gnu::section("quorbel_tests")]] constinit static const ::quorbel::harness::RegisteredTests \
  QB_LINE_NAME(qb_registered_tests_, __LINE__) = ::quorbel::harness::registration(tests, __FILE__)

// Defines main for the tests registered with QB_REGISTER_TESTS and
// QB_TEST_CASE.
#define QB_REGISTERED_TEST_MAIN()                     \
  int main(int argc, char** argv) {                   \
    return ::quorbel::harness::test_main(argc, argv); \
  }
