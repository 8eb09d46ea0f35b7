#include "quorbel/harness/entry_point.hpp"

#include "quorbel/harness/own_options.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checks/run_time_tables.hpp"
#include "quorbel/harness/registration.hpp"
#include "run/build_system.hpp"
#include "run/child_arguments.hpp"
#include "run/death_child.hpp"
#include "run/fork_server.hpp"
#include "run/isolation.hpp"
#include "run/listeners.hpp"
#include "run/options.hpp"
#include "run/plan.hpp"
#include "run/run_end.hpp"
#include "run/runner.hpp"
#include "writers/argument_text.hpp"
#include "writers/output.hpp"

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

// Only for a child that this harness started: anyone else gets the error of
// an unknown option (a child's status says nothing of its test). A death
// check's child is one too, told by a variable of its own.
int isolated_child_main(const Options& options, std::span<const RegistryPart> registry) {
  const std::string_view name =
      options.filters.empty() ? std::string_view() : std::string_view(options.filters.front());
  if (const auto status = run_if_death_child(registry, name)) return *status;
  const char* variable = std::getenv(kIsolatedChildVariable);
  const std::string marker = variable != nullptr ? variable : "";
  if (marker != std::to_string(::getppid())) {
    return error_line("Unrecognized option: 'isolated-child'; see --help");
  }
  ::unsetenv(kIsolatedChildVariable);  // the test's own children are not ours
#if defined(__linux__)
  // Ends with the harness, even one that is killed; checked again after, in
  // case the harness ended before the request took effect.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (marker != std::to_string(::getppid())) return kFailureStatus;
#endif
  return run_as_isolated_child(registry, name);
}

// Runs `plan` with the reports the options ask for; the exit status.
int run_plan(const Options& options, const TestPlan& plan, const BuildSystemRequest& build_system,
             std::string_view program, std::string executable, RunListeners* listeners) {
  // Isolated tests are forked from a server made now, before the run has
  // started a thread or opened a report.
  std::unique_ptr<ForkServer> fork_server;
  if (options.isolate && std::ranges::any_of(plan.selection.tests, [](const PlannedTest& test) {
        return !test.ignored_reason;
      })) {
    static constexpr TestEntry kNothing{.name = "warm_up", .function = [] { return TestResult{}; }};
    fork_server = ForkServer::start(&run_isolated_child_test, &kNothing);
  }
  // Guarded from before the first report file is made until the last is in
  // place (see process_guard.hpp).
  ProcessGuard guard{GuardOptions{}};
  auto reports = Reports::open(
      options, program, options.junit_file ? options.junit_file : build_system.xml_output_file);
  if (!reports) return error_line(reports.error());

  const std::string slow_seconds = decimal_seconds(options.slow_threshold);
  RunConfig config = run_config(options, build_system, **reports, fork_server.get(),
                                std::move(executable), slow_seconds);
  config.fails_anyway = plan.nothing_matched && options.no_tests == NoTests::fail;
  config.own_timeouts = plan.selection.own_timeouts && !options.isolate;
  config.listeners = listeners;
  if (build_system.premature_exit_file) {
    if (const auto error =
            touch_requested_file(*build_system.premature_exit_file, "TEST_PREMATURE_EXIT_FILE")) {
      return error_line(*error);
    }
  }
  const RunSummary summary = run_tests(plan.selection, config, (*reports)->reporter());
  int status = run_status(options, summary);
  // The run ended under the harness's control, its reports complete.
  if (build_system.premature_exit_file) {
    if (const auto warning =
            remove_requested_file(*build_system.premature_exit_file, "TEST_PREMATURE_EXIT_FILE")) {
      Output(STDERR_FILENO) << "warning: " << *warning << '\n';
    }
  }
  for (const std::string& error : (*reports)->finish()) status = error_line(error);
  // The shells' convention for a process ended by a signal.
  if (summary.interrupted != 0) status = 128 + summary.interrupted;
  if (summary.abandoned) {
    // Tests still run on threads the run left behind: end here, before any
    // code they may use is torn down, and without stdio, whose lock a
    // timed-out test may hold (the reports went out by write(2)).
    std::_Exit(kFailureStatus);
  }
  guard.close();
  return status;
}

