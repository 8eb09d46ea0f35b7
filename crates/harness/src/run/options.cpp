/*
 * Turns a command line into Options, or into the message for the first argument found wrong, and
 * builds the help text from the same table. kOptions holds one row per harness option;
 * parse_options sorts the arguments into long options, short clusters and filters, parse_long and
 * parse_short find the row and its value, and Parser::apply refuses repeats and conflicts before
 * it sets a member or runs the row's function. Options that the program declares itself are
 * checked against the table first and then passed on unread. Since usage walks the same rows, a
 * new row is parsed and listed without further code.
 */
#include "run/options.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "quorbel/harness/exit_status.hpp"
#include "writers/argument_text.hpp"

namespace quorbel::harness {

namespace {

using Apply = Expected<void, std::string> (*)(Options&, std::string_view value);

// A row sets either `flag` or `apply`: Parser::apply writes the member when `flag` is set and
// otherwise calls `apply` without a null test. Whether an option takes a value depends on
// `value_name` alone, so a row such as --ignored, with a function but no value name, is still a
// flag.
struct OptionRule {
  std::string_view long_name;
  char short_name;              // '\0' when there is none
  std::string_view value_name;  // empty for a flag
  bool repeatable;
  std::string_view help;
  Apply apply;                    // what the option does; or, when null, what it binds:
  bool hidden = false;            // left out of the help text (the harness's own use)
  bool Options::*flag = nullptr;  // a flag that sets this member

