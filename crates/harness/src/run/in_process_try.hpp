// One try of a test in this process: call its body, gather what its checks
// recorded, and judge the result by the entry's expected-failure mode.
//
// Thread-safety: run_test may run on any thread, many at once; each call
// touches only its own test.
#pragma once

#include <vector>

#include "checks/recorded_failures.hpp"
#include "reporters/events.hpp"

namespace quorbel::harness {

// Runs one planned test and returns its outcome: ignored without calling
// the body when the plan says so, ignored with its reason when the body
// skips itself, failed with every recorded failure in order (then the one
// that ended the body, if any). A body with sections is called again while
// they leave a path to run (checks/section_passes.hpp), and the outcome is
// every call's: the failures in order, each call's ending after its own.
// Check positions are shown in the path form of the entry's file: with
// backslashes when it gives them so. A child that the body forked and that
// returns here ends at once (_exit(0)). Never throws.
[[nodiscard]] TestOutcome run_test(const PlannedTest& test) noexcept;

// The notes a body left, as a test's outcome gives them (positions in the
// entry's path form: with backslashes when `backslashes` is set).
[[nodiscard]] std::vector<TestNote> test_notes(const std::vector<RecordedNote>& notes,
                                               bool backslashes);

// Called in a process the harness made to run one test in (a fork server's
// child, a child started again): it is no test body's child, run_test runs
// its test, and every thread of the process is that test's.
void begin_forked_test_process() noexcept;

}  // namespace quorbel::harness
