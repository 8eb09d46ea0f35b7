/*
 * Parses the command line into Options and writes the help text, both from the one table kOptions.
 * parse_options splits the arguments into option names, values and filters and looks each name up
 * in the table; Parser then checks for repeats and conflicts and calls the row's apply function,
 * which checks the value and stores it. The first error ends the parsing and comes back as text
 * ready to print. A new option is therefore mostly a new row, which usage shows unless it is
 * marked hidden.
 */
#include "harness/options.hpp"

#include <algorithm>
#include <charconv>

#include "debug_text/escape_core.hpp"
#include "harness/exit_status.hpp"

namespace quorbel::harness {

// Makes an argument fit to print in an error message: printable characters stay, others are
// escaped, bytes that are not valid UTF-8 become \x and two hex digits, and anything past 200
// characters is replaced by "...".
std::string shown_argument(std::string_view argument) {
  constexpr std::size_t kMaxCodePoints = 200;
  std::string shown;
  std::size_t code_points = 0;
  bool cut = false;
  debug_text::for_each_code_point(
      argument,
      [&](char32_t c, std::string_view bytes) {
        // The count is compared before it grows, so 200 characters are kept and the 201st sets
        // cut. Testing cut first keeps all later characters out.
        if (cut || code_points++ == kMaxCodePoints) {
          cut = true;
          return;
        }
        if (debug_text::is_printable(c)) {
          shown += bytes;
        } else {
          debug_text::append_code_point_escape(shown, c);
        }
      },
      [&](unsigned char byte) {
        // An invalid byte counts as one character towards the same limit, so a long run of such
        // bytes is cut too.
        if (cut || code_points++ == kMaxCodePoints) {
          cut = true;
          return;
        }
        shown += "\\x";
        debug_text::append_hex(shown, byte, 2);
      });
  if (cut) shown += "...";
  return shown;
}

namespace {

using Apply = std::expected<void, std::string> (*)(Options&, std::string_view value);

// One row of the option table. The names are stored without dashes, and value_name does double
// duty: it is shown in the help, and its being empty is what makes the option a flag.
struct OptionRule {
  std::string_view long_name;
  char short_name;              // '\0' when there is none
  std::string_view value_name;  // empty for a flag
  bool repeatable;
  std::string_view help;
  Apply apply;
  bool hidden = false;  // left out of the help text (the harness's own use)

  [[nodiscard]] bool takes_value() const { return !value_name.empty(); }
};

// A whole number in decimal digits, or why it is not one.
enum class NumberError { not_a_number, out_of_range };

// Accepts the text only if all of it is digits. "12x" and the empty text are not_a_number; 300
// digits are out_of_range, which lets callers name the allowed range instead.
template <class T>
std::expected<T, NumberError> parse_number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // The empty test must come before front(), which needs a character. The sign tests matter for a
  // signed T, where from_chars would accept "-5".
  if (text.empty() || result.ptr != end || text.front() == '-' || text.front() == '+') {
    return std::unexpected(NumberError::not_a_number);
  }
  // On overflow from_chars still moves past all the digits, so a number that is too large gets
  // through the test above and is told apart here.
  if (result.ec == std::errc::result_out_of_range) {
    return std::unexpected(NumberError::out_of_range);
  }
  if (result.ec != std::errc{}) return std::unexpected(NumberError::not_a_number);
  return value;
}

// Decimal seconds, "2" or "0.5" (digits past the sixth after the point are
// dropped), as microseconds; at most UINT32_MAX whole seconds.
std::expected<std::chrono::microseconds, NumberError> parse_seconds(std::string_view text) {
  // Without a point, find gives npos: whole is then the entire text and fraction stays empty.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A point needs digits on both sides, so "5." and ".5" are both refused.
  if (point != std::string_view::npos && (fraction.empty() || whole.empty())) {
    return std::unexpected(NumberError::not_a_number);
  }
  const auto seconds = parse_number<std::uint32_t>(whole);
  if (!seconds) return std::unexpected(seconds.error());
  std::uint64_t micros = 0;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return std::unexpected(NumberError::not_a_number);
    // Only the first six digits count, but the line above has checked this one all the same:
    // "0.1234567" gives 123456 microseconds, while "0.123456x" is refused.
    if (i < 6) micros = micros * 10 + static_cast<std::uint64_t>(fraction[i] - '0');
  }
  // Fills a short fraction up to six digits: for "0.5", micros goes from 5 to 500000.
  for (std::size_t i = fraction.size(); i < 6; ++i) micros *= 10;
  // The product is formed in 64 bits; the largest 32-bit count of seconds times a million fits
  // with ample room.
  return std::chrono::microseconds(std::uint64_t{*seconds} * 1'000'000 + micros);
}

