// Running the selected tests.
//
// The runner knows no command line: it takes what selection.hpp chose and
// how to run it (RunConfig), runs the selected tests on a pool of worker
// threads and reports every step to a Reporter. A test that fails (a failed
// check, an escaped exception, a non-zero status) ends only itself; nothing
// short of a crash ends the run. Its parts, each in a file of its own: the
// work queue (which test is next), the workers' clocks (slow tests, the
// timeout), the worker pool (helper threads and when they pay), attempts
// (every try of one test) and the dispatcher (the one caller of the
// reporter); runner.cpp wires them to the workers' loop.
//
// Thread-safety: run_tests calls the reporter from one thread at a time
// (whichever worker is free to deliver, or the calling thread), never while
// it holds a lock; the test functions themselves run concurrently and must
// share no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abrupt/process_guard.hpp"
#include "reporters/events.hpp"
#include "run/isolation.hpp"
#include "run/run_defaults.hpp"
#include "run/selection.hpp"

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

// Runs `selection` on up to min(threads, tests) workers and returns the
// summary. Results reach `reporter` as tests finish, whatever other tests
// still run. Without a timeout the calling thread is one of the workers
// (with isolation too: it waits for its child as a helper would), and helper
// threads join only while tests remain and the run has outlasted a thread's
// start-up; with one, the calling thread waits (and watches the clock) while
// helpers run the tests. After a timeout in this process the run is
// abandoned: its threads are left running and the caller must end the
// process without returning through code those tests may use.
[[nodiscard]] RunSummary run_tests(const Selection& selection, const RunConfig& config,
                                   Reporter& reporter);

}  // namespace quorbel::harness
