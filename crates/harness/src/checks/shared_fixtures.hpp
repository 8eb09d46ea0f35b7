// The shared fixtures a run made (QB_SHARED_FIXTURE_TEST), torn down at
// its end, the last made first, and the tests that used each (named when
// its tear-down fails).
//
// Thread-safety: fixtures are made and used from any test thread; the
// tear-down runs once no test runs.
#pragma once

#include <string>
#include <vector>

#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// A shared fixture whose destruction failed.
struct FailedTearDown {
  std::string fixture;  // its type, as the compiler names it
  std::string users;    // the tests that used it, comma-separated
  std::string report;   // "tear-down failed: ...", each failure in the order it came
};

// Destroys every shared fixture made so far; each destruction that failed
// (a check it recorded or an exception), in the order they ran.
[[nodiscard]] std::vector<FailedTearDown> tear_down_shared_fixtures();

}  // namespace quorbel::harness
