// Watches the process through a run, so that a test that ends the process
// never goes unnamed and never passes for success, and every report still
// ends whole.
//
// The run's guard (ProcessGuard(GuardOptions), made by run_plan) is in
// place from before the first report file is made until the last is in
// place; the runner lends it the table of running tests and the reporters
// for the run (ProcessGuard(RunningTests&, GuardOptions)). While it lives,
// it reads the table of running tests (running_tests.hpp) from places where
// nothing else may run:
// - a test that calls exit or quick_exit (from any thread) makes the process
//   end with kFailureStatus after "error: test NAME ended the process before
//   it finished" on stderr (with the exit status, where the C library passes
//   it on) for the test whose thread called it, the others running "did not
//   finish: the run ended when test NAME ended the process" (every running
//   test ended the process when the thread runs none);
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes "error:
//   test NAME crashed: signal 11 (SIGSEGV)" for the test whose thread it
//   struck (a fault, or abort() on that thread; the others running "did not
//   finish: the run ended when test NAME crashed"), or per running test for
//   a signal sent from outside or one that struck another thread, then hands the
//   signal to what handled it before (the program's or a sanitizer's
//   handler) or to its default action, so the exit status, core dumps and
//   debuggers still tell the signal;
// - a sanitizer that ends the process (its death callback) is the crash of
//   the test on the thread it stopped: "error: test NAME crashed:
//   AddressSanitizer: heap-use-after-free" (or the sanitizer's name alone),
//   after which the sanitizer ends the process with its own status;
// - an interrupt (SIGINT, SIGTERM, SIGHUP, where the program left them to
//   their default action): with tests in this process, "error: test NAME
//   was interrupted by signal 2 (SIGINT)" per running test and the process
//   ends with 128 + the signal; with tests in child processes
//   (forward_interrupts), the guard only posts it to the run's stop event
//   (run_stop.hpp), which the run handles: it starts no new test, passes
//   the signal on to the children and ends the run itself. A second
//   interrupt ends the process at once;
// - a test running for longer than the slow threshold (--slow-threshold)
//   gets "test NAME has been running for over N seconds" on the console
//   report, in its place there, once, unless the runner has told the
//   reporters first (the runner tells them of every slow test; this line,
//   slow_timer.hpp, is for a console whose every worker is inside a test).
// Before the runner lends it reporters, there is no report to end: an
// interrupt or a crash takes its default course, leaving no unfinished
// report file behind. Once the reports write their own end (see Ending),
// an interrupt is held and forgotten as the process ends the run's way
// (its status, its exit handlers: the run ended as it would have), given
// 0.6 seconds from the interrupt or the guard's close: a report still
// unfinished then (a target whose reader takes nothing) is given up, named
// on stderr ("error: gave up on report file PATH: ..."), the others are
// written out and put in place, and the process ends with 128 + the
// signal. A handler that writes a report into a pipe or a FIFO gives up
// after half a second without room.
// The handlers act only in the process that made the guard: in a process
// that a test forked, they put the signal's default action back and let it
// (or the exit) take its course, silently, so that no second report is
// written into the run's files or streams.
// At each of the ends, the reporter gets flush_abruptly and end_abruptly
// (see abrupt_end.hpp), so that its reports end whole. Everything here
// writes with write(2) only, without allocating.
//
// Thread-safety: started/finished may be called concurrently for different
// slots. One guard at a time: a guard made while another lives does nothing,
// but for a run's table lent to the run's guard while it has none (tests
// that run the runner themselves stay unguarded).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "abrupt/running_tests.hpp"

namespace quorbel::harness {

class AbruptEnding;
class RunStop;

struct GuardOptions {
  // Catch exit/quick_exit and fatal signals of the running tests.
  bool catch_process_end = true;
  // Show a slow test on the console report (the reporter's
  // show_slow_from_handler) when the runner has not told it first.
  bool show_slow_tests = false;
  // After how long a test is slow, and that time as the warning writes it
  // (given by run_config, plan.cpp; by default no test is slow).
  std::int64_t slow_after_ns = std::numeric_limits<std::int64_t>::max();
  std::string_view slow_seconds;
  // Told of an abrupt end, to end its reports (see abrupt_end.hpp).
  AbruptEnding* reporter = nullptr;
  // Tests run in child processes: an interrupt is posted to `stop` (the
  // run's, lent with its tests) instead of ending the process.
  bool forward_interrupts = false;
  RunStop* stop = nullptr;
  // The build system's premature-exit file (TEST_PREMATURE_EXIT_FILE), or
  // null: an interrupt that ends the run with its reports written removes
  // it (when it is a regular file), as the run's own end would.
  const char* premature_exit_file = nullptr;
};

class ProcessGuard {
 public:
  // The run's guard: starts guarding the process, with no test running and
  // no report yet (what `options` says of tests and reports waits for the
  // runner's guard).
  explicit ProcessGuard(GuardOptions options);
  // Starts guarding `tests` and the reports of `options`, which must
  // outlive the guard: lent to the run's guard when it has no tests, else a
  // guard of its own (when there is none).
  ProcessGuard(RunningTests& tests, GuardOptions options);
  // Stops guarding: takes back the tests (and the timer) it lent, or, for
  // the guard that installed them, restores the signal handlers that it
  // replaced (unless a test replaced them since).
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // For the run's guard, once every report is in place: the guard ends, but
  // an interrupt from then until the process ends is held a moment (the
  // grace, below) for the process to end the run's way; a program that goes
  // on after the run meets it then (or its own handler, once it installs
  // one, has its say).
  void close() noexcept;

  // While an Ending lives, the reports end their own way (run_finished, on
  // the thread that made it): from then until the run's guard ends, an exit
  // or a crash writes out what they hold and puts the report files in
  // place, with no ending of its own (an exit ends the process with
  // `status`, the run's own, or kFailureStatus if a report could not be
  // written out), and an interrupt is held (see above). It does nothing for
  // a run whose tests no guard had.
  class Ending;

  // While a guard lives: gives the calling thread (a helper that will run
  // tests) a stack for the crash handler, so that a stack overflow is
  // reported too. The thread keeps the result until it runs no more tests.
  class ThreadStack;
  [[nodiscard]] static ThreadStack prepare_thread();

 private:
  enum class Role { none, run, lent, whole };
  Role role_ = Role::none;
  bool alt_stack_ = false;
};

class ProcessGuard::Ending {
 public:
  // `tests`: the table the run lent its guard.
  Ending(const RunningTests& tests, int status) noexcept;
  ~Ending();
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

 private:
  bool active_ = false;
};

class ProcessGuard::ThreadStack {
 public:
  ThreadStack() = default;
  explicit ThreadStack(std::unique_ptr<char[]> memory) : memory_(std::move(memory)) {}
  ThreadStack(ThreadStack&&) = default;
  ThreadStack& operator=(ThreadStack&&) = default;
  ~ThreadStack();

 private:
  std::unique_ptr<char[]> memory_;
};

// The runner's side of an abrupt end that keeps every finished test in
// every report: a worker counts a test as finished before it leaves the
// running table, and the thread that delivers results to the reporters
// does so inside a Delivery. An abrupt end on another thread waits (a
// bounded time) until what had finished is delivered; an interrupt that
// strikes the delivering thread itself is held until the delivery ends; a
// delivery that begins once the process is ending waits for its end.
void count_finished_test() noexcept;

class Delivery {
 public:
  // `finished`: the delivery is a finished test's result.
  explicit Delivery(bool finished) noexcept;
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

 private:
  bool finished_;
};

}  // namespace quorbel::harness
