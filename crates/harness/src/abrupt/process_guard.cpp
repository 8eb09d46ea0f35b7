#include "abrupt/process_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>

#include "abrupt/abrupt_end.hpp"
#include "abrupt/safe_text.hpp"
#include "abrupt/slow_timer.hpp"
#include "abrupt/unfinished_files.hpp"
#include "checks/recorded_failures.hpp"
#include "quorbel/harness/exit_status.hpp"

namespace quorbel::harness {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// The running tests an abrupt end names at most (the rest go unnamed).
constexpr std::size_t kMaxEnded = 256;
constexpr std::size_t kAltStackSize = 64 * 1024;

// What the handlers read. Set before the handlers are installed and cleared
// after they are removed, so a handler sees either nothing or a whole guard.
std::atomic<RunningTests*> g_tests{nullptr};
std::atomic<bool> g_catch_process_end{false};
std::atomic<AbruptEnding*> g_reporter{nullptr};
std::atomic<bool> g_forward_interrupts{false};
std::atomic<const char*> g_premature_exit_file{nullptr};
// Finished tests counted by the workers and delivered to every reporter;
// the thread delivering now (none: default-constructed), and an interrupt
// held back because it struck that thread.
std::atomic<std::uint64_t> g_finished{0};
std::atomic<std::uint64_t> g_delivered{0};
std::atomic<bool> g_delivering{false};
std::atomic<pthread_t> g_delivery_thread{};
std::atomic<int> g_held_interrupt{0};
// The process that made the guard. A process forked from it (by a test)
// inherits the handlers but never speaks for the run: in it they put the
// default action back and let the signal or exit take its course.
std::atomic<pid_t> g_owner{0};
// Set by the first abrupt end (the signal, or -1 for an exit): later ones
// find the process already ending.
std::atomic<int> g_ending{0};
std::atomic<int> g_interrupt{0};
int g_interrupt_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kFatalSignals)];
struct sigaction g_previous_interrupt[std::size(kInterrupts)];
bool g_interrupts_caught[std::size(kInterrupts)] = {};
alignas(16) char g_alt_stack[kAltStackSize];  // for the thread that made the guard

std::int64_t steady_now_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The tests running now, into `ended`; returns how many.
std::size_t running_now(const RunningTests& tests, EndedTest (&ended)[kMaxEnded]) noexcept {
  std::size_t count = 0;
  tests.for_each_running([&](const RunningTests::Slot& slot, const TestEntry& entry) {
    if (count < kMaxEnded) ended[count++] = {&entry, slot.since_ns.load(), &slot.failures};
  });
  return count;
}

bool in_owner_process() noexcept {
  return ::getpid() == g_owner.load(std::memory_order_relaxed);
}

