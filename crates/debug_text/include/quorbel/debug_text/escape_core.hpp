// The escaping core shared by every writer that escapes text (the quoted
// form, JSON, XML): one UTF-8 stepping loop, replacement tables, and the
// hexadecimal and code-point escapes. Each writer keeps only its own rule of
// what to escape and how.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/debug_text/utf8.hpp"

namespace quorbel::debug_text {

// The one UTF-8 stepping loop behind every escaping writer (the quoted form,
// JSON and XML): for each well-formed sequence of `text` calls
// `on_code_point(code_point, bytes)`, where `bytes` is the sequence as it
// stands in `text`; for each byte that does not start one calls
// `on_invalid_byte(byte)`. Each caller keeps only its rule of what to escape.
template <class OnCodePoint, class OnInvalidByte>
void for_each_code_point(std::string_view text, OnCodePoint&& on_code_point,
                         OnInvalidByte&& on_invalid_byte) {
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text.front());
    const Utf8Step step = lead < 0x80 ? Utf8Step{lead, 1} : decode_utf8(text);
    if (step.length == 0) {
      on_invalid_byte(lead);
      text.remove_prefix(1);
      continue;
    }
    on_code_point(step.code_point, text.substr(0, step.length));
    text.remove_prefix(step.length);
  }
}

// One entry of an escaping writer's table: a character and what it is
// written as.
struct Replacement {
  char32_t code_point;
  std::string_view text;
};

// The replacement text of `code_point` in `table`, or nothing.
[[nodiscard]] constexpr const std::string_view* find_replacement(std::span<const Replacement> table,
                                                                 char32_t code_point) noexcept {
  for (const Replacement& entry : table) {
    if (entry.code_point == code_point) return &entry.text;
  }
  return nullptr;
}

// Appends `value` in lower-case hexadecimal, with at least `min_digits`
// digits (zeros in front).
void append_hex(std::string& out, std::uint32_t value, int min_digits = 1);

// Appends the escape that the quoted form uses for a character it does not
// show as itself: \n \r \t \0, else \u{hex}.
void append_code_point_escape(std::string& out, char32_t code_point);

}  // namespace quorbel::debug_text
