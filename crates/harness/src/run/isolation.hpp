// Running one test in a child process of its own (--isolate).
//
// The child is forked by the run's fork server (fork_server.hpp), a
// single-threaded copy of the executable made before the run started any
// thread; without one, the parent re-executes its own executable as
// `EXE --isolated-child -- NAME`. Either way the child runs that one test on
// its main thread and writes the outcome to descriptor 3: one status
// character ('p' passed, 'f' failed, 'i' ignored) and the message. (A fork
// of the parent itself would not be safe: it runs several threads.)
// The parent reads the outcome, and the child's stdout and stderr unless
// output passes through; a child that dies by a signal, exits before it
// reported, or outlives the timeout (SIGTERM, then SIGKILL after a grace
// period) fails its test with a message that says so.
//
// Thread-safety: run_isolated may be called from several threads at once;
// each call owns its child.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "abrupt/run_stop.hpp"
#include "quorbel/harness/entry.hpp"
#include "reporters/events.hpp"
#include "run/selection.hpp"

namespace quorbel::harness {

// Set to the harness's process id in the environment of the children that
// run_isolated starts: the child option is accepted only with it, from that
// parent. Each child leads a process group of its own, killed when its test
// ends (and at the timeout), and dies with the harness (PR_SET_PDEATHSIG).
inline constexpr const char* kIsolatedChildVariable = "QUORBEL_ISOLATED_CHILD";

inline constexpr std::size_t kDefaultMaxCaptured = std::size_t{1} << 20;

class ForkServer;

struct IsolationConfig {
  // The executable to start: this one.
  std::string executable;
  // Forks the children, when set and working; else they start `executable`.
  ForkServer* fork_server = nullptr;
  // Capture the child's stdout and stderr (else they pass through).
  bool capture = true;
  // Of each captured stream, at most this many bytes are kept: the first and
  // the last half, with a line "[... N bytes left out ...]" between them.
  std::size_t max_captured = kDefaultMaxCaptured;
  // Fail a child still running after this long: the run's limit, which a
  // try's own (TryLimits) overrides.
  std::optional<std::chrono::microseconds> timeout;
  // Between SIGTERM and SIGKILL at a timeout, and between an interrupt
  // passed on and SIGKILL.
  std::chrono::milliseconds grace{1000};
};

// What one try is given besides the configuration: its time limit and the
// run's stop event.
struct TryLimits {
  // The child fails once it has run this long (none: no limit).
  std::optional<std::chrono::microseconds> timeout;
  // The run's interrupt (run_stop.hpp); null: none can come.
  const RunStop* stop = nullptr;
};

// Runs `entry` once in a child process and returns its outcome (with the
// captured output). The child's process id is kept in `child` (when given)
// while it runs. At the run's interrupt (posted to `limits.stop`) the
// signal goes on to the child's process group, and after the grace period
// SIGKILL; the test then fails with "test NAME was interrupted by signal 15
// (SIGTERM)" unless it had finished. Never throws.
[[nodiscard]] TestOutcome run_isolated(const TestEntry& entry, const IsolationConfig& config,
                                       const TryLimits& limits,
                                       std::atomic<int>* child = nullptr) noexcept;

// The child's side: runs the test named `name` (flagged ignored or not) of
// the registry's parts and writes its outcome to descriptor 3. Returns the
// exit status: kSuccessStatus once the outcome is written, kFailureStatus
// when there is no such test.
[[nodiscard]] int run_as_isolated_child(std::span<const RegistryPart> registry,
                                        std::string_view name);
// The same for `entry`, writing to `report_fd`: what a forked child runs.
[[nodiscard]] int run_isolated_child_test(const TestEntry& entry, int report_fd);

// The message of a test whose run ended at `timeout`: "test timed out after
// N seconds", N in decimal seconds without trailing zeros ("0.5", "2").
[[nodiscard]] std::string timed_out_message(std::chrono::microseconds timeout);

}  // namespace quorbel::harness
