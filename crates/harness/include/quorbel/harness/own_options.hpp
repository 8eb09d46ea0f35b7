// A main of one's own with options of its own (an opt-in header;
// quorbel/harness.hpp does not include it):
//
//   int main(int argc, char** argv) {
//     static constexpr quorbel::harness::OwnOption kOwnOptions[] = {
//         {"check_for_leaks", "Fail a test that leaks"},
//         {"log-level", "How much to log", "LEVEL"}};
//     ... read them from argv ...
//     return quorbel::harness::test_main(argc, argv, kOwnOptions);
//   }
//
// The harness accepts each declared option (`--NAME`, and its value as
// `--NAME VALUE` or `--NAME=VALUE` when it takes one), leaves it in argv to
// the program and lists it under --help, while it still refuses every
// option that neither knows. A declaration it could not tell apart from its
// own options (one of theirs, one given twice, a name with dashes) stops
// the executable with an error line before anything runs.
//
// A process the harness starts anew from the executable (a death check's
// child, an isolated test's child started again where no fork server
// serves) gets these options again, as the run was given them, before the
// harness's own arguments: its main sets up what they ask for there too.
//
// Thread-safety: as test_main (entry_point.hpp).
#pragma once

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/harness/entry_point.hpp"

namespace quorbel::harness {

// An option of the program's own.
struct OwnOption {
  TextView name;             // without its dashes: "check_for_leaks" for --check_for_leaks
  TextView help;             // its line under --help
  TextView value_name = {};  // empty for a flag; else it takes a value (--NAME VALUE, --NAME=VALUE)
};

// The program's own options: an array of OwnOption (or none).
struct OwnOptions {
  const OwnOption* options = nullptr;
  std::size_t count = 0;

  constexpr OwnOptions() noexcept = default;
  template <std::size_t Count>
  constexpr OwnOptions(const OwnOption (&list)[Count]) noexcept : options(list), count(Count) {}
};

// test_main (entry_point.hpp) with the program's own options.
[[nodiscard]] int test_main(int argc, const char* const* argv, const TestEntry* registry,
                            std::size_t count, OwnOptions own);
[[nodiscard]] int test_main(int argc, const char* const* argv, const RegisteredSections& sections,
                            OwnOptions own);
template <std::size_t Count>
[[nodiscard]] int test_main(int argc, const char* const* argv, const TestEntry (&registry)[Count],
                            OwnOptions own) {
  return test_main(argc, argv, registry, Count, own);
}

// Every test registered in the executable that calls it, with the
// program's own options `own` (internal linkage, as test_main(argc, argv)).
template <std::size_t Count>
[[nodiscard]] [[maybe_unused]] static int test_main(int argc, const char* const* argv,
                                                    const OwnOption (&own)[Count]) {
  return test_main(argc, argv, registered_in_this_module(), OwnOptions(own));
}

}  // namespace quorbel::harness
