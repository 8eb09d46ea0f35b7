// Listeners, a main's own options, tests' own limits and --repeat, from the
// outside: runs listener_fixture (listener_tests.cpp) as a child process,
// in-process and isolated.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "test_support/json_lines.hpp"
#include "test_support/lines.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::Completed;
using quorbel::test_support::JsonFields;

// Each test starts the fixture executable with one command line, waits for it to end, and compares
// its exit status, stdout and stderr with the text expected. The tests share no variables: what
// they know of a child comes from its Completed, read as whole text or through result_of, which
// picks one test's JSON line. Only the marker files outlive a child, so a test that uses one makes
// its path with fresh_mark before the run and deletes the file after it. The tables at namespace
// scope turn one body into several cases, chiefly to compare in-process with isolated runs.
Completed fixture(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
  return quorbel::test_support::run(LISTENER_PATH, arguments, {.environment = environment});
}

// The json result line (ok or failed) of `name` in `out`, or no fields.
JsonFields result_of(const std::string& out, std::string_view name) {
  // The first match wins. Lines that do not parse or have no name are passed over, and a line
  // about the same test with some other event does not end the search.
  for (const std::string& line : quorbel::test_support::lines_of(out)) {
    auto fields = quorbel::test_support::JsonLineReader(line).read();
    if (fields && fields->contains("name") && fields->at("name") == name &&
        (fields->at("event") == "ok" || fields->at("event") == "failed")) {
      return *fields;
    }
  }
  return {};
}

// Steps on by one character after a match, so overlapping matches count too: "aa" stands twice in
// "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A marker file's path, removed, unique to this process and `name`.
std::string fresh_mark(std::string_view name) {
  std::string path =
      "/tmp/quorbel_listener_test_" + std::to_string(::getpid()) + '_' + std::string(name);
  // A file left by an earlier process with the same id would make limits_flaky pass on its first
  // try, and no retry would be seen. That there is usually nothing to remove is no error.
  std::remove(path.c_str());
  return path;
}

// The line (from 1) of the fixture's source where `text` stands.
std::string line_of(std::string_view text) {
  // Finds the first line holding the text, so the text must not stand earlier in the source, even
  // in a comment. A source that cannot be read gives "?", which fails the caller's comparison.
  std::ifstream source(LISTENER_SOURCE);
  std::string line;
  for (std::size_t number = 1; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) return std::to_string(number);
  }
  return "?";
}

// The name also tells the marker files of the two modes apart.
struct Mode {
  std::string_view name;
  bool isolate;
};
constexpr Mode kModes[] = {{"in_process", false}, {"isolated", true}};

QB_TEST_CASES(listener_hears_every_event_in_order, kModes, mode) {
  // One thread keeps the events of the two tests from mixing. The names are given out of order on
  // purpose: the events expected below follow name order.
  std::vector<std::string> arguments = {"--print-events",  "--test-threads",      "1", "--exact",
                                        "listener_passes", "listener_fails_check"};
  if (mode.isolate) arguments.emplace_back("--isolate");
  const Completed run = fixture(arguments);
  QB_ASSERT_EQ(run.exit_status, 101);
  // All of stderr is compared, so an isolated child that printed events as well would fail this.
  // Column 3 is where a check stands after two spaces of indentation.
  QB_ASSERT_EQ(run.err,
               "run_started 2\n"
               "test_started listener_fails_check\n"
               "check_failed listener_fails_check crates/harness/tests/listener_tests.cpp:" +
                   line_of("QB_CHECK_EQ(1 + 1, 3);") +
                   ":3 assertion `left == right` failed\n"
                   "check_failed listener_fails_check crates/harness/tests/listener_tests.cpp:" +
                   line_of("QB_CHECK(false);") +
                   ":3 assertion failed: false\n"
                   "test_finished listener_fails_check failed\n"
                   "test_started listener_passes\n"
                   "test_finished listener_passes passed\n"
                   "run_finished 1 passed 1 failed\n");
}

// The last two fields are what the run should give: its exit status and the event of
// listener_leaks.
struct LeakRun {
  std::string_view name;
  bool check;
  bool isolate;
  int exit_status;
  std::string_view leaks_event;
};
constexpr LeakRun kLeakRuns[] = {
    {"checked", true, false, 101, "failed"},
    {"checked_isolated", true, true, 0, "ok"},  // the leak is the child's
    {"unchecked", false, false, 0, "ok"},
};

