#include "run/plan.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "writers/argument_text.hpp"

namespace quorbel::harness {
namespace {

// The threads this process may run on: its CPU affinity (which also honours
// taskset and cpusets), else what the standard library reports, at least 1.
std::size_t available_threads() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
  }
#endif
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::uint64_t seed_from_clock() {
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

// Sends descriptor 1 to stderr and returns a descriptor of the old stdout
// for the report, or -1 when that cannot be done (the report then shares
// stdout with the tests).
int send_stdout_to_stderr() {
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return saved;
}

// The most tests a repeated selection may hold, repetitions counted.
constexpr std::size_t kMostRepeatedRuns = 1'000'000;

// The selection run `times` times, one repetition after another, each
// test of repetition K named NAME#K. A test's repetitions share a serial
// group (its own, unless it has one), so that they never run at once.
void repeat_selection(TestPlan& plan, std::uint32_t times) {
  const std::vector<PlannedTest> once = std::move(plan.selection.tests);
  const std::size_t total = once.size() * times;
  plan.repetitions.reserve(total);  // never grown: the selection points into them
  plan.repetition_names.reserve(total);
  plan.selection.tests.clear();
  plan.selection.tests.reserve(total);
  for (std::uint32_t repetition = 1; repetition <= times; ++repetition) {
    for (const PlannedTest& test : once) {
      plan.repetition_names.push_back(std::string(test.entry->name) + '#' +
                                      std::to_string(repetition));
      TestEntry& entry = plan.repetitions.emplace_back(*test.entry);
      entry.name = plan.repetition_names.back();
      if (entry.serial_group == 0) entry.serial_group = serial_group_id(test.entry->name);
      plan.selection.tests.push_back({&entry, test.ignored_reason});
    }
  }
}

}  // namespace

Expected<TestPlan, std::string> plan_tests(const Options& options,
                                           const BuildSystemRequest& build_system,
                                           std::span<const RegistryPart> registry) {
  // An executable without a single test is almost always a build fault (a
  // file left out, registrations the linker dropped): only a run that says
  // so accepts it.
  if (options.no_tests != NoTests::pass &&
      std::ranges::all_of(registry, [](const RegistryPart& part) { return part.size() == 0; })) {
    return Unexpected("no tests are registered in this executable");
  }
  SelectionQuery query{
      .filters = options.filters,
      .skip = options.skip,
      .tags = options.tags,
      .skip_tags = options.skip_tags,
      .exact = options.exact,
      .ignored = ignored_policy(options.run_ignored),
      .partition = options.partition ? options.partition : build_system.shard,
      .shuffle_seed = std::nullopt,
  };
  if (build_system.test_filter) query.filters.push_back(*build_system.test_filter);
  if (options.shuffle) {
    query.shuffle_seed = options.shuffle_seed ? *options.shuffle_seed : seed_from_clock();
  }
  auto selected = select_tests(registry, query);
  if (!selected) {
    const DuplicateName& duplicate = selected.error();
    return Unexpected("test " + std::string(duplicate.name) + " is registered twice (" +
                      std::string(duplicate.first_file) + " and " +
                      std::string(duplicate.second_file) + ")");
  }
  // Names that are not UTF-8 could not be reported or selected as they are
  // (a listing would carry U+FFFD, which selects nothing). The registration
  // macros refuse them at compile time; an array given at run time is
  // checked here, as far as it is selected.
  if (registry.size() == 1 && registry.front().registration == nullptr &&
      registry.front().cases.empty()) {
    for (const PlannedTest& test : selected->tests) {
      if (!valid_utf8(test.entry->name)) {
        return Unexpected("test name " + shown_argument(test.entry->name) +
                          " is not valid UTF-8 (" + std::string(test.entry->source_file) + ")");
      }
    }
  }
  // Filters that select nothing are most often a typo.
  const bool nothing_matched = (!query.filters.empty() || !query.skip.empty() ||
                                !query.tags.empty() || !query.skip_tags.empty()) &&
                               selected->matched == 0 && !options.list;
  TestPlan plan{std::move(*selected), nothing_matched, {}, {}};
  if (options.repeat > 1 && !options.list) {
    // Each repetition is an entry of its own, made before the run: bounded,
    // so that a large selection repeated often is refused, not a crash for
    // want of memory.
    const std::size_t runs = plan.selection.tests.size() * options.repeat;
    if (runs > kMostRepeatedRuns) {
      return Unexpected("--repeat " + std::to_string(options.repeat) + " over " +
                        std::to_string(plan.selection.tests.size()) + " tests makes " +
                        std::to_string(runs) + " runs, more than the " +
                        std::to_string(kMostRepeatedRuns) + " a run may hold");
    }
    repeat_selection(plan, options.repeat);
  }
  return plan;
}

std::unique_ptr<Reporter> make_reporter(const Options& options, std::string_view program,
                                        Output& out) {
  const bool color = color_wanted(options.color, out.is_terminal(), std::getenv("NO_COLOR"));
  const char* github_actions = std::getenv("GITHUB_ACTIONS");
  const ReportSettings settings{
      .program = program,
      .color = color,
      .show_output = options.show_output,
      .report_time = options.report_time,
      .annotations = github_actions != nullptr && std::string_view(github_actions) == "true",
  };
  return options.format->make(out, settings);
}

Expected<std::unique_ptr<Reports>, std::string> Reports::open(
    const Options& options, std::string_view program,
    const std::optional<std::string>& junit_path) {
  std::vector<std::unique_ptr<File>> files;
  for (const auto& [path, format] : {std::pair{junit_path, find_format("junit")},
                                     std::pair{options.json_file, find_format("json")}}) {
    if (!path) continue;
    auto file = ReportFile::create(*path);
    if (!file) return Unexpected(std::move(file).error());
    // Nobody reads the file before it takes its name: write it in blocks.
    file->out().write_in_blocks(true);
    Options file_options = options;
    file_options.format = format;
    files.push_back(std::make_unique<File>(std::move(*file)));
    files.back()->reporter = make_reporter(file_options, program, files.back()->file.out());
  }
  std::unique_ptr<Reports> reports(new Reports(std::move(files), options.format->owns_stdout));
  // Into a pipe or a file, the human-readable formats write in blocks: a
  // write per line costs more than the tests, and no one watches each line.
  if (!reports->machine_readable() && !reports->console_out_.is_terminal()) {
    reports->console_out_.write_in_blocks(true);
  }
  reports->console_ = make_reporter(options, program, reports->console_out_);
  return reports;
}

Reports::Reports(std::vector<std::unique_ptr<File>> files, bool machine_readable)
    : saved_stdout_(machine_readable ? send_stdout_to_stderr() : -1),
      console_out_(saved_stdout_ >= 0 ? saved_stdout_ : STDOUT_FILENO),
      files_(std::move(files)) {}

// Leaves descriptor 1 on stderr: what a test's atexit handler or a thread it
// left behind writes later must not follow the report.
Reports::~Reports() {
  if (saved_stdout_ >= 0) std::fflush(stdout);  // what the tests left in stdio goes to stderr too
}

std::vector<std::string> Reports::finish() {
  std::vector<std::string> errors;
  console_out_.flush_now();
  if (console_out_.error() != 0) {
    errors.push_back(std::string("cannot write the report: ") +
                     std::strerror(console_out_.error()));
  }
  for (const auto& file : files_) {
    if (auto error = file->file.commit()) errors.push_back(std::move(*error));
  }
  return errors;
}

void Reports::run_started(const RunStarted& event) {
  each([&](Reporter& reporter) { reporter.run_started(event); });
}
void Reports::test_started(const TestEntry& entry) {
  each([&](Reporter& reporter) { reporter.test_started(entry); });
}
void Reports::test_finished(const TestFinished& event) {
  each([&](Reporter& reporter) { reporter.test_finished(event); });
}
void Reports::test_retrying(const TestRetrying& event) {
  each([&](Reporter& reporter) { reporter.test_retrying(event); });
}
void Reports::test_slow(const TestSlow& event) {
  each([&](Reporter& reporter) { reporter.test_slow(event); });
}
void Reports::run_finished(const RunSummary& summary) {
  each([&](Reporter& reporter) { reporter.run_finished(summary); });
}
void Reports::listed(std::span<const PlannedTest> tests) {
  each([&](Reporter& reporter) { reporter.listed(tests); });
}
void Reports::heartbeat() {
  each([](Reporter& reporter) { reporter.heartbeat(); });
}
void Reports::flush_abruptly() noexcept {
  each([](Reporter& reporter) { reporter.flush_abruptly(); });
}
bool Reports::end_abruptly(const AbruptEnd& end) noexcept {
  bool whole = console_->end_abruptly(end);
  for (const auto& file : files_) {
    const bool file_whole = file->reporter->end_abruptly(end);
    file->file.end_abruptly(file_whole);
    whole = file_whole && whole;
  }
  return whole;
}

RunConfig run_config(const Options& options, const BuildSystemRequest& build_system,
                     Reports& reports, ForkServer* fork_server, std::string executable,
                     const std::string& slow_seconds) {
  const bool machine_readable = reports.machine_readable();
  RunConfig config{
      .threads = options.test_threads ? *options.test_threads : available_threads(),
      .fail_fast = options.fail_fast,
      .retries = options.retries,
      .isolation = std::nullopt,
      .timeout = std::nullopt,
      .slow_threshold = options.slow_threshold,
      .watch_output = !machine_readable && !reports.console().is_terminal(),
      .guard = GuardOptions{.catch_process_end = true,
                            .show_slow_tests = !machine_readable,
                            // A second later than the runner tells: the guard's line is
                            // for a console whose every worker is inside a test.
                            .slow_after_ns = std::chrono::nanoseconds(options.slow_threshold +
                                                                      std::chrono::seconds(1))
                                                 .count(),
                            .slow_seconds = slow_seconds,
                            .reporter = &reports.reporter(),
                            .forward_interrupts = options.isolate},
      .tears_down_shared_fixtures = true,
  };
  if (build_system.premature_exit_file) {
    config.guard->premature_exit_file = build_system.premature_exit_file->c_str();
  }
  if (options.isolate) {
    config.isolation = IsolationConfig{
        .executable = std::move(executable),
        .fork_server = fork_server,
        .capture = !options.nocapture,
        .max_captured = options.max_captured_output,
        .timeout = options.timeout,
    };
  } else {
    config.timeout = options.timeout;
  }
  return config;
}

}  // namespace quorbel::harness
