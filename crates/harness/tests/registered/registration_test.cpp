// Registries spread over files, from the outside: the suite lists and runs
// its tests (arrays, test cases and table rows) in name order, each at its
// position, and a name registered in two files stops the executable before
// anything runs.
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness.hpp"
#include "test_support/json_lines.hpp"
#include "test_support/lines.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::Completed;

// Takes the merged order from the plain listing first, then expects the same order from a run,
// then picks single tests out of it with --exact.
QB_TEST_CASE(registration_merges_the_files_in_name_order) {
  const Completed listing = quorbel::test_support::run(REGISTERED_PATH, {"--list"});
  QB_ASSERT_EQ(listing.exit_status, 0);
  // Order is by bytes of the full name: registered_b_second precedes registered_bb_case because
  // '_' sorts below 'b', and rows/x precedes rows/y although the table declares y first. The total
  // is 2 tests from first_tests.cpp, 3 from second_tests.cpp, and 2 cases plus 2 rows from
  // case_tests.cpp.
  QB_ASSERT_EQ(listing.out,
               "registered_a_first: test\nregistered_b_second: test\nregistered_bb_case: test\n"
               "registered_c_third: test\nregistered_d_fourth: test\nregistered_e_fifth: test\n"
               "registered_f_sixth: test\nregistered_rows/x: test\nregistered_rows/y: test\n\n"
               "9 tests, 0 benchmarks\n");
  // One worker makes the result lines come in name order; with more, tests could finish in another
  // order and the single find below would miss.
  const Completed run = quorbel::test_support::run(REGISTERED_PATH, {"--test-threads", "1"});
  QB_ASSERT_EQ(run.exit_status, 0);
  // registered_bb_case fails its 1 == 2 check, but that failure contains the expected "left: 1",
  // so it counts as ok.
  QB_ASSERT(run.out.find("test registered_a_first ... ok\ntest registered_b_second ... ok\n"
                         "test registered_bb_case - should panic ... ok\n"
                         "test registered_c_third ... ok\ntest registered_d_fourth ... ok\n"
                         "test registered_e_fifth ... ok\ntest registered_f_sixth ... ok\n"
                         "test registered_rows/x ... ok\ntest registered_rows/y ... ok\n") !=
            std::string::npos);
  // One name of each kind: an array entry, a self-registered case and a table row.
  for (const std::string name :
       {"registered_d_fourth", "registered_f_sixth", "registered_rows/y"}) {
    QB_CONTEXT("--exact ", name);
    const Completed exact = quorbel::test_support::run(REGISTERED_PATH, {"--exact", name});
    QB_ASSERT_EQ(exact.exit_status, 0);
    // One of the nine tests is selected, which leaves 8 filtered out.
    QB_ASSERT(exact.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 8 filtered out") !=
              std::string::npos);
  }
}

// Each self-registered test is listed where its name stands in the source.
QB_TEST_CASE(registration_places_test_cases_at_their_names) {
  // These three filters match only tests declared in case_tests.cpp: the bb case, the f case and
  // the two rows.
  const Completed listing = quorbel::test_support::run(
      REGISTERED_PATH, {"--list", "--format", "json", "case", "_f_", "rows"});
  std::size_t checked = 0;
  for (const std::string& line : quorbel::test_support::lines_of(listing.out)) {
    const auto object = quorbel::test_support::JsonLineReader(line).read();
    QB_ASSERT(object.has_value());
    // Other events in the listing carry no position to check.
    if (object->at("event") != "discovered") continue;
    const std::string& name = object->at("name");
    QB_CONTEXT("test ", name);
    QB_ASSERT_EQ(object->at("source_path"), "crates/harness/tests/registered/case_tests.cpp");
    std::ifstream source(std::string(SOURCE_ROOT) + '/' + object->at("source_path"));
    std::string text;
    // Lines count from 1, so start_line reads leave exactly that line in text.
    for (std::size_t i = 0; i < std::stoul(object->at("start_line")); ++i)
      std::getline(source, text);
    const std::size_t column = std::stoul(object->at("start_col"));
    // A row is listed as registered_rows/x, but the source holds only the part before the slash.
    // Without a slash, find gives npos and substr keeps the whole name.
    const std::string declared = name.substr(0, name.find('/'));
    QB_ASSERT_EQ(text.substr(column - 1, declared.size()), declared);
    // The end column is exclusive: registered_f_sixth starts at column 14 after "QB_TEST_CASE("
    // and has 18 characters, so it ends at 32.
    QB_ASSERT_EQ(std::stoul(object->at("end_col")), column + declared.size());
    ++checked;
  }
  // Without this count the loop would also pass on a listing that discovered nothing.
  QB_ASSERT_EQ(checked, 4);
}

