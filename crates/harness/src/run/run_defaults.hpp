// The defaults that the command line and the runner share, written once, so
// that the runner needs nothing of the command line.
//
// Thread-safety: constants.
#pragma once

#include <chrono>

namespace quorbel::harness {

// After how long a running test is reported slow, unless told
// (--slow-threshold).
inline constexpr std::chrono::seconds kDefaultSlowThreshold{60};

}  // namespace quorbel::harness