  [[nodiscard]] bool takes_value() const { return !value_name.empty(); }
};

// A flag that only sets its member of Options.
constexpr OptionRule flag_rule(std::string_view name, char short_name, std::string_view help,
                               bool Options::*member, bool hidden = false) {
  // The empty value name makes the option a flag, and the null function sends Parser::apply to
  // `member`. The row is not repeatable, so "--list --list" is an error.
  return {name, short_name, "", false, help, nullptr, hidden, member};
}

// `must` continues the sentence after the word "must" and so starts with a verb: "color" with "be
// auto, always, or never" gives "argument for --color must be auto, always, or never (was ...)".
Unexpected<std::string> bad_value(std::string_view option, std::string_view must,
                                  std::string_view was) {
  return Unexpected("argument for --" + std::string(option) + " must " + std::string(must) +
                    " (was " + shown_argument(was) + ")");
}

// Sets `member` to the choice named `value`, or says what `option` must be.
template <class Choice, std::size_t N>
Expected<void, std::string> choose(Choice& member, std::string_view value,
                                   const std::pair<std::string_view, Choice> (&choices)[N],
                                   std::string_view option, std::string_view must) {
  // Names match exactly, case included, so "Auto" is refused; `member` keeps its value when
  // nothing matches.
  for (const auto& [name, choice] : choices) {
    if (value == name) {
      member = choice;
      return {};
    }
  }
  return bad_value(option, must, value);
}

// The --format rule's texts, joined from the rows of kReportFormats: its
// values ("pretty|terse|..."), its help and what its error says it must be.
enum class FormatsText { values, help, must };

// formats_text runs this twice, with a sink that counts and then with one that stores, so both
// runs must add the same pieces. For rows a, b and c the values read "a|b|c" and the error text
// "be a, b or c". The help calls the first row the default, so the order of kReportFormats
// matters.
template <class Sink>
constexpr void join_formats(Sink& out, FormatsText what) {
  const std::size_t last = std::size(kReportFormats) - 1;
  if (what == FormatsText::help) out.add("Output format: ");
  if (what == FormatsText::must) out.add("be ");
  for (std::size_t i = 0; i <= last; ++i) {
    if (i > 0) out.add(what == FormatsText::values ? "|" : i == last ? " or " : ", ");
    out.add(kReportFormats[i].name);
    if (what != FormatsText::help) continue;
    out.add(" (");
    out.add(kReportFormats[i].help);
    out.add(i == 0 ? "; the default)" : ")");
  }
}

// The counting sink: it has the same add as FixedText but keeps only the length.
struct TextSize {
  std::size_t size = 0;
  constexpr void add(std::string_view text) { size += text.size(); }
};
// The storing sink. N must be at least the length of all that is added; `add` does not test it,
// but within a constant expression a write past the end fails to compile.
template <std::size_t N>
struct FixedText {
  char data[N] = {};
  std::size_t size = 0;
  constexpr void add(std::string_view text) {
    for (const char c : text) data[size++] = c;
  }
  [[nodiscard]] constexpr std::string_view view() const { return {data, size}; }
};
template <FormatsText what>
constexpr auto formats_text() {
  // An array's size must be a constant, so the length is counted in a constant expression of its
  // own before the text can be declared.
  constexpr std::size_t size = [] {
    TextSize counted;
    join_formats(counted, what);
    return counted.size;
  }();
  FixedText<size> text;
  join_formats(text, what);
  return text;
}
// These three live at namespace scope because the --format row keeps views into them, which need
// storage that lasts as long as the table.
constexpr auto kFormatValues = formats_text<FormatsText::values>();
constexpr auto kFormatHelp = formats_text<FormatsText::help>();
constexpr auto kFormatMust = formats_text<FormatsText::must>();

// The words accepted here are also spelled out in the --color row's value name, help and error
// text; a change has to reach all of them.
constexpr std::pair<std::string_view, ColorChoice> kColorChoices[] = {
    {"auto", ColorChoice::automatic},
    {"always", ColorChoice::always},
    {"never", ColorChoice::never}};
constexpr std::pair<std::string_view, NoTests> kNoTests[] = {
    {"pass", NoTests::pass}, {"warn", NoTests::warn}, {"fail", NoTests::fail}};

// "must be a number from LOW to HIGH (was X)", for a number past the range.
template <class T>
Unexpected<std::string> out_of_range(std::string_view option, T low, T high, std::string_view was) {
  // Both bounds share the type T, which is why callers write std::size_t{1} next to SIZE_MAX: a
  // plain 1 would make the deduction fail. For "retries" with 0 and 100 the text is "must be a
  // number from 0 to 100".
  return bad_value(option,
                   "be a number from " + std::to_string(low) + " to " + std::to_string(high), was);
}

// Durations in seconds: a decimal number (no sign, no exponent) of at least
// a millisecond, whole seconds within 32 bits.
constexpr std::string_view kSecondsRange =
    "be a decimal number of seconds from 0.001 to 4294967295";

// Both ends are included: 0.001 and 4294967295 pass, 0.0005 does not. The caller is not told why a
// text was refused, so an unreadable one and one out of range get the same message.
std::optional<std::chrono::microseconds> seconds_in_range(std::string_view text) {
  const auto seconds = parse_seconds(text);
  if (!seconds || *seconds < std::chrono::milliseconds(1) ||
      *seconds > std::chrono::seconds(UINT32_MAX)) {
    return std::nullopt;
  }
  return *seconds;
}

Expected<void, std::string> report_path(std::optional<std::string>& member, std::string_view option,
                                        std::string_view path) {
  // Reached by "--junit-file=", whose value is present but empty. Whether the path can be written
  // is not tested here.
  if (path.empty())
    return Unexpected("argument for --" + std::string(option) + " needs a file name");
  member = std::string(path);
  return {};
}

// "count:K/N" or "hash:K/N" with 1 <= K <= N.
std::optional<Partition> parse_partition(std::string_view text) {
  Partition partition;
  if (text.starts_with("count:")) {
    partition.kind = Partition::Kind::count;
  } else if (text.starts_with("hash:")) {
    partition.kind = Partition::Kind::hash;
  } else {
    return std::nullopt;
  }
  // One of the two prefixes matched, so a colon is certain to be found; what remains is "K/N".
  text.remove_prefix(text.find(':') + 1);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto shard = parse_number<std::uint64_t>(text.substr(0, slash));
  const auto count = parse_number<std::uint64_t>(text.substr(slash + 1));
  // K >= 1 and K <= N together rule out N = 0, so a partition has at least one shard.
  if (!shard || !count || *shard < 1 || *shard > *count) return std::nullopt;
  // The command line counts shards from 1 and Partition from 0: "count:1/3" becomes index 0 of 3,
  // "hash:3/3" index 2 of 3.
  partition.index = *shard - 1;
  partition.count = *count;
  return partition;
}

// The rows stand in the order in which usage prints them, and Parser finds its record of an option
// by the row's position here. The lambdas become plain function pointers, so they can capture
// nothing and work on the Options they are given. Members that a row leaves out take their
// defaults: shown in the help, and no bound flag.
constexpr OptionRule kOptions[] = {
    {"skip", '\0', "FILTER", true,
     "Skip tests whose names contain FILTER (equal it, with --exact); repeatable",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       o.skip.emplace_back(v);
       return {};
     }},
    {"tag", '\0', "TAG", true,
     "Run only tests that carry TAG (QB_TAGS); repeatable, any of them selects",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       o.tags.emplace_back(v);
       return {};
     }},
    {"skip-tag", '\0', "TAG", true, "Skip tests that carry TAG; repeatable",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       o.skip_tags.emplace_back(v);
       return {};
     }},
    flag_rule("exact", '\0', "Filters and skip filters must match the whole test name",
              &Options::exact),
    flag_rule("list", '\0', "List the selected tests instead of running them", &Options::list),
    {"ignored", '\0', "", false, "Run only the ignored tests",
     [](Options& o, std::string_view) -> Expected<void, std::string> {
       // The --ignored and --include-ignored rows each look for the other's mark, since either may
       // come first; the one given second reports the conflict.
       if (o.run_ignored == RunIgnored::also) {
         return Unexpected("the options --include-ignored and --ignored are mutually exclusive");
       }
       o.run_ignored = RunIgnored::only;
       return {};
     }},
    {"include-ignored", '\0', "", false, "Run the ignored tests as well as the others",
     [](Options& o, std::string_view) -> Expected<void, std::string> {
       if (o.run_ignored == RunIgnored::only) {
         return Unexpected("the options --include-ignored and --ignored are mutually exclusive");
       }
       o.run_ignored = RunIgnored::also;
       return {};
     }},
    {"test-threads", '\0', "N", false,
     "Run tests on N threads (N >= 1; default: the CPUs this process may use)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       const auto n = parse_number<std::size_t>(v);
       // Tested first so that "0" gets a message of its own. The comparison holds only when a
       // number was read; a failed parse goes on to the two tests below.
       if (n == std::size_t{0}) {
         return Unexpected(std::string("argument for --test-threads must not be 0"));
       }
       // A number too large for size_t is told the range; text that is no number gets the message
       // below.
       if (!n && n.error() == NumberError::out_of_range) {
         return out_of_range("test-threads", std::size_t{1}, SIZE_MAX, v);
       }
       if (!n) {
         return bad_value("test-threads", "be a number > 0", v);
       }
       o.test_threads = *n;
       return {};
     }},
    {"format", '\0', kFormatValues.view(), false, kFormatHelp.view(),
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       // Options keeps a pointer to the format's row, not a copy of the name.
       const ReportFormat* format = find_format(v);
       if (format == nullptr) return bad_value("format", kFormatMust.view(), v);
       o.format = format;
       return {};
     }},
    {"quiet", 'q', "", false, "Same as --format terse",
     [](Options& o, std::string_view) -> Expected<void, std::string> {
       // The result is stored without a null test, so a format named "terse" must stay among those
       // that find_format knows.
       o.format = find_format("terse");
       return {};
     }},
    {"color", '\0', "auto|always|never", false,
     "Colour the results: auto (only on a terminal, the default), always or never",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       return choose(o.color, v, kColorChoices, "color", "be auto, always, or never");
     }},
    {"no-tests", '\0', "pass|warn|fail", false,
     "When filters select no test: pass quietly, warn on stderr (the default) or fail; "
     "with no test registered at all, the run fails unless this is pass",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       return choose(o.no_tests, v, kNoTests, "no-tests", "be pass, warn or fail");
     }},
    flag_rule("shuffle", '\0', "Run tests in a random order; the header shows the seed",
              &Options::shuffle),
    {"shuffle-seed", '\0', "SEED", false,
     "Run tests in the random order of SEED (implies --shuffle)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       const auto seed = parse_number<std::uint64_t>(v);
       // The range is all of 64 bits, so 0 is a seed like any other and only a number past the
       // type is out of range.
       if (!seed && seed.error() == NumberError::out_of_range) {
         return out_of_range("shuffle-seed", std::uint64_t{0}, UINT64_MAX, v);
       }
       if (!seed) {
         return bad_value("shuffle-seed", "be a number", v);
       }
       // Because --shuffle merely sets the same member to true, "--shuffle-seed 7" gives the same
       // result with --shuffle before it, after it or not at all.
       o.shuffle = true;
       o.shuffle_seed = *seed;
       return {};
     }},
    flag_rule("fail-fast", '\0', "Start no new test after the first failure", &Options::fail_fast),
    {"partition", '\0', "count:K/N|hash:K/N", false,
     "Run only shard K of N: by position in name order (count), or by the 64-bit FNV-1a hash "
     "of the name's bytes (hash), so that a test keeps its shard as others are added",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       // An unknown kind, a missing slash and a K outside 1 to N all come back as no value, so one
       // message states the whole form.
       const auto partition = parse_partition(v);
       if (!partition) {
         return bad_value("partition", "be count:K/N or hash:K/N with 1 <= K <= N", v);
       }
       o.partition = *partition;
       return {};
     }},
    {"junit-file", '\0', "PATH", false,
     "Also write the JUnit report to PATH (in place when the run ends)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       return report_path(o.junit_file, "junit-file", v);
     }},
    {"json-file", '\0', "PATH", false,
     "Also write the json report to PATH (in place when the run ends)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       return report_path(o.json_file, "json-file", v);
     }},
    flag_rule("isolate", '\0',
              "Run each test in a child process of its own (at most --test-threads at a time), so "
              "that a crash or exit ends only that test",
              &Options::isolate),
    {"timeout", '\0', "SECONDS", false,
     "Fail a test still running after SECONDS (decimals allowed: 0.5); in-process, the run "
     "then ends with its report",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       const auto timeout = seconds_in_range(v);
       if (!timeout) return bad_value("timeout", kSecondsRange, v);
       o.timeout = *timeout;
       return {};
     }},
    // The help text gives the default.
    {"slow-threshold", '\0', "SECONDS", false,
     "Report a test still running after SECONDS as slow (default 60; decimals allowed)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       const auto threshold = seconds_in_range(v);
       if (!threshold) return bad_value("slow-threshold", kSecondsRange, v);
       o.slow_threshold = *threshold;
       return {};
     }},
    {"retries", '\0', "N", false,
     "Run a failed test again, up to N more times (N <= 100); one that passes on a later try "
     "is flaky",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       // Each try's report is kept: the bound keeps that, and the count of
       // tries, in reason.
       constexpr std::uint32_t kMaxRetries = 100;
       const auto retries = parse_number<std::uint32_t>(v);
       // Two cases share this message: a number too large for 32 bits, and one that fits but
       // passes the bound, such as 101. 0 is accepted and means no further try.
       if ((!retries && retries.error() == NumberError::out_of_range) ||
           (retries && *retries > kMaxRetries)) {
         return out_of_range("retries", std::uint32_t{0}, kMaxRetries, v);
       }
       if (!retries) {
         return bad_value("retries", "be a number", v);
       }
       o.retries = *retries;
       return {};
     }},
    {"repeat", '\0', "N", false,
     "Run the selection N times (N <= 100000), in one report that names each repetition's "
     "tests NAME#1 to NAME#N; a test's repetitions never run at the same time",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       constexpr std::uint32_t kMostRepetitions = 100000;
       const auto repeat = parse_number<std::uint32_t>(v);
       // Unlike --retries this has a lower bound too, so "0" is told the range 1 to 100000 instead
       // of being taken as an empty run.
       if ((!repeat && repeat.error() == NumberError::out_of_range) ||
           (repeat && (*repeat < 1 || *repeat > kMostRepetitions))) {
         return out_of_range("repeat", std::uint32_t{1}, kMostRepetitions, v);
       }
       if (!repeat) return bad_value("repeat", "be a number", v);
       o.repeat = *repeat;
       return {};
     }},
    flag_rule("nocapture", '\0',
              "With --isolate, let the tests' output through instead of capturing it (in-process "
              "runs never capture)",
              &Options::nocapture),
    {"max-captured-output", '\0', "BYTES", false,
     "With --isolate, keep at most BYTES of each test's stdout and of its stderr: the first "
     "and the last half (default 1048576, at most 8388608)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       // 8 << 20 is 8388608, the maximum that the help text above gives in digits.
       constexpr std::size_t kMost = std::size_t{8} << 20;
       const auto bytes = parse_number<std::size_t>(v);
       if ((!bytes && bytes.error() == NumberError::out_of_range) || (bytes && *bytes > kMost)) {
         return out_of_range("max-captured-output", std::size_t{1}, kMost, v);
       }
       // 0 was read as a number and is not above the maximum, so it passes the range test and is
       // refused here together with text that is no number.
       if (!bytes || *bytes == 0) return bad_value("max-captured-output", "be a number > 0", v);
       o.max_captured_output = *bytes;
       return {};
     }},
    flag_rule(
        "show-output", '\0',
        "With --isolate, show the captured output of passing tests too (in-process runs never "
        "capture)",
        &Options::show_output),
    flag_rule("report-time", '\0', "Show each test's time on its result line (pretty format)",
              &Options::report_time),
    {"skipped-status", '\0', "N", false,
     "Exit with N (1 to 100) instead of 0 when the run passed and every test that ran skipped "
     "itself or was ignored (for CTest's SKIP_RETURN_CODE)",
     [](Options& o, std::string_view v) -> Expected<void, std::string> {
       // Below the failure status and the signals' 128 + N.
       constexpr int kHighest = kFailureStatus - 1;
       const auto status = parse_number<int>(v);
       // 0 and kFailureStatus itself are both out of range, so a run whose tests were all skipped
       // or ignored can be told from a plain success and from a failure. The help text gives the
       // bounds as digits and has to follow if kFailureStatus changes.
       if ((!status && status.error() == NumberError::out_of_range) ||
           (status && (*status < 1 || *status > kHighest))) {
         return out_of_range("skipped-status", 1, kHighest, v);
       }
       if (!status) return bad_value("skipped-status", "be a number", v);
       o.skipped_status = *status;
       return {};
     }},
    flag_rule("supervise", '\0',
              "Run the tests in a child process that this one waits for, so that a run that "
              "ends before it finished (a test that calls _exit(0)) fails",
              &Options::supervise),
    flag_rule("help", 'h', "Print this help and exit", &Options::help),
    flag_rule("isolated-child", '\0', "", &Options::isolated_child, true),
};

