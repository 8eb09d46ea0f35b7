// The entry point of a test executable.
//
//   int main(int argc, char** argv) {
//     return quorbel::harness::test_main(argc, argv, kRegistry);
//   }
//
// Parses the command line, selects, runs and reports the tests of the
// registry on stdout, and returns the process exit status: 0 when every
// selected test passed (also when none was selected) and for --help and
// --list; kFailureStatus when a test failed or the command line is bad (the
// error then goes to stderr as one line and nothing runs).
#pragma once

#include <span>

#include "harness/test_entry.hpp"

namespace quorbel::harness {

inline constexpr int kFailureStatus = 101;

[[nodiscard]] int test_main(int argc, const char* const* argv, std::span<const TestEntry> registry);

}  // namespace quorbel::harness
