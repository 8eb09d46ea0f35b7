#include "abrupt/process_guard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "abrupt/abrupt_end.hpp"
#include "abrupt/run_stop.hpp"
#include "abrupt/safe_text.hpp"
#include "abrupt/slow_timer.hpp"
#include "abrupt/unfinished_files.hpp"
#include "checks/recorded_failures.hpp"
#include "quorbel/harness/exit_status.hpp"

// The sanitizers' public interface (<sanitizer/common_interface_defs.h>,
// <sanitizer/asan_interface.h>, <sanitizer/tsan_interface.h>), weak: null
// in a process without them. The dynamic loader's, weak too: a static
// program links without it (and holds no sanitizer runtime of its own).
extern "C" {
[[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)(void));
[[gnu::weak]] int __asan_report_present(void);
[[gnu::weak]] const char* __asan_get_report_description(void);
[[gnu::weak]] void __tsan_acquire(void* address);
}
// Where AddressSanitizer is compiled in, g++ may load UndefinedBehaviorSanitizer
// as a runtime of its own, found through the dynamic loader (weak: a static
// program links without it). Elsewhere nothing here names the loader, so that
// a static link stays free of it and of the linker's warning about it.
#if defined(__SANITIZE_ADDRESS__)
#define QB_SANITIZER_RUNTIMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QB_SANITIZER_RUNTIMES 1
#endif
#endif
#if defined(QB_SANITIZER_RUNTIMES)
#pragma weak dlopen
#pragma weak dlsym
#pragma weak dlclose
#endif