// Words every complaint about a value in the same way, with the refused text passed through
// shown_argument so that odd bytes cannot disturb the terminal.
std::unexpected<std::string> bad_value(std::string_view option, std::string_view must,
                                       std::string_view was) {
  return std::unexpected("argument for --" + std::string(option) + " must " + std::string(must) +
                         " (was " + shown_argument(was) + ")");
}

// "must be a number from LOW to HIGH (was X)", for a number past the range.
template <class T>
std::unexpected<std::string> out_of_range(std::string_view option, T low, T high,
                                          std::string_view was) {
  return bad_value(option,
                   "be a number from " + std::to_string(low) + " to " + std::to_string(high), was);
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
  // Leaves only "K/N"; one of the two prefixes has matched, so there is a colon to find.
  text.remove_prefix(text.find(':') + 1);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto shard = parse_number<std::uint64_t>(text.substr(0, slash));
  const auto count = parse_number<std::uint64_t>(text.substr(slash + 1));
  // K must be at least 1 and at most N, which also rules out N = 0 without a test of its own.
  if (!shard || !count || *shard < 1 || *shard > *count) return std::nullopt;
  // K counts from 1 on the command line and index from 0, so "count:2/3" gives index 1 and count
  // 3.
  partition.index = *shard - 1;
  partition.count = *count;
  return partition;
}

