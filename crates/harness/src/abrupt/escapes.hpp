// The escapes of the machine-readable formats, one table each, shared by
// their normal writers (writers/xml_writer, writers/json_writer) and the
// signal-safe text (safe_text.hpp), so that both ends of a report escape
// alike. Constant data and pure functions: async-signal-safe.
#pragma once

#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {

// XML: the markup characters, and in attributes the white space that
// attribute value normalisation would otherwise fold.
inline constexpr debug_text::Replacement kXmlTextEscapes[] = {
    {U'&', "&amp;"}, {U'<', "&lt;"}, {U'>', "&gt;"}, {U'\r', "&#13;"}};
inline constexpr debug_text::Replacement kXmlAttributeEscapes[] = {
    {U'&', "&amp;"},  {U'<', "&lt;"},   {U'>', "&gt;"}, {U'\r', "&#13;"},
    {U'"', "&quot;"}, {U'\n', "&#10;"}, {U'\t', "&#9;"}};
// What XML 1.0 cannot carry, not even as a reference (written as the quoted
// form escapes it instead).
constexpr bool xml_cannot_carry(char32_t c) noexcept {
  return (c < 0x20 && c != U'\n' && c != U'\t' && c != U'\r') || c == 0xFFFE || c == 0xFFFF;
}

// JSON strings; other control characters are written as \u00XX.
inline constexpr debug_text::Replacement kJsonEscapes[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\n', "\\n"}, {U'\r', "\\r"}, {U'\t', "\\t"}};
constexpr bool json_needs_code_escape(char32_t c) noexcept {
  return c < 0x20 || c == 0x7F;
}

}  // namespace quorbel::harness