namespace quorbel::harness {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// The running tests an abrupt end names at most (the rest go unnamed).
constexpr std::size_t kMaxEnded = 256;
constexpr std::size_t kAltStackSize = 64 * 1024;

// Where the reports are, for an abrupt end: none yet (before the runner
// lends them), told of the run, writing their own end (on the ending
// thread), ended (written out and put in place there), or all in place
// (the run's guard closed).
enum Phase : int { kNoReports, kRunning, kEnding, kEnded, kFinished };

// What the handlers read. Set before the handlers are installed and cleared
// after they are removed, so a handler sees either nothing or a whole guard.
std::atomic<bool> g_installed{false};  // by the run's guard (or a whole one)
std::atomic<RunningTests*> g_tests{nullptr};
const RunningTests* g_last_lent = nullptr;  // the table the run lent last
std::atomic<bool> g_catch_process_end{false};
std::atomic<AbruptEnding*> g_reporter{nullptr};
std::atomic<int> g_phase{kNoReports};
std::atomic<int> g_run_status{0};  // once the reports ended
std::atomic<pthread_t> g_ending_thread{};
std::atomic<int> g_held_at_end{0};  // an interrupt held on that thread
// The run that takes interrupts as its event (its tests run in child
// processes), or null; and the handlers posting to it now, which the run
// waits for before its RunStop may go (forget_stop).
std::atomic<RunStop*> g_stop{nullptr};
std::atomic<int> g_stop_posters{0};

// The run's stop event is no longer the handlers' to post to: returns once
// no handler still holds it, so that the run may destroy it.
void forget_stop() noexcept {
  g_stop.store(nullptr, std::memory_order_seq_cst);
  while (g_stop_posters.load(std::memory_order_seq_cst) != 0) {
    const timespec moment{0, 100'000};
    ::nanosleep(&moment, nullptr);
  }
}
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

// Ends the process at once with `status`, from a handler. Not by _exit(2)
// where a sanitizer intercepts it: ThreadSanitizer finalizes there, and
// while other threads live it first sleeps (a second by default), then
// takes its report lock and writes its summary, with the status left as it
// is. A status of 0 still goes through _exit, which a sanitizer that found
// something turns into its own.
[[noreturn]] void end_process(int status) noexcept {
#if defined(__linux__)
  if (status != 0) ::syscall(SYS_exit_group, status);
#endif
  ::_exit(status);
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

bool on_ending_thread() noexcept {
  return ::pthread_equal(g_ending_thread.load(std::memory_order_relaxed), ::pthread_self()) != 0;
}

// Where the reports are, once those writing their own end on another thread
// are done (two seconds at most).
int settled_phase() noexcept {
  int phase = g_phase.load(std::memory_order_acquire);
  for (int waited_ms = 0; phase == kEnding && !on_ending_thread() && waited_ms < 2000;
       ++waited_ms) {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
    phase = g_phase.load(std::memory_order_acquire);
  }
  return phase;
}

// How an abrupt end came. `culprit`: whether it came from the thread it
// struck (a fault, abort(), exit, a sanitizer's death), so that the test
// running there is the one that ended the run.
struct Cut {
  AbruptEnd::Cause cause = AbruptEnd::Cause::exited;
  int code = 0;
  bool code_known = false;
  bool culprit = false;
  const char* sanitizer = nullptr;
};

// What every abrupt end does, by where the reports are. Told of the run: the
// report so far, a line on stderr per running test, then each report's end.
// Ended their own way: each writes out what it holds and its file takes its
// name. None yet, or cut short while writing their own end on this thread:
// no unfinished report file is left behind. Returns the status that the
// process ends with when the handler ends it: `running_status` while the
// reports were told of the run, the run's own once they ended
// (kFailureStatus when one could not be written out), -1 without reports
// (the signal or exit takes its course).
int end_abruptly(const Cut& cut, int running_status) noexcept {
  const int phase = settled_phase();
  AbruptEnding* reporter = g_reporter.load(std::memory_order_acquire);
  if (reporter == nullptr || phase == kNoReports || phase == kFinished) {
    remove_unfinished_report_files();
    return -1;
  }
  if (phase == kEnding) {
    remove_unfinished_report_files();
    return kFailureStatus;
  }
  if (phase == kEnded) {
    reporter->flush_abruptly();
    const AbruptEnd end{.now_ns = steady_now_ns(), .reports_ended = true};
    return reporter->end_abruptly(end) ? g_run_status.load() : kFailureStatus;
  }
  const RunningTests* tests = g_tests.load(std::memory_order_acquire);
  wait_for_deliveries();
  reporter->flush_abruptly();
  EndedTest ended[kMaxEnded];
  const std::size_t count = tests != nullptr ? running_now(*tests, ended) : 0;
  const AbruptEnd end{
      .cause = cut.cause,
      .code = cut.code,
      .code_known = cut.code_known,
      .tests = std::span<const EndedTest>(ended, count),
      .now_ns = steady_now_ns(),
      .culprit = cut.culprit && tests != nullptr ? test_of_this_thread(*tests) : nullptr,
      .sanitizer = cut.sanitizer};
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
    if (count == 0 && cut.cause == AbruptEnd::Cause::exited) {
      err << "error: the process ended before the run finished\n";
    } else if (count == 0 && cut.cause == AbruptEnd::Cause::interrupted) {
      err << "error: the run was interrupted by signal ";
      err.number(static_cast<std::uint64_t>(cut.code));
      if (const char* name = signal_name(cut.code)) err << " (" << name << ')';
      err << '\n';
    }
  }
  reporter->end_abruptly(end);
  return running_status;
}

// Called as the process ends through exit (with its status) or quick_exit.
void report_process_end(bool status_known, int status) noexcept {
  if (!g_catch_process_end.load() || !in_owner_process()) return;  // a forked process's own
  int none = 0;
  if (!g_ending.compare_exchange_strong(none, -1)) end_process(kFailureStatus);
  const int end_status = end_abruptly({.cause = AbruptEnd::Cause::exited,
                                       .code = status & 0xff,
                                       .code_known = status_known,
                                       .culprit = true},
                                      kFailureStatus);
  if (end_status < 0) {
    g_ending.store(0);  // no report to end: the exit takes its course
    return;
  }
  end_process(end_status);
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
    static_cast<void>(end_abruptly({.cause = AbruptEnd::Cause::crashed,
                                    .code = signal,
                                    .code_known = true,
                                    .culprit = from_this_thread},
                                   0));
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

// The run ended under the harness's control, its reports written: the
// build system's premature-exit file goes (a crash or an exit leaves it).
void remove_premature_exit_file() noexcept {
  if (const char* path = g_premature_exit_file.load(); path != nullptr) {
    struct stat status {};
    if (::lstat(path, &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path);
  }
}

// A fatal check that reached std::terminate (it failed on a thread of no
// test, or met a noexcept function on its way out): the run ends there,
// reported, instead of aborting unexplained.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  if (in_owner_process() && g_tests.load(std::memory_order_acquire) != nullptr &&
      g_phase.load() == kRunning) {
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
        if (end_abruptly({.cause = AbruptEnd::Cause::escaped_check, .code = escaped->owned ? 1 : 0},
                         0) >= 0) {
          remove_premature_exit_file();
        }
      }
      end_process(kFailureStatus);
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// The grace of an interrupt held while the reports end their own way, and
// after, while the process ends.
constexpr long kGraceMs = 600;
struct sigaction g_previous_alarm;
std::atomic<bool> g_alarm_taken{false};

void start_grace() noexcept {
  itimerval grace{};
  grace.it_value.tv_usec = kGraceMs * 1000;
  ::setitimer(ITIMER_REAL, &grace, nullptr);
}

// The grace is over. Past the run (a program that goes on after it), the
// interrupt takes its default course. Still ending, the reports cannot be
// finished (a target whose reader takes nothing): what can be is written
// out and put in place, each report given up is named on stderr, and the
// process ends with 128 + the signal.
void on_held_too_long(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  const int signal = g_held_at_end.load();
  if (signal == 0 || !in_owner_process()) {
    errno = saved_errno;
    return;
  }
  const int phase = g_phase.load(std::memory_order_acquire);
  if (phase == kFinished) {
    ::sigaction(SIGALRM, &g_previous_alarm, nullptr);
    take_default_action(signal);
    errno = saved_errno;
    return;
  }
  int none = 0;
  if (!g_ending.compare_exchange_strong(none, signal)) {
    errno = saved_errno;
    return;  // another end is under way
  }
  if (AbruptEnding* reporter = g_reporter.load(std::memory_order_acquire)) {
    reporter->flush_abruptly();
    // Once ended, every report that could be written out takes its name.
    if (phase == kEnded) {
      static_cast<void>(reporter->end_abruptly({.now_ns = steady_now_ns(), .reports_ended = true}));
    }
  }
  remove_unfinished_report_files(true);
  end_process(128 + signal);
}

// Holds `signal`, the first one, for the grace; whether it did.
bool hold_interrupt(int signal) noexcept {
  int none = 0;
  if (!g_held_at_end.compare_exchange_strong(none, signal)) return false;
  if (!g_alarm_taken.exchange(true)) {
    struct sigaction action {};
    action.sa_sigaction = &on_held_too_long;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &g_previous_alarm);
  }
  start_grace();
  return true;
}

// No interrupt held any more: the timer and SIGALRM as they were.
void release_hold() noexcept {
  g_held_at_end.store(0);
  if (!g_alarm_taken.exchange(false)) return;
  const itimerval none{};
  ::setitimer(ITIMER_REAL, &none, nullptr);
  ::sigaction(SIGALRM, &g_previous_alarm, nullptr);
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
    end_process(128 + signal);
  }
  // The reports end their own way, or have: held, and forgotten as the
  // process ends the run's way (its status, its exit handlers), within the
  // grace (see on_held_too_long); a second one ends the process at once.
  const int phase = g_phase.load(std::memory_order_acquire);
  if (phase == kEnding || phase == kEnded || phase == kFinished) {
    if (hold_interrupt(signal)) {
      errno = saved_errno;
      return;
    }
    remove_unfinished_report_files();
    end_process(128 + signal);
  }
  int none = 0;
  if (!g_ending.compare_exchange_strong(none, signal)) {
    // Already ending: at once, leaving no unfinished report file behind.
    remove_unfinished_report_files();
    end_process(128 + signal);
  }
  g_stop_posters.fetch_add(1, std::memory_order_seq_cst);
  if (RunStop* const stop = g_stop.load(std::memory_order_seq_cst);
      stop != nullptr && phase == kRunning) {
    stop->post(signal);  // the run's event: its dispatcher and tries end the run
    g_stop_posters.fetch_sub(1, std::memory_order_seq_cst);
    errno = saved_errno;
    return;
  }
  g_stop_posters.fetch_sub(1, std::memory_order_seq_cst);
  const int status = end_abruptly(
      {.cause = AbruptEnd::Cause::interrupted, .code = signal, .code_known = true}, 128 + signal);
  if (status < 0) {
    take_default_action(signal);  // no report yet: as if there were no guard
    errno = saved_errno;
    return;
  }
  remove_premature_exit_file();
  end_process(status);
}

// A sanitizer's death: the crash of the test on the thread it stopped. The
// sanitizer ends the process with its own status after.
void on_sanitizer_death(const char* found) noexcept {
  if (!g_catch_process_end.load() || !in_owner_process()) return;
  int none = 0;
  if (!g_ending.compare_exchange_strong(none, -1)) return;
  static_cast<void>(
      end_abruptly({.cause = AbruptEnd::Cause::crashed, .culprit = true, .sanitizer = found}, 0));
}

// The sanitizer runtimes in the process, each with its death callback: the
// one the program links against, and those the dynamic loader holds apart
// (g++ links UndefinedBehaviorSanitizer's and ThreadSanitizer's as
// libraries of their own, each with its own callback).
using SetDeathCallback = void (*)(void (*)(void));
struct SanitizerRuntime {
  SetDeathCallback set = nullptr;
  const char* name = nullptr;  // the sanitizer, when its library tells
};
constexpr std::size_t kMaxRuntimes = 4;
SanitizerRuntime g_runtimes[kMaxRuntimes];
std::size_t g_runtime_count = 0;
char g_found[160];  // what the dying sanitizer found, for the reports

// The sanitizer a runtime's library is, by its file name.
[[maybe_unused]] const char* sanitizer_of_library(std::string_view file) noexcept {
  const std::string_view name = file.substr(file.find_last_of('/') + 1);
  for (const auto& [part, sanitizer] :
       {std::pair{"hwasan", "HWAddressSanitizer"}, std::pair{"ubsan", "UndefinedBehaviorSanitizer"},
        std::pair{"tsan", "ThreadSanitizer"}, std::pair{"lsan", "LeakSanitizer"},
        std::pair{"msan", "MemorySanitizer"}, std::pair{"asan", "AddressSanitizer"}}) {
    if (name.find(part) != std::string_view::npos) return sanitizer;
  }
  return nullptr;
}

// What runtime `index` found as it ends the process: AddressSanitizer's
// report names the kind of error; else the runtime's sanitizer, or the
// likeliest one in this process.
void sanitizer_died(std::size_t index) noexcept {
  const char* name = g_runtimes[index].name;
  const std::string_view address = "AddressSanitizer";
  std::size_t length = 0;
  const auto add = [&](std::string_view text) {
    length += text.copy(g_found + length, sizeof g_found - 1 - length);
  };
  const bool address_report = (name == nullptr || std::string_view(name) == address) &&
                              __asan_report_present != nullptr && __asan_report_present() != 0;
  if (address_report) {
    add(address);
    const char* kind =
        __asan_get_report_description != nullptr ? __asan_get_report_description() : nullptr;
    if (kind != nullptr && *kind != '\0') {
      add(": ");
      add(kind);
    }
  } else if (name != nullptr) {
    add(name);
  } else {
    // A runtime linked into the program: ThreadSanitizer's, or
    // AddressSanitizer's or UndefinedBehaviorSanitizer's without a report of
    // AddressSanitizer's, which leaves UndefinedBehaviorSanitizer.
    add(__tsan_acquire != nullptr ? "ThreadSanitizer" : "UndefinedBehaviorSanitizer");
  }
  g_found[length] = '\0';
  on_sanitizer_death(g_found);
}

template <std::size_t Index>
void on_runtime_death() {
  sanitizer_died(Index);
}
constexpr void (*kDeathCallbacks[kMaxRuntimes])() = {&on_runtime_death<0>, &on_runtime_death<1>,
                                                     &on_runtime_death<2>, &on_runtime_death<3>};

void add_runtime(SetDeathCallback set, const char* name) noexcept {
  for (std::size_t i = 0; i < g_runtime_count; ++i) {
    if (g_runtimes[i].set == set) {
      if (g_runtimes[i].name == nullptr) g_runtimes[i].name = name;
      return;
    }
  }
  if (g_runtime_count < kMaxRuntimes) g_runtimes[g_runtime_count++] = {set, name};
}

// Every sanitizer runtime calls back as it ends the process.
void watch_sanitizer_deaths() noexcept {
  if (__sanitizer_set_death_callback == nullptr) return;  // no sanitizer here
  g_runtime_count = 0;
  add_runtime(&__sanitizer_set_death_callback, nullptr);
#if defined(QB_SANITIZER_RUNTIMES)
  if (dlopen != nullptr && dlsym != nullptr && dlclose != nullptr) {
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
          const char* sanitizer = info->dlpi_name != nullptr && *info->dlpi_name != '\0'
                                      ? sanitizer_of_library(info->dlpi_name)
                                      : nullptr;
          if (sanitizer == nullptr) return 0;
          if (void* library = ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD)) {
            if (void* set = ::dlsym(library, "__sanitizer_set_death_callback")) {
              add_runtime(reinterpret_cast<SetDeathCallback>(set), sanitizer);
            }
            ::dlclose(library);
          }
          return 0;
        },
        nullptr);
  }
