// api_smoke_tests from the outside: what a user sees when running it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorbel/harness.hpp"
#include "test_support/golden.hpp"
#include "test_support/junit_reader.hpp"
#include "test_support/masking.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::Completed;

// Starts the program as a user would and returns its exit status and both output streams. Tests
// that need environment variables or a redirected output call run() themselves.
Completed smoke(const std::vector<std::string>& arguments) {
  return quorbel::test_support::run(SMOKE_PATH, arguments);
}

std::string golden(std::string_view name, std::string_view actual) {
  return quorbel::test_support::golden(GOLDEN_DIR, name, actual);
}

// The names of the tests a run reported, in its pretty output.
std::vector<std::string> tests_run(const std::string& out) {
  std::vector<std::string> names;
  // The leading newline limits matches to the start of a line.
  for (std::size_t at = out.find("\ntest "); at != std::string::npos;
       at = out.find("\ntest ", at + 1)) {
    const std::size_t end = out.find(" ... ", at);
    // The closing "test result:" line matches the search too, but has no " ... " before its
    // newline and is skipped. If no " ... " follows at all, end is npos, the largest value, and
    // the comparison fails as well. The 6 is the length of "\ntest ": for "\ntest a ... ok" found
    // at 0, end is 7 and substr(6, 1) gives "a".
    if (end < out.find('\n', at + 1)) names.push_back(out.substr(at + 6, end - at - 6));
  }
  return names;
}

QB_TEST_CASE(smoke_cli_runs_all_three_and_passes) {
  // One thread, more threads than there are tests, and isolated runs must all give the same
  // report. Within the loop the test lines are only searched for, as their order may vary between
  // threads.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--test-threads", "1"},
                                                    {"--test-threads", "16"},
                                                    {"--isolate", "--test-threads", "2"}}) {
    const Completed run = smoke(arguments);
    QB_ASSERT_EQ(run.exit_status, 0);
    QB_ASSERT_EQ(run.err, "");
    // The elapsed time differs from run to run, so it is masked to "Xs" before the ending is
    // compared.
    const std::string out = quorbel::test_support::mask_times(run.out);
    QB_ASSERT(out.starts_with("\nrunning 3 tests\n"));
    QB_ASSERT(out.find("test api_smoke_tests_health_endpoint ... ok\n") != std::string::npos);
    QB_ASSERT(out.find("test api_smoke_tests_recipient_snapshot ... ok\n") != std::string::npos);
    QB_ASSERT(out.find("test api_smoke_tests_service_runtime_status ... ok\n") !=
              std::string::npos);
    QB_ASSERT(
        out.ends_with("\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
                      "filtered out; finished in Xs\n\n"));
  }
  // With a single thread the tests report in registry order, which is by name.
  const Completed ordered = smoke({"--test-threads", "1"});
  QB_ASSERT(ordered.out.find("health_endpoint") < ordered.out.find("recipient_snapshot"));
  QB_ASSERT(ordered.out.find("recipient_snapshot") < ordered.out.find("service_runtime_status"));
}

QB_TEST_CASE(smoke_cli_lists_and_filters_by_name) {
  const Completed list = smoke({"--list"});
  QB_ASSERT_EQ(list.exit_status, 0);
  QB_ASSERT_EQ(list.out, golden("list.txt", list.out));

  const Completed one = smoke({"runtime_status"});
  QB_ASSERT_EQ(one.exit_status, 0);
  // The golden text can hold no real duration, so times are masked before the comparison.
  const std::string one_out = quorbel::test_support::mask_times(one.out);
  QB_ASSERT_EQ(one_out, golden("runtime_status.txt", one_out));

  // Filters that select nothing warn, and fail when asked to.
  const Completed none = smoke({"nomatch"});
  // An empty selection counts as success by default, with the warning on the error stream only.
  QB_ASSERT_EQ(none.exit_status, 0);
  QB_ASSERT(none.out.find("0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out") !=
            std::string::npos);
  QB_ASSERT_EQ(none.err, "warning: no test matches the filters\n");
  const Completed strict = smoke({"--no-tests=fail", "nomatch"});
  QB_ASSERT_EQ(strict.exit_status, 101);
  QB_ASSERT_EQ(strict.err, "error: no test matches the filters\n");
  // The value "pass" silences the warning. It is given here as a separate argument, where the call
  // above joins it with "=", so both spellings are covered.
  QB_ASSERT_EQ(smoke({"--no-tests", "pass", "nomatch"}).err, "");

  // A wildcard, as users of other frameworks write filters.
  const Completed wildcard = smoke({"health*"});
  QB_ASSERT_EQ(wildcard.exit_status, 0);
  // The full name begins with "api_smoke_tests_", so the pattern may match in the middle of a
  // name.
  QB_ASSERT_EQ(tests_run(wildcard.out),
               std::vector<std::string>{"api_smoke_tests_health_endpoint"});

  // A report that cannot be written is a failed run.
  const Completed full =
      quorbel::test_support::run(SMOKE_PATH, {"--format", "junit"}, {.stdout_path = "/dev/full"});
  // Writes to /dev/full fail with "no space left on device". The exit status must be 101 although
  // the tests themselves have nothing to fail on.
  QB_ASSERT_EQ(full.exit_status, 101);
  QB_ASSERT_EQ(full.err, "error: cannot write the report: No space left on device\n");

  const Completed bogus = smoke({"--bogus"});
  QB_ASSERT_EQ(bogus.exit_status, 101);
  // An unknown option ends the run before anything is printed to the normal output.
  QB_ASSERT_EQ(bogus.out, "");
  QB_ASSERT_EQ(bogus.err, "error: Unrecognized option: 'bogus'; see --help\n");
}

