/*
 * Checks the harness's command line as pure functions: argument lists go in, and the resulting
 * Options or the exact error text is compared, with no process started and no output captured.
 * Most cases go through one small helper that turns a braced list into the span the parser takes;
 * those that declare a program's own options call the parser directly, because the helper passes
 * none. Accepted values and refusals are paired at the same limits, so a moved limit shows up on
 * both sides. The help text is tested as a string, for its content and its line width. The cases
 * share nothing but constants, so they do not depend on the order they run in.
 */
#include "run/options.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "writers/argument_text.hpp"

namespace {

using quorbel::harness::ColorChoice;
using quorbel::harness::Options;
using quorbel::harness::parse_options;
using quorbel::harness::RunIgnored;

// The vector is a temporary that lives until the end of the return statement, long enough for the
// parser to read through its span. The result may outlive it because Options keeps filters and
// values as std::string, not as views of the arguments.
quorbel::harness::Expected<Options, std::string> parse(
    std::initializer_list<std::string_view> arguments) {
  return parse_options(std::vector<std::string_view>(arguments));
}

QB_TEST_CASE(options_reads_filters_and_every_option) {
  // The text after the bar names the parse that was expected to succeed, so the several parses in
  // this case can be told apart.
  const Options defaults = parse({}) | QB_EXPECT("no arguments");
  QB_ASSERT(defaults.filters.empty());
  QB_ASSERT(!defaults.test_threads.has_value());
  QB_ASSERT(defaults.format->name == "pretty");

  // One command line mixes what the parser must keep apart: values given as the next argument and
  // after an equals sign, filters before and between options, and a bare double dash that ends the
  // options.
  const Options all =
      parse({"alpha", "--exact", "--skip", "slow", "--skip=flaky", "--list", "--test-threads", "4",
             "--ignored", "--format=json", "--color", "never", "--shuffle-seed", "7", "--fail-fast",
             "beta", "--", "--gamma"}) |
      QB_EXPECT("all options");
  // Filters keep the order of the command line wherever they stand among the options. The bare
  // double dash is dropped, and what follows it is a filter even with leading dashes, so --gamma
  // is no unknown option here.
  QB_ASSERT_EQ(all.filters, (std::vector<std::string>{"alpha", "beta", "--gamma"}));
  // Unlike --exact or --test-threads, which are refused when given twice, --skip adds to a list,
  // and both ways of giving its value feed the same one.
  QB_ASSERT_EQ(all.skip, (std::vector<std::string>{"slow", "flaky"}));
  QB_ASSERT(all.exact);
  QB_ASSERT(all.list);
  QB_ASSERT_EQ(all.test_threads, std::optional<std::size_t>(4));
  // --ignored alone means only the ignored tests; --include-ignored, parsed further down, gives
  // also. The two are refused together.
  QB_ASSERT(all.run_ignored == RunIgnored::only);
  QB_ASSERT(all.format->name == "json");
  QB_ASSERT(all.color == ColorChoice::never);
  // The command line above has no --shuffle: giving a seed is enough to turn shuffling on.
  QB_ASSERT(all.shuffle);
  QB_ASSERT_EQ(all.shuffle_seed, std::optional<std::uint64_t>(7));
  QB_ASSERT(all.fail_fast);

  const Options robust =
      parse({"--isolate", "--timeout", "5", "--retries=2", "--nocapture", "--show-output"}) |
      QB_EXPECT("robust-run options");
  QB_ASSERT(robust.isolate);
  // Seconds on the command line become microseconds in Options: 5 is stored as 5,000,000. The
  // fallback of 0 turns an absent timeout into a plain mismatch instead of a read of an empty
  // optional.
  QB_ASSERT_EQ(robust.timeout.value_or(std::chrono::microseconds(0)).count(), 5'000'000);
  const Options decimal = parse({"--timeout", "0.25"}) | QB_EXPECT("decimal seconds");
  // A fraction is kept exactly: 0.25 s is 250,000 microseconds.
  QB_ASSERT_EQ(decimal.timeout.value_or(std::chrono::microseconds(0)).count(), 250'000);
  const Options shortest = parse({"--slow-threshold", "0.001"}) | QB_EXPECT("a millisecond");
  // The smallest value accepted, 0.001 s or 1,000 microseconds. The refusals below hold the other
  // side of this limit with 0.0009.
  QB_ASSERT_EQ(shortest.slow_threshold.count(), 1'000);
  const Options longest = parse({"--timeout", "4294967295"}) | QB_EXPECT("the longest");
  // The largest value accepted is 4,294,967,295 s. Times a million it needs far more than 32 bits,
  // so this also shows that the conversion to microseconds does not wrap.
  QB_ASSERT_EQ(longest.timeout.value_or(std::chrono::microseconds(0)).count(),
               4'294'967'295'000'000);
  QB_ASSERT_EQ(robust.retries, 2);
  QB_ASSERT(robust.nocapture);
  QB_ASSERT(robust.show_output);

  // The format is a pointer to a row of a table, so the row is recognised by its name. The short
  // -q is another way to choose terse, which is why it cannot be combined with --format.
  QB_ASSERT((parse({"-q"}) | QB_EXPECT("quiet")).format->name == "terse");
  QB_ASSERT((parse({}) | QB_EXPECT("default")).no_tests == quorbel::harness::NoTests::warn);
  QB_ASSERT((parse({"--no-tests=fail"}) | QB_EXPECT("fail")).no_tests ==
            quorbel::harness::NoTests::fail);
  QB_ASSERT((parse({"--no-tests", "pass"}) | QB_EXPECT("pass")).no_tests ==
            quorbel::harness::NoTests::pass);
  QB_ASSERT((parse({"-h"}) | QB_EXPECT("help")).help);
  QB_ASSERT((parse({"--include-ignored"}) | QB_EXPECT("include")).run_ignored == RunIgnored::also);
  QB_ASSERT((parse({"--shuffle"}) | QB_EXPECT("shuffle")).shuffle);
  QB_ASSERT_EQ(defaults.repeat, 1U);
  QB_ASSERT_EQ((parse({"--repeat", "3"}) | QB_EXPECT("repeat")).repeat, 3U);

  // What CTest discovery passes.
  const Options discovered =
      parse({"--exact", "--skipped-status", "77", "--supervise", "--", "rows/q\\?"}) |
      QB_EXPECT("a discovered test's command line");
  QB_ASSERT_EQ(discovered.skipped_status, std::optional<int>(77));
  QB_ASSERT(discovered.supervise);
  // The C++ literal stands for rows/q\? with one backslash. The parser hands it on as it is;
  // nothing at this stage unescapes a filter.
  QB_ASSERT_EQ(discovered.filters, (std::vector<std::string>{"rows/q\\?"}));
  QB_ASSERT(!defaults.skipped_status.has_value());
  QB_ASSERT(!defaults.supervise);
  // Both ends of the range are accepted, 1 here and 100 below; 0 and 101 are among the refusals.
  QB_ASSERT_EQ((parse({"--skipped-status=1"}) | QB_EXPECT("lowest")).skipped_status,
               std::optional<int>(1));
  QB_ASSERT_EQ((parse({"--skipped-status=100"}) | QB_EXPECT("highest")).skipped_status,
               std::optional<int>(100));
}

QB_TEST_CASE(options_rejects_bad_command_lines_with_one_message) {
  // Each row keeps its arguments as an initializer_list, which does not own its elements. That
  // works because the rows are initialised in place, which makes the lists' arrays live as long as
  // the table; a row copied out of the table must not outlive it.
  struct Case {
    std::initializer_list<std::string_view> arguments;
    std::string_view error;
  };
  // Messages are compared whole, so a change of wording in the parser has to be made here too.
  // Text that is no number and a number out of range get different messages: --repeat x must be a
  // number, while --repeat 0 must be from 1 to 100000. A minus sign makes the text no number, so
  // --retries -1 gets the first kind and --retries 101 the second. The bad value is quoted at the
  // end, so that the user sees what was read.
  const Case cases[] = {
      {{"--bogus"}, "Unrecognized option: 'bogus'; see --help"},
      {{"-x"}, "Unrecognized option: 'x'; see --help"},
      {{"--exact=yes"}, "the option --exact takes no value"},
      {{"--list=yes"}, "the option --list takes no value"},
      {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "abc"}, "argument for --test-threads must be a number > 0 (was abc)"},
      {{"--test-threads", "-1"}, "argument for --test-threads must be a number > 0 (was -1)"},
      {{"--test-threads"}, "argument for --test-threads is missing"},
      {{"--exact", "--exact"}, "the option --exact is given more than once"},
      {{"--test-threads", "1", "--test-threads=2"},
       "the option --test-threads is given more than once"},
      {{"--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--include-ignored", "--ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"-q", "--format", "json"}, "the options --quiet and --format are mutually exclusive"},
      {{"--format", "xml"},
       "argument for --format must be pretty, terse, json, junit or tap (was xml)"},
      {{"--color", "sometimes"},
       "argument for --color must be auto, always, or never (was sometimes)"},
      {{"--shuffle-seed", "x"}, "argument for --shuffle-seed must be a number (was x)"},
      {{"--repeat", "0"}, "argument for --repeat must be a number from 1 to 100000 (was 0)"},
      {{"--repeat", "x"}, "argument for --repeat must be a number (was x)"},
      // The first bad argument in argv order is the one reported.
      {{"--test-threads", "abc", "--bogus"},
       "argument for --test-threads must be a number > 0 (was abc)"},
      {{"--bogus", "--test-threads", "abc"}, "Unrecognized option: 'bogus'; see --help"},
      {{"--format", "xml", "--format", "json"},
       "argument for --format must be pretty, terse, json, junit or tap (was xml)"},
      // Numbers past their range say so.
      {{"--test-threads", "99999999999999999999"},
       "argument for --test-threads must be a number from 1 to 18446744073709551615 (was "
       "99999999999999999999)"},
      {{"--shuffle-seed=18446744073709551616"},
       "argument for --shuffle-seed must be a number from 0 to 18446744073709551615 (was "
       "18446744073709551616)"},
      // Seconds: a decimal number from a millisecond up, in one message.
      {{"--timeout", "0"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was 0)"},
      {{"--timeout", "0.0009"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was 0.0009)"},
      {{"--timeout", ".5"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was .5)"},
      {{"--timeout", "1e3"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was 1e3)"},
      {{"--timeout", "4294967296"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was 4294967296)"},
      {{"--timeout", "4294967295.5"},
       "argument for --timeout must be a decimal number of seconds from 0.001 to 4294967295 "
       "(was 4294967295.5)"},
      {{"--junit-file="}, "argument for --junit-file needs a file name"},
      {{"--json-file", ""}, "argument for --json-file needs a file name"},
      {{"--retries", "-1"}, "argument for --retries must be a number (was -1)"},
      {{"--retries", "101"}, "argument for --retries must be a number from 0 to 100 (was 101)"},
      {{"--retries", "4294967295"},
       "argument for --retries must be a number from 0 to 100 (was 4294967295)"},
      {{"--no-tests", "error"}, "argument for --no-tests must be pass, warn or fail (was error)"},
      {{"--slow-threshold", "1e1"},
       "argument for --slow-threshold must be a decimal number of seconds from 0.001 to "
       "4294967295 (was 1e1)"},
      {{"--max-captured-output", "0"},
       "argument for --max-captured-output must be a number > 0 (was 0)"},
      {{"--max-captured-output", "8388609"},
       "argument for --max-captured-output must be a number from 1 to 8388608 (was 8388609)"},
      // A skipped run's status is none of the others: not 0, 101 or 128 + a signal.
      {{"--skipped-status", "0"},
       "argument for --skipped-status must be a number from 1 to 100 (was 0)"},
      {{"--skipped-status", "101"},
       "argument for --skipped-status must be a number from 1 to 100 (was 101)"},
      {{"--skipped-status", "99999999999"},
       "argument for --skipped-status must be a number from 1 to 100 (was 99999999999)"},
      {{"--skipped-status", "x"}, "argument for --skipped-status must be a number (was x)"},
      {{"--skipped-status", "-1"}, "argument for --skipped-status must be a number (was -1)"},
      {{"--supervise=yes"}, "the option --supervise takes no value"},
      // What cannot be shown as it is, is escaped: one argument, one line.
      {{"--bad\nerror: forged"}, "Unrecognized option: 'bad\\nerror: forged'; see --help"},
      {{"--color", "\x1b[2J\xff\u200b\"q\"\\"},
       "argument for --color must be auto, always, or never (was \\u{1b}[2J\\xff\\u{200b}\"q\"\\)"},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("arguments ", c.arguments);
    const auto parsed = parse(c.arguments);
    // A row that parses after all must fail here, before error() is read, since only a refused
    // parse has one.
    QB_ASSERT(!parsed.has_value());
    // In the escaping rows the control byte, the invalid byte 0xff and the invisible U+200B are
    // spelled out, while quotes and the backslash stay as typed.
    QB_ASSERT_EQ(parsed.error(), c.error);
  }
  // A long argument is cut to 200 characters.
  const std::string long_name = "--" + std::string(300, 'x');
  // The string needs a name of its own because the parser is given only a view of it. Its 300
  // letters follow the two dashes, which the message leaves out, so the cut to 200 counts letters
  // alone and the three dots come on top.
  const auto parsed = parse({long_name});
  QB_ASSERT_EQ(parsed.error(),
               "Unrecognized option: '" + std::string(200, 'x') + "...'; see --help");
}

// NO_COLOR (any value but the empty one) turns colour off only under auto.
// A main's own options: passed over (with their values), listed in the
// help, and no weaker a refusal of the options that neither knows.
constexpr quorbel::harness::ProgramOption kOwn[] = {
    {"check_for_leaks", "Fail a test that leaks", ""},
    {"log-level", "How much to log", "LEVEL"},
};

// Whether an own option takes a value is decided by its value_name. LEVEL makes the parser pass
// over debug together with --log-level, so it does not become a filter; the empty one of
// check_for_leaks makes that a flag. An own option may also be repeated, as --log-level is here,
// where the harness's single-valued options would be refused.
QB_TEST_CASE(options_pass_over_the_programs_own) {
  const Options options =
      parse_options(std::vector<std::string_view>{"--check_for_leaks", "--log-level", "debug",
                                                  "--log-level=x", "--exact", "name"},
                    kOwn) |
      QB_EXPECT("own options");
  // Passing over an own option and its value must leave the parser in step, so that the harness's
  // options after it are still read.
  QB_ASSERT(options.exact);
  QB_ASSERT_EQ(options.filters, (std::vector<std::string>{"name"}));
  struct Case {
    std::initializer_list<std::string_view> arguments;
    std::string_view error;
  };
  // Own options follow the same rules for values as the harness's: a flag refuses one and a valued
  // option must have one.
  const Case cases[] = {
      {{"--check_for_leaks", "--bogus"}, "Unrecognized option: 'bogus'; see --help"},
      {{"--check_for_leaks=yes"}, "the option --check_for_leaks takes no value"},
      {{"--log-level"}, "argument for --log-level is missing"},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("arguments: ", std::vector<std::string_view>(c.arguments));
    QB_CHECK_EQ(parse_options(std::vector<std::string_view>(c.arguments), kOwn).error(), c.error);
  }
  // Declarations that could not be told apart.
  const quorbel::harness::ProgramOption kHarnessOwn[] = {{"timeout", "", ""}};
  // The argument list is empty in this and the next two checks, so the declarations themselves are
  // examined, whether or not the command line uses them.
  QB_CHECK_EQ(parse_options({}, kHarnessOwn).error(),
              "the program's own option --timeout is one of the harness's");
  // Names are declared without dashes, so a leading dash is refused, and the message repeats the
  // name as declared instead of putting two dashes before it.
  const quorbel::harness::ProgramOption kDashed[] = {{"-x", "", ""}};
  QB_CHECK_EQ(parse_options({}, kDashed).error(),
              "the program's own option -x is no long option's name (written without its "
              "dashes)");
  const quorbel::harness::ProgramOption kTwice[] = {{"a", "", ""}, {"a", "", ""}};
  QB_CHECK_EQ(parse_options({}, kTwice).error(), "the program's own option --a is declared twice");
  const std::string help = quorbel::harness::usage("prog", kOwn);
  // The newline in front ties the heading to the start of a line, and the text after it shows that
  // the declared options follow directly, in a section of their own.
  QB_ASSERT(help.find("\nOptions of prog itself:\n        --check_for_leaks") != std::string::npos);
  QB_ASSERT(help.find("--log-level LEVEL") != std::string::npos);
  // With no own options the heading is left out too, not printed above an empty section.
  QB_ASSERT(quorbel::harness::usage("prog").find("Options of prog") == std::string::npos);
}

// The choice is looked at first: always and never hold whatever the terminal and NO_COLOR say.
// Only automatic weighs both, and then needs a terminal as well as an unset or empty NO_COLOR; the
// value "1" turns colour off on a terminal.
QB_TEST_CASE(options_color_follows_the_choice_the_terminal_and_no_color) {
  using quorbel::harness::color_wanted;
  QB_ASSERT(color_wanted(ColorChoice::automatic, true, nullptr));
  QB_ASSERT(color_wanted(ColorChoice::automatic, true, ""));
  QB_ASSERT(!color_wanted(ColorChoice::automatic, true, "1"));
  QB_ASSERT(!color_wanted(ColorChoice::automatic, false, nullptr));
  QB_ASSERT(color_wanted(ColorChoice::always, false, "1"));
  QB_ASSERT(!color_wanted(ColorChoice::never, true, nullptr));
}

QB_TEST_CASE(options_help_lists_every_option) {
  const std::string text = quorbel::harness::usage("prog");
  QB_ASSERT(text.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n"));
  // Entries that carry a placeholder, such as --timeout SECONDS, also hold the help to the name it
  // shows for the value.
  for (const std::string_view option : {"--skip FILTER",
                                        "--exact",
                                        "--list",
                                        "--ignored",
                                        "--include-ignored",
                                        "--test-threads N",
                                        "--format",
                                        "-q, --quiet",
                                        "--color",
                                        "--shuffle",
                                        "--shuffle-seed SEED",
                                        "--fail-fast",
                                        "--isolate",
                                        "--timeout SECONDS",
                                        "--retries N",
                                        "--repeat N",
                                        "--nocapture",
                                        "--show-output",
                                        "--skipped-status N",
                                        "--supervise",
                                        "-h, --help"}) {
    QB_ASSERT(text.find(option) != std::string::npos);
  }
  // The harness's own option for its child processes is not for users.
  QB_ASSERT(text.find("isolated-child") == std::string::npos);
  // The default it gives (wrapped as may be) is the one the options hold.
  std::string flowing;
  // Each run of spaces and newlines becomes one space, so a phrase is found even where the help
  // breaks it over two indented lines: "(default", a newline, eight spaces and a number read as
  // "(default", one space and the number.
  for (const char c : text) {
    if (c != '\n' && c != ' ') {
      flowing += c;
    } else if (!flowing.ends_with(' ')) {
      flowing += ' ';
    }
  }
  // The expected text is built from the constant that initialises slow_threshold, so the help
  // cannot keep an old number when the default changes. The closing semicolon makes the match
  // cover the whole number: a default of 6 would not be found in a help that says 60.
  const std::string slow_default =
      "(default " + quorbel::harness::decimal_seconds(quorbel::harness::kDefaultSlowThreshold) +
      ";";
  QB_ASSERT(flowing.find(slow_default) != std::string::npos);
  // Every variable it reads, and every line within 80 columns (a terminal's
  // default width), however the options' texts wrap.
  for (const std::string_view variable :
       {"NO_COLOR", "GITHUB_ACTIONS", "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
        "GTEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "TESTBRIDGE_TEST_ONLY", "XML_OUTPUT_FILE",
        "TEST_PREMATURE_EXIT_FILE"}) {
    QB_CONTEXT(variable);
    QB_CHECK(text.find(variable) != std::string::npos);
  }
  // Walks the help line by line, with at on a line's first character and end on its newline. It
  // relies on the text ending in a newline: otherwise find returns npos, and adding 1 to that
  // wraps at back to 0.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    QB_CONTEXT("line: ", text.substr(at, end - at));
    // The newline is not counted, so a line of exactly 80 characters passes. An empty line has
    // width 0, and the step past its newline still moves the walk on.
    QB_CHECK_LE(end - at, 80);
    at = end + 1;
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