#endif
  for (std::size_t i = 0; i < g_runtime_count; ++i) g_runtimes[i].set(kDeathCallbacks[i]);
}

void stop_watching_sanitizer_deaths() noexcept {
  for (std::size_t i = 0; i < g_runtime_count; ++i) g_runtimes[i].set(nullptr);
  g_runtime_count = 0;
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

// The handlers, in place for a guard that installs them.
bool install_handlers() noexcept {
  register_exit_handlers();
  g_catch_process_end.store(true);
  g_previous_terminate = std::set_terminate(&on_terminate);
  const bool alt_stack = install_alt_stack(g_alt_stack);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
  }
  watch_sanitizer_deaths();
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
    // Only where nothing else has a say: an ignored SIGHUP (nohup) stays
    // ignored, and a program's own handler stays its own (put back at once).
    struct sigaction action {};
    action.sa_sigaction = &on_interrupt;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction& previous = g_previous_interrupt[i];
    struct sigaction current {};
    if (g_interrupts_caught[i] && ::sigaction(kInterrupts[i], nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_interrupt) {
      continue;  // left by an earlier run, over what was there before it
    }
    g_interrupts_caught[i] = ::sigaction(kInterrupts[i], &action, &previous) == 0;
    if (g_interrupts_caught[i] &&
        ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)) {
      ::sigaction(kInterrupts[i], &previous, nullptr);
      g_interrupts_caught[i] = false;
    }
  }
  return alt_stack;
}

