#include "run/run_end.hpp"

#include <optional>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::Options;
using quorbel::harness::RunSummary;

// The skipped status only for a run that passed with nothing passing and
// something skipped or ignored; the failure status for any failed run.
QB_TEST_CASE(run_end_status_follows_the_summary) {
  struct Case {
    RunSummary summary;
    std::optional<int> skipped_status;
    int expected;
  };
  const Case cases[] = {
      {{.passed = 1}, 77, 0},
      {{.ignored = 1}, 77, 77},
      {{.ignored = 1}, std::nullopt, 0},
      {{.passed = 1, .ignored = 1}, 77, 0},
      {{.ignored = 3}, 5, 5},
      {{}, 77, 0},
      {{.failed = 1, .ignored = 1}, 77, 101},
      {{.ignored = 1, .failed_anyway = true}, 77, 101},
      {{.ignored = 1, .interrupted = 2}, 77, 101},
      {{.ignored = 1, .tear_down_failed = true}, 77, 101},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("passed ", c.summary.passed, ", failed ", c.summary.failed, ", ignored ",
               c.summary.ignored, ", skipped status ", c.skipped_status);
    Options options;
    options.skipped_status = c.skipped_status;
    QB_ASSERT_EQ(quorbel::harness::run_status(options, c.summary), c.expected);
  }
}

// Nothing to supervise without the option, or with no run to watch: no
// process is made.
QB_TEST_CASE(run_end_supervises_only_when_asked_for_a_run) {
  QB_ASSERT(!quorbel::harness::supervise_run(Options{}, 0, nullptr).has_value());
  for (const auto member : {&Options::list, &Options::help, &Options::isolated_child}) {
    Options options;
    options.supervise = true;
    options.*member = true;
    QB_ASSERT(!quorbel::harness::supervise_run(options, 0, nullptr).has_value());
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