// The order of the rows is the order of the help text, and a row's position is also its slot in
// Parser's seen_ array. The apply functions capture nothing, which lets them be stored as plain
// function pointers; whatever they set goes into the Options passed to them.
constexpr OptionRule kOptions[] = {
    {"skip", '\0', "FILTER", true,
     "Skip tests whose names contain FILTER (equal it, with --exact); repeatable",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       // Skip is the one repeatable option, so its values are collected instead of replaced.
       o.skip.emplace_back(v);
       return {};
     }},
    {"exact", '\0', "", false, "Filters and skip filters must match the whole test name",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.exact = true;
       return {};
     }},
    {"list", '\0', "", false, "List the selected tests instead of running them",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.list = true;
       return {};
     }},
    {"ignored", '\0', "", false, "Run only the ignored tests",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       // The two options about ignored tests share one field, so each looks for the other's mark
       // there. Whichever comes second is refused, so the clash is found in either order.
       if (o.run_ignored == RunIgnored::also) {
         return std::unexpected(
             "the options --include-ignored and --ignored are mutually exclusive");
       }
       o.run_ignored = RunIgnored::only;
       return {};
     }},
    {"include-ignored", '\0', "", false, "Run the ignored tests as well as the others",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       if (o.run_ignored == RunIgnored::only) {
         return std::unexpected(
             "the options --include-ignored and --ignored are mutually exclusive");
       }
       o.run_ignored = RunIgnored::also;
       return {};
     }},
    {"test-threads", '\0', "N", false,
     "Run tests on N threads (N >= 1; default: the CPUs this process may use)",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       const auto n = parse_number<std::size_t>(v);
       // This comparison is true only when n holds a value and the value is 0; a parse error goes
       // on to the branches below.
       if (n == std::size_t{0}) {
         return std::unexpected(std::string("argument for --test-threads must not be 0"));
       }
       if (!n && n.error() == NumberError::out_of_range) {
         return out_of_range("test-threads", std::size_t{1}, SIZE_MAX, v);
       }
       if (!n) {
         return bad_value("test-threads", "be a number > 0", v);
       }
       o.test_threads = *n;
       return {};
     }},
    {"format", '\0', "pretty|terse|json|junit|tap", false, "Output format (default: pretty)",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       if (v == "pretty")
         o.format = OutputFormat::pretty;
       else if (v == "terse")
         o.format = OutputFormat::terse;
       else if (v == "json")
         o.format = OutputFormat::json;
       else if (v == "junit")
         o.format = OutputFormat::junit;
       else if (v == "tap")
         o.format = OutputFormat::tap;
       else
         return bad_value("format", "be pretty, terse, json, junit or tap", v);
       return {};
     }},
    {"quiet", 'q', "", false, "Same as --format terse",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       // Writes the same field as --format. Parser refuses the two together, so neither can
       // silently overwrite the other.
       o.format = OutputFormat::terse;
       return {};
     }},
    {"color", '\0', "auto|always|never", false,
     "Colour the results: auto (only on a terminal, the default), always or never",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       if (v == "auto")
         o.color = ColorChoice::automatic;
       else if (v == "always")
         o.color = ColorChoice::always;
       else if (v == "never")
         o.color = ColorChoice::never;
       else
         return bad_value("color", "be auto, always, or never", v);
       return {};
     }},
    {"no-tests", '\0', "pass|warn|fail", false,
     "When filters select no test: pass quietly, warn on stderr (the default) or fail",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       if (v == "pass")
         o.no_tests = NoTests::pass;
       else if (v == "warn")
         o.no_tests = NoTests::warn;
       else if (v == "fail")
         o.no_tests = NoTests::fail;
       else
         return bad_value("no-tests", "be pass, warn or fail", v);
       return {};
     }},
    {"shuffle", '\0', "", false, "Run tests in a random order; the header shows the seed",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.shuffle = true;
       return {};
     }},
    {"shuffle-seed", '\0', "SEED", false,
     "Run tests in the random order of SEED (implies --shuffle)",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       const auto seed = parse_number<std::uint64_t>(v);
       if (!seed && seed.error() == NumberError::out_of_range) {
         return out_of_range("shuffle-seed", std::uint64_t{0}, UINT64_MAX, v);
       }
       if (!seed) {
         return bad_value("shuffle-seed", "be a number", v);
       }
       // Giving a seed turns shuffling on by itself. A later --shuffle only sets the same flag
       // again and leaves the seed as it is.
       o.shuffle = true;
       o.shuffle_seed = *seed;
       return {};
     }},
    {"fail-fast", '\0', "", false, "Start no new test after the first failure",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.fail_fast = true;
       return {};
     }},
    {"partition", '\0', "count:K/N|hash:K/N", false,
     "Run only shard K of N: by position in name order (count), or by the 64-bit FNV-1a hash "
     "of the name's bytes (hash), so that a test keeps its shard as others are added",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       const auto partition = parse_partition(v);
       if (!partition) {
         return bad_value("partition", "be count:K/N or hash:K/N with 1 <= K <= N", v);
       }
       // Stored only once parse_partition has accepted the whole text, so a half-read shard never
       // reaches the options.
       o.partition = *partition;
       return {};
     }},
    {"junit-file", '\0', "PATH", false,
     "Also write the JUnit report to PATH (in place when the run ends)",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       o.junit_file = std::string(v);
       return {};
     }},
    {"json-file", '\0', "PATH", false,
     "Also write the json report to PATH (in place when the run ends)",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       o.json_file = std::string(v);
       return {};
     }},
    {"isolate", '\0', "", false,
     "Run each test in a child process of its own (at most --test-threads at a time), so "
     "that a crash or exit ends only that test",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.isolate = true;
       return {};
     }},
    {"timeout", '\0', "SECONDS", false,
     "Fail a test still running after SECONDS (decimals allowed: 0.5); in-process, the run "
     "then ends with its report",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       const auto timeout = parse_seconds(v);
       if (!timeout && timeout.error() == NumberError::out_of_range) {
         return out_of_range("timeout", std::uint32_t{1}, UINT32_MAX, v);
       }
       // Zero is tested after the conversion to microseconds, so "0.0000004", whose only nonzero
       // digit is dropped, is refused just as "0" is.
       if (!timeout || *timeout == std::chrono::microseconds::zero()) {
         return bad_value("timeout", "be a number of seconds greater than 0", v);
       }
       o.timeout = *timeout;
       return {};
     }},
    {"retries", '\0', "N", false,
     "Run a failed test again, up to N more times (N <= 100); one that passes on a later try "
     "is flaky",
     [](Options& o, std::string_view v) -> std::expected<void, std::string> {
       // Each try's report is kept: the bound keeps that, and the count of
       // tries, in reason.
       constexpr std::uint32_t kMaxRetries = 100;
       const auto retries = parse_number<std::uint32_t>(v);
       // Two cases get the same message: a number too large for 32 bits, and one that fits but is
       // over the bound, such as 101.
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
    {"nocapture", '\0', "", false,
     "With --isolate, let the tests' output through instead of capturing it (in-process "
     "runs never capture)",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.nocapture = true;
       return {};
     }},
    {"show-output", '\0', "", false,
     "With --isolate, show the captured output of passing tests too (in-process runs never "
     "capture)",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.show_output = true;
       return {};
     }},
    {"report-time", '\0', "", false, "Show each test's time on its result line (pretty format)",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.report_time = true;
       return {};
     }},
    {"help", 'h', "", false, "Print this help and exit",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       o.help = true;
       return {};
     }},
    {"isolated-child", '\0', "", false, "",
     [](Options& o, std::string_view) -> std::expected<void, std::string> {
       // Has no help text, as its row is marked hidden; it is parsed like the other flags.
       o.isolated_child = true;
       return {};
     },
     true},
};

