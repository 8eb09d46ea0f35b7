// The exit statuses of a test executable; FORMATS.md gives the contract.
#pragma once

namespace quorbel::harness {

// Every selected test passed (also when none was selected), or --help and
// --list answered.
inline constexpr int kSuccessStatus = 0;
// A test failed, or the command line is bad.
inline constexpr int kFailureStatus = 101;

}  // namespace quorbel::harness
