// The harness from the outside: runs the fixture executable (whose tests
// pass, fail, throw, return statuses and are ignored on purpose) as a child
// process and checks its real exit status, stdout and stderr.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness.hpp"
#include "reporters/formats.hpp"
#include "test_support/golden.hpp"
#include "test_support/json_lines.hpp"
#include "test_support/junit_reader.hpp"
#include "test_support/lines.hpp"
#include "test_support/masking.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::Completed;

// Runs with default options, so a test that needs an environment variable (GITHUB_ACTIONS, a
// failing tear-down) or another program calls quorbel::test_support::run directly instead.
Completed fixture(const std::vector<std::string>& arguments) {
  return quorbel::test_support::run(FIXTURE_PATH, arguments);
}

using quorbel::test_support::lines_of;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The colon at the end matters: comparable() expects the digits of the line number to begin right
// after this text. The tests also use it to spell out expected positions, as in kFixtureFile +
// "{fixture_notes_pass+1}:3".
constexpr std::string_view kFixtureFile = "crates/harness/tests/fixture_tests.cpp:";

// Decodes one character at a time and drops its bytes from the front; a step of length 0 marks
// bytes that do not decode and ends the loop with false. Empty text counts as valid.
bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto step = quorbel::debug_text::decode_utf8(text);
    if (step.length == 0) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

// Parses the output one object per line and fails the calling test at the first line that is not
// UTF-8 or not readable as an object. Values are compared as text, whatever their JSON type: a
// count arrives as "3", and an array as its source, such as ["notes", "fails"].
std::vector<quorbel::test_support::JsonFields> json_lines(const std::string& out) {
  std::vector<quorbel::test_support::JsonFields> objects;
  for (const std::string& line : lines_of(out)) {
    QB_ASSERT(valid_utf8(line));
    auto fields = quorbel::test_support::JsonLineReader(line).read();
    QB_ASSERT(fields.has_value());
    objects.push_back(std::move(*fields));
  }
  return objects;
}

// The fixture's tests by the line their body starts on, from its listing.
std::vector<std::pair<std::size_t, std::string>> fixture_starts() {
  // The line comes first in the pair, so the sort below orders by position and then by name.
  // comparable() needs that order for its binary search and for finding the first of several names
  // on one line.
  std::vector<std::pair<std::size_t, std::string>> starts;
  for (const auto& object : json_lines(fixture({"--list", "--format", "json"}).out)) {
    // The listing also holds suite objects (events "discovery" and "completed"). They are passed
    // over before start_line is read, since at() throws on a missing key.
    if (object.at("event") == "discovered") {
      starts.emplace_back(std::stoul(object.at("start_line")), object.at("name"));
    }
  }
  std::ranges::sort(starts);
  return starts;
}

// The line under an exception that escaped the fixture's test `name`: the
// test's position.
std::string in_the_fixture_test(std::string_view name) {
  // Lists the fixture again on each call. An unknown name does not fail here: the text returned in
  // its place appears in the caller's comparison and tells which name was wrong. The result begins
  // with a line break, which a caller that expects %0A there strips with substr(1).
  for (const auto& [line, test] : fixture_starts()) {
    if (test == name) {
      return "\n  in the test at crates/harness/tests/fixture_tests.cpp:" + std::to_string(line);
    }
  }
  return "(no test " + std::string(name) + ")";
}

// `report` with its times masked and every check position in the fixture
// written relative to the start of the body it is in, from the listing:
// "fixture_tests.cpp:27:3" becomes "fixture_tests.cpp:{fixture_fails_check+1}:3".
std::string comparable(std::string report) {
  // Static, so the listing child runs once for this process however many reports are compared. The
  // positions hold for the whole run, as the fixture executable does not change under it.
  static const auto starts = fixture_starts();
  report = quorbel::test_support::mask_times(std::move(report));
  std::size_t at = 0;
  // Rewrites the positions from left to right. Only the digits of the line number are replaced, so
  // the column after them stays and is still compared.
  while ((at = report.find(kFixtureFile, at)) != std::string::npos) {
    at += kFixtureFile.size();
    std::size_t end = at;
    while (end < report.size() && report[end] >= '0' && report[end] <= '9') ++end;
    const std::size_t line = std::stoul(report.substr(at, end - at));
    auto body = std::ranges::upper_bound(starts, std::pair<std::size_t, std::string>{line, "~"});
    // A position above the first body belongs to no test, and stepping back from begin() would be
    // undefined.
    QB_ASSERT(body != starts.begin());
    --body;
    // Of the tests that share this body, the first name.
    while (body != starts.begin() && std::prev(body)->first == body->first) --body;
    const std::string relative =
        '{' + body->second + '+' + std::to_string(line - body->first) + '}';
    report.replace(at, end - at, relative);
    // Continues after the inserted text, so the next search begins beyond the name and offset just
    // written.
    at += relative.size();
  }
  return report;
}

// One golden report: the fixture's exit status and stdout for the arguments
// (separated by spaces) are those of golden/NAME.txt, its stderr `err`.
struct GoldenReport {
  // Names the golden file, without its .txt ending.
  std::string_view name;
  // Split by words_of(), which knows no quoting: an argument that itself contains a space cannot
  // be given here.
  std::string_view arguments;
  int exit_status;
  // Rows that leave this out expect a silent stderr, which is compared exactly, not ignored.
  std::string_view err = "";
};