QB_TEST_CASES(listener_fails_the_test_it_is_told_of, kLeakRuns, row) {
  // LeakChecker compares one count for the whole process with one saved value, so tests running
  // side by side would be blamed for each other's widgets.
  std::vector<std::string> arguments = {
      "--test-threads", "1", "--format", "json", "--exact", "listener_leaks", "listener_passes"};
  if (row.check) arguments.emplace_back("--check_for_leaks");
  if (row.isolate) arguments.emplace_back("--isolate");
  const Completed run = fixture(arguments);
  QB_ASSERT_EQ(run.exit_status, row.exit_status);
  const JsonFields leaks = result_of(run.out, "listener_leaks");
  QB_ASSERT_EQ(leaks.at("event"), row.leaks_event);
  if (row.leaks_event == "failed") QB_ASSERT_EQ(leaks.at("message"), "Leaked 1 widget(s)");
  // In one process listener_leaks runs first and takes the count from 0 to 1. This test then
  // starts at 1 and ends at 1, so the earlier leak is not charged to it.
  QB_ASSERT_EQ(result_of(run.out, "listener_passes").at("event"), "ok");
}

QB_TEST_CASE(listener_that_throws_is_reported_once_and_removed) {
  const Completed run = fixture({"--throwing-listener", "--print-events", "--test-threads", "1",
                                 "--exact", "listener_passes", "listener_leaks"});
  // Both tests pass, yet the run fails because a listener threw.
  QB_ASSERT_EQ(run.exit_status, 101);
  QB_ASSERT(run.out.find("test listener_leaks ... ok\ntest listener_passes ... ok\n") !=
            std::string::npos);
  // Two tests start, so a listener that was kept would have thrown, and been reported, twice.
  QB_ASSERT_EQ(count_of(run.out, "listener ThrowingListener threw in "), 1U);
  QB_ASSERT(run.out.find(
                "threw in test_started of listener_leaks: std::runtime_error: listener broke (it "
                "hears nothing more of this run)") != std::string::npos);
  // The other listener heard the whole run.
  QB_ASSERT_EQ(count_of(run.err, "test_finished "), 2U);
  QB_ASSERT(run.err.ends_with("run_finished 2 passed 0 failed\n"));
}

QB_TEST_CASE(main_takes_options_of_its_own) {
  const Completed help = fixture({"--help"});
  QB_ASSERT_EQ(help.exit_status, 0);
  QB_ASSERT(help.out.find("\nOptions of listener_fixture itself:\n        --print-events") !=
            std::string::npos);
  QB_ASSERT(help.out.find("--check_for_leaks") != std::string::npos);
  // Options neither knows are refused still.
  const Completed bogus = fixture({"--check_for_leaks", "--bogus"});
  QB_ASSERT_EQ(bogus.exit_status, 101);
  QB_ASSERT_EQ(bogus.err, "error: Unrecognized option: 'bogus'; see --help\n");
  // The refusal comes before any report is begun, although the first option is a known one.
  QB_ASSERT_EQ(bogus.out, "");
}

// A death check's child is the executable started anew: it gets the main's
// own options as the run was given them.
QB_TEST_CASES(own_options_reach_children_started_anew, kModes, mode) {
  // With the option the fixture expects exit code 7 from its death child. A child that was not
  // given it would exit with 3, and the test would fail.
  std::vector<std::string> arguments = {"--mark-children", "--exact",
                                        "own_options_reach_a_death_child"};
  if (mode.isolate) arguments.emplace_back("--isolate");
  const Completed run = fixture(arguments);
  QB_ASSERT_EQ(run.exit_status, 0, run.out, run.err);
}

