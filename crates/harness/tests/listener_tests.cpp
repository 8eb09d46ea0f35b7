// A test executable with a main of its own, options of its own and
// listeners, and tests with limits of their own: listener_test runs it as a
// child process; it is never registered with CTest. Its options:
// --print-events makes the listener of QB_LISTENER write each event to
// stderr, --check_for_leaks adds a listener that fails a test that leaves a
// Widget allocated, and --throwing-listener one that throws when the first
// test starts.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "quorbel/harness.hpp"
#include "quorbel/harness/death.hpp"
#include "quorbel/harness/limits.hpp"
#include "quorbel/harness/listener.hpp"
#include "quorbel/harness/own_options.hpp"

namespace {

using quorbel::harness::CheckFailed;
using quorbel::harness::Listener;
using quorbel::harness::RunEnd;
using quorbel::harness::RunStart;
using quorbel::harness::TestEnd;
using quorbel::harness::TestEntry;

bool g_print_events = false;

// Writes every event it hears to stderr, a line each.
class EventPrinter : public Listener {
 public:
  void run_started(const RunStart& run) override {
    if (g_print_events) std::fprintf(stderr, "run_started %zu\n", run.size());
  }
  void test_started(const TestEntry& test) override {
    if (g_print_events) std::fprintf(stderr, "test_started %s\n", text(test.name).c_str());
  }
  void check_failed(const CheckFailed& check) override {
    if (!g_print_events) return;
    std::fprintf(stderr, "check_failed %s %s:%zu:%zu %s\n", text(check.test.name).c_str(),
                 text(check.file).c_str(), check.line, check.column,
                 text(check.message).substr(0, text(check.message).find('\n')).c_str());
  }
  void test_finished(TestEnd& test) override {
    if (!g_print_events) return;
    std::fprintf(stderr, "test_finished %s %s\n", text(test.test().name).c_str(),
                 test.passed()   ? "passed"
                 : test.failed() ? "failed"
                                 : "ignored");
  }
  void run_finished(const RunEnd& run) override {
    if (!g_print_events) return;
    std::fprintf(stderr, "run_finished %zu passed %zu failed\n", run.passed, run.failed);
  }

 private:
  static std::string text(quorbel::harness::TextView view) { return std::string(view); }
};
QB_LISTENER(EventPrinter);

// What the tests leave allocated.
std::atomic<int> g_widgets{0};
struct Widget {
  Widget() { ++g_widgets; }
  ~Widget() { --g_widgets; }
};

// Fails a test that leaves more Widgets than it found.
class LeakChecker : public Listener {
 public:
  void test_started(const TestEntry&) override { before_ = g_widgets; }
  void test_finished(TestEnd& test) override {
    if (const int leaked = g_widgets - before_; leaked > 0) {
      test.fail("Leaked " + std::to_string(leaked) + " widget(s)");
    }
  }

 private:
  int before_ = 0;
};

// Throws when a test starts: it is removed, and the run goes on.
class ThrowingListener : public Listener {
 public:
  void test_started(const TestEntry&) override { throw std::runtime_error("listener broke"); }
};

QB_TEST_CASE(listener_fails_check) {
  QB_CHECK_EQ(1 + 1, 3);
  QB_CHECK(false);
}

// Still reachable: a leak to the listener, not to a sanitizer.
Widget* volatile g_leaked = nullptr;  // (volatile: a store the compiler keeps)

QB_TEST_CASE(listener_leaks) {
  g_leaked = new Widget;
}

QB_TEST_CASE(listener_passes) {
  const Widget kept;
  static_cast<void>(kept);
}

// Hangs until its own timeout ends it.
QB_TEST_CASE(limits_hang, QB_TIMEOUT(0.05)) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Fails its first try: a marker file (LIMITS_FLAKY_MARK) tells the second,
// in this process or another.
QB_TEST_CASE(limits_flaky, QB_RETRIES(2)) {
  const char* mark = std::getenv("LIMITS_FLAKY_MARK");
  QB_ASSERT(mark != nullptr);
  if (std::FILE* file = std::fopen(mark, "r")) {
    std::fclose(file);
    return;
  }
  std::FILE* file = std::fopen(mark, "w");
  QB_ASSERT(file != nullptr);
  std::fclose(file);
  QB_FAIL("first try");
}

// Set by the main's own --mark-children: a death check's child, started
// anew, must see it as the run did.
bool g_marked = false;

QB_TEST_CASE(own_options_reach_a_death_child) {
  const int expected = g_marked ? 7 : 3;
  QB_ASSERT_EXIT(std::_Exit(g_marked ? 7 : 3), quorbel::harness::exited_with_code(expected), "");
}

// Fails the second time it runs in a process, as a repetition of --repeat.
QB_TEST_CASE(repeat_fails_second) {
  static int runs = 0;
  QB_ASSERT(++runs != 2);
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr quorbel::harness::OwnOption kOwnOptions[] = {
      {"print-events", "Write each event a listener hears to stderr"},
      {"check_for_leaks", "Fail a test that leaves a Widget allocated"},
      {"throwing-listener", "Add a listener that throws when a test starts"},
      {"mark-children", "Mark this process, and the children started anew from it"},
  };
  static LeakChecker leak_checker;
  static ThrowingListener throwing;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "--print-events") g_print_events = true;
    if (argument == "--mark-children") g_marked = true;
    if (argument == "--check_for_leaks")
      quorbel::harness::add_listener(leak_checker, "LeakChecker");
    if (argument == "--throwing-listener")
      quorbel::harness::add_listener(throwing, "ThrowingListener");
  }
  return quorbel::harness::test_main(argc, argv, kOwnOptions);
}