// `keep_interrupts`: the run ended, its reports in place; the interrupt
// handlers stay, to end the process with the run's status.
void remove_handlers(bool alt_stack, bool keep_interrupts) noexcept {
  if (!g_catch_process_end.exchange(false)) return;
  stop_watching_sanitizer_deaths();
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
  for (std::size_t i = 0; i < std::size(kInterrupts) && !keep_interrupts; ++i) {
    if (!g_interrupts_caught[i]) continue;
    struct sigaction replaced {};
    ::sigaction(kInterrupts[i], &g_previous_interrupt[i], &replaced);
    if ((replaced.sa_flags & SA_SIGINFO) == 0 || replaced.sa_sigaction != &on_interrupt) {
      ::sigaction(kInterrupts[i], &replaced, nullptr);
    }
    g_interrupts_caught[i] = false;
  }
  if (alt_stack) remove_alt_stack();
}

// The guard ends; `closed`: the run ended, every report in place.
void stop_guarding(bool closed, bool alt_stack) noexcept {
  // An interrupt held while the reports ended, or one that comes later, has
  // the grace from now for the process to end the run's way.
  g_phase.store(closed ? kFinished : kNoReports, std::memory_order_release);
  if (!closed) {
    release_hold();
  } else if (g_held_at_end.load() != 0) {
    start_grace();
  }
  remove_handlers(alt_stack, closed);
  forget_stop();
  g_tests.store(nullptr, std::memory_order_release);
  g_reporter.store(nullptr, std::memory_order_release);
  g_premature_exit_file.store(nullptr);
  g_installed.store(false);
}

