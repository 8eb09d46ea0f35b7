// The forms the reports write values in, out of any one format: text as a
// terminal shows it safely, and seconds with a given number of decimals.
// Their own unit, below the text reports and the annotations, which both use
// them.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorbel::harness {

// `text` as a terminal shows it safely: line breaks and tabs as they are
// (with `layout`; else escaped too, for text that must stay on one line);
// other control characters, other non-printables and bytes that are not
// UTF-8 escaped as the debug forms escape them (`\u{1}`, `\xff`).
[[nodiscard]] std::string printable_text(std::string_view text, bool layout = true);
// The pieces of printable_text: one code point (its UTF-8 `bytes`), or one
// byte that is not UTF-8, appended to `out`.
void append_printable(std::string& out, char32_t c, std::string_view bytes, bool layout);
void append_printable(std::string& out, unsigned char byte);

// `duration` in seconds with `decimals` digits after the point.
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds duration, int decimals);

}  // namespace quorbel::harness