// Compares whole names, so an abbreviation such as "--shuf" finds nothing. Hidden rows are found
// too. The result points into kOptions itself, which Parser needs to work out the row's index.
const OptionRule* find_long(std::string_view name) {
  const auto* it = std::ranges::find(kOptions, name, &OptionRule::long_name);
  return it == std::end(kOptions) ? nullptr : it;
}

const OptionRule* find_short(char name) {
  const auto* it = std::ranges::find(kOptions, name, &OptionRule::short_name);
  return it == std::end(kOptions) ? nullptr : it;
}

Unexpected<std::string> unrecognized(std::string_view name) {
  return Unexpected("Unrecognized option: '" + shown_argument(name) + "'; see --help");
}

Unexpected<std::string> missing_value(const OptionRule& rule) {
  return Unexpected("argument for --" + std::string(rule.long_name) + " is missing");
}

// Applies the options one by one, in the order given, so that the first bad
// argument is the one reported.
class Parser {
 public:
  // `rule` must be an element of kOptions and not a copy: its index is the distance from the start
  // of the array.
  Expected<void, std::string> apply(const OptionRule& rule, std::string_view value) {
    const auto index = static_cast<std::size_t>(&rule - std::begin(kOptions));
    if (seen_[index] && !rule.repeatable) {
      return Unexpected("the option --" + std::string(rule.long_name) + " is given more than once");
    }
    // Marked before the conflict test below, so that the test sees the present option as well and
    // --quiet with --format fails in either order.
    seen_[index] = true;
    if (seen("quiet") && seen("format")) {
      return Unexpected(std::string("the options --quiet and --format are mutually exclusive"));
    }
    if (rule.flag != nullptr) {
      // A flag's row has no function to call, so this branch must return before the call below.
      options_.*rule.flag = true;
      return {};
    }
    return rule.apply(options_, value);
  }