// A new run in this process: nothing ended yet, no report.
void start_guarding() noexcept {
  g_owner.store(::getpid(), std::memory_order_relaxed);
  g_ending.store(0);
  release_hold();
  g_last_lent = nullptr;
  g_phase.store(kNoReports, std::memory_order_release);
}

// The run's tests and reports, for the handlers.
void lend(RunningTests& tests, const GuardOptions& options) noexcept {
  g_finished.store(0);  // this run's tests only
  g_delivered.store(0);
  g_last_lent = &tests;
  g_premature_exit_file.store(options.premature_exit_file);
  g_stop.store(g_catch_process_end.load() && options.forward_interrupts ? options.stop : nullptr,
               std::memory_order_release);
  if (options.reporter != nullptr) {
    g_reporter.store(options.reporter, std::memory_order_release);
    g_phase.store(kRunning, std::memory_order_release);
  }
  if (options.show_slow_tests && options.reporter != nullptr) {
    static_cast<void>(
        start_slow_timer(tests, *options.reporter, options.slow_after_ns, options.slow_seconds));
  }
}

}  // namespace

ProcessGuard::ProcessGuard(GuardOptions options) {
  if (g_installed.exchange(true)) return;  // another guard is on
  role_ = Role::run;
  start_guarding();
  if (options.catch_process_end) alt_stack_ = install_handlers();
}

