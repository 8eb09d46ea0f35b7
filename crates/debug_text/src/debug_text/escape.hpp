// Quoting of text for diagnostic output.
//
// A quoted text is safe to show on any terminal: it is wrapped in double
// quotes, the characters that would break the quoting or hide in a terminal
// are escaped, and bytes that are not valid UTF-8 are shown in hexadecimal.
// The form is reversible: every input has exactly one quoted form.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace quorbel::debug_text {

// Returns whether `code_point` is shown as itself inside a quoted text.
// Controls, format characters, line and paragraph separators, spaces other
// than U+0020, private-use, surrogate and unassigned code points are not.
[[nodiscard]] bool is_printable(char32_t code_point) noexcept;

// One step of decoding UTF-8: a code point and the bytes it took, or length
// 0 when the first byte does not start a well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF are not well-formed).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at the start of `text`, which must not be empty.
[[nodiscard]] Utf8Step decode_utf8(std::string_view text) noexcept;

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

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

// Appends `text` to `out` between double quotes. Inside the quotes `"`, `\`,
// line feed, carriage return, tab and NUL are written as \" \\ \n \r \t \0,
// every other non-printable character as \u{hex} (lower-case hex digits), and
// a byte that is not part of valid UTF-8 as \xNN (two lower-case hex digits).
void append_quoted(std::string& out, std::string_view text);

// Returns `text` in the quoted form of append_quoted.
[[nodiscard]] std::string quoted(std::string_view text);

// Writes `text` in the quoted form of append_quoted to `out`.
void write_quoted(std::ostream& out, std::string_view text);

}  // namespace quorbel::debug_text