// Rows that run tests use one thread, because the golden text is compared line by line and several
// workers could finish in any order. Rows that list tests or select none have no such order to
// fix. A selection that matches nothing exits with 0 and a warning, or with 101 and an error under
// --no-tests=fail.
constexpr GoldenReport kGoldenReports[] = {
    {"pretty_passes", "--test-threads 1 --exact fixture_passes fixture_returns_zero", 0},
    {"pretty_fails_check", "--test-threads=1 --exact fixture_fails_check", 101},
    {"pretty_failures_of_each_kind", "--test-threads 1 throws returns_status fails_condition", 101},
    {"pretty_not_run", "--test-threads 1 ignored compile_only no_run", 0},
    {"pretty_ignored_only", "--test-threads 1 --ignored", 101},
    {"pretty_include_ignored", "--test-threads 1 --include-ignored ignored passes --skip should",
     101},
    {"pretty_should_fail", "--test-threads 1 should_fail", 101},
    {"pretty_fail_fast", "--test-threads 1 --fail-fast", 101},
    {"pretty_color", "--color always --test-threads 1 --exact fixture_passes", 0},
    {"pretty_none_selected", "nomatch", 0, "warning: no test matches the filters\n"},
    {"pretty_none_selected_fails", "--no-tests=fail nomatch", 101,
     "error: no test matches the filters\n"},
    {"tap_fail_fast", "--format tap --test-threads 1 --fail-fast", 101},
    {"list", "--list passes --skip fixture_should", 0},
    {"list_none", "--list --exact passes", 0},
    {"list_ignored", "--list --ignored", 0},
    {"list_terse", "--list -q fails_", 0},
    {"pretty_checks", "--test-threads 1 fixture_checks fixture_case fixture_rows fixture_skips",
     101},
    {"list_cases", "--list fixture_rows fixture_case", 0},
    {"pretty_shared_fixtures", "--test-threads 1 fixture_shared", 101,
     "shared fixture torn down\n"},
    {"tap",
     "--format tap --test-threads 1 --exact fixture_passes fixture_checks_exceptions "
     "fixture_ignored_with_reason fixture_throws_std",
     101},
    {"pretty_notes", "--test-threads 1 fixture_notes", 101},
};

// Two spaces in a row give an empty word, while a space at the very end gives none. For "--list -q
// fails_" (16 characters) the words end at 6, 9 and 16; the next start, 17, is past the end and
// stops the loop.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    // find() gives npos for the last word; the minimum turns that into the end of the text, which
    // also keeps end + 1 from wrapping round to 0.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A shared fixture is made once for the tests of parallel workers, torn
// down once at the end; under --isolate, made again in each child (which
// tears its own down, into the test's captured output).
QB_TEST_CASE(cli_shared_fixture_is_made_once_per_process) {
  // Two tests on up to four workers may ask for the fixture at the same time. The exact comparison
  // of stderr shows a single tear-down: a second instance would print the line twice.
  const Completed parallel =
      fixture({"--test-threads", "4", "--exact", "fixture_shared_one", "fixture_shared_two"});
  QB_ASSERT_EQ(parallel.exit_status, 0);
  QB_ASSERT_EQ(parallel.err, "shared fixture torn down\n");
  // Here each test has a process and a fixture of its own, yet stderr stays empty, because the
  // tear-down line goes into the captured output of the test rather than to the parent's stderr.
  const Completed isolated = fixture(
      {"--isolate", "--test-threads", "4", "--exact", "fixture_shared_one", "fixture_shared_two"});
  QB_ASSERT_EQ(isolated.exit_status, 0);
  QB_ASSERT_EQ(isolated.err, "");

  // A tear-down that fails (a check it records, an exception) fails the
  // run, in every report, naming the fixture and the tests that used it.
  struct Failing {
    const char* variable;
    // The beginning of the expected text, compared with contains() or starts_with(): for the
    // failing check it stops before the position, which would change whenever the fixture is
    // edited.
    const char* failure;
  };
  for (const auto& [variable, failure] :
       {Failing{"FIXTURE_TEAR_DOWN_FAILS=1",
                "tear-down failed: threw std::runtime_error: cannot close"},
        Failing{"FIXTURE_TEAR_DOWN_CHECKS=1", "tear-down failed: check failed at "}}) {
    QB_CONTEXT(variable);
    const auto failing = quorbel::test_support::RunOptions{.environment = {variable}};
    // Puts the selection of a single test in front of the options under trial, so every report
    // below describes one passing test and one failing tear-down.
    const auto run_as = [&](std::vector<std::string> more) {
      more.insert(more.begin(), {"--exact", "fixture_shared_one"});
      return quorbel::test_support::run(FIXTURE_PATH, more, failing);
    };
    const Completed json = run_as({"--format", "json"});
    QB_CONTEXT("stdout:\n", json.out, "\nstderr:\n", json.err);
    QB_ASSERT_EQ(json.exit_status, 101);
    QB_ASSERT(json.err.starts_with(
        "shared fixture torn down\nerror: shared fixture (anonymous namespace)::SharedServer (used "
        "by fixture_shared_one): " +
        std::string(failure)));
    // The tear-down is counted neither as a passed nor as a failed test: the counts stay at 1 and
    // 0, while the event of the suite and the exit status carry the failure.
    QB_ASSERT(contains(json.out, R"("event": "failed", "passed": 1, "failed": 0)"));
    // The raw string needs the delimiter x because the fixture's name ends in a parenthesis
    // followed by a quote, which would close a plain raw string early.
    QB_ASSERT(contains(
        json.out,
        R"x("errors": [{ "name": "(shared fixture (anonymous namespace)::SharedServer)")x"));
    const Completed pretty = run_as({});
    QB_ASSERT_EQ(pretty.exit_status, 101);
    QB_ASSERT(contains(
        pretty.out,
        "---- (shared fixture (anonymous namespace)::SharedServer) ----\n" + std::string(failure)));
    QB_ASSERT(contains(pretty.out, "used by: fixture_shared_one\n"));
    QB_ASSERT(contains(pretty.out, "test result: FAILED. 1 passed; 0 failed;"));
    // TAP has no place for a failure outside a test, so the tear-down becomes a test point of its
    // own: number 2 after the one real test. The plan must count it too, hence 1..2.
    const Completed tap = run_as({"--format", "tap"});
    QB_ASSERT_EQ(tap.exit_status, 101);
    QB_ASSERT(
        contains(tap.out, "not ok 2 - (shared fixture (anonymous namespace)::SharedServer)\n"));
    QB_ASSERT(contains(tap.out, "\n1..2\n"));
    const Completed junit = run_as({"--format", "junit"});
    QB_ASSERT_EQ(junit.exit_status, 101);
    const auto document = quorbel::test_support::read_junit(junit.out);
    QB_ASSERT(document.has_value());
    // Counted under errors, not failures: in this format a failure belongs to a test that ran and
    // did not pass.
    QB_ASSERT_EQ(document->suite.at("errors"), "1");
    QB_ASSERT(document->find("(shared fixture (anonymous namespace)::SharedServer)")
                  ->messages.at("error")
                  .starts_with(failure));
    // Under --isolate the tear-down happens in the child, so its failure is looked for in the
    // run's stdout, with the child's output, instead of in the parent's stderr as above.
    const Completed child = run_as({"--isolate"});
    QB_ASSERT_EQ(child.exit_status, 101);
    QB_ASSERT(contains(
        child.out, "shared fixture (anonymous namespace)::SharedServer: " + std::string(failure)));
  }
}