ProcessGuard::ProcessGuard(RunningTests& tests, GuardOptions options) {
  if (!g_installed.exchange(true)) {
    role_ = Role::whole;  // no run's guard: one of its own
    start_guarding();
    if (options.catch_process_end) alt_stack_ = install_handlers();
  } else if (in_owner_process() && g_phase.load() == kNoReports) {
    role_ = Role::lent;  // the run's guard, waiting for its run
  } else {
    return;  // a run inside a test
  }
  RunningTests* none = nullptr;
  g_tests.compare_exchange_strong(none, &tests, std::memory_order_acq_rel);
  lend(tests, options);
}

ProcessGuard::~ProcessGuard() {
  if (role_ == Role::none) return;
  if (role_ != Role::run) {
    // The tests are done: the handlers read them no more, interrupts are
    // the handlers' own again, and the reports stay with the run's guard.
    stop_slow_timer();
    forget_stop();
    g_tests.store(nullptr, std::memory_order_release);
    if (role_ == Role::lent) return;
  }
  stop_guarding(false, alt_stack_);
}

void ProcessGuard::close() noexcept {
  if (role_ != Role::run) return;
  stop_guarding(true, alt_stack_);
  role_ = Role::none;
}

ProcessGuard::Ending::Ending(const RunningTests& tests, int status) noexcept {
  // Only for the run whose tests the guard had (a run inside a test ends
  // its reports as it likes).
  if (!g_installed.load() || g_last_lent != &tests || !in_owner_process() ||
      g_phase.load() != kRunning) {
    return;
  }
  active_ = true;
  g_run_status.store(status);
  g_ending_thread.store(::pthread_self(), std::memory_order_relaxed);
  g_phase.store(kEnding, std::memory_order_release);
}

ProcessGuard::Ending::~Ending() {
  if (active_) g_phase.store(kEnded, std::memory_order_release);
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

}  // namespace quorbel::harness
