// UTF-8 decoded one sequence at a time, and encoded: below the quoted form
// (escape.hpp) and the escaping core every writer uses (escape_core.hpp),
// which both step through text with decode_utf8.
//
// Thread-safety: pure functions.
#pragma once

#include <iosfwd>  // std::string, declared

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"

namespace quorbel::debug_text {

// One step of decoding UTF-8: a code point and the bytes it took, or length
// 0 when the first byte does not start a well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF are not well-formed).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at the start of `text`, which must not be empty.
[[nodiscard]] Utf8Step decode_utf8(TextView text) noexcept;

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorbel::debug_text
