// Runs that survive their tests: drives the misbehaving fixture (tests that
// crash, end the process, hang, write output, pass on a second try) as a
// child process, in-process and isolated, in every format, and checks that
// no run exits 0 unless every selected test passed and that every report
// stays complete and parses.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/harness.hpp"
#include "test_support/json_lines.hpp"
#include "test_support/junit_reader.hpp"
#include "test_support/run.hpp"

// Sanitizers report a segmentation fault themselves and exit with a status
// of their own instead of dying by the signal; the cases that need the
// signal's own end are checked only without them. ThreadSanitizer also
// reports the worker threads that an exit leaves behind, and may then end
// the process with its own status.
#if defined(__SANITIZE_THREAD__)
#define ROBUST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROBUST_THREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ROBUST_THREAD_SANITIZED)
#define ROBUST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUST_SANITIZED 1
#endif
#endif

namespace {

using quorbel::test_support::Completed;
using quorbel::test_support::JsonFields;
using namespace std::chrono_literals;

#if defined(ROBUST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The fixture's tests that AddressSanitizer (with UndefinedBehaviorSanitizer
// beside it) stops exist only in its builds, and count among the filtered.
#if defined(__SANITIZE_ADDRESS__)
#define ROBUST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUST_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(ROBUST_ADDRESS_SANITIZED)
constexpr int kSanitizerOnlyTests = 2;
#else
constexpr int kSanitizerOnlyTests = 0;
#endif
#if defined(ROBUST_THREAD_SANITIZED)
constexpr int kThreadSanitizerStatus = 66;
#else
constexpr int kThreadSanitizerStatus = 101;
#endif

// A fresh path for the flaky test's marker file, so that its first try fails
// (from any of the tests that run at once).
std::string fresh_marker() {
  static std::atomic<int> count = 0;
  const std::string path =
      "/tmp/quorbel_flaky_" + std::to_string(::getpid()) + '_' + std::to_string(count++);
  std::remove(path.c_str());
  return path;
}

Completed misbehaving(const std::vector<std::string>& arguments,
                      quorbel::test_support::RunOptions options = {}) {
  const std::string marker = fresh_marker();
  options.environment.push_back("MISBEHAVING_FLAKY_MARKER=" + marker);
  Completed completed = quorbel::test_support::run(MISBEHAVING_PATH, arguments, options);
  std::remove(marker.c_str());  // left by the flaky test's first try
  return completed;
}

std::vector<std::string> with(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

std::string content_of(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Every line of a json report, each parsed; a line that does not parse fails.
std::vector<JsonFields> json_lines(std::string_view out) {
  std::vector<JsonFields> objects;
  while (!out.empty()) {
    const auto end = out.find('\n');
    QB_ASSERT(end != std::string_view::npos);  // every line is complete
    auto fields = quorbel::test_support::JsonLineReader(out.substr(0, end)).read();
    QB_ASSERT(fields.has_value());
    objects.push_back(std::move(*fields));
    out.remove_prefix(end + 1);
  }
  return objects;
}

// The result event of each test in a json report.
std::map<std::string, JsonFields> json_results(const std::vector<JsonFields>& objects) {
  std::map<std::string, JsonFields> results;
  for (const JsonFields& object : objects) {
    if (object.at("type") == "test" && object.at("event") != "started" &&
        object.at("event") != "retry") {
      QB_ASSERT(!results.contains(object.at("name")));
      results[object.at("name")] = object;
    }
  }
  return results;
}

// What a test that ends the process early says: in-process on stderr, and
// isolated as its failure message.
struct Ending {
  std::string_view test;
  std::string in_process;  // the stderr line, without "error: test NAME "
  std::string isolated;    // the failure message
  int signal;              // the in-process run's end: this signal, or 0 for status 101
};

const Ending kEndings[] = {
    {"misbehaving_exit_zero", "ended the process (exit status 0) before it finished",
     "test ended the process (exit status 0) before it finished", 0},
    {"misbehaving_exit_three", "ended the process (exit status 3) before it finished",
     "test ended the process (exit status 3) before it finished", 0},
    {"misbehaving_quick_exit", "ended the process before it finished",
     "test ended the process (exit status 0) before it finished", 0},
    {"misbehaving_exit_from_a_thread", "ended the process (exit status 0) before it finished",
     "test ended the process (exit status 0) before it finished", 0},
    {"misbehaving_abort", "crashed: signal 6 (SIGABRT)", "test crashed: signal 6 (SIGABRT)", 6},
    {"misbehaving_segfault", "crashed: signal 11 (SIGSEGV)", "test crashed: signal 11 (SIGSEGV)",
     11},
};

QB_TEST_CASE(robust_in_process_ends_never_pass_and_name_the_test) {
  for (const Ending& ending : kEndings) {
    if (kSanitized && ending.signal == 11) continue;
    for (const std::string threads : {"1", "4"}) {
      for (const std::string format : {"pretty", "json"}) {
        const Completed run = misbehaving({"--test-threads", threads, "--format", format, "--exact",
                                           "misbehaving_passes", "misbehaving_writes_output",
                                           std::string(ending.test)});
        if (ending.signal == 0) {
          QB_ASSERT(run.exit_status == 101 || run.exit_status == kThreadSanitizerStatus);
        } else {
          QB_ASSERT_EQ(run.signal, ending.signal);
        }
        QB_ASSERT(contains(
            run.err, "error: test " + std::string(ending.test) + ' ' + ending.in_process + '\n'));
        // The json lines written before the end stay, each whole.
        if (format == "json") QB_ASSERT(!json_lines(run.out).empty());
      }
    }
  }
}

// On a pipe, what a test left in stdio's buffer comes out after the lines
// before it and before its own result, not after the whole report.
QB_TEST_CASE(robust_test_output_stays_with_its_test) {
  const Completed run = misbehaving({"--test-threads", "1", "--exact", "misbehaving_passes",
                                     "misbehaving_prints_unflushed", "misbehaving_fails"});
  QB_CONTEXT("stdout:\n", run.out);
  const std::size_t printed = run.out.find("printed, not flushed\nstreamed, not flushed\n");
  QB_ASSERT(printed != std::string::npos);
  QB_ASSERT_LT(run.out.find("test misbehaving_passes ... ok\n"), printed);
  QB_ASSERT_LT(printed, run.out.find("test misbehaving_prints_unflushed ... ok\n"));
  QB_ASSERT_LT(printed, run.out.find("test result: "));
}

QB_TEST_CASE(robust_machine_readable_reports_own_stdout) {
  const std::vector<std::string> noisy = {
      "--exact", "misbehaving_passes", "misbehaving_writes_output", "misbehaving_writes_megabytes"};
  for (const std::string threads : {"1", "3"}) {
    const Completed json =
        misbehaving(with({"--format", "json", "--test-threads", threads}, noisy));
    QB_ASSERT_EQ(json.exit_status, 0);
    const auto objects = json_lines(json.out);
    QB_ASSERT_EQ(json_results(objects).size(), 3);
    QB_ASSERT_EQ(objects.back().at("event"), "ok");
    // What the tests wrote went to stderr, through every channel (tests on
    // other threads may write between two iostream insertions).
    for (const std::string_view written :
         {"stdio to stdout\n", "iostream to stdout", "raw write to stdout\n", "<?xml?>\n"}) {
      QB_ASSERT(contains(json.err, written));
    }

    const Completed junit =
        misbehaving(with({"--format", "junit", "--test-threads", threads}, noisy));
    QB_ASSERT_EQ(junit.exit_status, 0);
    QB_ASSERT(junit.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>"));
    const auto document = quorbel::test_support::read_junit(junit.out);
    QB_ASSERT(document.has_value());
    QB_ASSERT_EQ(document->cases.size(), 3);
    QB_ASSERT(contains(junit.err, "raw write to stdout\n"));
  }
}

QB_TEST_CASE(robust_unwritable_report_fails_the_run) {
  for (const std::string format : {"pretty", "terse", "json", "junit"}) {
    const Completed full = misbehaving({"--format", format, "--exact", "misbehaving_passes"},
                                       {.stdout_path = "/dev/full"});
    QB_ASSERT_EQ(full.exit_status, 101);
    QB_ASSERT_EQ(full.err, "error: cannot write the report: No space left on device\n");

    const Completed closed = misbehaving({"--format", format, "--exact", "misbehaving_passes"},
                                         {.stdout_closed_pipe = true});
    QB_ASSERT_EQ(closed.signal, 0);
    QB_ASSERT_EQ(closed.exit_status, 101);
    QB_ASSERT_EQ(closed.err, "error: cannot write the report: Broken pipe\n");
  }
  const Completed listing = misbehaving({"--list"}, {.stdout_path = "/dev/full"});
  QB_ASSERT_EQ(listing.exit_status, 101);
}

// Started without stdout, the run fails as one whose console cannot be
// written, and a report file keeps only its own text: it does not take
// descriptor 1 and the console's lines with it.
QB_TEST_CASE(robust_no_stdout_leaves_report_files_whole) {
  for (const std::string mode : {"", "--isolate"}) {
    QB_CONTEXT("mode ", mode);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorbel_no_stdout_" + std::to_string(::getpid()) + ".xml"))
                                 .string();
    std::vector<std::string> arguments = {"--exact", "misbehaving_passes", "--junit-file", path};
    if (!mode.empty()) arguments.push_back(mode);
    const Completed run = misbehaving(arguments, {.no_stdout = true});
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.err, "error: cannot write the report: Bad file descriptor\n");
    const std::string xml = content_of(path);
    std::filesystem::remove(path);
    QB_ASSERT(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>"));
    QB_ASSERT(!contains(xml, "running 1 test"));
    QB_ASSERT(quorbel::test_support::read_junit(xml).has_value());
  }
}

// Every test but the megabytes (of output and of a message), the lingering
// process and the checks that cannot leave their thread, isolated, under a
// timeout of two seconds.
const std::vector<std::string> kIsolatedRun = {
    "--isolate", "--timeout", "2",        "--skip", "megabytes", "--skip",
    "lingering", "--skip",    "threaded", "--skip", "noexcept",  "--skip",
    "hugely",    "--skip",    "recorded", "--skip", "sanitized"};

QB_TEST_CASE(robust_isolated_runs_report_every_test_in_every_format) {
  const std::map<std::string, std::string> failures = [] {
    std::map<std::string, std::string> expected;
    for (const Ending& ending : kEndings) expected[std::string(ending.test)] = ending.isolated;
    expected["misbehaving_hangs"] = "test timed out after 2 seconds";
    expected["misbehaving_flaky"] = "first try fails";
    expected["misbehaving_fails"] = "assertion `left == right` failed";
    expected["misbehaving_fails_noisily"] = "failed after writing";
    return expected;
  }();
  const auto expected_message = [](const std::string& test, const std::string& message,
                                   const std::string& expected) {
    // A sanitizer ends the child that faults with its own report and status.
    if (kSanitized && test == "misbehaving_segfault") {
      QB_ASSERT(contains(message, "test ended the process (exit status "));
    } else {
      QB_ASSERT(contains(message, expected));
    }
  };

  const Completed json = misbehaving(with(kIsolatedRun, {"--format", "json"}));
  QB_ASSERT_EQ(json.exit_status, 101);
  // The hanging test is stopped at the timeout, with one second of grace.
  QB_ASSERT(json.elapsed < 2s + 1s + 2s);
  const auto objects = json_lines(json.out);
  const auto results = json_results(objects);
  QB_ASSERT_EQ(results.size(), 14);
  for (const auto& [test, result] : results) {
    const auto failure = failures.find(test);
    QB_ASSERT_EQ(result.at("event"), failure == failures.end() ? "ok" : "failed");
    if (failure != failures.end()) expected_message(test, result.at("message"), failure->second);
  }
  QB_ASSERT_EQ(objects.back().at("passed"), "4");
  QB_ASSERT_EQ(objects.back().at("failed"), "10");

  const Completed junit = misbehaving(with(kIsolatedRun, {"--format", "junit"}));
  QB_ASSERT_EQ(junit.exit_status, 101);
  const auto document = quorbel::test_support::read_junit(junit.out);
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->suite.at("tests"), "14");
  QB_ASSERT_EQ(document->suite.at("failures"), "10");
  for (const auto& [test, message] : failures) {
    const auto* found = document->find(test);
    QB_ASSERT(found != nullptr);
    expected_message(test, found->messages.at("failure"), message);
  }

  for (const std::string format : {"pretty", "terse"}) {
    const Completed text = misbehaving(with(kIsolatedRun, {"--format", format}));
    QB_ASSERT_EQ(text.exit_status, 101);
    QB_ASSERT(contains(
        text.out, "test result: FAILED. 4 passed; 10 failed; 0 ignored; 0 measured; " +
                      std::to_string(10 + kSanitizerOnlyTests) + " filtered out; finished in "));
    for (const auto& [test, message] : failures) {
      QB_ASSERT(contains(text.out, "\n---- " + test + " failure ----\n"));
    }
  }
}

QB_TEST_CASE(robust_isolated_output_is_captured_and_shown_with_failures) {
  const std::vector<std::string> noisy = {"--isolate",
                                          "--test-threads",
                                          "1",
                                          "--exact",
                                          "misbehaving_fails_noisily",
                                          "misbehaving_writes_output"};
  const Completed pretty = misbehaving(noisy);
  QB_ASSERT_EQ(pretty.exit_status, 101);
  QB_ASSERT(contains(pretty.out,
                     "---- misbehaving_fails_noisily failure ----\ncheck failed at "
                     "crates/harness/tests/misbehaving_tests.cpp:"));
  QB_ASSERT(contains(
      pretty.out,
      ":\nfailed after writing\n\n---- misbehaving_fails_noisily stdout ----\nprinted by the "
      "failing test\n\n---- misbehaving_fails_noisily stderr ----\ncomplained by the "
      "failing test\n"));
  // A passing test's output is dropped, unless asked for.
  QB_ASSERT(!contains(pretty.out, "stdio to stdout"));
  QB_ASSERT(!contains(pretty.err, "stdio to stdout"));
  const Completed shown = misbehaving(with(noisy, {"--show-output"}));
  QB_ASSERT(contains(
      shown.out,
      "\nsuccesses:\n\n---- misbehaving_writes_output stdout ----\nstdio to stdout\n"
      "iostream to stdout\nraw write to stdout\n\n---- misbehaving_writes_output stderr ----\n"
      "stdio to stderr\n"));

  const Completed json = misbehaving(with(noisy, {"--format", "json"}));
  const auto results = json_results(json_lines(json.out));
  QB_ASSERT_EQ(results.at("misbehaving_fails_noisily").at("stdout"),
               "printed by the failing test\n");
  QB_ASSERT_EQ(results.at("misbehaving_fails_noisily").at("stderr"),
               "complained by the failing test\n");
  QB_ASSERT(!results.at("misbehaving_writes_output").contains("stdout"));

  const Completed junit = misbehaving(with(noisy, {"--format", "junit"}));
  const auto document = quorbel::test_support::read_junit(junit.out);
  QB_ASSERT(document.has_value());
  const auto* failed = document->find("misbehaving_fails_noisily");
  QB_ASSERT(failed != nullptr);
  QB_ASSERT_EQ(failed->children, (std::vector<std::string>{"failure", "system-out", "system-err"}));
  QB_ASSERT_EQ(failed->texts.at("system-out"), "printed by the failing test\n");
  QB_ASSERT(document->find("misbehaving_writes_output")->children.empty());

  // Without capture the output passes through as the tests write it; under
  // a machine-readable report, what they write to stdout goes to stderr.
  const Completed through = misbehaving(with(noisy, {"--nocapture"}));
  QB_ASSERT(contains(through.out, "printed by the failing test\n"));
  QB_ASSERT(contains(through.out, "raw write to stdout\n"));
  QB_ASSERT(contains(through.err, "complained by the failing test\n"));
  const Completed through_json = misbehaving(with(noisy, {"--nocapture", "--format", "json"}));
  QB_ASSERT(!contains(through_json.out, "printed by the failing test"));
  QB_ASSERT(contains(through_json.err, "printed by the failing test\n"));
  QB_ASSERT_EQ(json_results(json_lines(through_json.out)).size(), results.size());
}

// Isolated tests are forked from the run's fork server, not started again,
// except where a fork would not be safe (a program that runs threads before
// the run starts; ThreadSanitizer), where the executable is started again;
// the test passes either way.
QB_TEST_CASE(robust_isolated_tests_fork_from_a_server_where_it_is_safe) {
  for (const bool thread_at_start : {false, true}) {
    QB_CONTEXT("thread at start: ", thread_at_start);
    const std::string path = fresh_marker();
    quorbel::test_support::RunOptions options;
    options.environment.push_back("MISBEHAVING_CMDLINE=" + path);
    if (thread_at_start) options.environment.emplace_back("MISBEHAVING_THREAD_AT_START=1");
    const Completed run = misbehaving({"--isolate", "--exact", "misbehaving_passes"}, options);
    QB_ASSERT_EQ(run.exit_status, 0);
    const std::string command_line = content_of(path);
    std::remove(path.c_str());
    QB_CONTEXT("command line: ", command_line);
    QB_ASSERT(contains(command_line, "misbehaving_passes"));
#if defined(ROBUST_THREAD_SANITIZED)
    const bool started_again = true;
#else
    const bool started_again = thread_at_start;
#endif
    QB_ASSERT_EQ(contains(command_line, "--isolated-child"), started_again);
  }
}

QB_TEST_CASE(robust_timeout_in_process_finishes_every_report) {
  const std::vector<std::string> slow = {"--timeout",
                                         "1",
                                         "--test-threads",
                                         "2",
                                         "--exact",
                                         "misbehaving_hangs",
                                         "misbehaving_passes",
                                         "misbehaving_writes_output"};
  const Completed json = misbehaving(with(slow, {"--format", "json"}));
  QB_ASSERT_EQ(json.exit_status, 101);
  QB_ASSERT(json.elapsed < 1s + 2s);
  const auto objects = json_lines(json.out);
  const auto results = json_results(objects);
  QB_ASSERT_EQ(results.at("misbehaving_hangs").at("message"), "test timed out after 1 seconds");
  QB_ASSERT_EQ(results.at("misbehaving_passes").at("event"), "ok");
  QB_ASSERT_EQ(objects.back().at("type"), "suite");
  QB_ASSERT_EQ(objects.back().at("event"), "failed");
  QB_ASSERT_EQ(objects.back().at("failed"), "1");

  const Completed junit = misbehaving(with(slow, {"--format", "junit"}));
  QB_ASSERT_EQ(junit.exit_status, 101);
  const auto document = quorbel::test_support::read_junit(junit.out);
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->cases.size(), 3);
  QB_ASSERT_EQ(document->find("misbehaving_hangs")->messages.at("failure"),
               "test timed out after 1 seconds");

  // One worker: the name is shown when the test starts, the verdict at the
  // limit, which may be a fraction of a second.
  const Completed pretty = misbehaving({"--timeout", "0.5", "--test-threads", "1", "--exact",
                                        "misbehaving_passes", "misbehaving_hangs"});
  QB_ASSERT_EQ(pretty.exit_status, 101);
  QB_ASSERT(pretty.elapsed < 500ms + 2s);
  QB_ASSERT(contains(pretty.out, "test misbehaving_hangs ... FAILED\n"));
  QB_ASSERT(contains(pretty.out, "test timed out after 0.5 seconds"));
  QB_ASSERT(contains(pretty.out, "test result: FAILED. 0 passed; 1 failed;"));
}

QB_TEST_CASE(robust_retries_pass_flaky_tests_and_report_every_try) {
  for (const bool isolate : {false, true}) {
    std::vector<std::string> retried = {
        "--retries",        "2", "--test-threads", "1", "--exact", "misbehaving_flaky",
        "misbehaving_fails"};
    if (isolate) retried.push_back("--isolate");
    const Completed pretty = misbehaving(retried);
    QB_ASSERT_EQ(pretty.exit_status, 101);
    QB_ASSERT(
        contains(pretty.out, "test misbehaving_flaky ... ok (flaky: passed on try 2 of 3)\n"));
    QB_ASSERT(contains(pretty.out, "---- misbehaving_fails failure ----\ntry 1 of 3 failed:\n"));
    QB_ASSERT(contains(pretty.out, "\n\ntry 3 of 3 failed:\ncheck failed at "));
    QB_ASSERT(contains(pretty.out, "1 passed; 1 failed; 1 flaky; 0 ignored;"));
    // Each failed try that another follows is shown as it happens.
    QB_ASSERT(contains(pretty.out, "test misbehaving_flaky ... try 1 of 3 failed, retrying\n"));
    QB_ASSERT(contains(pretty.out, "test misbehaving_fails ... try 2 of 3 failed, retrying\n"));

    const auto objects = json_lines(misbehaving(with(retried, {"--format", "json"})).out);
    std::vector<std::string> retries;
    for (const JsonFields& object : objects) {
      if (object.at("event") == "retry") {
        retries.push_back(object.at("name") + ' ' + object.at("try") + '/' + object.at("tries"));
        QB_ASSERT(contains(object.at("message"), "fail"));
      }
    }
    QB_ASSERT_EQ(retries,
                 (std::vector<std::string>{"misbehaving_fails 1/3", "misbehaving_fails 2/3",
                                           "misbehaving_flaky 1/3"}));
    QB_ASSERT_EQ(objects.back().at("flaky"), "1");
    const auto results = json_results(objects);
    QB_ASSERT_EQ(results.at("misbehaving_flaky").at("event"), "ok");
    QB_ASSERT_EQ(results.at("misbehaving_flaky").at("flaky"), "true");
    QB_ASSERT_EQ(results.at("misbehaving_flaky").at("tries"), "2");
    QB_ASSERT(!results.at("misbehaving_fails").contains("flaky"));

    const auto document =
        quorbel::test_support::read_junit(misbehaving(with(retried, {"--format", "junit"})).out);
    QB_ASSERT(document.has_value());
    QB_ASSERT_EQ(document->find("misbehaving_flaky")->children,
                 std::vector<std::string>{"flakyFailure"});
    QB_ASSERT(contains(document->find("misbehaving_flaky")->messages.at("flakyFailure"),
                       "first try fails"));
    QB_ASSERT_EQ(document->suite.at("failures"), "1");
  }
}

// Results reach the report as tests finish, while another test still runs:
// the quick tests' lines come though one test hangs on a worker of its own.
struct LiveRun {
  std::string_view name;
  std::string_view mode;  // an extra argument, or empty
};
constexpr LiveRun kLiveRuns[] = {{"in_process", ""}, {"isolated", "--isolate"}};

QB_TEST_CASES(robust_live_results_arrive_while_a_test_hangs, kLiveRuns, row) {
  std::vector<std::string> arguments = {"--format",
                                        "json",
                                        "--test-threads",
                                        "4",
                                        "--exact",
                                        "misbehaving_fails",
                                        "misbehaving_hangs",
                                        "misbehaving_passes",
                                        "misbehaving_writes_output"};
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  const auto results_in = [](const std::string& out) {
    return contains(out, R"("name": "misbehaving_fails", "event": "failed")") &&
           contains(out, R"("name": "misbehaving_passes", "event": "ok")") &&
           contains(out, R"("name": "misbehaving_writes_output", "event": "ok")");
  };
  const Completed run =
      misbehaving(arguments, {.stop_when = results_in, .stop_after = std::chrono::seconds(10)});
  QB_CONTEXT("stdout:\n", run.out);
  QB_ASSERT(run.stopped);
  QB_ASSERT(results_in(run.out));
  QB_ASSERT(run.stopped_at < 2s);  // generous: they come within milliseconds
  QB_ASSERT(!contains(run.out, R"("name": "misbehaving_hangs", "event")"));
}

// --timeout limits each try: three tries that each fail after 0.7 s, under
// a timeout of 1 s, are three failed tries, in both modes.
QB_TEST_CASES(robust_timeout_limits_each_try, kLiveRuns, row) {
  std::vector<std::string> arguments = {
      "--timeout", "1",        "--retries", "2",       "--test-threads",
      "1",         "--format", "json",      "--exact", "misbehaving_fails"};
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  const Completed run = misbehaving(arguments, {.environment = {"MISBEHAVING_FAIL_DELAY_MS=700"}});
  QB_ASSERT_EQ(run.exit_status, 101);
  QB_ASSERT(run.elapsed >= 2s);
  const auto results = json_results(json_lines(run.out));
  const std::string& message = results.at("misbehaving_fails").at("message");
  QB_CONTEXT("report:\n", message);
  QB_ASSERT(message.starts_with("try 1 of 3 failed:\ncheck failed at "));
  QB_ASSERT(contains(message, "\n\ntry 2 of 3 failed:\ncheck failed at "));
  QB_ASSERT(contains(message, "\n\ntry 3 of 3 failed:\ncheck failed at "));
  QB_ASSERT(!contains(message, "timed out"));
}

// A try that runs out of time in this process ends the run, with the
// earlier tries' reports kept.
QB_TEST_CASE(robust_timeout_in_process_keeps_the_earlier_tries) {
  const Completed run = misbehaving({"--timeout", "0.5", "--retries", "1", "--test-threads", "1",
                                     "--format", "json", "--exact", "misbehaving_fails"},
                                    {.environment = {"MISBEHAVING_FAIL_DELAY_MS=0,100000"}});
  QB_ASSERT_EQ(run.exit_status, 101);
  const auto results = json_results(json_lines(run.out));
  const std::string& message = results.at("misbehaving_fails").at("message");
  QB_CONTEXT("report:\n", message);
  QB_ASSERT(message.starts_with("try 1 of 2 failed:\ncheck failed at "));
  QB_ASSERT(message.ends_with("\n\ntry 2 of 2 failed:\ntest timed out after 0.5 seconds"));
}

// An in-process timeout ends the run at its limit (not at the next whole
// second), and every ending the harness controls counts the selected tests
// that never started: passed + failed + ignored + not run is the selection.
QB_TEST_CASE(robust_early_ends_keep_their_limits_and_count_every_test) {
  const Completed timed =
      misbehaving({"--timeout", "0.2", "--test-threads", "1", "--format", "json", "--exact",
                   "misbehaving_hangs", "misbehaving_passes", "misbehaving_sleeps"});
  QB_CONTEXT("stdout:\n", timed.out);
  QB_ASSERT_EQ(timed.exit_status, 101);
  QB_ASSERT_LT(timed.elapsed, kSanitized ? 900ms : 300ms);  // under a second, its next tick
  const auto timed_objects = json_lines(timed.out);
  QB_ASSERT_EQ(json_results(timed_objects).at("misbehaving_hangs").at("message"),
               "test timed out after 0.2 seconds");
  QB_ASSERT_EQ(timed_objects.back().at("failed"), "1");
  QB_ASSERT_EQ(timed_objects.back().at("not_run"), "2");

  const Completed fast =
      misbehaving({"--fail-fast", "--test-threads", "1", "--exact", "misbehaving_fails",
                   "misbehaving_passes", "misbehaving_sleeps"});
  QB_CONTEXT("stdout:\n", fast.out);
  QB_ASSERT_EQ(fast.exit_status, 101);
  QB_ASSERT(contains(fast.out, "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
                                   std::to_string(21 + kSanitizerOnlyTests) +
                                   " filtered out; 2 not run; finished in "));
}

// A machine-readable report owns stdout to the end: what an atexit handler
// writes goes to stderr, after the report.
QB_TEST_CASE(robust_nothing_follows_a_machine_readable_report) {
  for (const std::string format : {"json", "junit", "tap"}) {
    QB_CONTEXT("--format ", format);
    const Completed run = misbehaving({"--format", format, "--exact", "misbehaving_passes"},
                                      {.environment = {"MISBEHAVING_ATEXIT_WRITE=1"}});
    QB_ASSERT_EQ(run.exit_status, 0);
    QB_ASSERT(!contains(run.out, "written at exit"));
    QB_ASSERT(contains(run.err, "written at exit"));
  }
}

// TEST_PREMATURE_EXIT_FILE: there while tests run, gone when the run ends
// under the harness's control, left behind by a test that ends the process.
QB_TEST_CASE(robust_premature_exit_file_tells_of_an_early_end) {
  const std::string path = "/tmp/quorbel_premature_exit_" + std::to_string(::getpid());
  const auto exists = [&] { return ::access(path.c_str(), F_OK) == 0; };
  const Completed passed = misbehaving({"--exact", "misbehaving_passes"},
                                       {.environment = {"TEST_PREMATURE_EXIT_FILE=" + path}});
  QB_ASSERT_EQ(passed.exit_status, 0);
  QB_ASSERT(!exists());
  const Completed failed = misbehaving({"--exact", "misbehaving_fails"},
                                       {.environment = {"TEST_PREMATURE_EXIT_FILE=" + path}});
  QB_ASSERT_EQ(failed.exit_status, 101);
  QB_ASSERT(!exists());
  const Completed ended = misbehaving({"--exact", "misbehaving_exit_zero"},
                                      {.environment = {"TEST_PREMATURE_EXIT_FILE=" + path}});
  QB_ASSERT_EQ(ended.exit_status, 101);
  QB_ASSERT(exists());
  ::unlink(path.c_str());
}

// The files a build system names are never removed unless they are regular
// files, and never waited on: a FIFO without a reader, a socket, a symbolic
// link and a device (where this user may make one) named by each variable
// are left as they were, and the run ends as usual (the report goes into
// the FIFO for a reader that may come).
QB_TEST_CASE(robust_build_system_files_of_other_kinds_are_left_alone) {
  char folder_template[] = "/tmp/quorbel_kinds_XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string fifo = folder + "/fifo";
  const std::string socket_path = folder + "/socket";
  const std::string link = folder + "/link";
  const std::string device = folder + "/device";
  QB_ASSERT(::mkfifo(fifo.c_str(), 0600) == 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  QB_ASSERT(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  std::ofstream(folder + "/target") << "kept";
  QB_ASSERT(::symlink((folder + "/target").c_str(), link.c_str()) == 0);
  std::vector<std::string> kinds = {fifo, socket_path, link};
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) kinds.push_back(device);
  const auto kind_of = [](const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
  };
  for (const std::string variable :
       {"TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"}) {
    for (const std::string& path : kinds) {
      // A report goes through a link to its target (see the next test); a
      // socket cannot be opened.
      if (variable == "XML_OUTPUT_FILE" && (path == socket_path || path == link)) continue;
      QB_CONTEXT(variable, "=", path);
      const auto kind = kind_of(path);
      std::vector<std::string> environment = {variable + "=" + path};
      if (variable == "TEST_SHARD_STATUS_FILE") {
        environment.insert(environment.end(), {"TEST_TOTAL_SHARDS=1", "TEST_SHARD_INDEX=0"});
      }
      const Completed run = misbehaving({"--exact", "misbehaving_passes"},
                                        {.environment = environment,
                                         .stop_when = [](const std::string&) { return false; },
                                         .stop_after = 10s});
      QB_ASSERT(!run.stopped);  // nothing waited for a reader
      QB_ASSERT_EQ(run.exit_status, 0);
      QB_ASSERT_EQ(kind_of(path), kind);
      if (variable == "TEST_PREMATURE_EXIT_FILE") {
        QB_ASSERT_EQ(run.err, "warning: TEST_PREMATURE_EXIT_FILE " + path +
                                  " is not a regular file: left in place\n");
      }
    }
  }
  QB_ASSERT_EQ(content_of(folder + "/target"), "kept");
  ::close(listening);
  std::filesystem::remove_all(folder);
}

// The files of a folder, by name.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// Report paths: a device is written in place, never replaced (as root it
// could be); a link is followed and its target replaced beside it; a
// relative path means the folder the run started in, whatever a test's
// chdir does; no temporary file stays behind.
QB_TEST_CASE(robust_report_paths_keep_devices_links_and_places) {
  const Completed device =
      misbehaving({"--exact", "misbehaving_passes", "--junit-file", "/dev/null"});
  QB_ASSERT_EQ(device.exit_status, 0);
  struct stat null_status {};
  QB_ASSERT(::stat("/dev/null", &null_status) == 0 && S_ISCHR(null_status.st_mode));

  char folder_template[] = "/tmp/quorbel_paths_XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string target = folder + "/target.xml";
  const std::string link = folder + "/link.xml";
  std::ofstream(target) << "old";
  QB_ASSERT(::symlink(target.c_str(), link.c_str()) == 0);
  QB_ASSERT_EQ(misbehaving({"--exact", "misbehaving_passes", "--junit-file", link}).exit_status, 0);
  struct stat link_status {};
  QB_ASSERT(::lstat(link.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode));
  QB_ASSERT(content_of(target).starts_with("<?xml"));
  QB_ASSERT_EQ(files_in(folder), (std::vector<std::string>{"link.xml", "target.xml"}));

  const std::string relative = "quorbel_relative_" + std::to_string(::getpid()) + ".json";
  const Completed moved = misbehaving({"--exact", "misbehaving_passes", "--json-file", relative},
                                      {.environment = {"MISBEHAVING_CHDIR=" + folder}});
  QB_ASSERT_EQ(moved.exit_status, 0);
  QB_ASSERT(content_of(relative).starts_with("{ \"type\": \"suite\""));
  QB_ASSERT_EQ(files_in(folder), (std::vector<std::string>{"link.xml", "target.xml"}));
  std::filesystem::remove(relative);
  std::filesystem::remove_all(folder);
}

// Captured output is kept within a bound per stream: its beginning and its
// end, with what was left out counted between them.
QB_TEST_CASE(robust_captured_output_is_bounded) {
  for (const auto& [limit, most] : {std::pair<std::string, std::size_t>{"", 1u << 20},
                                    std::pair<std::string, std::size_t>{"1000", 1000}}) {
    QB_CONTEXT("--max-captured-output ", limit);
    std::vector<std::string> arguments = {"--isolate", "--show-output",
                                          "--format",  "json",
                                          "--exact",   "misbehaving_writes_megabytes"};
    if (!limit.empty()) arguments.insert(arguments.end(), {"--max-captured-output", limit});
    const auto results = json_results(json_lines(misbehaving(arguments).out));
    const std::string& captured = results.at("misbehaving_writes_megabytes").at("stdout");
    QB_ASSERT_LE(captured.size(), most + 64);
    QB_ASSERT(captured.starts_with("{ \"type\": \"test\", \"event\": \"forged\" }"));
    QB_ASSERT(captured.ends_with("<?xml?>\n"));
    const std::size_t marker = captured.find("\n[... ");
    QB_ASSERT_NE(marker, std::string::npos);
    QB_ASSERT(captured.find(" bytes left out ...]\n", marker) != std::string::npos);
  }
}

// A test past --slow-threshold is told of once, as an event of every format,
// and counted in the summary.
QB_TEST_CASES(robust_slow_tests_are_events, kLiveRuns, row) {
  // Under a sanitizer the quick test, started again when isolated, may take
  // 0.3 seconds on a loaded machine: the threshold and the delay are longer.
  const std::string threshold = kSanitized ? "1.5" : "0.3";
  std::vector<std::string> arguments = {
      "--slow-threshold", threshold,           "--test-threads",    "2",
      "--exact",          "misbehaving_fails", "misbehaving_passes"};
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  const auto delayed = quorbel::test_support::RunOptions{
      .environment = {kSanitized ? "MISBEHAVING_FAIL_DELAY_MS=3000"
                                 : "MISBEHAVING_FAIL_DELAY_MS=700"}};
  const auto objects = json_lines(misbehaving(with(arguments, {"--format", "json"}), delayed).out);
  std::vector<std::string> slow;
  for (const JsonFields& object : objects) {
    if (object.at("event") == "slow")
      slow.push_back(object.at("name") + ' ' + object.at("threshold"));
  }
  QB_ASSERT_EQ(slow, std::vector<std::string>{"misbehaving_fails " + threshold});
  QB_ASSERT_EQ(objects.back().at("slow"), "1");

  const Completed pretty = misbehaving(arguments, delayed);
  const std::string line =
      "test misbehaving_fails has been running for over " + threshold + " seconds\n";
  const std::size_t first = pretty.out.find(line);
  QB_ASSERT_NE(first, std::string::npos);
  QB_ASSERT_EQ(pretty.out.find(line, first + 1), std::string::npos);
  QB_ASSERT(contains(pretty.out, "1 passed; 1 failed; 1 slow; 0 ignored;"));
}

// With one worker in this process, no thread is free to report a slow test
// while it runs: the process guard's timer shows it on the console, once,
// in its place there (after the header written before it, with the test's
// line taken up again after it).
struct ShownSlow {
  std::string_view name;
  std::string_view format;
  std::string_view expected;  // how the output begins
};
constexpr ShownSlow kShownSlow[] = {
    {"pretty", "pretty",
     "\nrunning 2 tests\ntest misbehaving_fails ... \n"
     "test misbehaving_fails has been running for over 0.3 seconds\n"
     "test misbehaving_fails ... FAILED\ntest misbehaving_passes ... ok\n"},
    {"terse", "terse",
     "\nrunning 2 tests\ntest misbehaving_fails has been running for over 0.3 seconds\n"
     "misbehaving_fails --- FAILED\n.\n"},
};

QB_TEST_CASES(robust_slow_test_shown_while_every_worker_is_busy, kShownSlow, row) {
  const Completed run =
      misbehaving({"--slow-threshold", "0.3", "--test-threads", "1", "--format",
                   std::string(row.format), "--exact", "misbehaving_fails", "misbehaving_passes"},
                  {.environment = {"MISBEHAVING_FAIL_DELAY_MS=1600"}});
  QB_CONTEXT("output:\n", run.out);
  QB_ASSERT(run.out.starts_with(row.expected));
  QB_ASSERT(contains(run.out, "1 passed; 1 failed; 1 slow; 0 ignored;"));
}

// Whether the process `pid` has ended within two seconds: gone, or a zombie
// (an orphan waits for whatever reaps orphans here, which may be never).
bool ends_soon(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = content_of("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t pid_in(const std::string& path) {
  return static_cast<pid_t>(std::stoi(content_of(path)));
}

// Isolated children never outlive the run: what a test leaves behind ends
// with its test, and a child ends with a harness that is killed.
QB_TEST_CASE(robust_isolated_children_never_outlive_the_run) {
  const std::string file = "/tmp/quorbel_pid_" + std::to_string(::getpid());
  const Completed left = misbehaving({"--isolate", "--exact", "misbehaving_passes"},
                                     {.environment = {"MISBEHAVING_LEAVE_CHILD=" + file}});
  QB_ASSERT_EQ(left.exit_status, 0);
  QB_ASSERT(ends_soon(pid_in(file)));

  const Completed killed = misbehaving({"--isolate", "--exact", "misbehaving_hangs"},
                                       {.environment = {"MISBEHAVING_PID_FILE=" + file},
                                        .stop_when = [&](const std::string&) { return false; },
                                        .stop_after = 1000ms});
  QB_ASSERT(killed.stopped);
  QB_ASSERT(ends_soon(pid_in(file)));

  // Nor does one that left the test's group and session, when the run ends
  // and when the harness is killed: the fork server ends it, and there is
  // none under ThreadSanitizer (each test's process is the executable
  // started again).
#if defined(ROBUST_THREAD_SANITIZED)
  std::filesystem::remove(file);
  return;
#endif
  const Completed escaped = misbehaving({"--isolate", "--exact", "misbehaving_passes"},
                                        {.environment = {"MISBEHAVING_ESCAPE=" + file}});
  QB_ASSERT_EQ(escaped.exit_status, 0);
  QB_ASSERT(ends_soon(pid_in(file)));
  std::filesystem::remove(file);
  const Completed escaped_killed = misbehaving(
      {"--isolate", "--test-threads", "1", "--exact", "misbehaving_passes", "misbehaving_sleeps"},
      {.environment = {"MISBEHAVING_ESCAPE=" + file},
       .stop_when = [&](const std::string&) { return std::filesystem::exists(file); },
       .stop_after = 5s});
  QB_ASSERT(escaped_killed.stopped);
  std::this_thread::sleep_for(50ms);  // the whole id written
  QB_ASSERT(ends_soon(pid_in(file)));
  std::filesystem::remove(file);
}

// A process that leaves the test's group and keeps its output open is not
// waited for: the test is reported leaky, with a line, and the run goes on.
QB_TEST_CASE(robust_a_process_that_holds_the_output_makes_a_test_leaky) {
  const std::string file = "/tmp/quorbel_escaped_" + std::to_string(::getpid());
  const std::vector<std::string> run = {"--isolate", "--exact", "misbehaving_passes",
                                        "misbehaving_fails"};
  const Completed pretty = misbehaving(run, {.environment = {"MISBEHAVING_ESCAPE=" + file}});
  ::kill(pid_in(file), SIGKILL);
  QB_CONTEXT("stdout:\n", pretty.out);
  QB_ASSERT_EQ(pretty.exit_status, 101);  // the failing test, not the leak
  QB_ASSERT(pretty.elapsed < 5s);
  QB_ASSERT(contains(pretty.out,
                     "test misbehaving_passes left a process behind that still holds "
                     "its output (leaky)\n"));

  const Completed json =
      misbehaving(with(run, {"--format", "json"}), {.environment = {"MISBEHAVING_ESCAPE=" + file}});
  ::kill(pid_in(file), SIGKILL);
  const auto results = json_results(json_lines(json.out));
  QB_ASSERT_EQ(results.at("misbehaving_passes").at("leaky"), "true");
  QB_ASSERT(!results.at("misbehaving_fails").contains("leaky"));
  std::filesystem::remove(file);
}

// Into a pipe, where the console writes in blocks, what is finished still
// comes within about a second while a test hangs on the calling thread (the
// first helper writes it out).
struct PipedRun {
  std::string_view name;
  std::string_view threads;
  std::string_view shown;  // what must come through
};
constexpr PipedRun kPipedRuns[] = {
    {"two_workers", "2", "test misbehaving_passes ... ok\n"},
    {"four_workers", "4", "test misbehaving_passes ... ok\n"},
};

QB_TEST_CASES(robust_a_hanging_test_holds_back_nothing_in_a_pipe, kPipedRuns, row) {
  const Completed run =
      misbehaving({"--test-threads", std::string(row.threads), "--exact", "misbehaving_fails",
                   "misbehaving_hangs", "misbehaving_passes"},
                  {.stop_when = [&](const std::string& out) { return contains(out, row.shown); },
                   .stop_after = 10s});
  QB_CONTEXT("stdout:\n", run.out);
  QB_ASSERT(run.stopped);
  QB_ASSERT(contains(run.out, row.shown));
  QB_ASSERT(run.stopped_at < 2s);
}

// A folder of its own for a run's report files, removed with it.
class ReportFolder {
 public:
  ReportFolder() {
    char name[] = "/tmp/quorbel_reports_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~ReportFolder() { std::filesystem::remove_all(path_); }
  ReportFolder(const ReportFolder&) = delete;
  ReportFolder& operator=(const ReportFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::vector<std::string> arguments() const {
    return {"--junit-file", path_ + "/report.xml", "--json-file", path_ + "/report.json"};
  }
  // Both reports are there, whole, under their names, and nothing else is:
  // the tests listed finished as reported, `ended` as an error saying `why`.
  void check(const std::vector<std::string>& finished, const std::string& ended,
             const std::string& why) const {
    QB_ASSERT_EQ(files_in(path_), (std::vector<std::string>{"report.json", "report.xml"}));
    const auto document = quorbel::test_support::read_junit(content_of(path_ + "/report.xml"));
    QB_ASSERT(document.has_value());
    QB_ASSERT_EQ(document->cases.size(), finished.size() + 1);
    QB_ASSERT_EQ(document->suite.at("errors"), "1");
    QB_ASSERT_EQ(document->suite.at("tests"), std::to_string(finished.size() + 1));
    for (const std::string& name : finished) QB_ASSERT(document->find(name) != nullptr);
    QB_ASSERT_EQ(document->find(ended)->messages.at("error"), why);

    const auto objects = json_lines(content_of(path_ + "/report.json"));
    const auto results = json_results(objects);
    QB_ASSERT_EQ(results.size(), finished.size() + 1);
    QB_ASSERT_EQ(results.at(ended).at("event"), "failed");
    QB_ASSERT_EQ(results.at(ended).at("message"), why);
    QB_ASSERT_EQ(objects.back().at("type"), "suite");
    QB_ASSERT_EQ(objects.back().at("event"), "failed");
  }

 private:
  std::string path_;
};

// What a test recorded before an end cut it short comes first in its
// report, in-process and isolated, in every format.
struct RecordedEnd {
  std::string_view name;
  std::string_view test;
  std::string_view mode;
  std::string_view reason;   // what follows the recorded failure
  std::string_view timeout;  // --timeout, if any
};
// Past a sanitized test's start on a loaded machine (an isolated one starts
// the executable again there), so that the test records before it ends.
constexpr std::string_view kRecordedTimeout = kSanitized ? "2.5" : "0.3";
constexpr RecordedEnd kRecordedEnds[] = {
    {"abort_in_process", "misbehaving_recorded_then_aborts", "",
     "test misbehaving_recorded_then_aborts crashed: signal 6 (SIGABRT)"},
    {"exit_in_process", "misbehaving_recorded_then_exits", "",
     "test misbehaving_recorded_then_exits ended the process (exit status 3) before it finished"},
    {"abort_isolated", "misbehaving_recorded_then_aborts", "--isolate",
     "test crashed: signal 6 (SIGABRT)"},
    {"exit_isolated", "misbehaving_recorded_then_exits", "--isolate",
     "test ended the process (exit status 3) before it finished"},
    {"timeout_isolated", "misbehaving_recorded_then_hangs", "--isolate",
     kSanitized ? "test timed out after 2.5 seconds" : "test timed out after 0.3 seconds",
     kRecordedTimeout},
};

QB_TEST_CASES(robust_failures_before_an_end_are_reported, kRecordedEnds, row) {
  constexpr std::string_view kRecorded =
      "check failed at crates/harness/tests/misbehaving_tests.cpp:";
  const ReportFolder folder;
  std::vector<std::string> arguments =
      with({"--format", "tap", "--exact", "misbehaving_passes", std::string(row.test)},
           folder.arguments());
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  if (!row.timeout.empty())
    arguments.insert(arguments.end(), {"--timeout", std::string(row.timeout)});
  const Completed run = misbehaving(arguments);
  QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
  QB_ASSERT(run.exit_status != 0 || run.signal != 0);
  const auto explained = [&](std::string_view message) {
    QB_ASSERT(message.starts_with(kRecorded), message);
    QB_ASSERT(contains(message, "assertion `left == right` failed\n  left: 1\n right: 2\n\n"));
    QB_ASSERT(message.ends_with(row.reason), message);
  };
  const auto results = json_results(json_lines(content_of(folder.path() + "/report.json")));
  explained(results.at(std::string(row.test)).at("message"));
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  const auto* testcase = document->find(std::string(row.test));
  QB_ASSERT(testcase != nullptr);
  explained(testcase->messages.count("error") != 0 ? testcase->messages.at("error")
                                                   : testcase->messages.at("failure"));
  QB_ASSERT(
      contains(run.out, "    assertion `left == right` failed\n      left: 1\n     right: 2\n"));
  if (row.mode.empty()) {
    QB_ASSERT(contains(run.err, "error: test " + std::string(row.test) +
                                    " failed before it ended:\n" + std::string(kRecorded)));
  }
}

// A test that ends the process in-process still leaves both report files
// whole under their names, with the tests that finished and the one that
// ended the run as an error, and no temporary file.
QB_TEST_CASE(robust_report_files_are_whole_after_a_test_ends_the_process) {
  for (const Ending& ending : kEndings) {
    if (kSanitized && ending.signal == 11) continue;
    QB_CONTEXT(ending.test);
    const ReportFolder folder;
    const Completed run = misbehaving(with({"--test-threads", "1", "--exact", "misbehaving_passes",
                                            "misbehaving_fails", std::string(ending.test)},
                                           folder.arguments()));
    QB_ASSERT(run.exit_status != 0);
    // One worker takes the tests in name order.
    std::vector<std::string> finished;
    for (const std::string name : {"misbehaving_fails", "misbehaving_passes"}) {
      if (name < ending.test) finished.push_back(name);
    }
    folder.check(finished, std::string(ending.test),
                 "test " + std::string(ending.test) + ' ' + ending.in_process);
  }
}

// An interrupt (a terminal's Ctrl-C, a CI job's SIGTERM) while a test hangs:
// no new test starts, the running one fails as interrupted, every report
// ends whole (report files in place, no temporary file), the tests never
// started are counted as not run, no child outlives the run, the
// premature-exit file is removed, and the process ends with 128 + the
// signal.
struct Interrupt {
  std::string_view name;
  std::string_view mode;  // an extra argument, or empty
  int signal;
  std::string_view signal_text;
};
constexpr Interrupt kInterrupts[] = {
    {"in_process_sigint", "", SIGINT, "2 (SIGINT)"},
    {"in_process_sigterm", "", SIGTERM, "15 (SIGTERM)"},
    {"isolated_sigint", "--isolate", SIGINT, "2 (SIGINT)"},
    {"isolated_sigterm", "--isolate", SIGTERM, "15 (SIGTERM)"},
};

QB_TEST_CASES(robust_interrupts_end_every_report, kInterrupts, row) {
  const ReportFolder folder;
  const std::string pid_file =
      "/tmp/quorbel_interrupted_" + std::to_string(::getpid()) + "_" + std::string(row.name);
  std::vector<std::string> arguments =
      with({"--test-threads", "1", "--format", "json", "--exact", "misbehaving_passes",
            "misbehaving_hangs", "misbehaving_writes_output", "misbehaving_fails"},
           folder.arguments());
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  const auto hanging = [&](const std::string& out) {
    return contains(out, R"("event": "started", "name": "misbehaving_hangs")") &&
           content_of(pid_file).ends_with('\n');  // the whole id written
  };
  const std::string premature_file = pid_file + ".premature";
  const Completed run =
      misbehaving(arguments, {.environment = {"MISBEHAVING_PID_FILE=" + pid_file,
                                              "TEST_PREMATURE_EXIT_FILE=" + premature_file},
                              .stop_when = hanging,
                              .stop_after = 10s,
                              .stop_signal = row.signal});
  QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
  QB_ASSERT(run.stopped);
  QB_ASSERT_EQ(run.exit_status, 128 + row.signal);
  // The harness ended the run itself, its reports written: in both modes
  // the premature-exit file is gone.
  QB_ASSERT(::access(premature_file.c_str(), F_OK) != 0);
  QB_ASSERT(ends_soon(pid_in(pid_file)));
  std::filesystem::remove(pid_file);
  const std::string why =
      "test misbehaving_hangs was interrupted by signal " + std::string(row.signal_text);
  folder.check({"misbehaving_fails"}, "misbehaving_hangs", why);
  const auto objects = json_lines(run.out);
  QB_ASSERT_EQ(json_results(objects).at("misbehaving_hangs").at("message"), why);
  QB_ASSERT_EQ(objects.back().at("not_run"), "2");
  QB_ASSERT(contains(content_of(folder.path() + "/report.xml"),
                     "<properties>\n      <property name=\"not_run\" value=\"2\"/>\n    "
                     "</properties>"));
}

// The exit status and every report agree: a run that does not exit 0 has
// each format saying it failed, and one that exits 0 has none, whatever the
// misbehaving test did, in-process and isolated.
struct ReportFormat {
  std::string_view name;
  bool (*says_failure)(const std::string& out);
};
constexpr ReportFormat kReportFormats[] = {
    // The console with CI annotations (GITHUB_ACTIONS=true): an ::error line.
    {"annotations", [](const std::string& out) { return contains(out, "::error "); }},
    {"pretty", [](const std::string& out) { return contains(out, "\ntest result: FAILED."); }},
    {"terse", [](const std::string& out) { return contains(out, "\ntest result: FAILED."); }},
    {"json",
     [](const std::string& out) {
       const auto objects = json_lines(out);
       return objects.empty() || objects.back().at("type") != "suite" ||
              objects.back().at("event") != "ok";
     }},
    {"junit",
     [](const std::string& out) {
       const auto document = quorbel::test_support::read_junit(out);
       return !document || document->suite.at("failures") != "0" ||
              document->suite.at("errors") != "0";
     }},
    {"tap",
     [](const std::string& out) {
       return out.starts_with("not ok ") || contains(out, "\nnot ok ") ||
              contains(out, "Bail out!");
     }},
};

QB_TEST_CASES(robust_exit_status_and_reports_agree, kReportFormats, row) {
  const std::string_view tests[] = {"misbehaving_passes",
                                    "misbehaving_prints_unflushed",
                                    "misbehaving_writes_output",
                                    "misbehaving_fails",
                                    "misbehaving_fails_noisily",
                                    "misbehaving_abort",
                                    "misbehaving_exit_zero",
                                    "misbehaving_exit_three",
                                    "misbehaving_quick_exit",
                                    "misbehaving_exit_from_a_thread",
                                    "misbehaving_segfault",
                                    "misbehaving_threaded_check_unowned",
                                    "misbehaving_threaded_assert_unowned",
                                    "misbehaving_recorded_then_aborts",
                                    "misbehaving_recorded_then_exits"};
  for (const std::string_view test : tests) {
    if (kSanitized && test == "misbehaving_segfault") continue;
    for (const std::string mode : {"", "--isolate"}) {
      QB_CONTEXT(test, " ", mode);
      const bool annotations = row.name == "annotations";
      std::vector<std::string> arguments = {"--format",
                                            annotations ? "pretty" : std::string(row.name),
                                            "--exact", std::string(test), "misbehaving_passes"};
      if (!mode.empty()) arguments.push_back(mode);
      const Completed run = misbehaving(
          arguments, {.environment = {annotations ? "GITHUB_ACTIONS=true" : "GITHUB_ACTIONS="}});
      QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
      const bool passed = run.signal == 0 && run.exit_status == 0;
      QB_CHECK_EQ(row.says_failure(run.out), !passed);
    }
  }
}

// An interrupt to the whole group as an isolated test starts ends the fork
// server too: the test was interrupted all the same, never "the fork server
// ended".
QB_TEST_CASE(robust_an_early_group_interrupt_is_an_interrupt) {
  for (int round = 0; round < 10; ++round) {
    QB_CONTEXT("round ", round);
    const Completed run = misbehaving(
        {"--isolate", "--format", "json", "--exact", "misbehaving_sleeps"},
        {.stop_when =
             [](const std::string& out) {
               return contains(out, R"("event": "started", "name": "misbehaving_sleeps")");
             },
         .stop_after = 10s,
         .stop_signal = SIGINT,
         .stop_group = true});
    QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
    QB_ASSERT(run.exit_status == 130 || run.signal == SIGINT);
    QB_ASSERT(!contains(run.out, "fork server ended"));
    if (run.exit_status == 130) {
      const auto results = json_results(json_lines(run.out));
      QB_ASSERT(results.contains("misbehaving_sleeps"));
      QB_ASSERT_EQ(results.at("misbehaving_sleeps").at("message"),
                   "test misbehaving_sleeps was interrupted by signal 2 (SIGINT)");
    }
  }
}

// A process that a test forks never speaks for the run: whether it crashes,
// exits or is interrupted with the run's process group while a later test
// runs, every report stays one document that tells only the run's tests.
struct ForkedEnding {
  std::string_view name;
  std::string_view ending;  // MISBEHAVING_FORKED_ENDING
  std::string_view mode;    // an extra argument, or empty
  int group_signal;         // sent to the run's process group while the later test runs
};
constexpr ForkedEnding kForkedEndings[] = {
    {"crashes", "crash", "", 0},
    {"crashes_isolated", "crash", "--isolate", 0},
    {"exits", "exit", "", 0},
    {"interrupted_with_the_group", "wait", "", SIGINT},
};

QB_TEST_CASES(robust_a_forked_process_never_speaks_for_the_run, kForkedEndings, row) {
  const ReportFolder folder;
  const std::string pid_file =
      "/tmp/quorbel_forked_" + std::to_string(::getpid()) + "_" + std::string(row.name);
  std::vector<std::string> arguments =
      with({"--test-threads", "1", "--format", "json", "--exact",
            "misbehaving_forks_a_lingering_process", "misbehaving_sleeps"},
           folder.arguments());
  if (!row.mode.empty()) arguments.emplace_back(row.mode);
  quorbel::test_support::RunOptions options{
      .environment = {"MISBEHAVING_FORKED_ENDING=" + std::string(row.ending),
                      "MISBEHAVING_FORKED_PID=" + pid_file}};
  if (row.group_signal != 0) {
    // A while after the later test started: its start has been delivered
    // and the forked process lingers.
    options.stop_when = [seen = std::optional<std::chrono::steady_clock::time_point>()](
                            const std::string& out) mutable {
      if (!seen && contains(out, R"("event": "started", "name": "misbehaving_sleeps")")) {
        seen = std::chrono::steady_clock::now();
      }
      return seen && std::chrono::steady_clock::now() - *seen > 100ms;
    };
    options.stop_after = 10s;
    options.stop_signal = row.group_signal;
    options.stop_group = true;
  }
  const Completed run = misbehaving(arguments, options);
  QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
  QB_ASSERT(ends_soon(pid_in(pid_file)));
  std::filesystem::remove(pid_file);
  QB_ASSERT(!contains(run.err, "misbehaving_forks_a_lingering_process"));
  const auto objects = json_lines(run.out);
  QB_ASSERT_EQ(std::ranges::count_if(objects,
                                     [](const JsonFields& object) {
                                       return object.at("type") == "suite" &&
                                              object.at("event") == "started";
                                     }),
               1);
  if (row.group_signal != 0) {
    QB_ASSERT_EQ(run.exit_status, 128 + row.group_signal);
    folder.check({"misbehaving_forks_a_lingering_process"}, "misbehaving_sleeps",
                 "test misbehaving_sleeps was interrupted by signal 2 (SIGINT)");
    return;
  }
  QB_ASSERT_EQ(run.exit_status, 0);
  QB_ASSERT_EQ(run.err, "");
  QB_ASSERT_EQ(objects.back().at("event"), "ok");
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->suite.at("tests"), "2");
  QB_ASSERT_EQ(document->suite.at("errors"), "0");
  QB_ASSERT_EQ(document->suite.at("failures"), "0");
  const auto file_objects = json_lines(content_of(folder.path() + "/report.json"));
  QB_ASSERT_EQ(json_results(file_objects).size(), 2);
  QB_ASSERT_EQ(file_objects.back().at("event"), "ok");
}

// Checks on threads a test started: with in_test, their failures are the
// test's (a fatal one ends that thread's work alone), in-process and
// isolated. Without it, in a run of one process, a QB_CHECK fails the run
// and lets it go on; a fatal check ends the run, reported with its position
// and not as a crash. In an isolated test's process every thread is the
// test's, so the test fails with the check.
QB_TEST_CASE(robust_checks_on_threads_fail_a_test_or_the_run_never_crash_it) {
  const std::string in_test_failure =
      "assertion `left == right` failed\n  left: 1\n right: 2\n\ncheck failed at ";
  for (const std::string mode : {"", "--isolate"}) {
    QB_CONTEXT("mode ", mode);
    std::vector<std::string> arguments = {
        "--format", "json", "--exact", "misbehaving_threaded_check_in_test", "misbehaving_passes"};
    if (!mode.empty()) arguments.push_back(mode);
    const Completed run = misbehaving(arguments);
    QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
    QB_ASSERT_EQ(run.exit_status, 101);
    const auto results = json_results(json_lines(run.out));
    QB_ASSERT_EQ(results.at("misbehaving_passes").at("event"), "ok");
    const auto& failed = results.at("misbehaving_threaded_check_in_test");
    QB_ASSERT_EQ(failed.at("event"), "failed");
    QB_ASSERT(contains(failed.at("message"), in_test_failure));
    QB_ASSERT(failed.at("message").ends_with(
        "assertion `left == right` failed\n  left: 'a' (97)\n right: 'b' (98)"));
  }

  const std::string unowned =
      "error: a check failed on a thread that belongs to no running test (start the threads of a "
      "test with quorbel::harness::in_test)\ncheck failed at crates/harness/tests/"
      "misbehaving_tests.cpp:";
  // One test at a time: a thread the test started without in_test fails
  // that test, in every report.
  for (const std::string format : {"pretty", "junit", "tap"}) {
    QB_CONTEXT("format ", format);
    const Completed alone =
        misbehaving({"--test-threads", "1", "--format", format, "--exact",
                     "misbehaving_threaded_check_unowned", "misbehaving_passes"});
    QB_CONTEXT("stdout:\n", alone.out, "\nstderr:\n", alone.err);
    QB_ASSERT_EQ(alone.exit_status, 101);
    QB_ASSERT_EQ(alone.err, "");
    QB_ASSERT(contains(alone.out, "assertion `left == right` failed"));
    if (format == "pretty") {
      QB_ASSERT(contains(alone.out, "test misbehaving_threaded_check_unowned ... FAILED\n"));
      QB_ASSERT(contains(alone.out, "test result: FAILED. 1 passed; 1 failed;"));
    } else if (format == "junit") {
      QB_ASSERT(contains(alone.out, R"(tests="2" failures="1" errors="0")"));
    } else {
      QB_ASSERT(contains(alone.out, "not ok 2 - misbehaving_threaded_check_unowned\n"));
    }
  }

  // Several at once: the failure is the run's, in every report, with the
  // tests that were running.
  for (const std::string format : {"pretty", "json", "junit", "tap"}) {
    QB_CONTEXT("format ", format);
    const Completed check =
        misbehaving({"--test-threads", "2", "--format", format, "--exact",
                     "misbehaving_threaded_check_unowned", "misbehaving_sleeps"});
    QB_CONTEXT("stdout:\n", check.out, "\nstderr:\n", check.err);
    QB_ASSERT_EQ(check.exit_status, 101);
    QB_ASSERT(check.err.starts_with(unowned));
    QB_ASSERT(contains(check.err, "assertion `left == right` failed\n  left: 3\n right: 4\n"));
    QB_ASSERT(contains(check.out, "(check on a thread of no test)"));
    QB_ASSERT(contains(check.out, "tests running: "));
    QB_ASSERT(contains(check.out, "misbehaving_threaded_check_unowned"));
    if (format == "pretty") {
      QB_ASSERT(contains(check.out, "test result: FAILED. 2 passed; 0 failed;"));
    } else if (format == "json") {
      QB_ASSERT(contains(check.out, R"("type": "suite", "event": "failed", "passed": 2)"));
    } else if (format == "junit") {
      QB_ASSERT(contains(check.out, R"(tests="3" failures="0" errors="1")"));
    } else {
      QB_ASSERT(contains(check.out, "not ok 3 - (check on a thread of no test)\n"));
      QB_ASSERT(contains(check.out, "1..3\n"));
    }
  }

  const ReportFolder folder;
  // The run ends there under the harness's control: reports whole, and a
  // build system's premature-exit file removed.
  const std::string premature = folder.path() + ".premature";
  const Completed assertion =
      misbehaving(with({"--test-threads", "1", "--exact", "misbehaving_passes",
                        "misbehaving_threaded_assert_unowned"},
                       folder.arguments()),
                  {.environment = {"TEST_PREMATURE_EXIT_FILE=" + premature}});
  QB_CONTEXT("stdout:\n", assertion.out, "\nstderr:\n", assertion.err);
  QB_ASSERT_EQ(assertion.signal, 0);
  QB_ASSERT_EQ(assertion.exit_status, 101);
  QB_ASSERT(!std::filesystem::exists(premature));
  QB_ASSERT(assertion.err.starts_with(unowned));
  QB_ASSERT(contains(assertion.err, "assertion `left == right` failed\n  left: 5\n right: 6\n"));
  QB_ASSERT(!contains(assertion.err, "terminate called"));
  folder.check({"misbehaving_passes"}, "misbehaving_threaded_assert_unowned",
               "test misbehaving_threaded_assert_unowned did not finish: a check failed on a "
               "thread that belongs to no running test");

  const Completed stopped =
      misbehaving({"--test-threads", "1", "--exact", "misbehaving_assert_through_noexcept",
                   "misbehaving_passes"});
  QB_CONTEXT("stdout:\n", stopped.out, "\nstderr:\n", stopped.err);
  // Where the compiler inlined the noexcept function, std::terminate comes
  // before any handler holds the exception, and the run ends as aborted.
  if (stopped.signal != 0) {
    QB_ASSERT_EQ(stopped.signal, SIGABRT);
    QB_ASSERT(
        contains(stopped.err, "error: test misbehaving_assert_through_noexcept crashed: signal 6"));
  } else {
    QB_ASSERT_EQ(stopped.exit_status, 101);
    QB_ASSERT(stopped.err.starts_with(
        "error: a failed check could not leave its test's thread (a noexcept function or the end "
        "of a thread stopped it)\ncheck failed at crates/harness/tests/misbehaving_tests.cpp:"));
    QB_ASSERT(contains(stopped.err,
                       "error: test misbehaving_assert_through_noexcept did not "
                       "finish: a failed check could not leave its test's thread\n"));
  }
  QB_ASSERT(contains(stopped.out, "1 not run"));

  const Completed isolated =
      misbehaving({"--isolate", "--format", "json", "--exact", "misbehaving_threaded_check_unowned",
                   "misbehaving_threaded_assert_unowned"});
  QB_CONTEXT("stdout:\n", isolated.out, "\nstderr:\n", isolated.err);
  QB_ASSERT_EQ(isolated.exit_status, 101);
  QB_ASSERT(!contains(isolated.err, "belongs to no running test"));
  const auto results = json_results(json_lines(isolated.out));
  QB_ASSERT(results.at("misbehaving_threaded_check_unowned")
                .at("message")
                .ends_with("assertion `left == right` failed\n  left: 3\n right: 4"));
  QB_ASSERT(results.at("misbehaving_threaded_assert_unowned")
                .at("message")
                .ends_with("assertion `left == right` failed\n  left: 5\n right: 6"));
}

// A fault names the test whose thread it struck, alone: the tests running
// beside it did not finish because of it (every format says so). A signal
// sent from outside names every running test, as before.
QB_TEST_CASE(robust_a_crash_names_the_test_that_crashed_alone) {
  if (kSanitized) QB_SKIP("a sanitizer reports a fault itself");
  const ReportFolder folder;
  const Completed fault = misbehaving(with({"--test-threads", "2", "--format", "json", "--exact",
                                            "misbehaving_hangs", "misbehaving_segfault"},
                                           folder.arguments()));
  QB_CONTEXT("stdout:\n", fault.out, "\nstderr:\n", fault.err);
  QB_ASSERT_EQ(fault.signal, SIGSEGV);
  const std::string beside =
      "test misbehaving_hangs did not finish: the run ended when test misbehaving_segfault crashed";
  QB_ASSERT(contains(fault.err, "error: test misbehaving_segfault crashed: signal 11 (SIGSEGV)\n"));
  QB_ASSERT(contains(fault.err, "error: " + beside + "\n"));
  const auto results = json_results(json_lines(fault.out));
  QB_ASSERT_EQ(results.at("misbehaving_segfault").at("message"),
               "test misbehaving_segfault crashed: signal 11 (SIGSEGV)");
  QB_ASSERT_EQ(results.at("misbehaving_hangs").at("message"), beside);
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->find("misbehaving_hangs")->messages.at("error"), beside);

  const std::string pid_file = "/tmp/quorbel_killed_" + std::to_string(::getpid());
  const Completed sent = misbehaving(
      {"--test-threads", "2", "--format", "json", "--exact", "misbehaving_hangs",
       "misbehaving_sleeps"},
      {.environment = {"MISBEHAVING_PID_FILE=" + pid_file},
       .stop_when =
           [&](const std::string& out) {
             return contains(out, R"("event": "started", "name": "misbehaving_sleeps")") &&
                    content_of(pid_file).ends_with('\n');
           },
       .stop_after = 10s,
       .stop_signal = SIGSEGV});
  std::filesystem::remove(pid_file);
  QB_CONTEXT("stdout:\n", sent.out, "\nstderr:\n", sent.err);
  QB_ASSERT(sent.stopped);
  QB_ASSERT_EQ(sent.signal, SIGSEGV);
  QB_ASSERT(contains(sent.err, "error: test misbehaving_hangs crashed: signal 11 (SIGSEGV)\n"));
  QB_ASSERT(contains(sent.err, "error: test misbehaving_sleeps crashed: signal 11 (SIGSEGV)\n"));
}

// An exit names the test whose thread called it, alone: the tests running
// beside it did not finish because of it (every format says so).
QB_TEST_CASE(robust_an_exit_names_the_test_that_exited_alone) {
  const ReportFolder folder;
  const Completed run =
      misbehaving(with({"--test-threads", "3", "--format", "json", "--exact",
                        "misbehaving_exit_three", "misbehaving_hangs", "misbehaving_sleeps"},
                       folder.arguments()),
                  {.environment = {"MISBEHAVING_EXIT_DELAY_MS=300"}});
  QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
  QB_ASSERT(run.exit_status == 101 || run.exit_status == kThreadSanitizerStatus);
  const std::string exited =
      "test misbehaving_exit_three ended the process (exit status 3) before it finished";
  QB_ASSERT(contains(run.err, "error: " + exited + "\n"));
  const auto results = json_results(json_lines(run.out));
  QB_ASSERT_EQ(results.at("misbehaving_exit_three").at("message"), exited);
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->find("misbehaving_exit_three")->messages.at("error"), exited);
  for (const std::string beside : {"misbehaving_hangs", "misbehaving_sleeps"}) {
    const std::string why = "test " + beside +
                            " did not finish: the run ended when test misbehaving_exit_three "
                            "ended the process";
    QB_ASSERT(contains(run.err, "error: " + why + "\n"));
    QB_ASSERT_EQ(results.at(beside).at("message"), why);
    QB_ASSERT_EQ(document->find(beside)->messages.at("error"), why);
  }
}

// Every report of a run in `folder` and on its json console is whole: the
// console and the json file end with the suite's line, the JUnit document
// parses.
void check_whole_reports(const std::string& folder, const Completed& run) {
  QB_ASSERT_EQ(files_in(folder), (std::vector<std::string>{"report.json", "report.xml"}));
  for (const std::string& report : {run.out, content_of(folder + "/report.json")}) {
    const auto objects = json_lines(report);
    QB_ASSERT(!objects.empty());
    QB_ASSERT_EQ(objects.back().at("type"), "suite");
  }
  const auto document = quorbel::test_support::read_junit(content_of(folder + "/report.xml"));
  QB_ASSERT(document.has_value());
  // And each says the run failed, as its exit status does.
  QB_ASSERT(document->suite.at("failures") != "0" || document->suite.at("errors") != "0");
  for (const std::string& report : {run.out, content_of(folder + "/report.json")}) {
    QB_ASSERT_EQ(json_lines(report).back().at("event"), "failed");
  }
}

// An interrupt in a run's first milliseconds, before or after its reports
// exist: the run ends by the signal's own action, leaving nothing behind,
// or with 128 + the signal and every report whole; no temporary file stays.
QB_TEST_CASE(robust_an_early_interrupt_leaves_whole_reports_or_none) {
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int round = 0; round < 40; ++round) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto delay = std::chrono::microseconds((state >> 33) % 5000);
    QB_CONTEXT("round ", round, ", SIGTERM after ", delay.count(), " us");
    const ReportFolder folder;
    const Completed run = misbehaving(with({"--format", "json", "--exact", "misbehaving_passes",
                                            "misbehaving_fails", "misbehaving_sleeps"},
                                           folder.arguments()),
                                      {.stop_when =
                                           [delay](const std::string&) {
                                             std::this_thread::sleep_for(delay);
                                             return true;
                                           },
                                       .stop_after = 1s,
                                       .stop_signal = SIGTERM});
    QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
    for (const std::string& name : files_in(folder.path())) QB_ASSERT(!contains(name, ".tmp-"));
    if (run.signal == SIGTERM) {
      QB_ASSERT(files_in(folder.path()).empty());
      continue;
    }
    QB_ASSERT_EQ(run.exit_status, 128 + SIGTERM);
    check_whole_reports(folder.path(), run);
  }
}

// An interrupt while the reports write their own end (a JUnit document of
// megabytes among them) changes nothing: every report is whole and in
// place, and the run ends with its own status, the one its reports tell.
QB_TEST_CASE(robust_an_interrupt_as_the_reports_end_changes_nothing) {
  for (const auto delay : {0ms, 0ms, 5ms, 20ms}) {
    QB_CONTEXT("SIGTERM ", delay.count(), " ms after the console's end");
    const ReportFolder folder;
    const Completed run = misbehaving(
        with({"--format", "json", "--exact", "misbehaving_fails_hugely", "misbehaving_passes"},
             folder.arguments()),
        {.stop_when =
             [delay, seen = std::optional<std::chrono::steady_clock::time_point>()](
                 const std::string& out) mutable {
               if (!seen && contains(out, R"({ "type": "suite", "event": "failed")")) {
                 seen = std::chrono::steady_clock::now();
               }
               return seen && std::chrono::steady_clock::now() - *seen >= delay;
             },
         // Long: a sanitized run on a loaded machine can take over 10 s
         // before its console's end, and a stop then would come mid-run.
         .stop_after = 60s,
         .stop_signal = SIGTERM});
    QB_CONTEXT("stderr:\n", run.err);
    QB_ASSERT(run.stopped || delay > 0ms);  // later, the run may have ended first
    QB_ASSERT_EQ(run.signal, 0);
    QB_ASSERT_EQ(run.exit_status, 101);
    check_whole_reports(folder.path(), run);
    const auto document =
        quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
    QB_ASSERT_EQ(document->suite.at("tests"), "2");
    QB_ASSERT(document->find("misbehaving_fails_hugely")
                  ->messages.at("failure")
                  .starts_with("check failed at "));
  }
}

// A report target that blocks (a FIFO whose reader takes nothing) holds an
// interrupted run about a second, not until a reader comes, whether the run
// was ending its reports or still running tests: stderr names the report
// given up, and what could be written is, whole. (The bound leaves room for
// a loaded machine and a sanitizer's slower exit: under one, only that the
// run ends well before the group is killed, stop_after later.)
QB_TEST_CASE(robust_an_interrupt_gives_up_a_report_that_blocks) {
  for (const bool ending : {true, false}) {
    QB_CONTEXT(ending ? "as the reports end" : "while a test runs");
    const ReportFolder folder;
    const std::string fifo = folder.path() + "/fifo";
    QB_ASSERT(::mkfifo(fifo.c_str(), 0600) == 0);
    // The JUnit document of megabytes fills the FIFO.
    const std::vector<std::string> arguments =
        ending ? std::vector<std::string>{"misbehaving_fails_hugely", "misbehaving_passes"}
               : std::vector<std::string>{"misbehaving_fails_hugely", "misbehaving_hangs"};
    const std::string waited_for = ending ? R"({ "type": "suite", "event": "failed")"
                                          : R"("event": "started", "name": "misbehaving_hangs")";
    const Completed run =
        misbehaving(with({"--test-threads", "1", "--format", "json", "--junit-file", fifo,
                          "--json-file", folder.path() + "/report.json", "--exact"},
                         arguments),
                    {.stop_when = [&](const std::string& out) { return contains(out, waited_for); },
                     .stop_after = 10s,
                     .stop_signal = SIGTERM});
    QB_CONTEXT("stderr:\n", run.err);
    QB_ASSERT(run.stopped);
    QB_ASSERT_EQ(run.exit_status, 128 + SIGTERM);
    QB_ASSERT_LT(run.elapsed - run.stopped_at, kSanitized ? 9s : 3s);
    QB_ASSERT(contains(run.err, "/fifo: its report could not be finished\n"));
    const auto objects = json_lines(run.out);
    QB_ASSERT_EQ(objects.back().at("type"), "suite");
    if (!ending) {
      QB_ASSERT_EQ(json_lines(content_of(folder.path() + "/report.json")).back().at("type"),
                   "suite");
    }
  }
}

// A report path that is a symbolic link to a file not there yet is written
// through: its target is made, and the link stays a link.
QB_TEST_CASE(robust_a_report_link_to_nothing_makes_its_target) {
  const ReportFolder folder;
  const std::string link = folder.path() + "/link.xml";
  QB_ASSERT(::symlink("target.xml", link.c_str()) == 0);
  const Completed run = misbehaving({"--exact", "misbehaving_passes", "--junit-file", link});
  QB_ASSERT_EQ(run.exit_status, 0);
  struct stat link_status {};
  QB_ASSERT(::lstat(link.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode));
  QB_ASSERT(
      quorbel::test_support::read_junit(content_of(folder.path() + "/target.xml")).has_value());
  QB_ASSERT_EQ(files_in(folder.path()), (std::vector<std::string>{"link.xml", "target.xml"}));
}

#if defined(ROBUST_ADDRESS_SANITIZED)
// A sanitizer that stops a test in this process is that test's crash: the
// reports are whole and in place (the console's header and result line
// too, into a pipe), the test is named with what the sanitizer found, the
// tests beside it did not finish, and the exit status is the sanitizer's.
// With --isolate, the sanitizer's report is the test's captured output.
struct SanitizerStop {
  std::string_view name;
  std::string_view test;
  std::string_view found;   // the reason, after "crashed: "
  std::string_view report;  // what the sanitizer writes on stderr
};
constexpr SanitizerStop kSanitizerStops[] = {
    {"use_after_free", "misbehaving_sanitized_use_after_free",
     "AddressSanitizer: heap-use-after-free", "ERROR: AddressSanitizer: heap-use-after-free"},
    {"overflow", "misbehaving_sanitized_overflow", "UndefinedBehaviorSanitizer",
     "runtime error: signed integer overflow"},
};

QB_TEST_CASES(robust_a_sanitizer_stop_is_the_test_crashing, kSanitizerStops, row) {
  // Also where UndefinedBehaviorSanitizer would recover (flags without
  // -fno-sanitize-recover).
  const quorbel::test_support::RunOptions halting{.environment = {"UBSAN_OPTIONS=halt_on_error=1"}};
  const std::string test(row.test);
  const ReportFolder folder;
  const Completed run = misbehaving(
      with({"--test-threads", "2", "--exact", "misbehaving_hangs", "misbehaving_passes", test},
           folder.arguments()),
      halting);
  QB_CONTEXT("stdout:\n", run.out, "\nstderr:\n", run.err);
  if (contains(run.out, "no UndefinedBehaviorSanitizer stopped it")) {
    QB_SKIP("this build's UndefinedBehaviorSanitizer does not stop a signed overflow");
  }
  QB_ASSERT_EQ(run.signal, 0);
  QB_ASSERT_NE(run.exit_status, 0);
  QB_ASSERT(contains(run.err, row.report));
  const std::string crashed = "test " + test + " crashed: " + std::string(row.found);
  const std::string beside =
      "test misbehaving_hangs did not finish: the run ended when test " + test + " crashed";
  QB_ASSERT(contains(run.err, "error: " + crashed + "\n"));
  QB_ASSERT(contains(run.err, "error: " + beside + "\n"));
  QB_ASSERT(run.out.starts_with("\nrunning 3 tests\n"));
  QB_ASSERT(contains(run.out, "test result: FAILED. 1 passed; 2 failed;"));
  QB_ASSERT_EQ(files_in(folder.path()), (std::vector<std::string>{"report.json", "report.xml"}));
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->find(test)->messages.at("error"), crashed);
  QB_ASSERT_EQ(document->find("misbehaving_hangs")->messages.at("error"), beside);
  const auto objects = json_lines(content_of(folder.path() + "/report.json"));
  QB_ASSERT_EQ(json_results(objects).at(test).at("message"), crashed);
  QB_ASSERT_EQ(objects.back().at("type"), "suite");