// In a process forked by a test: the signal's default action, at once.
void take_default_action(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

// The test running on the calling thread, if a worker runs one on it.
const TestEntry* test_of_this_thread(const RunningTests& tests) noexcept {
  const pthread_t self = ::pthread_self();
  const TestEntry* found = nullptr;
  tests.for_each_running([&](const RunningTests::Slot& slot, const TestEntry& entry) {
    if (::pthread_equal(slot.thread.load(std::memory_order_relaxed), self) != 0) found = &entry;
  });
  return found;
}

// Waits until the tests that had finished when the end began are delivered
// to every reporter: at most two seconds while a delivery is under way on
// another thread, a tenth of a second while none is (its thread may be the
// one this handler interrupted).
void wait_for_deliveries() noexcept {
  const std::uint64_t target = g_finished.load(std::memory_order_acquire);
  const pthread_t self = ::pthread_self();
  int idle_ms = 0;
  for (int waited_ms = 0; waited_ms < 2000 && g_delivered.load(std::memory_order_acquire) < target;
       ++waited_ms) {
    const bool other_delivers =
        g_delivering.load(std::memory_order_acquire) &&
        ::pthread_equal(g_delivery_thread.load(std::memory_order_relaxed), self) == 0;
    idle_ms = other_delivers ? 0 : idle_ms + 1;
    if (idle_ms > 100) return;
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
  }
  // A delivery of something else still under way ends before the outputs
  // are taken (take_for_handler() waits for the change it is in).
}

// What every abrupt end does: the report so far, a line on stderr per
// running test, then each report's end. `culprit`: for a crash, whether the
// signal struck the thread that raised it (a fault, abort()), so that the
// test running there is the one that crashed.
void end_abruptly(AbruptEnd::Cause cause, int code, bool code_known,
                  bool culprit = false) noexcept {
  const RunningTests* tests = g_tests.load(std::memory_order_acquire);
  if (tests == nullptr) return;
  wait_for_deliveries();
  AbruptEnding* reporter = g_reporter.load(std::memory_order_acquire);
  if (reporter != nullptr) reporter->flush_abruptly();
  EndedTest ended[kMaxEnded];
  const std::size_t count = running_now(*tests, ended);
  const AbruptEnd end{.cause = cause,
                      .code = code,
                      .code_known = code_known,
                      .tests = std::span<const EndedTest>(ended, count),
                      .now_ns = steady_now_ns(),
                      .culprit = culprit ? test_of_this_thread(*tests) : nullptr};
  {
    SafeText err(STDERR_FILENO);
    for (const EndedTest& test : end.tests) {
      // What it recorded before the end explains it: said first.
      if (test.failures != nullptr && !test.failures->empty()) {
        err << "error: test " << test.entry->name << " failed before it ended:\n";
        test.failures->for_each(
            [&](const std::string& failure) { err << std::string_view(failure) << '\n'; });
      }
      err << "error: ";
      write_abrupt_reason(err, test.entry->name, end);
      err << '\n';
    }
    if (count == 0 && cause == AbruptEnd::Cause::exited) {
      err << "error: the process ended before the run finished\n";
    } else if (count == 0 && cause == AbruptEnd::Cause::interrupted) {
      err << "error: the run was interrupted by signal ";
      err.number(static_cast<std::uint64_t>(code));
      if (const char* name = signal_name(code)) err << " (" << name << ')';
      err << '\n';
    }
  }
  if (reporter != nullptr) reporter->end_abruptly(end);
}

// Called as the process ends through exit (with its status) or quick_exit.
void report_process_end(bool status_known, int status) noexcept {
  if (g_tests.load(std::memory_order_acquire) == nullptr || !g_catch_process_end.load()) return;
  if (!in_owner_process()) return;  // a test's forked process ends as it chose
  int none = 0;
  if (g_ending.compare_exchange_strong(none, -1)) {
    end_abruptly(AbruptEnd::Cause::exited, status & 0xff, status_known);
  }
  ::_exit(kFailureStatus);
}

#if defined(__GLIBC__)
void on_exit_handler(int status, void*) {
  report_process_end(true, status);
}
#else
void at_exit_handler() {
  report_process_end(false, 0);
}
#endif
void at_quick_exit_handler() {
  report_process_end(false, 0);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!in_owner_process()) {
    take_default_action(signal);  // ends the process here
    errno = saved_errno;
    return;
  }
  int none = 0;
  if (g_ending.compare_exchange_strong(none, signal)) {
    // A fault, or a signal this process raised on the thread (abort), came
    // from the thread it struck; one sent from outside names no one.
    const bool from_this_thread =
        info != nullptr &&
        (info->si_code > 0 || (info->si_code == SI_TKILL && info->si_pid == ::getpid()));
    end_abruptly(AbruptEnd::Cause::crashed, signal, true, from_this_thread);
  }
  // Hand the signal on: to the handler that was there before, else to the
  // default action once this handler returns.
  std::size_t index = 0;
  while (kFatalSignals[index] != signal) ++index;
  const struct sigaction& previous = g_previous[index];
  ::sigaction(signal, &previous, nullptr);
  errno = saved_errno;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    ::raise(signal);  // held until this handler returns
  } else if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
}

