/*
 * Turns raw bytes into text fit for a terminal, and durations into decimal seconds. printable_text
 * walks its input once and hands each piece to one of the two append_printable overloads, chosen
 * by whether the bytes decoded to a code point.
 */
#include "reporters/text_forms.hpp"

#include <cstdio>

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {

void append_printable(std::string& out, char32_t c, std::string_view bytes, bool layout) {
  if ((layout && (c == U'\n' || c == U'\t')) || debug_text::is_printable(c)) {
    out += bytes;
  } else {
    debug_text::append_code_point_escape(out, c);
  }
}

void append_printable(std::string& out, unsigned char byte) {
  out += "\\x";
  debug_text::append_hex(out, byte, 2);
}

std::string printable_text(std::string_view text, bool layout) {
  std::string out;
  out.reserve(text.size());
  debug_text::for_each_code_point(
      text, [&](char32_t c, std::string_view bytes) { append_printable(out, c, bytes, layout); },
      [&](unsigned char byte) { append_printable(out, byte); });
  return out;
}

std::string seconds_text(std::chrono::nanoseconds duration, int decimals) {
  char text[32];
  // Rounded to `decimals` digits: 12ms with 3 gives "0.012", 1500ms with 2 gives "1.50".
  std::snprintf(text, sizeof text, "%.*f", decimals,
                std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace quorbel::harness