// Notes come with the result of their test, passed or failed, in every
// format, and across the isolated child's report too.
QB_TEST_CASE(cli_notes_show_with_every_result) {
  const std::vector<std::string> selected = {"--test-threads", "1", "fixture_notes"};
  // Appends the options of one format to the common selection. One thread keeps the failing test
  // before the passing one, which the indexes used below rely on.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), selected.begin(), selected.end());
    return fixture(more);
  };
  // Isolation must not be visible in the report: after masking, notes that crossed a process
  // boundary give the same text as notes made in the same process.
  QB_ASSERT_EQ(comparable(with({"--isolate"}).out), comparable(fixture(selected).out));

  // The first note of fixture_notes_pass, one line below the start of its body. The position is in
  // the form comparable() writes, so lines added above that test in the fixture do not disturb it.
  const std::string seed = "{fixture_notes_pass+1}:3";
  // With one worker the objects are: 0 the suite's start, 1 and 2 the start and result of
  // fixture_notes_fail, 3 and 4 those of fixture_notes_pass. Notes come with the results, so 2 and
  // 4 are read.
  const auto json = json_lines(with({"--format", "json"}).out);
  QB_ASSERT_EQ(comparable(json.at(2).at("notes")),
               R"([{ "at": "crates/harness/tests/fixture_tests.cpp:{fixture_notes_fail+1}:3", )"
               R"("text": "cache warmed: 3 entries" }])");
  QB_ASSERT(comparable(json.at(4).at("notes"))
                .starts_with(R"([{ "at": ")" + std::string(kFixtureFile) + seed +
                             R"(", "text": "seed 42" }, )"));

  const std::string tap = comparable(with({"--format", "tap"}).out);
  QB_ASSERT(tap.find("ok 2 - fixture_notes_pass\n  ---\n  notes: |\n    note at " +
                     std::string(kFixtureFile) + seed + ": seed 42\n") != std::string::npos);

  // Case 1 is the passing test, whose notes go to system-out in the order seen here, the one from
  // another thread included. A note of two lines keeps its line break.
  const auto document = quorbel::test_support::read_junit(with({"--format", "junit"}).out);
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(comparable(document->cases.at(1).texts.at("system-out")),
               "note at " + std::string(kFixtureFile) + seed + ": seed 42\nnote at " +
                   std::string(kFixtureFile) +
                   "{fixture_notes_pass+2}:46: from a worker\nnote at " +
                   std::string(kFixtureFile) + "{fixture_notes_pass+3}:3: two\nlines\n");

  const Completed actions = quorbel::test_support::run(
      FIXTURE_PATH, {"--test-threads", "1", "--format", "terse", "--exact", "fixture_notes_pass"},
      {.environment = {"GITHUB_ACTIONS=true"}});
  // Workflow commands need the real line number, so it is looked up in the listing and
  // comparable() is not applied. Were the test missing, start would stay 0 and the comparison
  // would fail.
  std::size_t start = 0;
  for (const auto& [line, name] : fixture_starts()) {
    if (name == "fixture_notes_pass") start = line;
  }
  QB_ASSERT(actions.out.starts_with(
      "\nrunning 1 test\n.\n::notice "
      "file=crates/harness/tests/fixture_tests.cpp,line=" +
      std::to_string(start + 1) + ",col=3,title=fixture_notes_pass::seed 42\n"));
}