// A fatal check that reached std::terminate (it failed on a thread of no
// test, or met a noexcept function on its way out): the run ends there,
// reported, instead of aborting unexplained.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  if (in_owner_process() && g_tests.load(std::memory_order_acquire) != nullptr) {
    if (const std::optional<EscapedCheck> escaped = record_escaped_check()) {
      int none = 0;
      if (g_ending.compare_exchange_strong(none, -1)) {
        {
          SafeText err(STDERR_FILENO);
          err << (escaped->owned
                      ? "error: a failed check could not leave its test's thread (a noexcept "
                        "function or the end of a thread stopped it)\n"
                      : "error: a check failed on a thread that belongs to no running test "
                        "(start the threads of a test with quorbel::harness::in_test)\n")
              << escaped->report << '\n';
        }
        end_abruptly(AbruptEnd::Cause::escaped_check, escaped->owned ? 1 : 0, false);
      }
      ::_exit(kFailureStatus);
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// SIGINT, SIGTERM, SIGHUP. Installed with SA_NODEFER, so that a second one
// ends the process even while the first is being handled on this thread.
void on_interrupt(int signal, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (!in_owner_process()) {
    take_default_action(signal);  // SA_NODEFER: ends the process here
    errno = saved_errno;
    return;
  }
  // It struck the thread that delivers a result: held until the delivery
  // ends; a second one ends the process at once.
  if (g_delivering.load(std::memory_order_acquire) &&
      ::pthread_equal(g_delivery_thread.load(std::memory_order_relaxed), ::pthread_self()) != 0) {
    int none = 0;
    if (g_held_interrupt.compare_exchange_strong(none, signal)) {
      errno = saved_errno;
      return;
    }
    remove_unfinished_report_files();
    ::_exit(128 + signal);
  }
  int none = 0;
  if (!g_ending.compare_exchange_strong(none, signal)) {
    // Already ending: at once, leaving no unfinished report file behind.
    remove_unfinished_report_files();
    ::_exit(128 + signal);
  }
  if (g_forward_interrupts.load()) {
    // The runner ends the run: told by the flag, woken by the pipe.
    g_interrupt.store(signal);
    static_cast<void>(::write(g_interrupt_pipe[1], "!", 1));
    errno = saved_errno;
    return;
  }
  end_abruptly(AbruptEnd::Cause::interrupted, signal, true);
  // The run ended under the harness's control, its reports written.
  if (const char* path = g_premature_exit_file.load(); path != nullptr) {
    struct stat status {};
    if (::lstat(path, &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path);
  }
  ::_exit(128 + signal);
}

void register_exit_handlers() {
  static const bool registered = [] {
#if defined(__GLIBC__)
    ::on_exit(&on_exit_handler, nullptr);
#else
    std::atexit(&at_exit_handler);
#endif
    std::at_quick_exit(&at_quick_exit_handler);
    return true;
  }();
  static_cast<void>(registered);
}

// Gives the calling thread `memory` as its signal stack, unless it has one
// (a sanitizer's, say), which it keeps.
bool install_alt_stack(char* memory) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  stack_t previous{};
  if (::sigaltstack(&stack, &previous) != 0) return false;
  if ((previous.ss_flags & SS_DISABLE) == 0) {
    ::sigaltstack(&previous, nullptr);
    return false;
  }
  return true;
}

void remove_alt_stack() noexcept {
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace

ProcessGuard::ProcessGuard(RunningTests& tests, GuardOptions options) {
  RunningTests* none = nullptr;
  if (!g_tests.compare_exchange_strong(none, &tests)) return;  // another guard is on
  active_ = true;
  g_owner.store(::getpid(), std::memory_order_relaxed);
  g_ending.store(0);
  g_finished.store(0);  // this run's tests only
  g_delivered.store(0);
  g_reporter.store(options.reporter, std::memory_order_release);
  g_premature_exit_file.store(options.premature_exit_file);
  if (options.catch_process_end) {
    register_exit_handlers();
    g_catch_process_end.store(true);
    g_previous_terminate = std::set_terminate(&on_terminate);
    alt_stack_ = install_alt_stack(g_alt_stack);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction action {};
      action.sa_sigaction = &on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    }
    if (options.forward_interrupts && g_interrupt_pipe[0] < 0 &&
        ::pipe2(g_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_interrupt_pipe[0] = g_interrupt_pipe[1] = -1;
    }
    g_forward_interrupts.store(options.forward_interrupts && g_interrupt_pipe[0] >= 0);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
      // Only where nothing else has a say: an ignored SIGHUP (nohup) stays
      // ignored, and a program's own handler stays its own (put back at once).
      struct sigaction action {};
      action.sa_sigaction = &on_interrupt;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESTART;
      sigemptyset(&action.sa_mask);
      struct sigaction& previous = g_previous_interrupt[i];
      g_interrupts_caught[i] = ::sigaction(kInterrupts[i], &action, &previous) == 0;
      if (g_interrupts_caught[i] &&
          ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)) {
        ::sigaction(kInterrupts[i], &previous, nullptr);
        g_interrupts_caught[i] = false;
      }
    }
  }
  if (options.show_slow_tests && options.reporter != nullptr) {
    static_cast<void>(
        start_slow_timer(tests, *options.reporter, options.slow_after_ns, options.slow_seconds));
  }
}

