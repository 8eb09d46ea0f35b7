// The entry point of a test executable.
//
//   constexpr quorbel::harness::TestEntry kTests[] = {QB_TEST(parses_empty), ...};
//   QB_TEST_MAIN(kTests)
//
// or, by hand, `return quorbel::harness::test_main(argc, argv, kTests);`
// from main.
//
// Parses the command line, selects, runs and reports the tests of the
// registry on stdout, and returns the process exit status: 0 when every
// selected test passed (also when none was selected) and for --help and
// --list; kFailureStatus when a test failed or the command line is bad (the
// error then goes to stderr as one line and nothing runs).
// own_options.hpp adds options of the program's own.
//
// Thread-safety: test_main is called once a process, from main's thread;
// the tests it runs may run on threads of its own.
#pragma once

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "quorbel/harness/registration.hpp"

namespace quorbel::harness {

[[nodiscard]] int test_main(int argc, const char* const* argv, const TestEntry* registry,
                            std::size_t count);

// The same for a registry given as an array (or std::array, std::span).
template <std::size_t Count>
[[nodiscard]] int test_main(int argc, const char* const* argv, const TestEntry (&registry)[Count]) {
  return test_main(argc, argv, registry, Count);
}
template <class Registry>
[[nodiscard]] int test_main(int argc, const char* const* argv, const Registry& registry) {
  return test_main(argc, argv, registry.data(), registry.size());
}

// The same for the arrays registered with QB_REGISTER_TESTS and the tests
// of QB_TEST_CASE in `sections` (registration.hpp), merged by name; a name
// registered twice is an error ("error: test NAME is registered twice
// (FILE_A and FILE_B)") before anything runs.
[[nodiscard]] int test_main(int argc, const char* const* argv, const RegisteredSections& sections);

// The same for every test registered in the executable that calls it: it
// has internal linkage, so that the section bounds it reads are the
// caller's, whatever the harness's link form.
[[nodiscard]] [[maybe_unused]] static inline int test_main(int argc, const char* const* argv) {
  return test_main(argc, argv, registered_in_this_module());
}

}  // namespace quorbel::harness

// Defines main for the registry `tests` (a constant array at namespace
// scope), checking at compile time that its names are sorted and unique.
#define QB_TEST_MAIN(tests)                                                                 \
  static constexpr ::quorbel::harness::NameCheck qb_name_check =                            \
      ::quorbel::harness::check_names(tests);                                               \
  static_assert(qb_name_check.ascending, "the registry's names must be sorted and unique"); \
  static_assert(qb_name_check.utf8, "the registry's names must be valid UTF-8");            \
  int main(int argc, char** argv) {                                                         \
    return ::quorbel::harness::test_main(argc, argv, tests);                                \
  }
