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
// __start_/__stop_ symbols; test_main(argc, argv) merges the arrays into one
// name-sorted registry. Each array must be sorted and unique by name (checked
// at compile time); a name in two arrays is an error before anything runs.
//
// Needs an ELF platform and a linker that bounds such sections (GNU ld,
// gold, lld). A file registered from a static library is linked only when
// something else pulls it in (link such libraries whole).
#pragma once

#include <cstddef>

#include "harness/entry.hpp"

#if !defined(__ELF__)
#error "QB_REGISTER_TESTS gathers registries in an ELF section: this platform is not supported"
#endif

namespace quorbel::harness {

// What QB_REGISTER_TESTS leaves in the section: one file's array. Its size
// is its alignment, so that the compiler pads none of them and the section
// reads as an array.
struct alignas(32) RegisteredTests {
  const TestEntry* tests;
  std::size_t count;
  const char* file;
};
static_assert(sizeof(RegisteredTests) == alignof(RegisteredTests));

// Every array registered in this executable, in link order.
struct RegisteredRange {
  const RegisteredTests* begin;
  const RegisteredTests* end;
};
[[nodiscard]] RegisteredRange registered_tests() noexcept;

}  // namespace quorbel::harness

#define QB_REGISTRATION_NAME2(line) qb_registered_tests_##line
#define QB_REGISTRATION_NAME(line) QB_REGISTRATION_NAME2(line)

#define QB_REGISTER_TESTS(tests)                                                               \
  static_assert(::quorbel::harness::names_strictly_ascending(tests),                           \
                "the registry's names must be sorted and unique");                             \
  [[gnu::used, gnu::retain,                                                                    \
    gnu::section("quorbel_tests")]] constinit static const ::quorbel::harness::RegisteredTests \
  QB_REGISTRATION_NAME(__LINE__) = {std::data(tests), std::size(tests), __FILE__}

// Defines main for the tests registered with QB_REGISTER_TESTS.
#define QB_REGISTERED_TEST_MAIN()                     \
  int main(int argc, char** argv) {                   \
    return ::quorbel::harness::test_main(argc, argv); \
  }
