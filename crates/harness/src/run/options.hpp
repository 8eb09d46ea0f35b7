// The harness's command line: arguments in, an Options value or an error out.
//
// Parsing never prints and never exits; run_main (entry_point.cpp) decides
// what to do with the result, and plan.cpp turns it into the run's parts.
// Options are described by one table (options.cpp), which also produces the
// help text.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness/partition.hpp"
#include "reporters/formats.hpp"
#include "run/run_defaults.hpp"

namespace quorbel::harness {

enum class RunIgnored { no, also, only };
enum class ColorChoice { automatic, always, never };
// What a run whose filters select no test does: pass quietly, warn, or fail.
enum class NoTests { pass, warn, fail };

struct Options {
  // A test is selected when its name contains any filter (equals one, with
  // `exact`); no filter selects every test.
  std::vector<std::string> filters;
  // The program's own options as given, each with its value: what a child
  // started anew gets again (child_arguments.hpp).
  std::vector<std::string> own_arguments;
  // A selected test is dropped when its name contains any skip filter
  // (equals one, with `exact`).
  std::vector<std::string> skip;
  // Only tests that carry any of `tags` (when there are some), and none of
  // `skip_tags`.
  std::vector<std::string> tags;
  std::vector<std::string> skip_tags;
  bool exact = false;
  bool list = false;
  bool help = false;
  // Worker threads; absent means the threads the process may run on.
  std::optional<std::size_t> test_threads;
  RunIgnored run_ignored = RunIgnored::no;
  // A row of kReportFormats (reporters/formats.hpp); the first by default.
  const ReportFormat* format = &kReportFormats[0];
  ColorChoice color = ColorChoice::automatic;
  NoTests no_tests = NoTests::warn;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  bool fail_fast = false;
  // Only this shard of the selection.
  std::optional<Partition> partition;
  // Report files written beside the console report.
  std::optional<std::string> junit_file;
  std::optional<std::string> json_file;
  // Each test in a child process of its own.
  bool isolate = false;
  // A test still running after this long fails.
  std::optional<std::chrono::microseconds> timeout;
  // A test still running after this long is reported slow.
  std::chrono::microseconds slow_threshold = kDefaultSlowThreshold;
  // A failed test runs again up to this many more times.
  std::uint32_t retries = 0;
  // The selection runs this many times, one repetition after another, in
  // one report (each repetition's tests named NAME#K).
  std::uint32_t repeat = 1;
  // With isolate: let output through instead of capturing it, or show the
  // captured output of passing tests too.
  bool nocapture = false;
  bool show_output = false;
  // With isolate: what is kept of each captured stream (see isolation.hpp).
  std::size_t max_captured_output = std::size_t{1} << 20;
  // Each test's time on its result line (pretty).
  bool report_time = false;
  // The exit status of a run that passed with every test that ran skipped
  // or ignored (CTest's SKIP_RETURN_CODE); absent: such a run exits 0.
  std::optional<int> skipped_status;
  // The run goes on in a child process that this one waits for, so that a
  // run that ends before it finished (a test's _exit) never passes.
  bool supervise = false;
  // This process is the child of an isolated run: it runs the one test
  // named by the filter and writes its outcome to descriptor 3.
  bool isolated_child = false;
};

// An option of the program's own (OwnOption, entry_point.hpp), which the
// parse passes over and the help lists.
struct ProgramOption {
  std::string_view name;  // without its dashes
  std::string_view help;
  std::string_view value_name;  // empty for a flag
};

// Parses the arguments after the program name, passing over the program's
// own options (and their values). Returns the options, or the error text
// (without the "error: " prefix) for the first problem found; an own option
// that is named as one of the harness's, or not as a long option can be, is
// one.
[[nodiscard]] Expected<Options, std::string> parse_options(
    std::span<const std::string_view> arguments, std::span<const ProgramOption> own = {});

// Whether results are coloured: always, or under `automatic` on a terminal
// unless NO_COLOR (`no_color`, the variable's value or null) is set and not
// empty.
[[nodiscard]] bool color_wanted(ColorChoice choice, bool terminal, const char* no_color);

// The help text, with `program` as the name in its usage line and the
// program's own options after the harness's.
[[nodiscard]] std::string usage(std::string_view program, std::span<const ProgramOption> own = {});

}  // namespace quorbel::harness
