// Running the selected tests.
//
// The runner knows no command line: it takes what selection.hpp chose and
// how to run it (RunConfig, run_config.hpp), runs the selected tests on a
// pool of worker threads and reports every step to a Reporter. A test that fails (a failed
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

#include "reporters/events.hpp"
#include "run/run_config.hpp"
#include "run/selection.hpp"

namespace quorbel::harness {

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