// Descriptors 0 to 2 held where the executable was started without them:
// else the first file the run opens (a report) would take one of them, and
// what is meant for the console would be written into it. Each is /dev/null
// open the other way, so that it fails as a missing one would (EBADF).
void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: `fd`, since those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// The pipeline of a run: options, then the plan, then the run, then the
// exit status.
int run_main(int argc, const char* const* argv, std::span<const RegistryPart> registry,
             OwnOptions own_options = {}, const char* listeners_begin = nullptr,
             const char* listeners_end = nullptr) {
  hold_standard_descriptors();
  const std::string_view program = program_name(argc, argv);
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<ProgramOption> own;
  for (std::size_t i = 0; i < own_options.count; ++i) {
    const OwnOption& option = own_options.options[i];
    own.push_back({option.name, option.help, option.value_name});
  }
  const auto options = parse_options(arguments, own);
  if (!options) return error_line(options.error());
  forward_to_children(options->own_arguments);
  if (const auto status = supervise_run(*options, argc, argv)) return *status;
  if (options->isolated_child) return isolated_child_main(*options, registry);
  if (options->help) {
    Output out(STDOUT_FILENO);
    out << usage(program, own);
    return finish(out, kSuccessStatus);
  }

  // What a build system that distributes tests asks for, in the environment.
  const auto build_system =
      read_build_system([](const char* name) -> const char* { return std::getenv(name); });
  if (!build_system) return error_line(build_system.error());
  if (build_system->shard_status_file) {
    if (const auto error =
            touch_requested_file(*build_system->shard_status_file, "TEST_SHARD_STATUS_FILE")) {
      return error_line(*error);
    }
  }
  const auto plan = plan_tests(*options, *build_system, registry);
  if (!plan) return error_line(plan.error());
  if (plan->nothing_matched && options->no_tests != NoTests::pass) {
    Output(STDERR_FILENO) << (options->no_tests == NoTests::fail ? "error" : "warning")
                          << ": no test matches the filters\n";
  }
  if (options->list) {
    Output out(STDOUT_FILENO);
    make_reporter(*options, program, out)->listed(plan->selection.tests);
    return finish(out, kSuccessStatus);
  }
  const std::unique_ptr<RunListeners> run_listeners =
      RunListeners::gather(listeners_begin, listeners_end);
  return run_plan(*options, *plan, *build_system, program,
                  options->isolate ? own_executable(argc, argv) : std::string(),
                  run_listeners.get());
}

}  // namespace

int test_main(int argc, const char* const* argv, const TestEntry* registry, std::size_t count) {
  return test_main(argc, argv, registry, count, OwnOptions{});
}

int test_main(int argc, const char* const* argv, const TestEntry* registry, std::size_t count,
              OwnOptions own) {
  const RegistryPart part{std::span(registry, count), {}, nullptr, {}};
  return run_main(argc, argv, std::span(&part, 1), own);
}

int test_main(int argc, const char* const* argv, const RegisteredSections& sections) {
  return test_main(argc, argv, sections, OwnOptions{});
}

int test_main(int argc, const char* const* argv, const RegisteredSections& sections,
              OwnOptions own) {
  std::vector<RegistryPart> parts;
  const auto [begin, end] = sections.tests;
  for (const RegisteredTests* registered = begin; registered != end; ++registered) {
    // An array as it is; compact tests made entries as they are selected.
    const std::span<const TestEntry> tests = registered->compact()
                                                 ? std::span<const TestEntry>()
                                                 : std::span(registered->tests, registered->count);
    parts.push_back({tests, registered->file, registered, {}});
  }
  if (const auto [first, last] = sections.cases; first != last) {
    parts.push_back({{}, {}, nullptr, std::span(first, last)});
  }
  // Tables of rows made at run time: made here, before anything runs (a
  // table that cannot be made stops the executable, as a bad registry does,
  // and so does a QB_TEST_P that no table instantiates).
  const auto [suite_first, suite_last] = sections.suite_tests;
  if (const auto [first, last] = sections.tables; first != last || suite_first != suite_last) {
    const auto tables = make_run_time_tables(
        first != last ? std::span(first, last) : std::span<const RegisteredTable>(),
        suite_first != suite_last ? std::span(suite_first, suite_last)
                                  : std::span<const RegisteredSuiteTest>());
    if (!tables) return error_line(tables.error());
    for (std::size_t i = 0; i < tables->size(); ++i) {
      const std::span<const TestEntry> tests = (*tables)[i];
      if (!tests.empty()) parts.push_back({tests, first[i].file, nullptr, {}});
    }
  }
  return run_main(argc, argv, parts, own, sections.listeners_begin, sections.listeners_end);
}

}  // namespace quorbel::harness
