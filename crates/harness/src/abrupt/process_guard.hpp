// Watches the process while tests run in it, so that a test that ends the
// process never goes unnamed and never passes for success, and every
// report still ends whole.
//
// A ProcessGuard, while it lives, reads the table of running tests
// (running_tests.hpp) from places where nothing else may run:
// - a test that calls exit or quick_exit (from any thread) makes the process
//   end with kFailureStatus after "error: test NAME ended the process before
//   it finished" on stderr per running test (with the exit status, where the
//   C library passes it on);
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes "error:
//   test NAME crashed: signal 11 (SIGSEGV)" for the test whose thread it
//   struck (a fault, or abort() on that thread; the others running "did not
//   finish: the run ended when test NAME crashed"), or per running test for
//   a signal sent from outside or one that struck another thread, then hands the
//   signal to what handled it before (the program's or a sanitizer's
//   handler) or to its default action, so the exit status, core dumps and
//   debuggers still tell the signal;
// - an interrupt (SIGINT, SIGTERM, SIGHUP, where the program left them to
//   their default action): with tests in this process, "error: test NAME
//   was interrupted by signal 2 (SIGINT)" per running test and the process
//   ends with 128 + the signal; with tests in child processes
//   (forward_interrupts), the guard only records it (interrupt_signal(),
//   interrupt_fd()) for the runner, which starts no new test, passes the
//   signal on to the children and ends the run itself. A second interrupt
//   ends the process at once;
// - a test running for longer than the slow threshold (--slow-threshold)
//   gets "test NAME has been running for over N seconds" on the console
//   report, in its place there, once, unless the runner has told the
//   reporters first (the runner tells them of every slow test; this line,
//   slow_timer.hpp, is for a console whose every worker is inside a test).
// The handlers act only in the process that made the guard: in a process
// that a test forked, they put the signal's default action back and let it
// (or the exit) take its course, silently, so that no second report is
// written into the run's files or streams.
// At each of the ends, the reporter gets flush_abruptly and end_abruptly
// (see abrupt_end.hpp), so that its reports end whole. Everything here
// writes with write(2) only, without allocating.
//
// Thread-safety: started/finished may be called concurrently for different
// slots. One guard at a time: a guard made while another lives does nothing
// (tests that run the runner themselves stay unguarded).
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

struct GuardOptions {
  // Catch exit/quick_exit and fatal signals of the running tests.
  bool catch_process_end = true;
  // Show a slow test on the console report (the reporter's
  // show_slow_from_handler) when the runner has not told it first.
  bool show_slow_tests = false;
  // After how long a test is slow, and that time as the warning writes it
  // (given by test_main; by default no test is slow).
  std::int64_t slow_after_ns = std::numeric_limits<std::int64_t>::max();
  std::string_view slow_seconds;
  // Told of an abrupt end, to end its reports (see abrupt_end.hpp).
  AbruptEnding* reporter = nullptr;
  // Tests run in child processes: an interrupt is recorded for the runner
  // instead of ending the process.
  bool forward_interrupts = false;
  // The build system's premature-exit file (TEST_PREMATURE_EXIT_FILE), or
  // null: an interrupt that ends the run with its reports written removes
  // it (when it is a regular file), as the run's own end would.
  const char* premature_exit_file = nullptr;
};

class ProcessGuard {
 public:
  // Starts guarding `tests`, which must outlive the guard.
  ProcessGuard(RunningTests& tests, GuardOptions options);
  // Stops guarding: restores the signal handlers that it replaced (unless a
  // test replaced them since) and removes its timer.
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // While a guard lives: gives the calling thread (a helper that will run
  // tests) a stack for the crash handler, so that a stack overflow is
  // reported too. The thread keeps the result until it runs no more tests.
  class ThreadStack;
  [[nodiscard]] static ThreadStack prepare_thread();

 private:
  bool active_ = false;
  bool alt_stack_ = false;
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

// The interrupt that the run received (SIGINT, SIGTERM, SIGHUP) with
// forward_interrupts, or 0. Stays set after the guard ends.
[[nodiscard]] int interrupt_signal() noexcept;
// A descriptor that becomes readable at that interrupt, for a thread that
// waits in poll(2); -1 without forward_interrupts.
[[nodiscard]] int interrupt_fd() noexcept;

}  // namespace quorbel::harness