// Tags select tests (any of --tag, none of --skip-tag, beside the name
// filters) and show in the JSON listing and the JUnit properties.
QB_TEST_CASE(cli_tags_select_and_show) {
  struct Selected {
    std::vector<std::string> arguments;
    std::vector<std::string> names;
  };
  // Several --tag options widen the selection ("fails" or "other" finds the one tagged fails),
  // whereas a name filter or --skip-tag narrows it. Tags are compared whole: "note" does not
  // select a test tagged "notes".
  const Selected cases[] = {
      {{"--tag", "notes"}, {"fixture_notes_fail", "fixture_notes_pass"}},
      {{"--tag", "fails", "--tag", "other"}, {"fixture_notes_fail"}},
      {{"--tag", "notes", "--skip-tag", "fails"}, {"fixture_notes_pass"}},
      {{"--tag", "notes", "pass"}, {"fixture_notes_pass"}},
      {{"--tag", "note"}, {}},
      {{"--skip-tag", "notes", "fixture_notes"}, {}},
  };
  for (const auto& [arguments, names] : cases) {
    QB_CONTEXT("arguments ", arguments);
    // The terse listing prints one "name: test" line for each test and nothing else, so a
    // selection that matches nothing must give no lines at all.
    std::vector<std::string> listing = {"--list", "-q"};
    listing.insert(listing.end(), arguments.begin(), arguments.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(name + ": test");
    // A check rather than an assertion, so that one wrong selection does not hide the results of
    // the rows after it.
    QB_CHECK_EQ(lines_of(fixture(listing).out), expected);
  }
  const Completed none = fixture({"--tag", "note"});
  QB_ASSERT_EQ(none.err, "warning: no test matches the filters\n");

  std::map<std::string, std::string> tags;
  for (const auto& object : json_lines(fixture({"--list", "--format", "json"}).out)) {
    // Untagged tests have no "tags" key at all, so the map collects the tagged ones. Comparing it
    // whole also catches a tag that turns up on a test without one.
    if (object.contains("tags")) tags[object.at("name")] = object.at("tags");
  }
  QB_ASSERT_EQ(tags,
               (std::map<std::string, std::string>{{"fixture_case_ignored", R"(["network"])"},
                                                   {"fixture_notes_fail", R"(["notes", "fails"])"},
                                                   {"fixture_notes_pass", R"(["notes"])"}}));

  const Completed junit = fixture({"--format", "junit", "--tag", "notes", "--test-threads", "1"});
  QB_ASSERT(
      junit.out.find("    <properties>\n"
                     "      <property name=\"tags:fixture_notes_fail\" value=\"notes,fails\"/>\n"
                     "      <property name=\"tags:fixture_notes_pass\" value=\"notes\"/>\n"
                     "    </properties>\n") != std::string::npos);
}

QB_TEST_CASES(cli_golden, kGoldenReports, row) {
  // The same steps serve each row: run, make the output independent of times and line numbers,
  // then compare. Stdout comes first, since a difference in the report explains more than a wrong
  // exit status would.
  const Completed run = fixture(words_of(row.arguments));
  const std::string out = comparable(run.out);
  QB_ASSERT_EQ(out, quorbel::test_support::golden(GOLDEN_DIR, std::string(row.name) + ".txt", out));
  QB_ASSERT_EQ(run.err, row.err);
  QB_ASSERT_EQ(run.exit_status, row.exit_status);
}

// Every format of the table (reporters/formats.hpp) on the same three tests,
// golden/format_NAME.txt, with the host's name masked: a new format's row
// brings its golden report here.
QB_TEST_CASE(cli_golden_report_of_every_format) {
  for (const quorbel::harness::ReportFormat& format : quorbel::harness::kReportFormats) {
    QB_CONTEXT("--format ", format.name);
    // One test that passes, one that is ignored and one that fails: the three kinds of result each
    // format must be able to show. The failing one makes the exit status 101 whatever the format.
    const Completed run =
        fixture({"--test-threads", "1", "--format", std::string(format.name), "--exact",
                 "fixture_passes", "fixture_ignored_with_reason", "fixture_fails_check"});
    std::string out = comparable(run.out);
    constexpr std::string_view kHost = "hostname=\"";
    if (const std::size_t at = out.find(kHost); at != std::string::npos) {
      // Replaces just the value between the quotes, so the golden file still shows that the
      // attribute is there. Formats without a hostname pass through unchanged.
      const std::size_t from = at + kHost.size();
      out.replace(from, out.find('"', from) - from, "HOST");
    }
    const std::string name = "format_" + std::string(format.name) + ".txt";
    QB_CHECK_EQ(out, quorbel::test_support::golden(GOLDEN_DIR, name, out));
    QB_CHECK_EQ(run.exit_status, 101);
  }
}

QB_TEST_CASE(cli_parallel_run_reports_every_test_once) {
  // From fewer workers than tests to more: with 64 threads for 29 tests some workers find nothing
  // to do, and the report must still be complete.
  for (const std::string threads : {"2", "16", "64"}) {
    const Completed run = fixture({"--test-threads", threads});
    QB_ASSERT_EQ(run.exit_status, 101);
    const std::vector<std::string> lines = lines_of(run.out);
    QB_ASSERT_EQ(lines.at(1), "running 29 tests");
    std::vector<std::string> results(lines.begin() + 2, lines.begin() + 31);
    std::ranges::sort(results);
    QB_ASSERT_EQ(results.front(), "test fixture_awkward_message ... FAILED");
    QB_ASSERT_EQ(results.back(), "test fixture_throws_unknown ... FAILED");
    // The results are sorted by now, so equal lines would be neighbours. Twenty-nine lines with no
    // two alike, together with the totals below (9 + 14 + 6 = 29), show that no result was printed
    // twice in place of another.
    QB_ASSERT(std::ranges::adjacent_find(results) == results.end());
    QB_ASSERT(quorbel::test_support::mask_times(run.out).ends_with(
        "test result: FAILED. 9 passed; 14 failed; 6 ignored; 0 measured; 0 "
        "filtered out; finished in Xs\n\n"));
  }
}

QB_TEST_CASE(cli_bad_command_lines_run_nothing_and_exit_101) {
  // Arguments and the exact error each must give. The rows cover unknown options, missing,
  // malformed and out-of-range values, repeats and contradictions. The last one holds a line break
  // inside an option: it has to come out escaped, as \n, so that text from the command line cannot
  // pose as a second error line.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "error: Unrecognized option: 'bogus'; see --help\n"},
      {{"--test-threads", "0"}, "error: argument for --test-threads must not be 0\n"},
      {{"--test-threads", "abc"},
       "error: argument for --test-threads must be a number > 0 (was abc)\n"},
      {{"--test-threads"}, "error: argument for --test-threads is missing\n"},
      {{"--exact", "--exact"}, "error: the option --exact is given more than once\n"},
      {{"--ignored", "--include-ignored"},
       "error: the options --include-ignored and --ignored are mutually exclusive\n"},
      {{"--quiet", "--format", "json"},
       "error: the options --quiet and --format are mutually exclusive\n"},
      {{"--format", "xml"},
       "error: argument for --format must be pretty, terse, json, junit or tap (was xml)\n"},
      {{"--color", "sometimes"},
       "error: argument for --color must be auto, always, or never (was sometimes)\n"},
      {{"--shuffle-seed", "x"}, "error: argument for --shuffle-seed must be a number (was x)\n"},
      {{"--list=yes"}, "error: the option --list takes no value\n"},
      {{"--partition", "x"},
       "error: argument for --partition must be count:K/N or hash:K/N with 1 <= K <= N (was x)\n"},
      {{"--partition", "hash:0/2"},
       "error: argument for --partition must be count:K/N or hash:K/N with 1 <= K <= N (was "
       "hash:0/2)\n"},
      {{"--timeout", "0"},
       "error: argument for --timeout must be a decimal number of seconds from 0.001 to "
       "4294967295 (was 0)\n"},
      {{"--slow-threshold", "1e3"},
       "error: argument for --slow-threshold must be a decimal number of seconds from 0.001 to "
       "4294967295 (was 1e3)\n"},
      {{"--junit-file="}, "error: argument for --junit-file needs a file name\n"},
      {{"--retries", "x"}, "error: argument for --retries must be a number (was x)\n"},
      // The child option is the harness's own: its children only.
      {{"--isolated-child", "fixture_passes"},
       "error: Unrecognized option: 'isolated-child'; see --help\n"},
      {{"--bogus\nerror: forged"},
       "error: Unrecognized option: 'bogus\\nerror: forged'; see --help\n"},
  };
  // FORMATS.md gives each message as it is printed.
  std::ifstream formats_file(FORMATS_PATH);
  const std::string formats{std::istreambuf_iterator<char>(formats_file),
                            std::istreambuf_iterator<char>()};
  // A stream that failed to open reads as empty without an error. Stopping here tells of a missing
  // document once, instead of as a failed search in each row below.
  QB_ASSERT(!formats.empty());
  for (const auto& [arguments, error] : cases) {
    QB_CONTEXT("arguments ", arguments);
    const Completed run = fixture(arguments);
    QB_ASSERT_EQ(run.exit_status, 101);
    // Empty stdout shows that not even the header of a run was printed: the command line is
    // refused before any test starts.
    QB_ASSERT_EQ(run.out, "");
    QB_ASSERT_EQ(run.err, error);
    // The line break in front, with the one that ends the message, makes the search match whole
    // lines, so a message quoted in the middle of a sentence does not count.
    QB_CHECK(formats.find('\n' + error) != std::string::npos);
  }
  const Completed help = fixture({"--help"});
  QB_ASSERT_EQ(help.exit_status, 0);
  QB_ASSERT(help.out.starts_with("Usage: harness_fixture [OPTIONS] [FILTERS...]\n"));
  QB_ASSERT_EQ(help.err, "");
}

