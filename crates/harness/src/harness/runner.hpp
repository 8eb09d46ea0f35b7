// Selecting and running tests.
//
// The runner knows no command line: it takes a description of what to
// select (SelectionQuery) and how to run it (RunConfig), runs the selected
// tests on a pool of worker threads and reports every step to a Reporter. A
// test that fails (a failed check, an escaped exception, a non-zero status)
// ends only itself; nothing short of a crash ends the run.
//
// Thread-safety: run_tests calls the reporter only from the calling thread,
// never while it holds a lock; the test functions themselves run
// concurrently and must share no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/entry.hpp"
#include "harness/events.hpp"
#include "harness/isolation.hpp"
#include "harness/partition.hpp"
#include "harness/process_guard.hpp"
#include "harness/registration.hpp"

namespace quorbel::harness {

// What happens to tests flagged ignored: reported as ignored and not run
// (skip), run with the others (include), or the only ones run (only).
enum class IgnoredPolicy { skip, include, only };

// What to select from a registry, and in which order to run it.
struct SelectionQuery {
  // A test is selected when its name contains any filter (equals one, with
  // `exact`); no filter selects every test.
  std::vector<std::string> filters;
  // A selected test is dropped when its name contains any skip filter
  // (equals one, with `exact`).
  std::vector<std::string> skip;
  bool exact = false;
  IgnoredPolicy ignored = IgnoredPolicy::skip;
  // Of the tests selected so far, only this shard (the others count as
  // filtered out).
  std::optional<Partition> partition;
  // Registry order when absent, else the shuffle of this seed.
  std::optional<std::uint64_t> shuffle_seed;
};

struct Selection {
  // In run order.
  std::vector<PlannedTest> tests;
  std::size_t filtered_out = 0;
  // The seed the order came from, when it was shuffled.
  std::optional<std::uint64_t> shuffle_seed;
};

// Why `entry` is reported as ignored instead of run under `policy`: its
// reason (empty when it has none), "compile-only" or "no-run"; nothing when
// it runs. The one place that decides it.
[[nodiscard]] std::optional<std::string_view> ignored_reason(const TestEntry& entry,
                                                             IgnoredPolicy policy);

// One array of a registry, sorted and unique by name, and the file that
// registered it.
struct RegistryPart {
  std::span<const TestEntry> tests;
  std::string_view file;
  // Its registration, whose filter tells which names it cannot hold.
  const RegisteredTests* registration = nullptr;
};

// A name that two parts of a registry hold.
struct DuplicateName {
  std::string_view name;
  std::string_view first_file;
  std::string_view second_file;
};

// Returns the tests of `parts` that `query` selects, each with its decision to
// run or not, in the order `query` asks for (name order across the parts
// unless shuffled); or the first name found in two parts. Exact filters are
// looked up by binary search; other selections visit every entry once.
[[nodiscard]] std::expected<Selection, DuplicateName> select_tests(
    std::span<const RegistryPart> parts, const SelectionQuery& query);

// The same for a registry of one array.
[[nodiscard]] Selection select_tests(std::span<const TestEntry> registry,
                                     const SelectionQuery& query);

// The pseudo-random sequence of the shuffle: SplitMix64, defined here so that
// a seed gives the same order on every platform and standard library.
class ShuffleSequence {
 public:
  explicit ShuffleSequence(std::uint64_t seed) : state_(seed) {}
  // Uniform in [0, bound), bound > 0, by rejection so no value is favoured.
  [[nodiscard]] std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

// Reorders `items` by a Fisher-Yates shuffle driven by ShuffleSequence(seed).
template <class T>
void shuffle_tests(std::vector<T>& items, std::uint64_t seed) {
  ShuffleSequence sequence(seed);
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[sequence.below(i)]);
  }
}

// Runs one planned test and returns its outcome: ignored without calling
// the body when the plan says so. Never throws.
[[nodiscard]] TestOutcome run_test(const PlannedTest& test) noexcept;

struct RunConfig {
  // Worker threads at most.
  std::size_t threads = 1;
  // Start no new test after the first failure.
  bool fail_fast = false;
  // A failed test runs again up to this many more times; one that passes on
  // a later try passes, flaky.
  std::uint32_t retries = 0;
  // Run each test in a child process; absent: in this process.
  std::optional<IsolationConfig> isolation;
  // In this process: when a test has run this long, it fails and the run
  // ends at once (see RunSummary::abandoned). With isolation, the
  // isolation's own timeout applies instead.
  std::optional<std::chrono::seconds> timeout;
  // Guard the process while tests run in it (see process_guard.hpp).
  std::optional<GuardOptions> guard;
};

// Runs `selection` on up to min(threads, tests) workers and returns the
// summary. The calling thread alone talks to `reporter`. Without isolation
// or a timeout it is also one of the workers, and helper threads join only
// while tests remain and the run has outlasted a thread's start-up; with
// either, the calling thread only reports (and watches the clock) while
// helpers run the tests. After a timeout in this process the run is
// abandoned: its threads are left running and the caller must end the
// process without returning through code those tests may use.
[[nodiscard]] RunSummary run_tests(const Selection& selection, const RunConfig& config,
                                   Reporter& reporter);

}  // namespace quorbel::harness
