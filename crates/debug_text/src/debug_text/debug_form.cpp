/*
 * Appends readable forms of values to a string the caller owns. Numbers go through std::to_chars,
 * so no stream or locale setting alters them. UTF-16 text is first joined into code points; it
 * then shares one escaping rule with UTF-32 and wchar_t text, while UTF-8 text goes to
 * append_quoted. No state is kept between calls.
 */
#include "quorbel/debug_text/debug_form.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>

#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::debug_text {
namespace {

template <class T>
void append_chars(std::string& out, T value) {
  // The error code of to_chars is not looked at, so the buffer must fit the longest form of each
  // T; a 64-bit integer needs at most 20 characters.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_text(std::string& out, TextView text) {
  out.append(text.data(), text.size());
}

void append_char(std::string& out, char value) {
  out += value;
}

void append_integer(std::string& out, long long value) {
  append_chars(out, value);
}

void append_integer(std::string& out, unsigned long long value) {
  append_chars(out, value);
}

void append_floating(std::string& out, float value) {
  append_chars(out, value);
}

void append_floating(std::string& out, double value) {
  append_chars(out, value);
}

void append_floating(std::string& out, long double value) {
  append_chars(out, value);
}

void append_character(std::string& out, char value) {
  // Unsigned, because a negative char would widen to a huge value: 0xE9 must not become 0xFFFFFFE9
  // in append_hex.
  const auto byte = static_cast<unsigned char>(value);
  out += '\'';
  if (value == '\'' || value == '\\') {
    out += '\\';
    out += value;
  } else if (byte >= 0x80) {  // a lone byte of a longer UTF-8 sequence, or none
    out += "\\x";
    append_hex(out, byte, 2);
  } else if (is_printable(byte)) {
    out += value;
  } else {
    append_code_point_escape(out, byte);
  }
  out += "' (";
  append_integer(out, static_cast<long long>(value));  // the value the comparison saw
  out += ')';
}

void append_code_point(std::string& out, char32_t value) {
  char buffer[16];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint_least32_t>(value), 16);
  out += "U+";
  // Pads to at least four digits: 0x41 yields two digits, so two zeros go in front and the result
  // is U+0041; 0x1F600 gets none.
  for (auto length = result.ptr - buffer; length < 4; ++length) out += '0';
  for (const char* digit = buffer; digit != result.ptr; ++digit) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*digit)));
  }
}

void append_address(std::string& out, const void* address) {
  // 0x and lower-case hexadecimal, as a stream writes it; null as the
  // literal that means it (a stream writes 0, which reads as a number).
  const auto bits = reinterpret_cast<std::uintptr_t>(address);
  if (bits == 0) {
    out += "nullptr";
    return;
  }
  // Two hexadecimal digits per byte is the exact maximum, and to_chars writes no terminator.
  char buffer[2 * sizeof bits];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
  out += "0x";
  out.append(buffer, result.ptr);
}

void append_streamed(std::string& out, const void* value,
                     void (*write)(std::ostream& stream, const void* value)) {
  std::ostringstream stream;
  write(stream, value);
  out += std::move(stream).str();
}

namespace {

// One code point between quotes, as append_quoted writes it.
void append_quoted_code_point(std::string& out, char32_t code_point) {
  if (code_point == U'"' || code_point == U'\\') {
    out += '\\';
    out += static_cast<char>(code_point);
  } else if (code_point <= 0x10FFFF && is_printable(code_point)) {
    // The range test matters here: append_utf8 takes nothing above U+10FFFF, while UTF-32 input
    // can hold larger values.
    append_utf8(out, code_point);
  } else {
    append_code_point_escape(out, code_point);
  }
}

// UTF-16 code units, a lone surrogate escaped.
void append_utf16_code_points(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate at the very end is
    // passed on alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i then skips the low half.
      append_quoted_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      append_quoted_code_point(out, unit);
    }
  }
}

}  // namespace

