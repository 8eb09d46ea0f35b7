// Model-based test of the repository: seeded random operations run on a
// Repository and on a plain reference model, comparing every outcome, every
// bundle and snapshot, and the whole contents after every step. A mismatch
// reports the seed and the operations up to the first one that shows it.
#include <cstdint>
#include <optional>
#include <string>

#include "quorbel/harness.hpp"
#include "quorbel/service/db/repository.hpp"
#include "support/operation_source.hpp"
#include "support/reference_model.hpp"

namespace {

using quorbel::testing::Operation;

// Runs `operations` steps from `seed`; returns the failure report, if any.
std::optional<std::string> run_model(std::uint64_t seed, std::size_t operations) {
  quorbel::db::Repository repository;
  quorbel::testing::ReferenceModel model;
  quorbel::testing::OperationSource source(seed);
  std::vector<Operation> done;
  for (std::size_t step = 0; step < operations; ++step) {
    done.push_back(source.next(model));
    if (auto mismatch = quorbel::testing::apply_and_compare(done.back(), repository, model)) {
      std::string report = "seed " + std::to_string(seed) + ": " + *mismatch + " after operation " +
                           std::to_string(step + 1) + "; the shortest prefix that shows it:\n";
      for (const Operation& operation : done)
        report += "  " + quorbel::testing::describe(operation) + '\n';
      return report;
    }
  }
  return std::nullopt;
}

void check_seeds(std::uint64_t seeds, std::size_t operations) {
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    if (const std::optional<std::string> failure = run_model(seed, operations)) {
      QB_FAIL(*failure);
    }
  }
}

QB_TEST_CASE(repository_model_matches_the_reference_for_fixed_seeds) {
  check_seeds(40, 2'000);
}

QB_TEST_CASE(repository_model_matches_the_reference_over_a_long_run,
             QB_IGNORED("long run; run it with --ignored")) {
  check_seeds(500, 20'000);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
