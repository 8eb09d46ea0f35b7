// How a run runs its tests: the runner's configuration (RunConfig), which
// plan.cpp makes from the options and the environment, and which the runner
// and its parts (attempts, the dispatcher) read. A header of its own so
// that they include it, and not the runner that includes them.
//
// Thread-safety: made before the run, read-only while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "abrupt/process_guard.hpp"
#include "run/isolation.hpp"
#include "run/run_defaults.hpp"

namespace quorbel::harness {

class RunListeners;

struct RunConfig {
  // Worker threads at most.
  std::size_t threads = 1;
  // Start no new test after the first failure.
  bool fail_fast = false;
  // A failed test runs again up to this many more times; one that passes on
  // a later try passes, flaky.
  std::uint32_t retries = 0;
  // Run each test in a child process; absent: in this process.
  std::optional<IsolationConfig> isolation;
  // In this process: when a test has run this long, it fails and the run
  // ends at once (see RunSummary::abandoned). With isolation, the
  // isolation's own timeout applies instead.
  std::optional<std::chrono::microseconds> timeout;
  // In this process: some selected test has a timeout of its own
  // (QB_TIMEOUT), which the run watches as it watches `timeout`.
  bool own_timeouts = false;
  // A test still running after this long is reported slow, once.
  std::chrono::microseconds slow_threshold = kDefaultSlowThreshold;
  // The reporter holds text back (a console written in blocks): while the
  // calling thread runs tests, the first helper calls its heartbeat about
  // once a second, so that a test that hangs there holds back nothing
  // finished. With one worker there is no helper, and none is started for
  // this: a run that never needs it must not pay a thread.
  bool watch_output = false;
  // Guard the process while tests run in it (see process_guard.hpp).
  std::optional<GuardOptions> guard;
  // The run fails however its tests end (--no-tests=fail with filters that
  // matched nothing), so that its reports say so.
  bool fails_anyway = false;
  // Tear down the shared fixtures once every test has finished, before the
  // reports end, so that a tear-down that fails fails the run in them (the
  // executable's own run; a run inside a test leaves them to it).
  bool tears_down_shared_fixtures = false;
  // The program's listeners (listeners.hpp); null for none.
  RunListeners* listeners = nullptr;

  // Some test in this process runs under a timeout: the calling thread
  // watches the clock while helpers run the tests.
  [[nodiscard]] bool timed() const noexcept { return timeout || own_timeouts; }
};

}  // namespace quorbel::harness
