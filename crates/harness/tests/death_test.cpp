// Death checks from the outside: runs the death fixture as a child process,
// in-process (one thread and many) and isolated, and checks each test's
// result and message; that the children leave the run's files alone; and
// that the child's variable opens no door to anyone but its parent.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "test_support/json_lines.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::JsonFields;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The result event of each test in a json report, by name.
std::map<std::string, JsonFields> results_of(std::string_view out) {
  std::map<std::string, JsonFields> results;
  while (!out.empty()) {
    const auto end = out.find('\n');
    QB_ASSERT(end != std::string_view::npos);  // every line is complete
    const auto fields = quorbel::test_support::JsonLineReader(out.substr(0, end)).read();
    QB_ASSERT(fields.has_value());
    if (fields->at("type") == "test" && fields->at("event") != "started") {
      results[fields->at("name")] = *fields;
    }
    out.remove_prefix(end + 1);
  }
  return results;
}

// What each failing test's message holds, line by line as written there.
struct Failing {
  const char* name;
  std::vector<std::string_view> lines;
};

const Failing kFailing[] = {
    {"death_fails_wrong_status",
     {" expected: exits with status 3\n   actual: exited with status 2\n   stderr: "
      "\"leaving\\n\"\n  written: say_and_exit(\"leaving\\n\", 2)"}},
    {"death_fails_wrong_signal",
     {" expected: is killed by signal 15 (SIGTERM)\n   actual: killed by signal 6 (SIGABRT)"}},
    {"death_fails_exit_zero", {" expected: dies\n   actual: exited with status 0"}},
    {"death_fails_returns", {"   actual: the statement returned", "  written: x += 1"}},
    {"death_fails_throws",
     {"   actual: the statement threw std::runtime_error: not a death",
      "  written: throw std::runtime_error(\"not a death\")"}},
    {"death_fails_regex_mismatch",
     {" expected: dies, stderr has a match of the regular expression \"right words\"\n"
      "   actual: exited with status 1, stderr does not match\n"
      "   stderr: \"the wrong words\\n\""}},
    {"death_fails_matcher_mismatch",
     {" expected: is killed by signal 6 (SIGABRT), stderr contains \"right words\"\n"
      "   actual: killed by signal 6 (SIGABRT), stderr does not match"}},
    {"death_fails_then_goes_on",
     {"   actual: the statement returned",
      " expected: exits with status 6\n   actual: exited with status 5", "went on"}},
    {"death_fails_on_a_started_thread", {"a death check runs on its test's own thread"}},
};

// Runs the fixture with `arguments` and checks every test's result.
void check_run(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--format", "json"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const auto run = quorbel::test_support::run(DEATH_PATH, all);
  QB_ASSERT_EQ(run.exit_status, 101, run.err);
  const auto results = results_of(run.out);
  for (const auto& [name, result] : results) {
    const bool fails = name.starts_with("death_fails_");
    QB_CHECK_EQ(result.at("event"), fails ? "failed" : "ok", name, ": ",
                result.contains("message") ? result.at("message") : "");
    // Each failing test's message is pinned below.
    if (fails) {
      QB_CHECK(std::ranges::any_of(kFailing, [&](const Failing& f) { return name == f.name; }),
               name);
    }
  }
  for (const Failing& failing : kFailing) {
    const auto result = results.find(failing.name);
    QB_ASSERT(result != results.end(), failing.name);
    for (const std::string_view line : failing.lines) {
      QB_CHECK(contains(result->second.at("message"), line), failing.name, " lacks ", line, " in\n",
               result->second.at("message"));
    }
  }
  QB_CHECK(results.contains("death_beside_others/15"));
}

std::string content_of(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

QB_TEST_CASE(death_checks_in_process_on_one_thread) {
  check_run({"--test-threads", "1"});
}

QB_TEST_CASE(death_checks_in_process_on_many_threads) {
  // A deadlock of a fork beside running threads would show as a hang here.
  for (int i = 0; i < 10; ++i) check_run({"--test-threads", "8"});
}

QB_TEST_CASE(death_checks_isolated) {
  check_run({"--isolate", "--test-threads", "4"});
}

// A repetition of --repeat starts its test again by the name it was made
// from, in-process and isolated.
QB_TEST_CASE(death_checks_repeated) {
  for (const bool isolated : {false, true}) {
    std::vector<std::string> arguments = {"--repeat", "3", "--exact", "death_any_passes"};
    if (isolated) arguments.push_back("--isolate");
    const auto run = quorbel::test_support::run(DEATH_PATH, arguments);
    QB_CHECK_EQ(run.exit_status, 0, isolated ? "isolated" : "in-process", "\n", run.out, run.err);
  }
}

// The children never reach the run's reports or the build system's files:
// the report is the parent's alone, and the premature-exit file is gone.
QB_TEST_CASE(death_children_leave_the_run_files_alone) {
  const std::string base =
      std::filesystem::temp_directory_path() / ("quorbel_death_" + std::to_string(::getpid()));
  const std::string junit = base + ".xml";
  const std::string premature = base + ".premature";
  const auto run = quorbel::test_support::run(
      DEATH_PATH, {"--junit-file", junit, "death_sees_state_built_before_it"},
      {.environment = {"TEST_PREMATURE_EXIT_FILE=" + premature}});
  QB_CHECK_EQ(run.exit_status, 0, run.err);
  const std::string report = content_of(junit);
  std::remove(junit.c_str());
  QB_CHECK(contains(report, "tests=\"1\""), report);
  QB_CHECK(!std::filesystem::exists(premature));
}

// The child's variable is a death child's only from the process it names:
// anyone else's command line is refused as ever, and a run with a stray
// variable runs as it would without.
QB_TEST_CASE(death_child_variable_is_no_door) {
  const std::string stray = "QUORBEL_DEATH_CHILD=1:1";  // not the fixture's parent
  const auto refused = quorbel::test_support::run(
      DEATH_PATH, {"--isolated-child", "--", "death_any_passes"}, {.environment = {stray}});
  QB_CHECK_EQ(refused.exit_status, 101);
  QB_CHECK_EQ(refused.err, "error: Unrecognized option: 'isolated-child'; see --help\n");
  const auto run = quorbel::test_support::run(DEATH_PATH, {"--format", "terse", "death_any_passes"},
                                              {.environment = {stray}});
  QB_CHECK_EQ(run.exit_status, 0, run.err);
}

QB_REGISTERED_TEST_MAIN()
