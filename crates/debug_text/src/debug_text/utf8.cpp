/*
 * Converts between UTF-8 bytes and code points. Decoding takes the length and top bits from the
 * lead byte, then checks and adds each continuation byte; failure is reported as length 0, leaving
 * the caller to choose how far to skip.
 */
#include "quorbel/debug_text/utf8.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorbel::debug_text {

Utf8Step decode_utf8(TextView rest_text) noexcept {
  const std::string_view rest = rest_text;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  // Only the second byte's limits vary with the lead: E0 80 80 fails because 0x80 is below 0xA0.
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // past U+10FFFF
  } else {
    return {0, 0};
  }
  // Must come before the loop, which reads up to byte length - 1.
  if (rest.size() < length) {
    return {0, 0};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    const std::uint8_t min = i == 1 ? second_min : 0x80;
    const std::uint8_t max = i == 1 ? second_max : 0xBF;
    if (next < min || next > max) {
      return {0, 0};
    }
    // E2 82 AC runs 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits, 3, join 0xC0 and the low six, 0x29, join 0x80.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quorbel::debug_text