QB_TEST_CASE(smoke_cli_lists_the_registered_positions) {
  const Completed list = smoke({"--list", "--format", "json"});
  QB_ASSERT_EQ(list.exit_status, 0);
  // This listing includes the hand-written positions from the smoke tests' registry, so a change
  // to them needs a matching change in the golden file.
  QB_ASSERT_EQ(list.out, golden("list.json", list.out));
}

QB_TEST_CASE(smoke_cli_shards_split_the_tests_between_them) {
  std::vector<std::string> together;
  // Three tests over three shards leave exactly one for each, with the other two counted as
  // filtered out.
  for (const std::string shard : {"1", "2", "3"}) {
    const Completed run = smoke({"--partition", "count:" + shard + "/3"});
    QB_ASSERT_EQ(run.exit_status, 0);
    const auto names = tests_run(run.out);
    QB_ASSERT_EQ(names.size(), 1);
    QB_ASSERT(run.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out") !=
              std::string::npos);
    together.insert(together.end(), names.begin(), names.end());
  }
  // The names are joined in shard order and not sorted, so this also fixes which shard gets which
  // test, besides showing that none is lost or run twice.
  QB_ASSERT_EQ(together, (std::vector<std::string>{"api_smoke_tests_health_endpoint",
                                                   "api_smoke_tests_recipient_snapshot",
                                                   "api_smoke_tests_service_runtime_status"}));

  // The build system's protocol: the same shard as 2/3, and the status file.
  const std::string status_file = "/tmp/quorbel_shard_status_" + std::to_string(::getpid());
  // A file left by an earlier process with the same id would make the existence check below pass
  // for the wrong reason.
  std::remove(status_file.c_str());
  const Completed protocol =
      quorbel::test_support::run(SMOKE_PATH, {},
                                 {.environment = {"TEST_TOTAL_SHARDS=3", "TEST_SHARD_INDEX=1",
                                                  "TEST_SHARD_STATUS_FILE=" + status_file}});
  QB_ASSERT_EQ(protocol.exit_status, 0);
  // TEST_SHARD_INDEX counts from 0 while --partition counts from 1, so index 1 selects the second
  // test.
  QB_ASSERT_EQ(tests_run(protocol.out),
               std::vector<std::string>{"api_smoke_tests_recipient_snapshot"});
  QB_ASSERT(std::filesystem::exists(status_file));
  std::filesystem::remove(status_file);

  // Its test filter is one more filter.
  const Completed filtered = quorbel::test_support::run(
      SMOKE_PATH, {}, {.environment = {"TESTBRIDGE_TEST_ONLY=runtime_status"}});
  QB_ASSERT_EQ(tests_run(filtered.out),
               std::vector<std::string>{"api_smoke_tests_service_runtime_status"});

  // A bad shard is one line, and nothing runs.
  const Completed bad = quorbel::test_support::run(
      SMOKE_PATH, {}, {.environment = {"TEST_TOTAL_SHARDS=3", "TEST_SHARD_INDEX=3"}});
  // With three shards the valid indexes are 0 to 2, so 3 is the first one out of range.
  QB_ASSERT_EQ(bad.exit_status, 101);
  QB_ASSERT_EQ(bad.out, "");
  QB_ASSERT_EQ(bad.err,
               "error: the environment variable TEST_SHARD_INDEX must be a number from 0 to 2 "
               "(was 3)\n");
}

QB_TEST_CASE(smoke_cli_writes_junit_files_beside_the_console_report) {
  const std::string directory = "/tmp/quorbel_reports_" + std::to_string(::getpid());
  std::filesystem::create_directories(directory);
  const std::string by_option = directory + "/option.xml";
  const std::string by_environment = directory + "/environment.xml";
  // One report path comes from an option and the other from the environment. The first run must
  // keep its usual console output while it also writes the file.
  const Completed option = smoke({"--junit-file", by_option});
  const Completed environment = quorbel::test_support::run(
      SMOKE_PATH, {"-q"}, {.environment = {"XML_OUTPUT_FILE=" + by_environment}});
  QB_ASSERT_EQ(option.exit_status, 0);
  QB_ASSERT(option.out.starts_with("\nrunning 3 tests\ntest "));
  QB_ASSERT_EQ(environment.exit_status, 0);
  // Both files must parse and list all three tests. The failure count is an attribute, so it is
  // compared as text.
  for (const std::string& path : {by_option, by_environment}) {
    std::ifstream file(path);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const auto document = quorbel::test_support::read_junit(text);
    QB_ASSERT(document.has_value());
    QB_ASSERT_EQ(document->cases.size(), 3);
    QB_ASSERT_EQ(document->suite.at("failures"), "0");
  }
  // Only the finished reports are there: no temporary file is left behind.
  QB_ASSERT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 2);
  std::filesystem::remove_all(directory);

  // The directory was removed just above, so the report's parent does not exist. The empty output
  // shows that the run gives up before it reports any test.
  const Completed unwritable = smoke({"--junit-file", directory + "/missing/report.xml"});
  QB_ASSERT_EQ(unwritable.exit_status, 101);
  QB_ASSERT_EQ(unwritable.out, "");
  QB_ASSERT_EQ(unwritable.err, "error: cannot write report file " + directory +
                                   "/missing/report.xml: No such file or directory\n");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
