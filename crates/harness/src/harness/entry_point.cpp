/*
 * Runs a test executable from its command line to its exit status. test_main parses the arguments,
 * selects tests from the registry, makes the reporter for the chosen format, and then either lists
 * the selection or runs it. Help and listing return before any test starts. The helpers above it
 * each settle one default or translation: the program's name, the reporter, the number of threads,
 * the seed and the policy for ignored tests.
 */
#include "harness/entry_point.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/options.hpp"
#include "harness/reporters/json_reporter.hpp"
#include "harness/reporters/junit_reporter.hpp"
#include "harness/reporters/pretty_reporter.hpp"
#include "harness/reporters/terse_reporter.hpp"
#include "harness/runner.hpp"
#include "harness/writers/output.hpp"

namespace quorbel::harness {
namespace {

// Gives the part after the last slash, "build/bin/check_test" becoming "check_test", and falls
// back to "tests" when the caller passed no program name. The result points into argv.
std::string_view program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) {
    return "tests";
  }
  std::string_view path = argv[0];
  if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return path;
}

std::unique_ptr<Reporter> make_reporter(const Options& options, std::string_view program,
                                        Output& out) {
  // Automatic colour depends on where the output goes; an explicit choice is taken as it stands.
  // The json and junit reporters get no colour setting at all.
  const bool color = options.color == ColorChoice::always ||
                     (options.color == ColorChoice::automatic && out.is_terminal());
  switch (options.format) {
    case OutputFormat::pretty:
      return std::make_unique<PrettyReporter>(out, color);
    case OutputFormat::terse:
      return std::make_unique<TerseReporter>(out, color);
    case OutputFormat::json:
      return std::make_unique<JsonReporter>(out);
    case OutputFormat::junit:
      return std::make_unique<JunitReporter>(out, program);
  }
  return nullptr;
}

// The threads this process may run on: its CPU affinity (which also honours
// taskset and cpusets), else what the standard library reports, at least 1.
std::size_t available_threads() {
#if defined(__linux__)
  cpu_set_t set;
  // The call fails when the machine has more CPUs than a cpu_set_t can hold; the standard
  // library's figure below then serves.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
  }
#endif
  // hardware_concurrency may return 0 when it cannot tell, and a run needs at least one thread.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::uint64_t seed_from_clock() {
  // Dividing by one nanosecond gives a plain count whatever tick the system clock uses.
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                    std::chrono::nanoseconds{1});
}

IgnoredPolicy ignored_policy(RunIgnored run_ignored) {
  switch (run_ignored) {
    case RunIgnored::no:
      return IgnoredPolicy::skip;
    case RunIgnored::also:
      return IgnoredPolicy::include;
    case RunIgnored::only:
      return IgnoredPolicy::only;
  }
  return IgnoredPolicy::skip;
}

}  // namespace

// The one place that turns the command line into what the runner and the
// reporters take.
int test_main(int argc, const char* const* argv, std::span<const TestEntry> registry) {
  const std::string_view program = program_name(argc, argv);
  std::vector<std::string_view> arguments;
  // Starts at 1 to pass over the program's name. The views point into argv, so no text is copied.
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  auto parsed = parse_options(arguments);
  // The whole command line is parsed before help is looked at, so a bad argument next to --help is
  // still an error.
  if (!parsed) {
    Output(2) << "error: " << parsed.error() << '\n';
    return kFailureStatus;
  }
  const Options& options = *parsed;
  Output out(1);
  if (options.help) {
    out << usage(program);
    return kSuccessStatus;
  }

  SelectionSpec spec{
      .filters = options.filters,
      .skip = options.skip,
      .exact = options.exact,
      .ignored = ignored_policy(options.run_ignored),
      .shuffle_seed = std::nullopt,
  };
  // The seed stays unset without shuffling. --shuffle-seed turns shuffling on as well, so a given
  // seed is not passed over here.
  if (options.shuffle) {
    spec.shuffle_seed = options.shuffle_seed ? *options.shuffle_seed : seed_from_clock();
  }
  const Selection selection = select_tests(registry, spec);
  // The reporter is given out by reference; being declared later, it is destroyed first.
  const auto reporter = make_reporter(options, program, out);
  if (options.list) {
    reporter->listed(selection.tests);
    return kSuccessStatus;
  }
  const RunConfig config{
      .threads = options.test_threads ? *options.test_threads : available_threads(),
      .fail_fast = options.fail_fast,
  };
  const RunSummary summary = run_tests(selection, config, *reporter);
  return summary.success() ? kSuccessStatus : kFailureStatus;
}

}  // namespace quorbel::harness