std::vector<std::string> run_order(const std::string& out) {
  std::vector<std::string> order;
  for (const std::string& line : lines_of(out)) {
    // Cuts the name out of a result line: "test " takes 5 characters and the name ends at the next
    // space, so "test fixture_passes ... ok" gives the 14 characters from 5 to 19. Asking for
    // "test fixture_" leaves out the "test result:" line.
    if (line.starts_with("test fixture_")) order.push_back(line.substr(5, line.find(' ', 5) - 5));
  }
  return order;
}

QB_TEST_CASE(cli_shuffle_seed_replays_the_same_order) {
  const Completed first = fixture({"--test-threads", "1", "--shuffle-seed", "7"});
  const Completed again = fixture({"--test-threads", "1", "--shuffle-seed", "7"});
  const Completed other = fixture({"--test-threads", "1", "--shuffle-seed", "8"});
  QB_ASSERT(first.out.starts_with("\nrunning 29 tests (shuffle seed: 7)\n"));
  QB_ASSERT_EQ(run_order(first.out), run_order(again.out));
  QB_ASSERT(run_order(first.out) != run_order(other.out));
  // Guards the comparisons above: two orders that were both empty would also be equal.
  QB_ASSERT_EQ(run_order(first.out).size(), 29);

  const Completed clock_seeded = fixture({"--test-threads", "1", "--shuffle"});
  const std::string header = lines_of(clock_seeded.out).at(1);
  QB_ASSERT(header.starts_with("running 29 tests (shuffle seed: "));
  // The text before the seed is 32 characters long, and one closing parenthesis follows it; 33
  // less than the length is therefore the seed alone. Passing it back as --shuffle-seed must
  // repeat the order that --shuffle chose for itself.
  const std::string seed = header.substr(32, header.size() - 33);
  const Completed replayed = fixture({"--test-threads", "1", "--shuffle-seed", seed});
  QB_ASSERT_EQ(run_order(replayed.out), run_order(clock_seeded.out));
}

