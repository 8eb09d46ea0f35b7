#include "quorbel/harness/entry_point.hpp"

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/harness/registration.hpp"
#include "reporters/fan_out_reporter.hpp"
#include "reporters/json_reporter.hpp"
#include "reporters/junit_reporter.hpp"
#include "reporters/pretty_reporter.hpp"
#include "reporters/tap_reporter.hpp"
#include "reporters/terse_reporter.hpp"
#include "run/build_system.hpp"
#include "run/fork_server.hpp"
#include "run/isolation.hpp"
#include "run/options.hpp"
#include "run/runner.hpp"
#include "writers/argument_text.hpp"
#include "writers/output.hpp"
#include "writers/report_file.hpp"

namespace quorbel::harness {
namespace {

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
  const bool color = color_wanted(options.color, out.is_terminal(), std::getenv("NO_COLOR"));
  const char* github_actions = std::getenv("GITHUB_ACTIONS");
  const TextOptions text_options{
      .color = color,
      .show_output = options.show_output,
      .report_time = options.report_time,
      .annotations = github_actions != nullptr && std::string_view(github_actions) == "true",
  };
  switch (options.format) {
    case OutputFormat::pretty:
      return std::make_unique<PrettyReporter>(out, text_options);
    case OutputFormat::terse:
      return std::make_unique<TerseReporter>(out, text_options);
    case OutputFormat::json:
      return std::make_unique<JsonReporter>(out, options.show_output);
    case OutputFormat::tap:
      return std::make_unique<TapReporter>(out);
    case OutputFormat::junit:
      return std::make_unique<JunitReporter>(out, program, options.show_output);
  }
  return nullptr;
}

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

// A report written to a file: the format's reporter and the file, which
// takes its name when the run ends (and, at an abrupt end, once the
// reporter has ended the document).
class FileReporter final : public Reporter {
 public:
  explicit FileReporter(ReportFile file) : file(std::move(file)) {}

  [[nodiscard]] Output& out() { return file.out(); }

  void run_started(const RunStarted& event) override { reporter->run_started(event); }
  void test_started(const TestEntry& entry) override { reporter->test_started(entry); }
  void test_finished(const TestFinished& event) override { reporter->test_finished(event); }
  void test_retrying(const TestRetrying& event) override { reporter->test_retrying(event); }
  void test_slow(const TestSlow& event) override { reporter->test_slow(event); }
  void run_finished(const RunSummary& summary) override { reporter->run_finished(summary); }
  void listed(std::span<const PlannedTest> tests) override { reporter->listed(tests); }
  void heartbeat() override { reporter->heartbeat(); }
  void flush_abruptly() noexcept override { reporter->flush_abruptly(); }
  bool end_abruptly(const AbruptEnd& end) noexcept override {
    const bool whole = reporter->end_abruptly(end);
    file.end_abruptly(whole);
    return whole;
  }