  Options& options() { return options_; }

 private:
  // The name must be one of the table's, as the result of find_long is used without a null test;
  // renaming the quiet or format row means changing the names asked for above.
  bool seen(std::string_view name) const {
    return seen_[static_cast<std::size_t>(find_long(name) - std::begin(kOptions))];
  }

  Options options_;
  bool seen_[std::size(kOptions)] = {};
};

}  // namespace

namespace {

// Whether the program's own options can be told from the harness's and
// from filters: each a long option's name, and no name given twice.
Expected<void, std::string> check_own(std::span<const ProgramOption> own) {
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string_view name = own[i].name;
    // The empty test comes first because front() needs a character. A name with "=" could never
    // match, since parse_long cuts the argument at the first one. The cast to unsigned char keeps
    // bytes above 127 from comparing as negative, so that only control characters and the space
    // are refused.
    if (name.empty() || name.front() == '-' || name.find('=') != std::string_view::npos ||
        std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
      return Unexpected("the program's own option " + shown_argument(name) +
                        " is no long option's name (written without its dashes)");
    }
    // parse_long looks in the harness's table first, so an own option of the same name would never
    // reach the program. This holds for hidden options as well.
    if (find_long(name) != nullptr) {
      return Unexpected("the program's own option --" + shown_argument(name) +
                        " is one of the harness's");
    }
    // Looks only at the names before this one, so of two equal names the second reports the error.
    for (std::size_t j = 0; j < i; ++j) {
      if (own[j].name == name) {
        return Unexpected("the program's own option --" + shown_argument(name) +
                          " is declared twice");
      }
    }
  }
  return {};
}

