/*
 * Writes hexadecimal numbers and the backslash escapes shared by the quoted and character forms.
 */
#include "quorbel/debug_text/escape_core.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorbel::debug_text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  // Eight digits hold any 32-bit value, so min_digits must not exceed 8.
  char digits[8];
  int count = 0;
  // Digits are collected lowest first and appended in reverse: 0xA with min_digits 2 stores `a`,
  // `0` and yields `0a`.
  do {
    digits[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 || count < min_digits);
  while (count > 0) {
    out += digits[--count];
  }
}

void append_code_point_escape(std::string& out, char32_t code_point) {
  static constexpr Replacement kShortEscapes[] = {
      {U'\n', "\\n"}, {U'\r', "\\r"}, {U'\t', "\\t"}, {U'\0', "\\0"}};
  if (const std::string_view* text = find_replacement(kShortEscapes, code_point)) {
    out += *text;
    return;
  }
  out += "\\u{";
  append_hex(out, code_point);
  out += '}';
}

}  // namespace quorbel::debug_text