QB_TEST_CASE(cli_json_format_gives_one_valid_object_per_event) {
  const Completed run =
      fixture({"--format", "json", "--test-threads", "1", "--exact", "fixture_awkward_message",
               "fixture_passes", "fixture_ignored_with_reason", "--shuffle-seed", "3"});
  QB_ASSERT_EQ(run.exit_status, 101);
  const auto objects = json_lines(run.out);
  // Two objects for the suite and two for each of the three tests: the ignored test, too, has a
  // start before its result.
  QB_ASSERT_EQ(objects.size(), 8);
  QB_ASSERT_EQ(
      objects.front(),
      (quorbel::test_support::JsonFields{
          {"type", "suite"}, {"event", "started"}, {"test_count", "3"}, {"shuffle_seed", "3"}}));
  // Keyed by name because the shuffle decides the order of the tests. Start events are left out,
  // or one could stand where the result is wanted.
  std::map<std::string, quorbel::test_support::JsonFields> finished;
  for (const auto& object : objects) {
    if (object.at("type") == "test" && object.at("event") != "started") {
      finished[object.at("name")] = object;
    }
  }
  QB_ASSERT_EQ(finished.at("fixture_passes").at("event"), "ok");
  QB_ASSERT(finished.at("fixture_passes").contains("exec_time"));
  QB_ASSERT_EQ(finished.at("fixture_ignored_with_reason").at("message"), "needs a network");
  QB_ASSERT(!finished.at("fixture_ignored_with_reason").contains("exec_time"));
  const auto& failed = finished.at("fixture_awkward_message");
  QB_ASSERT_EQ(failed.at("event"), "failed");
  // The invalid byte becomes U+FFFD; everything else arrives as it was.
  QB_ASSERT_EQ(failed.at("message"),
               "test threw std::runtime_error: line one\nline <two> & \"three\"\x01\uFFFD" +
                   in_the_fixture_test("fixture_awkward_message"));
  const auto& last = objects.back();
  QB_ASSERT_EQ(last.at("event"), "failed");
  QB_ASSERT_EQ(last.at("passed"), "1");
  QB_ASSERT_EQ(last.at("failed"), "1");
  QB_ASSERT_EQ(last.at("ignored"), "1");
  QB_ASSERT_EQ(last.at("measured"), "0");
  // The fixture has 29 tests and 3 were selected, so 26 are left. This number changes whenever a
  // test is added to the fixture.
  QB_ASSERT_EQ(last.at("filtered_out"), "26");
  // Field order is part of the format.
  QB_ASSERT(
      run.out.starts_with("{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3, "));
  QB_ASSERT(run.out.find("{ \"type\": \"test\", \"name\": \"fixture_passes\", \"event\": \"ok\", "
                         "\"exec_time\": ") != std::string::npos);

  const Completed listing = fixture({"--list", "--format", "json", "ignored"});
  QB_ASSERT_EQ(listing.exit_status, 0);
  const auto discovered = json_lines(listing.out);
  // One object opens the listing and one closes it, with the three tests whose names contain
  // "ignored" between them. The filter is part of a name here, as --exact is not given.
  QB_ASSERT_EQ(discovered.size(), 5);
  QB_ASSERT_EQ(discovered[0],
               (quorbel::test_support::JsonFields{{"type", "suite"}, {"event", "discovery"}}));
  QB_ASSERT_EQ(discovered[1].at("name"), "fixture_case_ignored");  // flagged by QB_IGNORED
  QB_ASSERT_EQ(discovered[1].at("ignore_message"), "needs a network");
  QB_ASSERT_EQ(discovered[3].at("name"), "fixture_ignored_with_reason");
  QB_ASSERT_EQ(discovered[3].at("ignore"), "true");
  QB_ASSERT_EQ(discovered[3].at("ignore_message"), "needs a network");
  QB_ASSERT_EQ(discovered[3].at("source_path"), "crates/harness/tests/fixture_tests.cpp");
  QB_ASSERT_EQ(discovered[4], (quorbel::test_support::JsonFields{{"type", "suite"},
                                                                 {"event", "completed"},
                                                                 {"tests", "3"},
                                                                 {"benchmarks", "0"},
                                                                 {"total", "3"},
                                                                 {"ignored", "3"}}));
}