// The long option at arguments[i] (--name or --name=value), with its value
// (moving `i` past a value taken from the next argument). The program's own
// options are passed over with their values, which it reads itself.
Expected<void, std::string> parse_long(Parser& parser, std::span<const std::string_view> arguments,
                                       std::size_t& i, std::span<const ProgramOption> own) {
  std::string_view name = arguments[i].substr(2);
  std::optional<std::string_view> inline_value;
  // Cuts at the first "=", so "--skip=a=b" gives the name "skip" and the value "a=b". "--skip="
  // gives a value that is present but empty, which the optional keeps apart from no value at all.
  if (const auto equals = name.find('='); equals != std::string_view::npos) {
    inline_value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  const OptionRule* rule = find_long(name);
  if (rule == nullptr) {
    const auto mine = std::ranges::find(own, name, &ProgramOption::name);
    if (mine == own.end()) return unrecognized(name);
    if (inline_value && mine->value_name.empty()) {
      return Unexpected("the option --" + std::string(name) + " takes no value");
    }
    // Kept as it was written, dashes and any "=value" included; a value that stands apart follows
    // as an entry of its own. The program thus finds its arguments in their original order.
    parser.options().own_arguments.emplace_back(arguments[i]);
    if (!mine->value_name.empty() && !inline_value) {
      if (i + 1 == arguments.size()) {
        return Unexpected("argument for --" + std::string(name) + " is missing");
      }
      // Moves the caller's index, so that its loop does not read the value again as an option or a
      // filter.
      ++i;
      parser.options().own_arguments.emplace_back(arguments[i]);
    }
    return {};
  }
  // Refused before the option is applied, so "--list=1" is an error and not a --list whose value
  // is dropped.
  if (inline_value && !rule->takes_value()) {
    return Unexpected("the option --" + std::string(rule->long_name) + " takes no value");
  }
  std::string_view value;
  if (rule->takes_value()) {
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like: "--skip --list" skips the tests
      // whose names contain "--list" and lists nothing.
      value = arguments[++i];
    } else {
      return missing_value(*rule);
    }
  }
  return parser.apply(*rule, value);
}

