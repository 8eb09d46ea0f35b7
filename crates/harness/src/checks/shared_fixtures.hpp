// The shared fixtures a run made (QB_SHARED_FIXTURE_TEST), torn down at
// its end, the last made first.
//
// Thread-safety: fixtures are made from any test thread; the tear-down runs
// once no test runs.
#pragma once

#include <string>
#include <vector>

namespace quorbel::harness {

// Destroys every shared fixture made so far; the report of each
// destruction that failed ("tear-down failed: ..."), in the order they ran.
[[nodiscard]] std::vector<std::string> tear_down_shared_fixtures();

}  // namespace quorbel::harness
