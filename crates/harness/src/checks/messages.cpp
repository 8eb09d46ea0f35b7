#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "checks/diff.hpp"
#include "checks/recorded_failures.hpp"
#include "checks/shown.hpp"
#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness/check.hpp"

namespace quorbel::harness {
namespace {

std::string_view relation_text(Relation relation) {
  switch (relation) {
    case Relation::eq:
      return "==";
    case Relation::ne:
      return "!=";
    case Relation::lt:
      return "<";
    case Relation::le:
      return "<=";
    case Relation::gt:
      return ">";
    case Relation::ge:
      return ">=";
  }
  return "?";
}

std::string shortest(double value) {
  std::string text;
  debug_text::append_floating(text, value);
  return text;
}

}  // namespace

namespace {

// `text` and, when there is one, the check's message on a line of its own.
std::string with_message(std::string text, const std::string& message) {
  if (!message.empty()) text += "\n  message: " + message;
  return text;
}

// Where the commas of `written` stand outside brackets and literals.
std::vector<std::size_t> top_level_commas(std::string_view written) {
  std::vector<std::size_t> commas;
  int depth = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    const bool digit_separator =
        c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(written[i - 1])) != 0;
    if ((c == '"' || c == '\'') && !digit_separator) {
      for (++i; i < written.size() && written[i] != c; ++i) {
        if (written[i] == '\\') ++i;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      commas.push_back(i);
    }
  }
  return commas;
}

// A condition as written without the `count` message values after it: the
// text up to the count-th top-level comma from the end. (A message value
// with a comma of its own outside brackets, as in a template's arguments,
// is written in parentheses.)
std::string_view without_message_values(std::string_view written, std::size_t count) {
  if (count == 0) return written;
  const std::vector<std::size_t> commas = top_level_commas(written);
  if (commas.size() < count) return written;
  return written.substr(0, commas[commas.size() - count]);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether `text` is one literal: a number, a character or a text (with
// its prefix), true, false or nullptr.
bool is_literal(std::string_view text) {
  if (text == "true" || text == "false" || text == "nullptr") return true;
  const std::size_t quote = text.find_first_of("'\"");
  if (quote != std::string_view::npos && quote <= 3 && text.size() > quote + 1 &&
      text.back() == text[quote] &&
      text.substr(0, quote).find_first_not_of("uUL8R") == std::string_view::npos) {
    for (std::size_t i = quote + 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == text[quote]) {
        return false;  // two literals, or a literal and more
      }
    }
    return true;
  }
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) == 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool exponent_sign = (c == '+' || c == '-') && i > 0 &&
                               std::string_view("eEpP").find(text[i - 1]) != std::string_view::npos;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '\'' &&
        !exponent_sign) {
      return false;
    }
  }
  return true;
}

// "\n  written: LEFT OP RIGHT", the two expressions as the check wrote them;
// nothing when each is a literal or written as its value shows
// (`QB_ASSERT_EQ(1, 2)`, `QB_ASSERT_NE('a', 97)`), or when the arguments do
// not split into the two and the message values (a template's arguments
// with a bare comma).
std::string written_line(const Written& written, Relation relation, std::string_view left,
                         std::string_view right) {
  const std::string_view text(written.text);
  if (text.empty()) return {};
  const std::vector<std::size_t> commas = top_level_commas(text);
  if (commas.size() != written.message_values + 1) return {};
  const std::string_view left_written = trimmed(text.substr(0, commas[0]));
  const std::string_view right_written = trimmed(
      text.substr(commas[0] + 1, (commas.size() > 1 ? commas[1] : text.size()) - commas[0] - 1));
  const auto says_no_more = [](std::string_view written_text, std::string_view form) {
    return written_text == form || is_literal(written_text);
  };
  if (says_no_more(left_written, left) && says_no_more(right_written, right)) return {};
  return "\n  written: " + std::string(left_written) + ' ' + std::string(relation_text(relation)) +
         ' ' + std::string(right_written);
}

}  // namespace

void fail_relation(CheckMode mode, Relation relation, Shown left_value, Shown right_value,
                   ShownValues message, SourceLocation where, Written written) {
  std::string left = form_of(left_value);
  std::string right = form_of(right_value);
  std::string shown = written_line(written, relation, left, right);
  raise_failure(mode, where,
                with_message("assertion `left " + std::string(relation_text(relation)) +
                                 " right` failed\n  left: " + std::move(left) +
                                 "\n right: " + std::move(right) + std::move(shown),
                             message_of(message)));
}

