/*
 * Turns a command line into one test run and an exit status. Options are parsed first, since they
 * steer each later step: selection, shuffling, the choice of reporter, then listing or running. A
 * parse error or a help request returns before any test is selected. Listing comes after the
 * shuffle, so it shows the tests in the order a run with that seed would use.
 */
#include "harness/test_main.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/json_reporter.hpp"
#include "harness/junit_reporter.hpp"
#include "harness/options.hpp"
#include "harness/output.hpp"
#include "harness/pretty_reporter.hpp"
#include "harness/runner.hpp"
#include "harness/terse_reporter.hpp"

namespace quorbel::harness {
namespace {

// Takes what follows the last slash, so "build/bin/unit" gives "unit". The result views argv and
// owns no copy.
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
  // Reached only when the format matches none of the cases above. The caller dereferences the
  // result unchecked, so a new format needs its own case.
  return nullptr;
}

// The threads this process may run on: its CPU affinity (which also honours
// taskset and cpusets), else what the standard library reports, at least 1.
std::size_t available_threads() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    // A failed call or an empty set falls through to the standard library's figure.
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

// Dividing by one nanosecond gives a plain count whatever the clock's tick: 5 microseconds become
// 5000.
std::uint64_t seed_from_clock() {
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                    std::chrono::nanoseconds{1});
}

}  // namespace

int test_main(int argc, const char* const* argv, std::span<const TestEntry> registry) {
  const std::string_view program = program_name(argc, argv);
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  auto parsed = parse_options(arguments);
  if (!parsed) {
    // The temporary writes out its buffer when destroyed at the end of this statement, before the
    // return.
    Output(2) << "error: " << parsed.error() << '\n';
    return kFailureStatus;
  }
  const Options& options = *parsed;
  Output out(1);
  if (options.help) {
    out << usage(program);
    return 0;
  }

  Selection selection = select_tests(registry, options);
  std::optional<std::uint64_t> seed;
  if (options.shuffle) {
    // The chosen seed is kept, because the run configuration needs it as well as the shuffle.
    seed = options.shuffle_seed ? *options.shuffle_seed : seed_from_clock();
    shuffle_tests(selection.tests, *seed);
  }
  const auto reporter = make_reporter(options, program, out);
  if (options.list) {
    reporter->listed(selection.tests);
    return 0;
  }
  RunConfig config;
  config.threads = options.test_threads ? *options.test_threads : available_threads();
  config.run_ignored = options.run_ignored;
  config.fail_fast = options.fail_fast;
  config.shuffle_seed = seed;
  const RunSummary summary = run_tests(selection, config, *reporter);
  return summary.success() ? 0 : kFailureStatus;
}

}  // namespace quorbel::harness
