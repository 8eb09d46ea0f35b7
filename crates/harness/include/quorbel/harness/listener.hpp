// Listeners: code of a program's own told of each step of a run, beside the
// reports the harness writes (an opt-in header; quorbel/harness.hpp does
// not include it).
//
//   class TersePrinter : public quorbel::harness::Listener {
//     void test_started(const quorbel::harness::TestEntry& test) override { ... }
//     void check_failed(const quorbel::harness::CheckFailed& check) override { ... }
//   };
//   QB_LISTENER(TersePrinter);  // beside the tests, in any file
//
// or, from a main of one's own, `quorbel::harness::add_listener(printer);`
// before test_main. QB_LISTENER needs an executable of registered tests (it
// is read with them); add_listener works with any registry. Several may be
// registered: those of QB_LISTENER (in link order), then those added.
//
// A run tells each listener, in this order: run_started (the selection),
// then for each test test_started, check_failed for each failed check of a
// test that failed, test_finished, and last run_finished (the counts);
// with several workers, the events of tests that run at once interleave.
// One call at a time, never two at once: test_started and test_finished
// are called on the thread that runs the test, just before and after it
// (with --isolate the test runs in a child process and the listener in the
// harness's, around it), so that a listener may count per thread. A
// listener may fail the test it is told of (TestEnd::fail) before any
// report has its result (a check in a listener is a check on a thread of
// no test: fail() is the way). A listener that throws is reported once (a
// failure of the run in every report) and is told nothing more. A run that
// ends abruptly (a crash, a timeout in-process, an interrupt) tells no
// listener more than what had finished by then: no listener is called from
// a signal handler.
//
// Thread-safety: add_listener before test_main, from the thread that
// calls it; a listener is called by one thread at a time.
#pragma once

#include <cstdint>

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/registration.hpp"

namespace quorbel::harness {

// The selection a run is about to run, in run order.
class RunStart {
 public:
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  // The test at `index` (from 0) of the run order.
  [[nodiscard]] const TestEntry& test(std::size_t index) const noexcept;
  // Whether it is reported ignored instead of run.
  [[nodiscard]] bool ignored(std::size_t index) const noexcept;
  // The worker threads the run uses at most.
  [[nodiscard]] std::size_t threads() const noexcept { return threads_; }

  // (Made by the harness.)
  RunStart(const void* tests, std::size_t count, std::size_t threads) noexcept
      : tests_(tests), count_(count), threads_(threads) {}

 private:
  const void* tests_;
  std::size_t count_;
  std::size_t threads_;
};

// A check that failed in the test being told of: its position
// (FILE:LINE:COLUMN, as in its report) and its message (the report's lines
// after the position).
struct CheckFailed {
  const TestEntry& test;
  TextView file;
  std::size_t line = 0;
  std::size_t column = 0;
  TextView message;
};

// A note (QB_NOTE) a test left.
struct TestNoteView {
  TextView position;  // FILE:LINE:COLUMN
  TextView text;
};

// A test that has finished: its outcome, which the listener may still turn
// into a failure.
class TestEnd {
 public:
  enum class Status : unsigned char { passed, failed, ignored };

  [[nodiscard]] const TestEntry& test() const noexcept { return test_; }
  [[nodiscard]] Status status() const noexcept;
  [[nodiscard]] bool passed() const noexcept { return status() == Status::passed; }
  [[nodiscard]] bool failed() const noexcept { return status() == Status::failed; }
  // How long it ran, in nanoseconds (0 for a test that did not run).
  [[nodiscard]] std::int64_t duration_ns() const noexcept { return duration_ns_; }
  // The failure report (every failure of a failed test), or the reason of
  // an ignored one; empty for a test that passed.
  [[nodiscard]] TextView message() const noexcept;
  [[nodiscard]] std::size_t note_count() const noexcept;
  [[nodiscard]] TestNoteView note(std::size_t index) const noexcept;
  // What an isolated test wrote (when it was captured), else empty.
  [[nodiscard]] TextView captured_stdout() const noexcept;
  [[nodiscard]] TextView captured_stderr() const noexcept;
  // The tries it was allowed, and whether it passed after failing.
  [[nodiscard]] std::uint32_t tries_allowed() const noexcept;
  [[nodiscard]] bool flaky() const noexcept;

  // Fails the test with `message` (after any report it has), as every
  // report will show it. May be called more than once.
  void fail(TextView message);

  // (Made by the harness.)
  TestEnd(const TestEntry& test, void* outcome, std::int64_t duration_ns) noexcept
      : test_(test), outcome_(outcome), duration_ns_(duration_ns) {}

 private:
  const TestEntry& test_;
  void* outcome_;
  std::int64_t duration_ns_;
};

// The run's counts, once every test has finished.
struct RunEnd {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t flaky = 0;  // of the passed
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t not_run = 0;  // selected but never started (--fail-fast, an interrupt)
  std::int64_t duration_ns = 0;
  bool success = false;  // the run passes (its exit status is success)
};

class Listener {
 public:
  virtual ~Listener() = default;

  virtual void run_started(const RunStart&) {}
  virtual void test_started(const TestEntry&) {}
  virtual void check_failed(const CheckFailed&) {}
  virtual void test_finished(TestEnd&) {}
  virtual void run_finished(const RunEnd&) {}
};

// Adds `listener` (which outlives the run) to the next run's, under `name`
// in what the run says of it if it throws.
void add_listener(Listener& listener, TextView name = "listener");

// What QB_LISTENER leaves in the section "quorbel_listeners": the
// listener, made on first use (when a run starts), and its type as
// written. In link order; the section reads as an array of them.
struct alignas(16) RegisteredListener {
  Listener& (*listener)();
  const char* name;
};
static_assert(sizeof(RegisteredListener) == alignof(RegisteredListener));

namespace detail {
template <class Type>
Listener& listener_instance() {
  static Type listener;
  return listener;
}
}  // namespace detail

}  // namespace quorbel::harness

// Registers a listener of type `Type` (made by default, once, when the run
// starts), for the executable's tests (QB_REGISTERED_TEST_MAIN,
// quorbel::harness_main, or test_main(argc, argv) from a main of one's own).
#define QB_LISTENER(Type)                                                                    \
  [[gnu::used, gnu::retain,                                                                  \
    gnu::section(                                                                            \
        "quorbel_listeners")]] constinit static const ::quorbel::harness::RegisteredListener \
  QB_LINE_NAME(qb_registered_listener_, __LINE__) = {                                        \
      &::quorbel::harness::detail::listener_instance<Type>, #Type}
