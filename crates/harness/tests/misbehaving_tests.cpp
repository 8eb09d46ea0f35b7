// A test executable whose tests misbehave in the ways that end or confuse a
// run: they crash, end the process, hang, write to stdout and stderr, or
// pass only on a second try. robust_run_test runs it as a child process;
// it is never registered with CTest.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "quorbel/harness.hpp"

// The tests that a sanitizer stops exist in builds with AddressSanitizer
// (which CI builds with UndefinedBehaviorSanitizer beside it).
#if defined(__SANITIZE_ADDRESS__)
#define MISBEHAVING_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MISBEHAVING_ADDRESS_SANITIZED 1
#endif
#endif

namespace {

// Writes `pid` to the file named by the variable `name`, when it is set.
void write_pid(const char* name, pid_t pid) {
  if (const char* path = std::getenv(name)) {
    if (std::FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%d\n", static_cast<int>(pid));
      std::fclose(file);
    }
  }
}

// With MISBEHAVING_THREAD_AT_START set, a thread runs from before main, as
// a library's may: the run cannot fork its isolated tests from a server.
[[maybe_unused]] const bool thread_at_start = [] {
  if (std::getenv("MISBEHAVING_THREAD_AT_START") != nullptr) {
    std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
  }
  return true;
}();

// Passes; with MISBEHAVING_CMDLINE set, writes its process's command line
// to that file; with MISBEHAVING_CHDIR set, moves the process to that folder;
// with MISBEHAVING_LEAVE_CHILD set, leaves a sleeping process behind and
// writes its id to that file; MISBEHAVING_ESCAPE the same, outside the
// process group;
// with MISBEHAVING_ATEXIT_WRITE set, leaves an atexit handler that writes to
// stdout when the process ends, after any report.
void misbehaving_passes() {
  if (const char* path = std::getenv("MISBEHAVING_CMDLINE")) {
    std::FILE* in = std::fopen("/proc/self/cmdline", "r");
    std::FILE* out = std::fopen(path, "w");
    if (in == nullptr || out == nullptr) QB_FAIL("cannot copy the command line");
    for (int c = 0; (c = std::fgetc(in)) != EOF;) std::fputc(c == 0 ? ' ' : c, out);
    std::fclose(in);
    std::fclose(out);
  }
  if (const char* folder = std::getenv("MISBEHAVING_CHDIR")) {
    if (::chdir(folder) != 0) QB_FAIL("chdir failed");
  }
  if (std::getenv("MISBEHAVING_LEAVE_CHILD") != nullptr) {
    // A process of the test's own that outlives it, unless it is ended.
    const pid_t left = ::fork();
    if (left == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      ::_exit(0);
    }
    write_pid("MISBEHAVING_LEAVE_CHILD", left);
  }
  if (std::getenv("MISBEHAVING_ESCAPE") != nullptr) {
    // One that leaves the test's process group too, keeping its output.
    int left_group[2];
    if (::pipe(left_group) != 0) QB_FAIL("pipe failed");
    const pid_t escaped = ::fork();
    if (escaped == 0) {
      ::setsid();
      static_cast<void>(::write(left_group[1], "!", 1));
      std::this_thread::sleep_for(std::chrono::seconds(30));
      ::_exit(0);
    }
    char done = 0;
    static_cast<void>(::read(left_group[0], &done, 1));  // it has left the group
    ::close(left_group[0]);
    ::close(left_group[1]);
    write_pid("MISBEHAVING_ESCAPE", escaped);
  }
  if (std::getenv("MISBEHAVING_ATEXIT_WRITE") != nullptr) {
    std::atexit([] { std::fputs("written at exit\n", stdout); });
  }
}

// Fails, after a delay when MISBEHAVING_FAIL_DELAY_MS is set: milliseconds,
// or a comma-separated list of them for the calls in this process in turn
// (the last one for every call after).
void misbehaving_fails() {
  static int calls = 0;
  if (const char* delays = std::getenv("MISBEHAVING_FAIL_DELAY_MS")) {
    std::string_view rest = delays;
    for (int i = 0; i < calls && rest.find(',') != std::string_view::npos; ++i) {
      rest.remove_prefix(rest.find(',') + 1);
    }
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::string(rest).c_str())));
  }
  QB_ASSERT_EQ(1, 2);
}