namespace {

// "assertion failed: CONDITION", or "assertion failed: !(CONDITION)" for a
// condition that had to be false.
std::string condition_failed(const char* written, std::size_t message_values, bool negated) {
  const std::string condition(without_message_values(written, message_values));
  return "assertion failed: " + (negated ? "!(" + condition + ')' : condition);
}

}  // namespace

void fail_condition(CheckMode mode, const char* written, std::size_t message_values,
                    ShownValues message, SourceLocation where, bool negated) {
  raise_failure(
      mode, where,
      with_message(condition_failed(written, message_values, negated), message_of(message)));
}

void fail_comparison(CheckMode mode, const char* written, std::size_t message_values,
                     Relation relation, Shown left, Shown right, ShownValues message,
                     SourceLocation where, bool negated) {
  raise_failure(mode, where,
                with_message(condition_failed(written, message_values, negated) +
                                 "\n  values: " + form_of(left) + ' ' +
                                 std::string(relation_text(relation)) + ' ' + form_of(right),
                             message_of(message)));
}

void fail_near(CheckMode mode, double actual, double expected, double tolerance,
               ShownValues message, SourceLocation where) {
  const double difference = actual > expected ? actual - expected : expected - actual;
  raise_failure(mode, where,
                with_message("assertion `|left - right| <= tolerance` failed\n       left: " +
                                 shortest(actual) + "\n      right: " + shortest(expected) +
                                 "\n difference: " + shortest(difference) +
                                 "\n  tolerance: " + shortest(tolerance),
                             message_of(message)));
}

namespace {

// Longer debug forms than this get a window around their first difference.
constexpr std::size_t kLongForm = 80;

}  // namespace

void fail_texts(CheckMode mode, TextView left_text, TextView right_text, ShownValues message,
                SourceLocation where, Written written) {
  const std::string_view left = left_text;
  const std::string_view right = right_text;
  const std::string left_form = debug_text::quoted(left);
  const std::string right_form = debug_text::quoted(right);
  std::string text = "assertion `left == right` failed\n  left: " + left_form +
                     "\n right: " + right_form +
                     written_line(written, Relation::eq, left_form, right_form);
  if (left.find('\n') != std::string_view::npos || right.find('\n') != std::string_view::npos) {
    text += line_diff(left, right);
  } else if (std::max(left.size(), right.size()) > kLongForm) {
    const std::size_t at =
        static_cast<std::size_t>(std::ranges::mismatch(left, right).in1 - left.begin());
    text += "\n first difference at offset " + std::to_string(at) +
            ":\n  left: " + text_window(left, at) + "\n right: " + text_window(right, at);
  }
  raise_failure(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_ranges(CheckMode mode, Shown left_value, Shown right_value,
                 const RangeDifference& difference, ShownValues message, SourceLocation where,
                 Written written) {
  std::string left = form_of(left_value);
  std::string right = form_of(right_value);
  const bool long_forms = std::max(left.size(), right.size()) > kLongForm;
  std::string shown = written_line(written, Relation::eq, left, right);
  std::string text = "assertion `left == right` failed\n  left: " + std::move(left) +
                     "\n right: " + std::move(right) + std::move(shown) +
                     "\n first difference at [" + std::to_string(difference.index) +
                     "]; left has " + std::to_string(difference.left_size) + " elements, right " +
                     std::to_string(difference.right_size);
  if (long_forms) {
    const std::string from = '[' + std::to_string(difference.window_at) + "..]: ";
    text += "\n  left" + from;
    difference.left_window.append(text, difference.left_window.range, difference.window_at);
    text += "\n right" + from;
    difference.right_window.append(text, difference.right_window.range, difference.window_at);
  }
  raise_failure(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_match(CheckMode mode, Shown description, Shown actual, Shown explanation,
                ShownValues message, SourceLocation where) {
  std::string text = "assertion `value matches` failed\n expected: " + form_of(description) +
                     "\n   actual: " + form_of(actual);
  const std::string details = form_of(explanation);
  if (!details.empty()) text += "\n  details: " + details;
  raise_failure(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_with(TextView message, SourceLocation where) {
  raise_failure(CheckMode::fatal, where, std::string(message));
  std::terminate();  // unreachable: a fatal failure throws
}

void fail_expectation(TextView message, Shown error, SourceLocation where) {
  raise_failure(CheckMode::fatal, where, std::string(message) + ": " + form_of(error));
  std::terminate();
}

}  // namespace quorbel::harness