void append_quoted_wide(std::string& out, const wchar_t* data, std::size_t size) {
  const std::wstring_view text(data, size);
  out += "L\"";
  // Two-byte units are read as UTF-16, whose pairs need joining; wider ones are taken as whole
  // code points.
  if constexpr (sizeof(wchar_t) == 2) {
    std::u16string units(text.begin(), text.end());
    append_utf16_code_points(out, units);
  } else {
    for (const wchar_t unit : text) append_quoted_code_point(out, static_cast<char32_t>(unit));
  }
  out += '"';
}

void append_quoted_wide(std::string& out, const char8_t* data, std::size_t size) {
  out += "u8";
  append_quoted(out, TextView(reinterpret_cast<const char*>(data), size));
}

void append_quoted_wide(std::string& out, const char16_t* data, std::size_t size) {
  out += "u\"";
  append_utf16_code_points(out, std::u16string_view(data, size));
  out += '"';
}

void append_quoted_wide(std::string& out, const char32_t* data, std::size_t size) {
  out += "U\"";
  for (const char32_t code_point : std::u32string_view(data, size)) {
    append_quoted_code_point(out, code_point);
  }
  out += '"';
}

void append_duration_unit(std::string& out, std::intmax_t num, std::intmax_t den) {
  struct Unit {
    std::intmax_t num;
    std::intmax_t den;
    std::string_view suffix;
  };
  constexpr Unit kUnits[] = {
      {1, 1'000'000'000, "ns"}, {1, 1'000'000, "us"}, {1, 1'000, "ms"}, {1, 1, "s"},
      {60, 1, "min"},           {3'600, 1, "h"},      {86'400, 1, "d"}};
  for (const Unit& unit : kUnits) {
    // Both terms must match exactly, so the ratio has to arrive in lowest terms, as std::ratio's
    // num and den are: 1/1000 is found as ms, 10/10000 is not.
    if (unit.num == num && unit.den == den) {
      out += unit.suffix;
      return;
    }
  }
  // An unlisted ratio such as 1/30 is written as ` [1/30]s`, and 2/1 as ` [2]s`.
  out += " [";
  append_integer(out, static_cast<long long>(num));
  if (den != 1) {
    out += '/';
    append_integer(out, static_cast<long long>(den));
  }
  out += "]s";
}

void normalize_type_name(std::string& name) {
  // Cuts each `part` down to its first `keep` characters: with keep 5, std::__1::string becomes
  // std::string.
  const auto erase_all = [&name](std::string_view part, std::size_t keep) {
    for (std::size_t at = name.find(part); at != std::string::npos; at = name.find(part, at)) {
      name.erase(at + keep, part.size() - keep);
      at += keep;
    }
  };
  erase_all("std::__1::", 5);
  erase_all("std::__cxx11::", 5);
  for (std::size_t at = name.find("[abi:"); at != std::string::npos; at = name.find("[abi:", at)) {
    const std::size_t end = name.find(']', at);
    // An unclosed tag ends the pass and leaves the rest of the name as it is.
    if (end == std::string::npos) break;
    name.erase(at, end + 1 - at);
  }
  // The search resumes at the same `>`, so overlapping matches are caught: `> > >` becomes `>> >`,
  // then `>>>`.
  for (std::size_t at = name.find("> >"); at != std::string::npos; at = name.find("> >", at)) {
    name.erase(at + 1, 1);
  }
  for (std::size_t at = name.find("{anonymous}"); at != std::string::npos;
       at = name.find("{anonymous}", at)) {
    // 11 is the length of `{anonymous}`, g++'s spelling; the replacement is clang's and does not
    // contain the searched text, so the loop ends.
    name.replace(at, 11, "(anonymous namespace)");
  }
}

void append_type_name(std::string& out, TextView name) {
  std::string normalized(name.data(), name.size());
  normalize_type_name(normalized);
  out += normalized;
}

}  // namespace quorbel::debug_text