// Matches whole names only, so a shortened form such as "--ign" is not found. Returns null when no
// row has the name.
const OptionRule* find_long(std::string_view name) {
  const auto* it = std::ranges::find(kOptions, name, &OptionRule::long_name);
  return it == std::end(kOptions) ? nullptr : it;
}

const OptionRule* find_short(char name) {
  const auto* it = std::ranges::find(kOptions, name, &OptionRule::short_name);
  return it == std::end(kOptions) ? nullptr : it;
}

// The name is shown without its dashes and without an attached value: "--bogus=1" is reported as
// 'bogus'.
std::unexpected<std::string> unrecognized(std::string_view name) {
  return std::unexpected("Unrecognized option: '" + shown_argument(name) + "'; see --help");
}

std::unexpected<std::string> missing_value(const OptionRule& rule) {
  return std::unexpected("Argument to option '" + std::string(rule.long_name) + "' missing");
}

// Applies the options one by one, in the order given, so that the first bad
// argument is the one reported.
class Parser {
 public:
  std::expected<void, std::string> apply(const OptionRule& rule, std::string_view value) {
    // The position in the table comes from the rule's address, so rule must refer to an element of
    // kOptions itself and not to a copy.
    const auto index = static_cast<std::size_t>(&rule - std::begin(kOptions));
    if (seen_[index] && !rule.repeatable) {
      return std::unexpected("Option '" + std::string(rule.long_name) + "' given more than once");
    }
    // Marked before the conflict test below, so that the option being applied counts as seen and
    // the clash is found whichever of the two came first.
    seen_[index] = true;
    if (seen("quiet") && seen("format")) {
      return std::unexpected(
          std::string("the options --quiet and --format are mutually exclusive"));
    }
    return rule.apply(options_, value);
  }

  Options& options() { return options_; }

 private:
  bool seen(std::string_view name) const {
    // The name must be one from the table: find_long returns null for others, and the subtraction
    // would then have no meaning.
    return seen_[static_cast<std::size_t>(find_long(name) - std::begin(kOptions))];
  }

  Options options_;
  // One flag for each row of kOptions, sized from the table so that it grows with it.
  bool seen_[std::size(kOptions)] = {};
};

}  // namespace

// Takes three kinds of argument: long options, clusters of short flags, and filters, which may
// stand between the options. The index i also moves on inside the loop when an option takes the
// next argument as its value.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
  Parser parser;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      // Everything after "--" is a filter, even if it begins with dashes, which is how a filter
      // that looks like an option can be given.
      for (++i; i < arguments.size(); ++i) {
        parser.options().filters.emplace_back(arguments[i]);
      }
      break;
    }
    if (argument.starts_with("--")) {
      std::string_view name = argument.substr(2);
      std::optional<std::string_view> inline_value;
      // Splits at the first equals sign, so "--skip=a=b" has the value "a=b". "--skip=" has an
      // empty value that still counts as given, which is why inline_value is an optional.
      if (const auto equals = name.find('='); equals != std::string_view::npos) {
        inline_value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      const OptionRule* rule = find_long(name);
      if (rule == nullptr) {
        return unrecognized(name);
      }
      // A flag refuses even an empty value, so "--list=" is an error as well.
      if (inline_value && !rule->takes_value()) {
        return std::unexpected("Option '" + std::string(rule->long_name) +
                               "' does not take a value");
      }
      std::string_view value;
      if (rule->takes_value()) {
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < arguments.size()) {
          // The next argument is taken whatever it looks like: in "--skip --list" the text
          // "--list" becomes the skip filter and nothing is listed.
          value = arguments[++i];
        } else {
          return missing_value(*rule);
        }
      }
      if (auto applied = parser.apply(*rule, value); !applied) {
        return std::unexpected(std::move(applied).error());
      }
      continue;
    }
    if (argument.size() > 1 && argument.front() == '-') {
      // A cluster of short flags, the last of which may take a value.
      for (std::size_t at = 1; at < argument.size(); ++at) {
        // The letters are applied from left to right: "-qh" sets the terse format and then asks
        // for help, while "-qx" fails at x.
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
          return std::unexpected(std::move(applied).error());
        }
        // The value used up the rest of the cluster or the next argument, so no letters are left
        // to read.
        if (takes_value) break;
      }
      continue;
    }
    // What gets here has no leading dash or is a single "-"; both are taken as name filters.
    parser.options().filters.emplace_back(argument);
  }
  return std::move(parser.options());
}