// The cluster of short flags at arguments[i], the last of which may take a
// value (the cluster's rest, or the next argument, moving `i` past it).
Expected<void, std::string> parse_short(Parser& parser, std::span<const std::string_view> arguments,
                                        std::size_t& i) {
  const std::string_view argument = arguments[i];
  // Starts after the dash and applies the flags from left to right: "-qh" sets the terse format
  // and then help, while "-qq" fails in Parser::apply as a repeat.
  for (std::size_t at = 1; at < argument.size(); ++at) {
    const OptionRule* rule = find_short(argument[at]);
    if (rule == nullptr) {
      return unrecognized(argument.substr(at, 1));
    }
    std::string_view value;
    const bool takes_value = rule->takes_value();
    if (takes_value) {
      if (at + 1 < argument.size()) {
        value = argument.substr(at + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return missing_value(*rule);
      }
    }
    if (auto applied = parser.apply(*rule, value); !applied) {
      return Unexpected(std::move(applied).error());
    }
    // The value used up the rest of the cluster, whose characters would otherwise be read as
    // flags.
    if (takes_value) break;
  }
  return {};
}

}  // namespace

Expected<Options, std::string> parse_options(std::span<const std::string_view> arguments,
                                             std::span<const ProgramOption> own) {
  // The program's declarations are checked before any argument is read, so a wrong one fails the
  // run whatever the command line says.
  if (auto checked = check_own(own); !checked) return Unexpected(std::move(checked).error());
  Parser parser;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // All that follows is a filter, dashes or not. The `EXE --isolated-child -- NAME` form relies
    // on it to pass a test name that starts with a dash.
    if (argument == "--") {
      for (++i; i < arguments.size(); ++i) {
        parser.options().filters.emplace_back(arguments[i]);
      }
      break;
    }
    const bool long_option = argument.starts_with("--");
    // A single "-" and an empty argument are too short to be options and become filters. The size
    // is tested first, as front() needs a character.
    if (long_option || (argument.size() > 1 && argument.front() == '-')) {
      // Both parsers may move `i` on to a value they took, so the loop goes on after that value.
      auto parsed =
          long_option ? parse_long(parser, arguments, i, own) : parse_short(parser, arguments, i);
      if (!parsed) return Unexpected(std::move(parsed).error());
      continue;
    }
    parser.options().filters.emplace_back(argument);
  }
  // options() returns a reference, so without std::move the result would be a copy of all the
  // lists.
  return std::move(parser.options());
}