// An executable that registers no test fails, whatever the filters, unless
// the run accepts it; a name that is not UTF-8 is refused before anything
// runs; tables may take the names the macro uses inside.
QB_TEST_CASE(registration_refuses_an_empty_registry_and_names_that_are_not_utf8) {
  // The first element spells out its type because the nested brace lists give the loop nothing to
  // deduce one from.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"--list"},
                                                    {"--list", "--format", "json"},
                                                    {"no_match"},
                                                    {"--no-tests=fail"}}) {
    const Completed run = quorbel::test_support::run(FAULTS_PATH, arguments,
                                                     {.environment = {"REGISTRY_FAULT=empty"}});
    QB_ASSERT_EQ(run.exit_status, 101);
    // Even when json is asked for, the refusal goes to stderr alone and stdout stays empty.
    QB_ASSERT_EQ(run.out, "");
    QB_ASSERT_EQ(run.err, "error: no tests are registered in this executable\n");
  }
  const Completed accepted = quorbel::test_support::run(FAULTS_PATH, {"--no-tests=pass"},
                                                        {.environment = {"REGISTRY_FAULT=empty"}});
  QB_ASSERT_EQ(accepted.exit_status, 0);
  QB_ASSERT_EQ(accepted.err, "");

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list", "--format", "json"}}) {
    const Completed run = quorbel::test_support::run(FAULTS_PATH, arguments,
                                                     {.environment = {"REGISTRY_FAULT=bad_name"}});
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.out, "");
    // The message shows the bad byte as the four characters \xff, so the error line itself stays
    // readable.
    QB_ASSERT_EQ(run.err,
                 "error: test name made_at_run_time_\\xff is not valid UTF-8 "
                 "(registry_faults.cpp)\n");
  }
  // Covers sequences of one to four bytes at compile time, so valid_utf8 has to stay constexpr.
  static_assert(quorbel::harness::valid_utf8("plain_and_\u00e9\u4e2d\U0001f600"));
  // In order: a byte UTF-8 never uses, a sequence cut short, an overlong form, a surrogate, a code
  // point above U+10FFFF, and a continuation byte with no lead.
  for (const std::string_view bad :
       {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    // Quoted, since the raw bytes would put invalid text into the failure report.
    QB_CONTEXT(quorbel::debug_text::quoted(bad));
    QB_ASSERT(!quorbel::harness::valid_utf8(bad));
  }

  // A listing shows every name on its line, control characters escaped.
  for (const std::string format : {"pretty", "terse"}) {
    const Completed listed =
        quorbel::test_support::run(FAULTS_PATH, {"--list", "--format", format},
                                   {.environment = {"REGISTRY_FAULT=control_name"}});
    // An unescaped newline would split this name over two lines. Only the start is compared, so
    // the rest of the listing may differ between the formats.
    QB_ASSERT(listed.out.starts_with("line\\nbreak\\u{1b}[31m: test\n"));
  }

  // With no fault chosen, the executable uses its own tables: two rows of rows and one of run.
  const Completed tables = quorbel::test_support::run(FAULTS_PATH, {"--list"});
  QB_ASSERT_EQ(tables.out, "rows/a: test\nrows/b: test\nrun/x: test\n\n3 tests, 0 benchmarks\n");
  QB_ASSERT_EQ(quorbel::test_support::run(FAULTS_PATH, {}).exit_status, 0);
}

