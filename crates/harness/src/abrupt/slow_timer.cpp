#include "abrupt/slow_timer.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace quorbel::harness {
namespace {

// What the handler reads: set before the timer starts, cleared after it
// stops.
std::atomic<RunningTests*> g_tests{nullptr};
std::atomic<AbruptEnding*> g_console{nullptr};
std::atomic<std::int64_t> g_after_ns{0};
char g_seconds[32] = "";
std::atomic<pid_t> g_owner{0};
timer_t g_timer;
bool g_armed = false;

std::int64_t steady_now_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void arm(std::int64_t at_ns, int flags) noexcept {
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(at_ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(at_ns % 1'000'000'000);
  ::timer_settime(g_timer, flags, &when, nullptr);
}

// Shows every test past the limit, then arms the timer for the next one to
// reach it (or, when the console was busy, for another look soon).
void on_slow_timer(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  RunningTests* tests = g_tests.load(std::memory_order_acquire);
  AbruptEnding* console = g_console.load(std::memory_order_acquire);
  if (tests != nullptr && console != nullptr && ::getpid() == g_owner.load()) {
    constexpr std::int64_t kLookAgainNs = 20'000'000;
    const std::int64_t now = steady_now_ns();
    const std::int64_t after = g_after_ns.load();
    std::int64_t next = now + after;
    next = std::min(
        next, tests->find_slow(&RunningTests::Slot::shown_slow, now, after,
                               [&](std::size_t, RunningTests::Slot& slot, const TestEntry& entry) {
                                 if (console->show_slow_from_handler(entry, g_seconds)) return;
                                 slot.shown_slow.store(false);
                                 next = std::min(next, now + kLookAgainNs);
                               }));
    arm(next, TIMER_ABSTIME);
  }
  errno = saved_errno;
}

// The timer's signal: the last real-time one, the least likely to be in
// use. Left unused when the program handles it itself.
int slow_timer_signal() noexcept {
  return SIGRTMAX;
}

}  // namespace

bool start_slow_timer(RunningTests& tests, AbruptEnding& console, std::int64_t after_ns,
                      std::string_view seconds) noexcept {
  if (g_armed) return false;
  // The handler is installed once and stays: a signal still on its way
  // after a run must not meet the default action, which ends the process.
  static const bool handler_installed = [] {
    const int signal = slow_timer_signal();
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return false;
    if (current.sa_handler != SIG_DFL) return false;  // the program's own
    struct sigaction action {};
    action.sa_sigaction = &on_slow_timer;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signal, &action, nullptr) == 0;
  }();
  if (!handler_installed) return false;
  const std::size_t length = std::min(seconds.size(), sizeof g_seconds - 1);
  seconds.copy(g_seconds, length);
  g_seconds[length] = '\0';
  g_after_ns.store(after_ns);
  g_owner.store(::getpid());
  g_tests.store(&tests, std::memory_order_release);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = slow_timer_signal();
  if (::timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) {
    g_tests.store(nullptr, std::memory_order_release);
    return false;
  }
  g_console.store(&console, std::memory_order_release);
  g_armed = true;
  arm(after_ns, 0);
  return true;
}

void stop_slow_timer() noexcept {
  if (!g_armed) return;
  ::timer_delete(g_timer);
  g_armed = false;
  g_console.store(nullptr, std::memory_order_release);
  g_tests.store(nullptr, std::memory_order_release);
}

}  // namespace quorbel::harness