namespace {

// Appends `left` padded to the help column and `help` wrapped to fit.
void append_help_row(std::string& text, std::string left, std::string_view help) {
  // Columns are counted in bytes, so the rows line up for ASCII text.
  constexpr std::size_t kColumn = 40;
  constexpr std::size_t kWidth = 80;
  // A name that reaches the help column gets a line of its own.
  if (left.size() >= kColumn) {
    text += left;
    // The help then starts on the next line, at the same column as in the other rows.
    left = '\n' + std::string(kColumn, ' ');
  } else {
    // A `left` of 39 characters still leaves one space before the help.
    left.resize(kColumn, ' ');
  }
  text += left;
  std::size_t column = kColumn;
  while (!help.empty()) {
    const std::size_t space = help.find(' ');
    const std::string_view word = help.substr(0, space);
    // The 1 is the space before the word: at column 75 a word of 4 ends at 80 and stays, one of 5
    // goes to the next line. The first word of a line is never moved, so a word wider than the
    // column runs over the edge instead of being wrapped for ever.
    if (column > kColumn && column + 1 + word.size() > kWidth) {
      text += '\n' + std::string(kColumn, ' ');
      column = kColumn;
    } else if (column > kColumn) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    // After the last word there is no space left to skip, so the whole rest is dropped and the
    // loop ends.
    help.remove_prefix(space == std::string_view::npos ? help.size() : space + 1);
  }
  text += '\n';
}

}  // namespace

