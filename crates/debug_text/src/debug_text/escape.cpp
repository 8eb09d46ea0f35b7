#include "quorbel/debug_text/escape.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::debug_text {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNonPrintable[] = {
#include "printable_table.inc"
};

// is_printable's binary search needs this order. It then looks at a single range, so the ranges
// must also be disjoint, which this does not check.
static_assert(std::ranges::is_sorted(kNonPrintable, {}, &CodeRange::first));

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  // Eight digits hold any 32-bit value, so min_digits must not exceed 8.
  char digits[8];
  int count = 0;
  // Digits come out lowest first and are reversed below: 0x1f is stored as f, 1. Running at least
  // once makes 0 give "0".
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

Utf8Step decode_utf8(TextView rest_text) noexcept {
  const std::string_view rest = rest_text;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  // Leads 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the
  // failure case, as do stray continuation bytes.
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
  // Must precede the loop, which reads length bytes without further checks.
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
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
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

bool is_printable(char32_t code_point) noexcept {
  // ASCII, most of every text, without the search: controls and DEL are not.
  if (code_point < 0x80) return code_point >= 0x20 && code_point != 0x7f;
  // The last range that starts at or before the code point decides.
  const auto after = std::ranges::upper_bound(kNonPrintable, code_point, {}, &CodeRange::first);
  if (after == std::begin(kNonPrintable)) {
    return true;
  }
  // Range ends are inclusive, so only a code point past last is printable.
  return code_point > std::prev(after)->last;
}

void append_quoted(std::string& out, TextView text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for_each_code_point(
      text,
      [&out](char32_t code_point, std::string_view bytes) {
        // Tested before is_printable, which accepts both characters and would let them through
        // unescaped.
        if (code_point == U'"' || code_point == U'\\') {
          out += '\\';
          out += static_cast<char>(code_point);
        } else if (is_printable(code_point)) {
          out += bytes;
        } else {
          append_code_point_escape(out, code_point);
        }
      },
      [&out](unsigned char byte) {
        out += "\\x";
        // Two digits even for small values keep the escape's width fixed.
        append_hex(out, byte, 2);
      });
  out += '"';
}

std::string quoted(TextView text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void write_quoted(std::ostream& out, TextView text) {
  out << quoted(text);
}

}  // namespace quorbel::debug_text