  ReportFile file;
  std::unique_ptr<Reporter> reporter;
};

// Sends what the tests write to stdout to stderr (at the descriptor level,
// so C stdio, iostreams and raw writes alike) until the process ends, so
// that a machine-readable report owns stdout; the report goes to
// report_fd().
class StdoutToStderr {
 public:
  StdoutToStderr() : saved_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  // Leaves descriptor 1 on stderr: what a test's atexit handler or a thread
  // it left behind writes later must not follow the report.
  ~StdoutToStderr() {
    if (saved_ < 0) return;
    std::fflush(stdout);  // what the tests left in stdio's buffer goes to stderr too
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

  [[nodiscard]] int report_fd() const { return saved_ >= 0 ? saved_ : STDOUT_FILENO; }

 private:
  int saved_;
};

// This executable's own file, for isolated runs to start again.
std::string own_executable(int argc, const char* const* argv) {
#if defined(__linux__)
  char path[4096];
  if (const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
      length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    return std::string(path, static_cast<std::size_t>(length));
  }
#endif
  return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

// Writes "error: MESSAGE" as one line to stderr and returns the failure
// status: how every problem that stops a run is told.
int error_line(std::string_view message) {
  Output(STDERR_FILENO) << "error: " << message << '\n';
  return kFailureStatus;
}

// The exit status of a run whose report went to `out`: a report that could
// not be written is a failure of its own, said on stderr.
int finish(Output& out, int status) {
  out.flush_now();
  if (out.error() != 0) {
    return error_line(std::string("cannot write the report: ") + std::strerror(out.error()));
  }
  return status;
}

// The one place that turns the command line into what the runner and the
// reporters take.
int run_main(int argc, const char* const* argv, std::span<const RegistryPart> registry) {
  const std::string_view program = program_name(argc, argv);
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  auto parsed = parse_options(arguments);
  if (!parsed) {
    return error_line(parsed.error());
  }
  const Options& options = *parsed;
  if (options.isolated_child) {
    // Only for a child that this harness started: anyone else gets the error
    // of an unknown option (a child's status says nothing of its test).
    const char* variable = std::getenv(kIsolatedChildVariable);
    const std::string marker = variable != nullptr ? variable : "";
    if (marker != std::to_string(::getppid())) {
      return error_line("Unrecognized option: 'isolated-child'; see --help");
    }
    ::unsetenv(kIsolatedChildVariable);  // the test's own children are not ours
#if defined(__linux__)
    // Ends with the harness, even one that is killed; checked again after,
    // in case the harness ended before the request took effect.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (marker != std::to_string(::getppid())) return kFailureStatus;
#endif
    return run_as_isolated_child(registry, options.filters.empty() ? "" : options.filters.front());
  }
  if (options.help) {
    Output out(STDOUT_FILENO);
    out << usage(program);
    return finish(out, kSuccessStatus);
  }

  // What a build system that distributes tests asks for, in the environment.
  auto build_system =
      read_build_system([](const char* name) -> const char* { return std::getenv(name); });
  if (!build_system) {
    return error_line(build_system.error());
  }
  if (build_system->shard_status_file) {
    if (const auto error =
            touch_requested_file(*build_system->shard_status_file, "TEST_SHARD_STATUS_FILE")) {
      return error_line(*error);
    }
  }
  // An executable without a single test is almost always a build fault (a
  // file left out, registrations the linker dropped): only a run that says
  // so accepts it.
  if (options.no_tests != NoTests::pass &&
      std::ranges::all_of(registry, [](const RegistryPart& part) {
        return part.tests.empty() && part.cases.empty();
      })) {
    return error_line("no tests are registered in this executable");
  }
  SelectionQuery query{
      .filters = options.filters,
      .skip = options.skip,
      .exact = options.exact,
      .ignored = ignored_policy(options.run_ignored),
      .partition = options.partition ? options.partition : build_system->shard,
      .shuffle_seed = std::nullopt,
  };
  if (build_system->test_filter) query.filters.push_back(*build_system->test_filter);
  if (options.shuffle) {
    query.shuffle_seed = options.shuffle_seed ? *options.shuffle_seed : seed_from_clock();
  }
  auto selected = select_tests(registry, query);
  if (!selected) {
    const DuplicateName& duplicate = selected.error();
    return error_line("test " + std::string(duplicate.name) + " is registered twice (" +
                      std::string(duplicate.first_file) + " and " +
                      std::string(duplicate.second_file) + ")");
  }
  const Selection& selection = *selected;
  // Names that are not UTF-8 could not be reported or selected as they are
  // (a listing would carry U+FFFD, which selects nothing). The registration
  // macros refuse them at compile time; an array given at run time is
  // checked here, as far as it is selected.
  if (registry.size() == 1 && registry.front().registration == nullptr &&
      registry.front().cases.empty()) {
    for (const PlannedTest& test : selection.tests) {
      if (!valid_utf8(test.entry->name)) {
        return error_line("test name " + shown_argument(test.entry->name) +
                          " is not valid UTF-8 (" + std::string(test.entry->source_file) + ")");
      }
    }
  }
  // Filters that select nothing are most often a typo.
  const bool nothing_matched =
      (!query.filters.empty() || !query.skip.empty()) && selection.matched == 0 && !options.list;
  if (nothing_matched && options.no_tests != NoTests::pass) {
    Output(STDERR_FILENO) << (options.no_tests == NoTests::fail ? "error" : "warning")
                          << ": no test matches the filters\n";
  }
  if (options.list) {
    Output out(STDOUT_FILENO);
    make_reporter(options, program, out)->listed(selection.tests);
    return finish(out, kSuccessStatus);
  }

  // Isolated tests are forked from a server made now, before the run has
  // started a thread or opened a report.
  std::unique_ptr<ForkServer> fork_server;
  if (options.isolate && std::ranges::any_of(selection.tests, [](const PlannedTest& test) {
        return !test.ignored_reason;
      })) {
    static constexpr TestEntry kNothing{.name = "warm_up", .function = [] { return TestResult{}; }};
    fork_server = ForkServer::start(&run_isolated_child_test, &kNothing);
  }

  // Report files first: one that cannot be written stops the run before it starts.
  std::vector<std::unique_ptr<FileReporter>> file_reports;
  const std::optional<std::string> junit_path =
      options.junit_file ? options.junit_file : build_system->xml_output_file;
  for (const auto& [path, format] : {std::pair{junit_path, OutputFormat::junit},
                                     std::pair{options.json_file, OutputFormat::json}}) {
    if (!path) continue;
    auto file = ReportFile::create(*path);
    if (!file) {
      return error_line(file.error());
    }
    // Nobody reads the file before it takes its name: write it in blocks.
    file->out().write_in_blocks(true);
    Options file_options = options;
    file_options.format = format;
    file_reports.push_back(std::make_unique<FileReporter>(std::move(*file)));
    file_reports.back()->reporter =
        make_reporter(file_options, program, file_reports.back()->out());
  }

  const bool machine_readable = options.format == OutputFormat::json ||
                                options.format == OutputFormat::junit ||
                                options.format == OutputFormat::tap;
  std::optional<StdoutToStderr> redirect;
  if (machine_readable) redirect.emplace();
  Output out(redirect ? redirect->report_fd() : STDOUT_FILENO);
  // Into a pipe or a file, the human-readable formats write in blocks: a
  // write per line costs more than the tests, and no one watches each line.
  if (!machine_readable && !out.is_terminal()) out.write_in_blocks(true);
  const auto console = make_reporter(options, program, out);
  std::vector<Reporter*> reporters{console.get()};
  for (const auto& file_report : file_reports) {
    reporters.push_back(file_report.get());
  }
  FanOutReporter fan_out(std::move(reporters));
  Reporter* reporter = file_reports.empty() ? console.get() : &fan_out;

  const std::string slow_seconds = decimal_seconds(options.slow_threshold);
  RunConfig config{
      .threads = options.test_threads ? *options.test_threads : available_threads(),
      .fail_fast = options.fail_fast,
      .retries = options.retries,
      .isolation = std::nullopt,
      .timeout = std::nullopt,
      .slow_threshold = options.slow_threshold,
      .watch_output = !machine_readable && !out.is_terminal(),
      .guard = GuardOptions{.catch_process_end = true,
                            .warning_fd = machine_readable ? -1 : STDOUT_FILENO,
                            // A second later than the runner tells: the guard's line is
                            // for a console whose every worker is inside a test.
                            .slow_after_ns = std::chrono::nanoseconds(options.slow_threshold +
                                                                      std::chrono::seconds(1))
                                                 .count(),
                            .slow_seconds = slow_seconds,
                            .reporter = reporter,
                            .forward_interrupts = options.isolate},
  };
  config.fails_anyway = nothing_matched && options.no_tests == NoTests::fail;
  if (build_system->premature_exit_file) {
    config.guard->premature_exit_file = build_system->premature_exit_file->c_str();
  }
  const std::optional<std::chrono::microseconds> timeout = options.timeout;
  if (options.isolate) {
    config.isolation = IsolationConfig{
        .executable = own_executable(argc, argv),
        .fork_server = fork_server.get(),
        .capture = !options.nocapture,
        .max_captured = options.max_captured_output,
        .timeout = timeout,
    };
  } else {
    config.timeout = timeout;
  }
  if (build_system->premature_exit_file) {
    if (const auto error =
            touch_requested_file(*build_system->premature_exit_file, "TEST_PREMATURE_EXIT_FILE")) {
      return error_line(*error);
    }
  }
  const RunSummary summary = run_tests(selection, config, *reporter);
  // The run ended under the harness's control, its reports complete.
  if (build_system->premature_exit_file) {
    if (const auto warning =
            remove_requested_file(*build_system->premature_exit_file, "TEST_PREMATURE_EXIT_FILE")) {
      Output(STDERR_FILENO) << "warning: " << *warning << '\n';
    }
  }
  const bool passed = summary.success();
  int status = finish(out, passed ? kSuccessStatus : kFailureStatus);
  for (const auto& file_report : file_reports) {
    if (const auto error = file_report->file.commit()) {
      status = error_line(*error);
    }
  }
  // The shells' convention for a process ended by a signal.
  if (summary.interrupted != 0) status = 128 + summary.interrupted;
  if (summary.abandoned) {
    // Tests still run on threads the run left behind: end here, before any
    // code they may use is torn down, and without stdio, whose lock a
    // timed-out test may hold (the reports went out by write(2)).
    std::_Exit(kFailureStatus);
  }
  return status;
}

}  // namespace

int test_main(int argc, const char* const* argv, const TestEntry* registry, std::size_t count) {
  const RegistryPart part{std::span(registry, count), {}, nullptr, {}};
  return run_main(argc, argv, std::span(&part, 1));
}

int test_main(int argc, const char* const* argv, const RegisteredSections& sections) {
  std::vector<RegistryPart> parts;
  const auto [begin, end] = sections.tests;
  for (const RegisteredTests* registered = begin; registered != end; ++registered) {
    parts.push_back(
        {std::span(registered->tests, registered->count), registered->file, registered, {}});
  }
  if (const auto [first, last] = sections.cases; first != last) {
    parts.push_back({{}, {}, nullptr, std::span(first, last)});
  }
  return run_main(argc, argv, parts);
}

}  // namespace quorbel::harness