QB_TEST_CASE(cli_junit_format_is_one_document_an_xml_parser_accepts) {
  const Completed run =
      fixture({"--format", "junit", "--test-threads", "1", "--exact", "fixture_awkward_message",
               "fixture_ignored_with_reason", "fixture_passes"});
  QB_ASSERT_EQ(run.exit_status, 101);
  const auto document = quorbel::test_support::read_junit(run.out);
  QB_ASSERT(document.has_value());
  // The exact sequence of elements matters to schemas: properties come before the cases, and
  // system-out and system-err close the suite even when nothing was printed.
  QB_ASSERT_EQ(
      document->elements,
      (std::vector<std::string>{"testsuites", "testsuite", "properties", "testcase", "failure",
                                "testcase", "skipped", "testcase", "system-out", "system-err"}));
  std::vector<std::string> cases;  // classname/name of each testcase
  for (const auto& test : document->cases) {
    cases.push_back(test.attributes.at("classname") + "/" + test.attributes.at("name"));
  }
  QB_ASSERT_EQ(cases, (std::vector<std::string>{"harness_fixture/fixture_awkward_message",
                                                "harness_fixture/fixture_ignored_with_reason",
                                                "harness_fixture/fixture_passes"}));
  QB_ASSERT_EQ(document->suite.at("tests"), "3");
  QB_ASSERT_EQ(document->suite.at("failures"), "1");
  QB_ASSERT_EQ(document->suite.at("errors"), "0");
  QB_ASSERT_EQ(document->suite.at("skipped"), "1");
  // What the strict schema asks of a testsuite in testsuites.
  QB_ASSERT_EQ(document->suite.at("id"), "0");
  QB_ASSERT_EQ(document->suite.at("package"), "harness_fixture");
  QB_ASSERT(!document->suite.at("hostname").empty());
  // Only the length is compared, 19 characters, since the time differs from run to run. It would
  // reveal an added fraction or time zone.
  QB_ASSERT_EQ(document->suite.at("timestamp").size(), std::string("2026-01-01T00:00:00").size());
  // XML 1.0 cannot carry U+0001 at all: it arrives as its escape.
  const std::string report =
      "test threw std::runtime_error: line one\nline <two> & \"three\"\\u{1}\uFFFD" +
      in_the_fixture_test("fixture_awkward_message");
  // The same report is given twice, as the message attribute and as the text of the element. Line
  // breaks have to survive in both, although an XML parser turns a literal line break in an
  // attribute into a space.
  QB_ASSERT_EQ(document->cases.front().messages.at("failure"), report);
  QB_ASSERT_EQ(document->cases.front().texts.at("failure"), report);
}

// Recorded failures, context lines and skips in the machine-readable formats:
// a failure's message holds every recorded failure; a skip is an ignored test
// with its reason.
QB_TEST_CASE(cli_recorded_failures_and_skips_reach_json_and_junit) {
  // Shared by both runs below, so the JSON message can serve as the expected JUnit text. The first
  // test records two failures and goes on after the first; the second skips itself while running.
  const std::vector<std::string> selected{"--test-threads", "1", "--exact",
                                          "fixture_checks_in_context", "fixture_skips"};
  std::vector<std::string> arguments = selected;
  arguments.insert(arguments.end(), {"--format", "json"});
  std::map<std::string, quorbel::test_support::JsonFields> finished;
  for (const auto& object : json_lines(fixture(arguments).out)) {
    if (object.at("type") == "test" && object.at("event") != "started") {
      finished[object.at("name")] = object;
    }
  }
  QB_ASSERT_EQ(finished.at("fixture_skips").at("event"), "ignored");
  QB_ASSERT_EQ(finished.at("fixture_skips").at("message"), "no compiler here");
  const std::string message = comparable(finished.at("fixture_checks_in_context").at("message"));
  const std::string context = "\ncontext at crates/harness/tests/fixture_tests.cpp:";
  // One recorded failure up to its attempt number: the values, the expression as written, then the
  // context lines from the outermost inwards. The two failures differ in the last context line
  // alone, which is why this part can be reused.
  const std::string one_attempt =
      "assertion `left == right` failed\n  left: 8\n right: 3\n  written: input.size() == 3" +
      context + "{fixture_checks_in_context+2}:3: parsing 3 apples" + context +
      "{fixture_checks_in_context+4}:5: attempt ";
  const std::string at =
      "check failed at crates/harness/tests/fixture_tests.cpp:"
      "{fixture_checks_in_context+5}:5:\n";
  // Both failures arrive in a single message, in the order they were recorded, with an empty line
  // between them.
  QB_ASSERT_EQ(message, at + one_attempt + "1 of 2\n\n" + at + one_attempt + "2 of 2");

  arguments = selected;
  arguments.insert(arguments.end(), {"--format", "junit"});
  const auto document = quorbel::test_support::read_junit(fixture(arguments).out);
  QB_ASSERT(document.has_value());
  QB_ASSERT_EQ(document->suite.at("skipped"), "1");
  QB_ASSERT_EQ(document->suite.at("failures"), "1");
  QB_ASSERT_EQ(comparable(document->cases.at(0).texts.at("failure")), message);
  QB_ASSERT_EQ(document->cases.at(1).messages.at("skipped"), "no compiler here");
}

