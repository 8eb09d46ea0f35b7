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

// The check's `count` expressions as written, before its message values;
// none when the arguments do not split into them and the message values (a
// template's arguments with a bare comma) or are not known.
std::vector<std::string_view> written_parts(const Written& written, std::size_t count) {
  const std::string_view text(written.text);
  if (text.empty()) return {};
  const std::vector<std::size_t> commas = top_level_commas(text);
  if (commas.size() != written.message_values + count - 1) return {};
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t to = i < commas.size() ? commas[i] : text.size();
    parts.push_back(trimmed(text.substr(from, to - from)));
    from = to + 1;
  }
  return parts;
}

// Whether an expression as written says no more than the value's form: it
// is that form, or a literal.
bool says_no_more(std::string_view written_text, std::string_view form) {
  return written_text == form || is_literal(written_text);
}

// "\n  written: LEFT OP RIGHT", the two expressions as the check wrote them;
// nothing when each is a literal or written as its value shows
// (`QB_ASSERT_EQ(1, 2)`, `QB_ASSERT_NE('a', 97)`), or when the arguments do
// not split into the two and the message values.
std::string written_line(const Written& written, Relation relation, std::string_view left,
                         std::string_view right) {
  const std::vector<std::string_view> parts = written_parts(written, 2);
  if (parts.empty() || (says_no_more(parts[0], left) && says_no_more(parts[1], right))) return {};
  return "\n  written: " + std::string(parts[0]) + ' ' + std::string(relation_text(relation)) +
         ' ' + std::string(parts[1]);
}

// Whether `text` holds, outside brackets and literals, an operator that
// binds less tightly than `-` (a comparison, a shift, a bitwise or logical
// operator, `?:`, an assignment: written with spaces around it, as apart
// from a template's angle brackets), or, with `additive`, a binary `+` or
// `-`.
bool has_looser_operator(std::string_view text, bool additive) {
  int depth = 0;
  const auto ends_operand = [&text](std::size_t at) {
    const char c = text[at];
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ')' || c == ']' ||
           c == '\'' || c == '"' || c == '.';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || (c == '\'' && (i == 0 || !ends_operand(i - 1)))) {
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == ' ') {
      std::size_t end = i + 1;
      while (end < text.size() &&
             std::string_view("<>=!&|^?:").find(text[end]) != std::string_view::npos) {
        ++end;
      }
      if (end > i + 1 && end < text.size() && text[end] == ' ') return true;
    } else if (depth == 0 && additive && (c == '+' || c == '-') && i > 0) {
      std::size_t before = i;
      while (before > 0 && text[before - 1] == ' ') --before;
      if (before == 0 || !ends_operand(before - 1)) continue;  // a sign
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next == c || next == '>' || next == '=' || text[i - 1] == c) continue;
      // An exponent's sign: `1e-5`, `0x1p+3`.
      std::size_t start = before;
      while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) != 0 ||
                           text[start - 1] == '.' || text[start - 1] == '\'')) {
        --start;
      }
      if (before == i && std::string_view("eEpP").find(text[i - 1]) != std::string_view::npos &&
          (std::isdigit(static_cast<unsigned char>(text[start])) != 0 || text[start] == '.')) {
        continue;
      }
      return true;
    }
  }
  return false;
}

// An expression as written, in parentheses where it would otherwise read
// as part of the operator beside it.
std::string operand(std::string_view text, bool additive) {
  if (has_looser_operator(text, additive)) return '(' + std::string(text) + ')';
  return std::string(text);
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
               ShownValues message, SourceLocation where, Written written) {
  const double difference = actual > expected ? actual - expected : expected - actual;
  std::string left = shortest(actual);
  std::string right = shortest(expected);
  std::string limit = shortest(tolerance);
  // "\n  written: |LEFT - RIGHT| <= TOLERANCE", unless each says no more
  // than its value.
  std::string shown;
  const std::vector<std::string_view> parts = written_parts(written, 3);
  if (!parts.empty() && !(says_no_more(parts[0], left) && says_no_more(parts[1], right) &&
                          says_no_more(parts[2], limit))) {
    shown = "\n  written: |" + operand(parts[0], false) + " - " + operand(parts[1], true) +
            "| <= " + operand(parts[2], false);
  }
  raise_failure(mode, where,
                with_message("assertion `|left - right| <= tolerance` failed\n       left: " +
                                 std::move(left) + "\n      right: " + std::move(right) +
                                 "\n difference: " + shortest(difference) +
                                 "\n  tolerance: " + std::move(limit) + std::move(shown),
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
                ShownValues message, SourceLocation where, Written written) {
  const std::string actual_form = form_of(actual);
  std::string text = "assertion `value matches` failed\n expected: " + form_of(description) +
                     "\n   actual: " + actual_form;
  // "\n  written: VALUE", the value's expression, unless it says no more
  // than its form (the matcher's is the description above).
  const std::vector<std::string_view> parts = written_parts(written, 2);
  if (!parts.empty() && !says_no_more(parts[0], actual_form)) {
    text += "\n  written: " + std::string(parts[0]);
  }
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