  const Completed isolated = misbehaving(
      {"--isolate", "--format", "json", "--exact", "misbehaving_passes", test}, halting);
  QB_CONTEXT("isolated stdout:\n", isolated.out);
  QB_ASSERT_EQ(isolated.exit_status, 101);
  const auto results = json_results(json_lines(isolated.out));
  QB_ASSERT_EQ(results.at("misbehaving_passes").at("event"), "ok");
  QB_ASSERT(results.at(test).at("message").starts_with("test ended the process (exit status "));
  QB_ASSERT(contains(results.at(test).at("stderr"), row.report));
}
#endif

// A signal while a large result is being delivered: every report is still
// there, whole, with the tests finished before it and counts that agree
// with the results it shows (the result's text is made before a reporter
// holds its output, and the end waits for a delivery under way).
QB_TEST_CASE(robust_a_signal_during_a_large_result_keeps_every_report) {
  const ReportFolder folder;
  const Completed run = misbehaving(
      with({"--test-threads", "1", "--format", "json", "--exact", "misbehaving_fails",
            "misbehaving_fails_hugely", "misbehaving_hangs"},
           folder.arguments()),
      {.stop_when =
           [seen = std::optional<std::chrono::steady_clock::time_point>()](
               const std::string& out) mutable {
             if (!seen &&
                 contains(out, R"("event": "started", "name": "misbehaving_fails_hugely")")) {
               seen = std::chrono::steady_clock::now();
             }
             return seen && std::chrono::steady_clock::now() - *seen > 40ms;
           },
       .stop_after = 10s,
       .stop_signal = SIGTERM});
  QB_CONTEXT("stderr:\n", run.err);
  QB_ASSERT(run.stopped);
  QB_ASSERT_EQ(run.exit_status, 128 + SIGTERM);
  QB_ASSERT_EQ(files_in(folder.path()), (std::vector<std::string>{"report.json", "report.xml"}));
  for (const std::string& report : {run.out, content_of(folder.path() + "/report.json")}) {
    const auto objects = json_lines(report);
    const auto results = json_results(objects);
    QB_ASSERT_EQ(results.at("misbehaving_fails").at("event"), "failed");
    QB_ASSERT_EQ(objects.back().at("type"), "suite");
    QB_ASSERT_EQ(std::stoul(objects.back().at("passed")) + std::stoul(objects.back().at("failed")),
                 results.size());
  }
  const auto document =
      quorbel::test_support::read_junit(content_of(folder.path() + "/report.xml"));
  QB_ASSERT(document.has_value());
  QB_ASSERT(document->find("misbehaving_fails") != nullptr);
  QB_ASSERT_EQ(document->suite.at("tests"), std::to_string(document->cases.size()));
  // The large result is in every report or in none (it had not finished):
  // a result that was being delivered is delivered to all before the end.
  const bool in_console = json_results(json_lines(run.out)).contains("misbehaving_fails_hugely");
  QB_ASSERT_EQ(json_results(json_lines(content_of(folder.path() + "/report.json")))
                   .contains("misbehaving_fails_hugely"),
               in_console);
  QB_ASSERT_EQ(document->find("misbehaving_fails_hugely") != nullptr, in_console);
}