// An explicit always or never wins over both the terminal and NO_COLOR. Under auto a NO_COLOR of
// "0" still turns colour off, since only unset (null) and empty count as absent.
bool color_wanted(ColorChoice choice, bool terminal, const char* no_color) {
  if (choice != ColorChoice::automatic) return choice == ColorChoice::always;
  return terminal && (no_color == nullptr || *no_color == '\0');
}

// Only builds the text, and reads no environment variable itself. The opening paragraphs are
// broken by hand, while the option rows are wrapped by append_help_row; the success and failure
// statuses come from their constants.
std::string usage(std::string_view program, std::span<const ProgramOption> own) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n";
  text +=
      "Runs the tests whose names contain any of the FILTERS (all tests when none is\n"
      "given); --exact makes a filter match only a whole name. In a filter, * stands\n"
      "for any run of characters and ? for one ('health*end', --exact 'api_*_status');\n"
      "\\*, \\? and \\\\ stand for the characters themselves (--exact 'rows/q\\?' runs\n"
      "only rows/q?). --skip drops tests from that selection, --tag and --skip-tag\n"
      "select by the tests' tags, and --ignored / --include-ignored decide whether\n"
      "ignored tests run.\n\nExit status: " +
      std::to_string(kSuccessStatus) +
      " when every selected test passed (also when none was selected,\n"
      "unless --no-tests fail), " +
      std::to_string(kFailureStatus) +
      " when a test failed or ended the process (exit) or\n"
      "the command line is bad, N with --skipped-status N when the run passed and\n"
      "every test that ran skipped or was ignored. A test that crashes an in-process\n"
      "run ends it by that signal (a shell shows 128 + the signal: 139 for SIGSEGV,\n"
      "134 for abort), and an interrupt ends it with 128 + the signal (130 for\n"
      "Ctrl-C). Under --isolate a crash fails that test alone. The harness's\n"
      "FORMATS.md gives every case.\n"
      "\nOptions:\n";
  for (const OptionRule& rule : kOptions) {
    if (rule.hidden) continue;
    std::string left = "    ";
    // Both branches add four characters ("-q, " or spaces), so the long names start in the same
    // column. The braces make a string of two characters; parentheses would mean a count and a
    // fill character.
    left += rule.short_name != '\0' ? std::string{'-', rule.short_name} + ", " : "    ";
    left += "--" + std::string(rule.long_name);
    if (rule.takes_value()) {
      left += ' ' + std::string(rule.value_name);
    }
    append_help_row(text, std::move(left), rule.help);
  }
  if (!own.empty()) {
    text += "\nOptions of " + std::string(program) + " itself:\n";
    for (const ProgramOption& option : own) {
      // The eight spaces match the indent and the short-name part of the rows above, as the
      // program's own options have no short form.
      std::string left = "        --" + std::string(option.name);
      if (!option.value_name.empty()) left += ' ' + std::string(option.value_name);
      append_help_row(text, std::move(left), option.help);
    }
  }
  text += "\nEnvironment:\n";
  append_help_row(text, "    NO_COLOR", "Not empty: no colour under --color auto");
  append_help_row(text, "    GITHUB_ACTIONS",
                  "true: pretty and terse add a GitHub Actions workflow command (::error) per "
                  "failed check");
  text += "\nBuild systems that distribute tests (their protocol):\n";
  append_help_row(text, "    TEST_TOTAL_SHARDS, TEST_SHARD_INDEX",
                  "Run shard TEST_SHARD_INDEX (from 0) of TEST_TOTAL_SHARDS, as --partition "
                  "count does, unless --partition is given; else GTEST_TOTAL_SHARDS and "
                  "GTEST_SHARD_INDEX");
  append_help_row(text, "    TEST_SHARD_STATUS_FILE",
                  "Created, to say that this executable shards");
  append_help_row(text, "    TESTBRIDGE_TEST_ONLY", "One more name filter, when not empty");
  append_help_row(text, "    XML_OUTPUT_FILE",
                  "Where the JUnit report goes when --junit-file is not given");
  append_help_row(text, "    TEST_PREMATURE_EXIT_FILE",
                  "Created before the first test, removed when the harness ends the run (a "
                  "file left behind tells of a test that ended the process)");
  return text;
}

}  // namespace quorbel::harness
