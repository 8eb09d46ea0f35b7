/*
 * Builds JSON objects on a single line, field by field, in the form { "name": "x", "count": 3 }.
 * JsonLine keeps the unfinished object in text_; each field method first lets key write the
 * separator and the name and then appends its value, and finish closes the object and starts the
 * next. Strings, names included, go through append_json_string, which escapes what JSON does not
 * allow as it stands.
 */
#include "harness/json_writer.hpp"

#include <charconv>

#include "debug_text/escape.hpp"

namespace quorbel::harness {

void append_json_string(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const debug_text::Utf8Step step = debug_text::decode_utf8(text);
    // A length of 0 marks a byte that is not valid UTF-8. It becomes one replacement character and
    // is skipped by hand, since removing zero bytes would keep the loop here for ever.
    if (step.length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = step.code_point;
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  out += '"';
}

void JsonLine::key(std::string_view name) {
  // A length of 1 means that only the opening brace is there, so this is the first field and needs
  // no comma.
  text_ += text_.size() == 1 ? " " : ", ";
  append_json_string(text_, name);
  text_ += ": ";
}

JsonLine& JsonLine::field(std::string_view name, std::string_view text) {
  key(name);
  append_json_string(text_, text);
  return *this;
}

JsonLine& JsonLine::field(std::string_view name, std::uint64_t number) {
  key(name);
  text_ += std::to_string(number);
  return *this;
}

JsonLine& JsonLine::field(std::string_view name, bool flag) {
  key(name);
  text_ += flag ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::seconds(std::string_view name, double value) {
  key(name);
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same value and ignores the locale, so
  // the decimal point is not turned into a comma. The buffer is far longer than any such text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, result.ptr);
  return *this;
}

JsonLine& JsonLine::null_field(std::string_view name) {
  key(name);
  text_ += "null";
  return *this;
}

std::string JsonLine::finish() {
  text_ += " }";
  std::string line = std::move(text_);
  // Puts the opening brace back after the move, so that the same object can build another line.
  text_.assign(1, '{');
  return line;
}

}  // namespace quorbel::harness
