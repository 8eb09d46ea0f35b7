// Quoting of text for diagnostic output.
//
// A quoted text is safe to show on any terminal: it is wrapped in double
// quotes, the characters that would break the quoting or hide in a terminal
// are escaped, and bytes that are not valid UTF-8 are shown in hexadecimal.
// The form is reversible: every input has exactly one quoted form.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <iosfwd>  // std::string and std::ostream, declared

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"
#include "quorbel/debug_text/utf8.hpp"  // decode_utf8 and append_utf8, for this header's users

namespace quorbel::debug_text {

// Returns whether `code_point` is shown as itself inside a quoted text.
// Controls, format characters, line and paragraph separators, spaces other
// than U+0020, private-use, surrogate and unassigned code points are not.
[[nodiscard]] bool is_printable(char32_t code_point) noexcept;

// Appends `text` to `out` between double quotes. Inside the quotes `"`, `\`,
// line feed, carriage return, tab and NUL are written as \" \\ \n \r \t \0,
// every other non-printable character as \u{hex} (lower-case hex digits), and
// a byte that is not part of valid UTF-8 as \xNN (two lower-case hex digits).
void append_quoted(std::string& out, TextView text);

// Returns `text` in the quoted form of append_quoted.
[[nodiscard]] std::string quoted(TextView text);

// Writes `text` in the quoted form of append_quoted to `out`.
void write_quoted(std::ostream& out, TextView text);

}  // namespace quorbel::debug_text