// The same on the human and TAP consoles, the signal at a fixed moment: the
// console holds the finished tests, and the result or plan counts them.
QB_TEST_CASE(robust_a_signal_during_a_large_result_keeps_every_console) {
  for (const std::string format : {"pretty", "terse", "tap"}) {
    QB_CONTEXT("--format ", format);
    const ReportFolder folder;
    const Completed run = misbehaving(
        with({"--test-threads", "1", "--format", format, "--exact", "misbehaving_fails",
              "misbehaving_fails_hugely", "misbehaving_hangs"},
             folder.arguments()),
        {.stop_when =
             [start = std::chrono::steady_clock::now()](const std::string&) {
               // A sanitized run on a loaded machine may not have
               // begun (its handlers in place) at 150 ms.
               return std::chrono::steady_clock::now() - start > (kSanitized ? 1000ms : 150ms);
             },
         // Long: the interrupt waits for the large result's delivery, which
         // a sanitized run on a loaded machine can take over 10 s to make.
         .stop_after = 60s,
         .stop_signal = SIGTERM});
    QB_ASSERT_EQ(run.exit_status, 128 + SIGTERM);
    QB_ASSERT_EQ(files_in(folder.path()), (std::vector<std::string>{"report.json", "report.xml"}));
    // Whether the large test had finished (it may still have run, slowly,
    // under a sanitizer: then it ended as interrupted, with no failure text).
    const auto file_results = json_results(json_lines(content_of(folder.path() + "/report.json")));
    const auto huge = file_results.find("misbehaving_fails_hugely");
    const bool huge_done =
        huge != file_results.end() && huge->second.at("message").starts_with("check failed at ");
    if (format == "tap") {
      QB_ASSERT(contains(run.out, "not ok 1 - misbehaving_fails\n"));
      QB_ASSERT_EQ(contains(run.out,
                            "not ok 2 - misbehaving_fails_hugely\n  ---\n  message: |\n"
                            "    check failed at "),
                   huge_done);
      QB_ASSERT(contains(run.out, "\n1..3\n# 0 passed; 3 failed;") ||
                contains(run.out, "\n1..2\n# 0 passed; 2 failed;"));
    } else {
      QB_ASSERT(contains(run.out, "---- misbehaving_fails failure ----\ncheck failed at "));
      QB_ASSERT_EQ(
          contains(run.out, "---- misbehaving_fails_hugely failure ----\ncheck failed at "),
          huge_done);
      QB_ASSERT(contains(run.out, "test result: FAILED. 0 passed; "));
    }
  }
}

