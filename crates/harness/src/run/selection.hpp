// Choosing what a run runs: the tests of a registry that a query selects,
// in the order it asks for.
//
// The registry is constant data in parts (arrays from QB_TEST_MAIN and
// QB_REGISTER_TESTS, tests from QB_TEST_CASE); select_tests merges them in
// name order, reports a name held twice, and decides once per test whether
// it runs or is reported ignored.
//
// Thread-safety: pure functions over constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/partition.hpp"
#include "quorbel/harness/registration.hpp"
#include "reporters/events.hpp"

namespace quorbel::harness {

// What happens to tests flagged ignored: reported as ignored and not run
// (skip), run with the others (include), or the only ones run (only).
enum class IgnoredPolicy { skip, include, only };

// What to select from a registry, and in which order to run it.
struct SelectionQuery {
  // A test is selected when its name contains any filter (equals one, with
  // `exact`); no filter selects every test. In a filter with wildcards, `*`
  // stands for any run of characters and `?` for one: it must match a part
  // of the name (the whole name, with `exact`). `\*`, `\?` and `\\` stand
  // for the characters themselves.
  std::vector<std::string> filters;
  // A selected test is dropped when its name contains any skip filter
  // (equals one, with `exact`; wildcards as in filters).
  std::vector<std::string> skip;
  // Of those, only tests that carry any of `tags` (when there are some),
  // and none of `skip_tags`.
  std::vector<std::string> tags;
  std::vector<std::string> skip_tags;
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
  // The tests the filters, skip filters and ignored policy chose, before the
  // partition took its shard (so a shard may be empty while this is not).
  std::size_t matched = 0;
  // The seed the order came from, when it was shuffled.
  std::optional<std::uint64_t> shuffle_seed;
  // Some selected test has a timeout of its own (QB_TIMEOUT).
  bool own_timeouts = false;
};

// Why `entry` is reported as ignored instead of run under `policy`: its
// reason (empty when it has none), "compile-only" or "no-run"; nothing when
// it runs. The one place that decides it.
[[nodiscard]] std::optional<std::string_view> ignored_reason(const TestEntry& entry,
                                                             IgnoredPolicy policy);

// One part of a registry, each sorted and unique by name: an array and the
// file that gave it; or (with `tests` empty) a QB_REGISTER_TESTS
// registration in its compact form and the file that registered it, whose
// entries are made as they are selected; or the tests that registered
// themselves, in any order, each naming its own file.
struct RegistryPart {
  std::span<const TestEntry> tests;
  std::string_view file;
  // Its registration, whose filter tells which names it cannot hold.
  const RegisteredTests* registration = nullptr;
  std::span<const RegisteredCase> cases;

  // The registration when it holds the tests in its compact form, else null.
  [[nodiscard]] const RegisteredTests* compact() const {
    return registration != nullptr && registration->compact() ? registration : nullptr;
  }
  [[nodiscard]] std::size_t size() const {
    return tests.size() + cases.size() + (compact() != nullptr ? compact()->count : 0);
  }
};

// A name that two parts of a registry hold.
struct DuplicateName {
  std::string_view name;
  std::string_view first_file;
  std::string_view second_file;
};

// Returns the tests of `parts` that `query` selects, each with its decision to
// run or not, in the order `query` asks for (name order across the parts
// unless shuffled); or the first name found in two parts. Exact filters
// without wildcards are looked up by binary search in arrays and by hash
// among self-registered tests; other selections visit every entry once
// (and sort each file's self-registered tests by name, when they are not
// already).
[[nodiscard]] Expected<Selection, DuplicateName> select_tests(std::span<const RegistryPart> parts,
                                                              const SelectionQuery& query);

// The same for a registry of one array.
[[nodiscard]] Selection select_tests(std::span<const TestEntry> registry,
                                     const SelectionQuery& query);

// The test named `name` in `parts`, or null. The first found when two parts
// hold it (select_tests is what reports such a registry).
[[nodiscard]] const TestEntry* find_test(std::span<const RegistryPart> parts,
                                         std::string_view name);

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

}  // namespace quorbel::harness