// On GitHub Actions each failed check also gives a workflow command at its
// position; --report-time adds each test's time to its line.
QB_TEST_CASE(cli_github_actions_and_report_time_add_to_the_console) {
  const Completed run = quorbel::test_support::run(
      FIXTURE_PATH,
      {"--test-threads", "1", "--report-time", "--exact", "fixture_checks_exceptions",
       "fixture_throws_std", "fixture_passes"},
      {.environment = {"GITHUB_ACTIONS=true"}});
  QB_ASSERT_EQ(run.exit_status, 101);
  std::size_t start = 0;
  std::size_t throws_at = 0;
  for (const auto& [line, name] : fixture_starts()) {
    if (name == "fixture_checks_exceptions") start = line;
    if (name == "fixture_throws_std") throws_at = line;
  }
  // The line number goes between this text and the title. Failed checks also have a column; an
  // exception that escaped the test has no such position, so its command names the line of the
  // test and leaves the column out.
  const std::string at = "::error file=crates/harness/tests/fixture_tests.cpp,line=";
  const std::string title = ",col=3,title=fixture_checks_exceptions::";
  const std::vector<std::string> lines = lines_of(run.out);
  // Keeps what GitHub Actions would take as commands. Since the list is compared whole, a stray
  // line starting with "::" would fail the test as well.
  std::vector<std::string> commands;
  for (const std::string& line : lines) {
    if (line.starts_with("::")) commands.push_back(line);
  }
  // A workflow command ends at the line break, so breaks inside a message are written as %0A. The
  // four checks stand on the four lines after the start of their test and are reported in that
  // order.
  QB_ASSERT_EQ(
      commands,
      (std::vector<std::string>{
          at + std::to_string(start + 1) + title +
              "expected std::out_of_range, nothing was thrown%0A  written: static_cast<void>(0)",
          at + std::to_string(start + 2) + title +
              "expected std::out_of_range, threw std::runtime_error: boom%0A  written: throw "
              "std::runtime_error(\"boom\")",
          at + std::to_string(start + 3) + title +
              "expected no exception, threw an exception of type int%0A  written: throw 42",
          at + std::to_string(start + 4) + title +
              "expected std::out_of_range whose what() is \"no key\", threw std::out_of_range: "
              "no entry%0A  written: throw std::out_of_range(\"no entry\")",
          at + std::to_string(throws_at) +
              ",title=fixture_throws_std::test threw std::runtime_error: boom%0A" +
              in_the_fixture_test("fixture_throws_std").substr(1)}));
  // The measured time differs from run to run, so just its frame is checked: "<" after the result
  // and "s>" at the end of the line.
  const auto passed = std::ranges::find_if(lines, [](const std::string& line) {
    return line.starts_with("test fixture_passes ... ok <");
  });
  QB_ASSERT(passed != lines.end());
  QB_ASSERT(passed->ends_with("s>"));
  // Without the variable, no command.
  const Completed plain = fixture({"--test-threads", "1", "--exact", "fixture_throws_std"});
  QB_ASSERT(plain.out.find("::error") == std::string::npos);
}

// The program `name` on PATH, or nothing.
std::optional<std::string> on_path(std::string_view name) {
  // getenv() gives null when the variable is not set; the loop then starts with empty text and the
  // function returns nothing.
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string candidate = std::string(rest.substr(0, colon)) + '/' + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Drops the entry and its colon. The last entry has no colon, and removing more characters
    // than are left would be undefined, hence the minimum: for "/a:/b" the first step removes 3 of
    // 5 characters, the second 2 of 2.
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return std::nullopt;
}

// prove (Perl's TAP harness) reads the TAP stream and counts what ran:
// `prove --exec "EXE --format tap" FILTER` runs `EXE --format tap FILTER`.
QB_TEST_CASE(cli_tap_is_counted_right_by_prove) {
  const auto prove = on_path("prove");
  // The skip has to leave the test here, as the lines below dereference prove.
  if (!prove) QB_SKIP("prove is not installed (Debian: perl)");
  // One string, because prove takes the command as the value of --exec and splits it at spaces
  // itself. The filter is not part of it: prove adds that as the last argument.
  const std::string exec = std::string(FIXTURE_PATH) + " --format tap --test-threads 1";
  const Completed all = quorbel::test_support::run(*prove, {"--exec", exec, "fixture_"});
  QB_CONTEXT("prove said:\n", all.out, all.err);
  QB_CHECK_NE(all.exit_status, 0);
  // Wstat is the raw wait status, which holds the exit status in its upper byte: 101 * 256 =
  // 25856. The counts are prove's own reading of the stream, so they show that it understood the
  // ignored tests as well: 29 tests, of which 14 failed.
  QB_CHECK(all.out.find("fixture_ (Wstat: 25856 (exited 101) Tests: 29 Failed: 14)") !=
           std::string::npos);
  // --exact goes at the end of the command, in front of the name that prove appends, so this
  // single passing test runs and prove itself must report success.
  const Completed passing =
      quorbel::test_support::run(*prove, {"--exec", exec + " --exact", "fixture_passes"});
  QB_CHECK_EQ(passing.exit_status, 0);
  QB_CHECK(passing.out.find("Result: PASS") != std::string::npos);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