// Ctrl-C on a run in pretty format prints the failures and the result line
// of what ran.
QB_TEST_CASE(robust_an_interrupted_run_prints_its_result_line) {
  const Completed run = misbehaving({"--test-threads", "1", "--exact", "misbehaving_fails",
                                     "misbehaving_hangs", "misbehaving_passes"},
                                    {.stop_when = [](const std::string&) { return false; },
                                     .stop_after = 500ms,
                                     .stop_signal = SIGINT});
  QB_CONTEXT("stdout:\n", run.out);
  QB_ASSERT_EQ(run.exit_status, 130);
  QB_ASSERT(contains(run.out, "test misbehaving_fails ... FAILED\n"));
  // The failures section of what finished, as a normal end writes it.
  QB_ASSERT(
      contains(run.out, "\nfailures:\n\n---- misbehaving_fails failure ----\ncheck failed at "));
  QB_ASSERT(contains(run.out, "\n\nfailures:\n    misbehaving_fails\n\ntest result: FAILED."));
  QB_ASSERT(contains(run.out, "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; " +
                                  std::to_string(21 + kSanitizerOnlyTests) +
                                  " filtered out; 1 not run; finished in "));
  QB_ASSERT(
      contains(run.err, "error: test misbehaving_hangs was interrupted by signal 2 (SIGINT)\n"));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
