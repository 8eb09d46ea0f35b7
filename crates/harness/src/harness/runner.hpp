// Selecting and running tests.
//
// The runner applies the options to a registry, runs the selected tests on a
// pool of worker threads and reports every step to a Reporter. A test that
// fails (a failed check, an escaped exception, a non-zero status) ends only
// itself; nothing short of a crash ends the run.
//
// Thread-safety: run_tests calls the reporter from one thread at a time; the
// test functions themselves run concurrently and must share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "harness/events.hpp"
#include "harness/options.hpp"
#include "harness/test_entry.hpp"

namespace quorbel::harness {

struct Selection {
  // In run order: registry order, or shuffled when asked.
  std::vector<const TestEntry*> tests;
  std::size_t filtered_out = 0;
};

// Returns the tests of `registry` that the options select (filters, skip
// filters, --ignored), in registry order.
[[nodiscard]] Selection select_tests(std::span<const TestEntry> registry, const Options& options);

// Reorders `tests` by a Fisher-Yates shuffle driven by a SplitMix64 sequence
// from `seed`, so that a seed gives the same order on every platform.
void shuffle_tests(std::vector<const TestEntry*>& tests, std::uint64_t seed);

// Runs one test and returns its outcome; `run_ignored` runs it even when it
// is flagged ignored. Never throws.
[[nodiscard]] TestOutcome run_test(const TestEntry& entry, bool run_ignored) noexcept;

struct RunConfig {
  std::size_t threads = 1;
  RunIgnored run_ignored = RunIgnored::no;
  bool fail_fast = false;
  std::optional<std::uint64_t> shuffle_seed;  // for the report only
};

// Runs `selection` on min(threads, tests) workers, the calling thread being
// one of them, and reports to `reporter`.
[[nodiscard]] RunSummary run_tests(const Selection& selection, const RunConfig& config,
                                   Reporter& reporter);

}  // namespace quorbel::harness
