/*
 * Grows one JSON object in a single string: a field method calls key() for the separator and the
 * quoted name, then appends its value straight after. Names and text values go through
 * append_json_string(), while value() copies its JSON as given, so the caller must pass valid
 * JSON. finish() closes the object and leaves a lone `{` for the next one.
 */
#include "writers/json_writer.hpp"

#include <charconv>

#include "abrupt/escapes.hpp"
#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  debug_text::for_each_code_point(
      text,
      [&out](char32_t c, std::string_view bytes) {
        if (const std::string_view* escape = debug_text::find_replacement(kJsonEscapes, c)) {
          out += *escape;
        } else if (json_needs_code_escape(c)) {
          out += "\\u";
          debug_text::append_hex(out, c, 4);
        } else {
          out += bytes;
        }
      },
      [&out](unsigned char) { out += "\\ufffd"; });
  out += '"';
}

void JsonLine::key(std::string_view name) {
  // Length 1 means that only the opening `{` is there, so the first name gets a space and later
  // ones a comma.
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

JsonLine& JsonLine::value(std::string_view name, std::string_view json) {
  key(name);
  text_ += json;
  return *this;
}

void append_json_seconds(std::string& out, double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

JsonLine& JsonLine::seconds(std::string_view name, double value) {
  key(name);
  append_json_seconds(text_, value);
  return *this;
}

std::string JsonLine::finish() {
  text_ += " }";
  std::string line = std::move(text_);
  // A moved-from string has unspecified content, and key() needs exactly `{` to recognise an empty
  // object.
  text_.assign(1, '{');
  return line;
}

}  // namespace quorbel::harness