void misbehaving_fails_noisily() {
  std::printf("printed by the failing test\n");
  std::fflush(stdout);
  std::fputs("complained by the failing test\n", stderr);
  QB_FAIL("failed after writing");
}

#if defined(MISBEHAVING_ADDRESS_SANITIZED)
// A read of freed memory, which AddressSanitizer stops (the pointer kept
// where the compiler cannot follow it).
void misbehaving_sanitized_use_after_free() {
  int* volatile block = new int[4]{};
  delete[] block;
  const volatile int read = block[1];
  static_cast<void>(read);
}

// A signed overflow, which UndefinedBehaviorSanitizer stops where it does
// not recover (-fno-sanitize-recover, or halt_on_error=1 in UBSAN_OPTIONS);
// a build without it gets this far.
void misbehaving_sanitized_overflow() {
  const volatile int largest = std::numeric_limits<int>::max();
  const volatile int sum = largest + 1;
  static_cast<void>(sum);
  QB_FAIL("the overflow went on: no UndefinedBehaviorSanitizer stopped it");
}
#endif

// A store through a pointer the compiler cannot see to be bad.
void misbehaving_segfault() {
  volatile int* const address = reinterpret_cast<volatile int*>(std::strtoul("16", nullptr, 10));
  *address = 1;
}

void misbehaving_abort() {
  std::abort();
}

void misbehaving_exit_zero() {
  std::exit(0);
}