namespace {

// Appends `left` padded to the help column and `help` wrapped to fit.
void append_help_row(std::string& text, std::string left, std::string_view help) {
  constexpr std::size_t kColumn = 40;
  constexpr std::size_t kWidth = 100;
  // Pads to column 40, or to one space past a longer left side, so that the option and its help
  // never touch.
  left.resize(std::max(kColumn, left.size() + 1), ' ');
  text += left;
  std::size_t column = left.size();
  while (!help.empty()) {
    const std::size_t space = help.find(' ');
    const std::string_view word = help.substr(0, space);
    // Breaks the line only if a word already stands on it. A word too long for the width thus gets
    // a line of its own instead of an endless series of breaks.
    if (column > kColumn && column + word.size() > kWidth) {
      text += '\n' + std::string(kColumn, ' ');
      column = kColumn;
    } else if (column > left.size()) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    // Removes the word and the space after it; for the last word there is no space, so the rest is
    // removed and the loop ends.
    help.remove_prefix(space == std::string_view::npos ? help.size() : space + 1);
  }
  text += '\n';
}

}  // namespace

bool color_wanted(ColorChoice choice, bool terminal, const char* no_color) {
  // An explicit always or never wins; neither the terminal nor no_color is looked at.
  if (choice != ColorChoice::automatic) return choice == ColorChoice::always;
  // An empty variable counts as not set. The null test must come first, as the next one reads
  // through the pointer.
  return terminal && (no_color == nullptr || *no_color == '\0');
}

// Builds the whole help text from fixed paragraphs and the option table. The exit statuses are put
// in from their constants, so the text follows them if they change.
std::string usage(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n";
  text +=
      "Runs the tests whose names contain any of the FILTERS (all tests when none is\n"
      "given); --exact makes a filter match only a whole name. In a filter, * stands\n"
      "for any run of characters and ? for one ('health*end', --exact 'api_*_status').\n"
      "--skip drops tests from that selection, and --ignored / --include-ignored\n"
      "decide whether ignored tests run. NO_COLOR (not empty) turns colour off under\n"
      "--color auto. Exit status: " +
      std::to_string(kSuccessStatus) + " when every selected test passed, " +
      std::to_string(kFailureStatus) + " otherwise.\n\nOptions:\n";
  for (const OptionRule& rule : kOptions) {
    if (rule.hidden) continue;
    std::string left = "    ";
    // Four spaces stand in for a missing "-q, ", so that the long names line up. The braces
    // matter: they make a string of two characters, where parentheses would ask for many copies of
    // the second.
    left += rule.short_name != '\0' ? std::string{'-', rule.short_name} + ", " : "    ";
    left += "--" + std::string(rule.long_name);
    if (rule.takes_value()) {
      left += ' ' + std::string(rule.value_name);
    }
    append_help_row(text, std::move(left), rule.help);
  }
  text += "\nEnvironment (the protocol of build systems that distribute tests):\n";
  // These rows pass a left side that is already indented, as append_help_row adds no indentation
  // of its own. The index here counts from 0, so index 0 of 3 is the shard that --partition calls
  // count:1/3.
  append_help_row(text, "    TEST_TOTAL_SHARDS, TEST_SHARD_INDEX",
                  "Run shard TEST_SHARD_INDEX (from 0) of TEST_TOTAL_SHARDS, as --partition "
                  "count does, unless --partition is given; else GTEST_TOTAL_SHARDS and "
                  "GTEST_SHARD_INDEX");
  append_help_row(text, "    TEST_SHARD_STATUS_FILE",
                  "Created, to say that this executable shards");
  append_help_row(text, "    TESTBRIDGE_TEST_ONLY", "One more name filter, when not empty");
  append_help_row(text, "    XML_OUTPUT_FILE",
                  "Where the JUnit report goes when --junit-file is not given");
  return text;
}

}  // namespace quorbel::harness
