// A writer for one-line JSON objects, the unit of the json format.
//
//   JsonLine line;
//   line.field("type", "suite").field("test_count", std::uint64_t{3});
//   out << line.finish() << '\n';
//
// Every text is escaped so that the line is valid JSON (and valid UTF-8)
// whatever it holds; a byte that is not valid UTF-8 becomes U+FFFD.
//
// Thread-safety: a value type; one writer per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::harness {

class JsonLine {
 public:
  JsonLine& field(std::string_view name, std::string_view text);
  JsonLine& field(std::string_view name, const char* text) {
    return field(name, std::string_view(text));
  }
  JsonLine& field(std::string_view name, std::uint64_t number);
  JsonLine& field(std::string_view name, bool flag);
  // A number of seconds, in the shortest form that reads back the same.
  JsonLine& seconds(std::string_view name, double value);
  // A value written already as JSON (an array, an object).
  JsonLine& value(std::string_view name, std::string_view json);

  // Closes the object and hands it over: `{ "name": value, ... }`. The
  // writer then starts a new object.
  [[nodiscard]] std::string finish();

 private:
  void key(std::string_view name);
  std::string text_ = "{";
};

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);
// Appends `value` seconds in the shortest form that reads back the same.
void append_json_seconds(std::string& out, double value);

}  // namespace quorbel::harness