// Exits with status 3, after MISBEHAVING_EXIT_DELAY_MS milliseconds when
// that is set (so that tests beside it are running).
void misbehaving_exit_three() {
  if (const char* delay = std::getenv("MISBEHAVING_EXIT_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  std::exit(3);
}

void misbehaving_quick_exit() {
  std::quick_exit(0);
}

void misbehaving_exit_from_a_thread() {
  std::thread([] { std::exit(0); }).join();
}

// Leaves its output in stdio's buffer (no flush, no std::endl).
void misbehaving_prints_unflushed() {
  std::printf("printed, not flushed\n");
  std::cout << "streamed, not flushed\n";
}

// A recorded failure, then an end that cuts the test short: the failure
// explains the end, and every report shows it before the reason.
void misbehaving_recorded_then_aborts() {
  QB_CHECK_EQ(1, 2);
  std::abort();
}

void misbehaving_recorded_then_exits() {
  QB_CHECK_EQ(1, 2);
  std::exit(3);
}

void misbehaving_recorded_then_hangs() {
  QB_CHECK_EQ(1, 2);
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Passes at once, leaving a process of its own forked from the run that
// ends later as MISBEHAVING_FORKED_ENDING says: "crash" (SIGSEGV after 200
// ms), "exit" (exit(0) after 200 ms), else when a signal ends it (30 s at
// most). Its id goes to the file MISBEHAVING_FORKED_PID names.
void misbehaving_forks_a_lingering_process() {
  const char* how = std::getenv("MISBEHAVING_FORKED_ENDING");
  const std::string_view ending = how != nullptr ? how : "";
  const pid_t child = ::fork();
  if (child == 0) {
    if (ending == "crash" || ending == "exit") {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (ending == "exit") std::exit(0);
      misbehaving_segfault();
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(0);
  }
  write_pid("MISBEHAVING_FORKED_PID", child);
}

// Fails with a message of MISBEHAVING_HUGE_MB mebibytes (8 unless told),
// in lines with markup and quotes that every format must escape.
void misbehaving_fails_hugely() {
  const char* size = std::getenv("MISBEHAVING_HUGE_MB");
  const std::size_t bytes = static_cast<std::size_t>(size != nullptr ? std::atoi(size) : 8) << 20;
  const std::string line = "a line <with> & \"markup\" to escape\n";
  std::string message;
  message.reserve(bytes + line.size());
  while (message.size() < bytes) message += line;
  QB_FAIL(message);
}

// Passes after 700 ms.
void misbehaving_sleeps() {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

// Checks on threads: one started with in_test, whose failures are the
// test's; one started without, whose QB_CHECK belongs to no test in a run of
// one process (the run fails, the rest goes on); and a fatal check there,
// which ends such a run (in an isolated test's process every thread is the
// test's).
void misbehaving_threaded_check_in_test() {
  std::thread(quorbel::harness::in_test([] {
    QB_CHECK_EQ(1, 2);
    QB_ASSERT_EQ('a', 'b');
  })).join();
}

void misbehaving_threaded_check_unowned() {
  std::thread([] { QB_CHECK_EQ(3, 4); }).join();
}

void misbehaving_threaded_assert_unowned() {
  std::thread([] { QB_ASSERT_EQ(5, 6); }).join();
}

// A fatal check that a noexcept function stops on its way out of the test.
void fails_inside_noexcept() noexcept {
  QB_ASSERT_EQ(7, 8);
}
void misbehaving_assert_through_noexcept() {
  fails_inside_noexcept();
}

// Hangs; its process id goes to the file MISBEHAVING_PID_FILE names. In
// short sleeps: ThreadSanitizer runs a signal's handler at the thread's next
// call that it intercepts, so an interrupt that came as a long sleep began
// would wait for the sleep's end.
void misbehaving_hangs() {
  write_pid("MISBEHAVING_PID_FILE", ::getpid());
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Writes through C stdio, iostreams and the raw descriptor, to both streams.
void misbehaving_writes_output() {
  std::printf("stdio to stdout\n");
  std::cout << "iostream to stdout" << std::endl;
  const char raw[] = "raw write to stdout\n";
  static_cast<void>(::write(STDOUT_FILENO, raw, sizeof raw - 1));
  std::fprintf(stderr, "stdio to stderr\n");
}

// Four MiB on stdout, in lines that look like the report's own.
void misbehaving_writes_megabytes() {
  const std::string line = "{ \"type\": \"test\", \"event\": \"forged\" } <?xml?>\n";
  for (std::size_t written = 0; written < (std::size_t{4} << 20); written += line.size()) {
    std::fputs(line.c_str(), stdout);
  }
}

// Fails while the file named by MISBEHAVING_FLAKY_MARKER does not exist, and
// creates it: the first try fails, later ones (in any process) pass.
void misbehaving_flaky() {
  const char* marker = std::getenv("MISBEHAVING_FLAKY_MARKER");
  QB_ASSERT(marker != nullptr);
  if (std::FILE* existing = std::fopen(marker, "r")) {
    std::fclose(existing);
    return;
  }
  std::FILE* created = std::fopen(marker, "w");
  QB_ASSERT(created != nullptr);
  std::fclose(created);
  QB_FAIL("first try fails");
}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(misbehaving_abort),
    QB_TEST(misbehaving_assert_through_noexcept),
    QB_TEST(misbehaving_exit_from_a_thread),
    QB_TEST(misbehaving_exit_three),
    QB_TEST(misbehaving_exit_zero),
    QB_TEST(misbehaving_fails),
    QB_TEST(misbehaving_fails_hugely),
    QB_TEST(misbehaving_fails_noisily),
    QB_TEST(misbehaving_flaky),
    QB_TEST(misbehaving_forks_a_lingering_process),
    QB_TEST(misbehaving_hangs),
    QB_TEST(misbehaving_passes),
    QB_TEST(misbehaving_prints_unflushed),
    QB_TEST(misbehaving_quick_exit),
    QB_TEST(misbehaving_recorded_then_aborts),
    QB_TEST(misbehaving_recorded_then_exits),
    QB_TEST(misbehaving_recorded_then_hangs),
#if defined(MISBEHAVING_ADDRESS_SANITIZED)
    QB_TEST(misbehaving_sanitized_overflow),
    QB_TEST(misbehaving_sanitized_use_after_free),
#endif
    QB_TEST(misbehaving_segfault),
    QB_TEST(misbehaving_sleeps),
    QB_TEST(misbehaving_threaded_assert_unowned),
    QB_TEST(misbehaving_threaded_check_in_test),
    QB_TEST(misbehaving_threaded_check_unowned),
    QB_TEST(misbehaving_writes_megabytes),
    QB_TEST(misbehaving_writes_output),
};

}  // namespace

QB_TEST_MAIN(kTests)