// Rows made at start-up are tests as any other; two rows of one name stop
// the executable before it lists or runs anything, naming the table.
QB_TEST_CASE(registration_makes_run_time_rows_and_refuses_a_row_named_twice) {
  const Completed listing = quorbel::test_support::run(ROWS_PATH, {"--list"});
  QB_ASSERT_EQ(listing.exit_status, 0);
  QB_ASSERT_EQ(listing.out,
               "constant_test: test\nwords_are_short/one: test\nwords_are_short/two: test\n\n"
               "3 tests, 0 benchmarks\n");
  QB_ASSERT_EQ(
      quorbel::test_support::run(ROWS_PATH, {"--exact", "words_are_short/two"}).exit_status, 0);
  QB_ASSERT_EQ(quorbel::test_support::run(ROWS_PATH, {"--isolate"}).exit_status, 0);
  // A repetition of --repeat finds the row it was made from. (Several runs
  // isolated: a test put aside for its serial group, as each repetition is,
  // was once left behind by a helper that parked, and the run hung.)
  QB_ASSERT_EQ(quorbel::test_support::run(ROWS_PATH, {"--repeat", "2"}).exit_status, 0);
  for (int i = 0; i < 20; ++i) {
    const Completed run =
        quorbel::test_support::run(ROWS_PATH, {"--repeat", "4", "--isolate"},
                                   {.stop_when = [](const std::string&) { return false; },
                                    .stop_after = std::chrono::milliseconds(20'000)});
    QB_ASSERT(!run.stopped, "the run hung:\n", run.out);
    QB_ASSERT_EQ(run.exit_status, 0, run.out, run.err);
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list"}, {"--exact", "constant_test"}}) {
    const Completed run =
        quorbel::test_support::run(ROWS_PATH, arguments, {.environment = {"ROW_FAULT=duplicate"}});
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.out, "");
    QB_ASSERT_EQ(run.err,
                 "error: the table at crates/harness/tests/registered/run_time_rows.cpp:26:15 two "
                 "rows make the test words_are_short/one\n");
  }
}

// A QB_TEST_P that no QB_INSTANTIATE_TEST_SUITE_P instantiates stops the
// executable in the same way, naming the test, rather than never running.
QB_TEST_CASE(registration_refuses_a_parameterized_test_never_instantiated) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list"}, {"--exact", "constant_test"}}) {
    const Completed run = quorbel::test_support::run(UNINSTANTIATED_PATH, arguments);
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.out, "");
    QB_ASSERT_EQ(run.err,
                 "error: the QB_TEST_P Sizes.are_positive at "
                 "crates/harness/tests/registered/uninstantiated_suite.cpp:12:11 is in no "
                 "QB_INSTANTIATE_TEST_SUITE_P, so it would never run\n");
  }
  // Marked as a suite that may go uninstantiated, it is no fault.
  const Completed allowed = quorbel::test_support::run(ALLOWED_UNINSTANTIATED_PATH, {"--list"});
  QB_ASSERT_EQ(allowed.exit_status, 0, allowed.err);
  QB_ASSERT_EQ(allowed.out, "constant_test: test\n\n1 test, 0 benchmarks\n");
}

QB_TEST_CASE(registration_refuses_a_name_registered_twice) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list"}, {"--exact", "registered_twice"}}) {
    const Completed run = quorbel::test_support::run(DUPLICATE_PATH, arguments);
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.out, "");
    // Both files are named, so the clash can be found from the message alone.
    QB_ASSERT_EQ(run.err,
                 "error: test registered_twice is registered twice "
                 "(crates/harness/tests/registered/duplicate_first.cpp and "
                 "crates/harness/tests/registered/duplicate_second.cpp)\n");
  }
  // A run that selects only the name registered once still sees the clash
  // when it looks at every name.
  const Completed other = quorbel::test_support::run(DUPLICATE_PATH, {"once"});
  QB_ASSERT_EQ(other.exit_status, 101);
  // The same for tests that register themselves.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list"}, {"--exact", "case_twice"}, {"once"}}) {
    const Completed run = quorbel::test_support::run(CASE_DUPLICATE_PATH, arguments);
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.err,
                 "error: test case_twice is registered twice "
                 "(crates/harness/tests/registered/case_twice_first.cpp and "
                 "crates/harness/tests/registered/case_twice_second.cpp)\n");
  }
  // An --exact run of a name registered once succeeds despite the clash elsewhere, unlike the
  // "once" filter above, which has to be matched against every name.
  const Completed single =
      quorbel::test_support::run(CASE_DUPLICATE_PATH, {"--exact", "case_once_in_first"});
  QB_ASSERT_EQ(single.exit_status, 0);
}

}  // namespace

// The cases above only register themselves; this supplies the one main that runs them.
QB_REGISTERED_TEST_MAIN()