ProcessGuard::~ProcessGuard() {
  if (!active_) return;
  stop_slow_timer();
  if (g_catch_process_end.exchange(false)) {
    // Put back unless a test replaced it since.
    if (std::get_terminate() == &on_terminate) std::set_terminate(g_previous_terminate);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction replaced {};
      ::sigaction(kFatalSignals[i], &g_previous[i], &replaced);
      // Put back what a test installed since, if it did.
      if ((replaced.sa_flags & SA_SIGINFO) == 0 || replaced.sa_sigaction != &on_fatal_signal) {
        ::sigaction(kFatalSignals[i], &replaced, nullptr);
      }
    }
    // An interrupted run keeps its handlers: a second interrupt while it
    // finishes its reports still ends it at once.
    for (std::size_t i = 0; i < std::size(kInterrupts) && g_interrupt.load() == 0; ++i) {
      if (!g_interrupts_caught[i]) continue;
      struct sigaction replaced {};
      ::sigaction(kInterrupts[i], &g_previous_interrupt[i], &replaced);
      if ((replaced.sa_flags & SA_SIGINFO) == 0 || replaced.sa_sigaction != &on_interrupt) {
        ::sigaction(kInterrupts[i], &replaced, nullptr);
      }
      g_interrupts_caught[i] = false;
    }
    g_forward_interrupts.store(false);
    if (alt_stack_) remove_alt_stack();
  }
  g_tests.store(nullptr, std::memory_order_release);
  g_reporter.store(nullptr, std::memory_order_release);
  g_premature_exit_file.store(nullptr);
}

ProcessGuard::ThreadStack ProcessGuard::prepare_thread() {
  if (!g_catch_process_end.load()) return {};
  auto memory = std::make_unique<char[]>(kAltStackSize);
  if (!install_alt_stack(memory.get())) return {};
  return ThreadStack(std::move(memory));
}

ProcessGuard::ThreadStack::~ThreadStack() {
  if (memory_) remove_alt_stack();
}

void count_finished_test() noexcept {
  g_finished.fetch_add(1, std::memory_order_release);
}

Delivery::Delivery(bool finished) noexcept : finished_(finished) {
  g_delivery_thread.store(::pthread_self(), std::memory_order_relaxed);
  g_delivering.store(true, std::memory_order_release);
}

Delivery::~Delivery() {
  if (finished_) g_delivered.fetch_add(1, std::memory_order_release);
  g_delivering.store(false, std::memory_order_release);
  // An interrupt held back while this thread delivered: handled now.
  if (g_held_interrupt.load(std::memory_order_acquire) != 0) {
    if (const int signal = g_held_interrupt.exchange(0); signal != 0) {
      on_interrupt(signal, nullptr, nullptr);
    }
  }
}

int interrupt_signal() noexcept {
  return g_interrupt.load(std::memory_order_relaxed);
}

int interrupt_fd() noexcept {
  return g_forward_interrupts.load() ? g_interrupt_pipe[0] : -1;
}

}  // namespace quorbel::harness