QB_TEST_CASES(limits_of_a_test_replace_the_runs, kModes, mode) {
  // Its own timeout ends the test that hangs; the run's applies to the rest.
  std::vector<std::string> arguments = {"--format", "json", "--exact", "limits_hang"};
  if (mode.isolate) {
    // The run's limit of 100 seconds must leave limits_hang at its own 0.05 and apply to
    // listener_passes, which sets none.
    arguments.insert(arguments.end(), {"--isolate", "--timeout", "100", "listener_passes"});
  }
  const Completed hung = fixture(arguments);
  QB_ASSERT_EQ(hung.exit_status, 101);
  const JsonFields hang = result_of(hung.out, "limits_hang");
  QB_ASSERT_EQ(hang.at("event"), "failed");
  QB_ASSERT_EQ(hang.at("message"), "test timed out after 0.05 seconds");
  QB_ASSERT_EQ(hang.at("timeout"), "0.05");
  if (mode.isolate) QB_ASSERT_EQ(result_of(hung.out, "listener_passes").at("timeout"), "100");
  // Its own retries let the test that fails once pass.
  std::vector<std::string> flaky_arguments = {"--format", "json", "--exact", "limits_flaky"};
  if (mode.isolate) flaky_arguments.emplace_back("--isolate");
  const std::string mark = fresh_mark(mode.name);
  const Completed flaky = fixture(flaky_arguments, {"LIMITS_FLAKY_MARK=" + mark});
  // Removed before the assertions, since a failing one would leave the test and the file behind.
  std::remove(mark.c_str());
  QB_ASSERT_EQ(flaky.exit_status, 0);
  const JsonFields result = result_of(flaky.out, "limits_flaky");
  QB_ASSERT_EQ(result.at("event"), "ok");
  QB_ASSERT_EQ(result.at("flaky"), "true");
  // This is the number of retries allowed, not used: the test fails once and passes on its second
  // try, after one retry.
  QB_ASSERT_EQ(result.at("retries"), "2");
}

QB_TEST_CASE(limits_of_a_test_are_junit_properties) {
  const std::string mark = fresh_mark("junit");
  const Completed run = fixture({"--format", "junit", "--isolate", "--retries", "1", "--exact",
                                 "limits_hang", "limits_flaky"},
                                {"LIMITS_FLAKY_MARK=" + mark});
  std::remove(mark.c_str());
  // limits_hang fails the run; limits_flaky passes on a retry.
  QB_ASSERT_EQ(run.exit_status, 101);
  // The run's own limit has the plain name; a limit set by a test has the test's name after a
  // colon.
  QB_ASSERT(run.out.find("<property name=\"retries\" value=\"1\"/>") != std::string::npos);
  QB_ASSERT(run.out.find("<property name=\"retries:limits_flaky\" value=\"2\"/>") !=
            std::string::npos);
  QB_ASSERT(run.out.find("<property name=\"timeout:limits_hang\" value=\"0.05\"/>") !=
            std::string::npos);
}

struct RepeatRun {
  std::string_view name;
  bool fail_fast;
  std::string_view events[3];  // of NAME#1, #2, #3 ("": never started)
};
constexpr RepeatRun kRepeatRuns[] = {
    {"every_repetition", false, {"ok", "failed", "ok"}},
    {"fail_fast", true, {"ok", "failed", ""}},
};

QB_TEST_CASES(repeat_names_each_repetition, kRepeatRuns, row) {
  // The fixture test counts its calls in a static variable, so the repetitions must share a
  // process and run one after another, even with four threads. Otherwise the failure might not
  // fall on #2, or #3 might start before --fail-fast takes effect.
  std::vector<std::string> arguments = {"--repeat",       "3", "--format", "json",
                                        "--test-threads", "4", "--exact",  "repeat_fails_second"};
  if (row.fail_fast) arguments.emplace_back("--fail-fast");
  const Completed run = fixture(arguments);
  QB_ASSERT_EQ(run.exit_status, 101);
  for (std::size_t i = 0; i < std::size(row.events); ++i) {
    const std::string name = "repeat_fails_second#" + std::to_string(i + 1);
    QB_CONTEXT("test ", name);
    const JsonFields result = result_of(run.out, name);
    // A repetition that never started has no result line, which becomes the empty string the table
    // holds for it.
    QB_ASSERT_EQ(result.contains("event") ? result.at("event") : std::string(), row.events[i]);
  }
  // Counts the repetitions planned: it is 3 even when --fail-fast stops the run after #2.
  QB_ASSERT(run.out.find("\"test_count\": 3") != std::string::npos);
}

}  // namespace
// The test cases above register themselves, so main needs no list of them.
QB_REGISTERED_TEST_MAIN()
