/*
 * Writes UTF-8 text in double quotes, escaping what is_printable rejects. append_quoted does the
 * work, and the other two quoting functions wrap it.
 */
#include "quorbel/debug_text/escape.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::debug_text {
namespace {

// Both ends are inclusive.
struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNonPrintable[] = {
#include "printable_table.inc"
};

// The binary search in is_printable needs this order. It consults one range only, so ranges must
// not overlap either.
static_assert(std::ranges::is_sorted(kNonPrintable, {}, &CodeRange::first));

}  // namespace

bool is_printable(char32_t code_point) noexcept {
  // ASCII, most of every text, without the search: controls and DEL are not.
  if (code_point < 0x80) return code_point >= 0x20 && code_point != 0x7f;
  // The last range that starts at or before the code point decides.
  const auto after = std::ranges::upper_bound(kNonPrintable, code_point, {}, &CodeRange::first);
  // Every range starts later, and std::prev would step outside the table.
  if (after == std::begin(kNonPrintable)) {
    return true;
  }
  return code_point > std::prev(after)->last;
}

void append_quoted(std::string& out, TextView text) {
  // Room for the text and two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for_each_code_point(
      text,
      [&out](char32_t code_point, std::string_view bytes) {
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
        // The byte is shown by itself, so 0xFF becomes \xff and decoding resumes at the next byte.
        out += "\\x";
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
