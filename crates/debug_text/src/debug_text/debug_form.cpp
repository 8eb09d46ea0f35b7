#include "quorbel/debug_text/debug_form.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <sstream>

#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::debug_text {
namespace {

template <class T>
void append_chars(std::string& out, T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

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
  for (auto length = result.ptr - buffer; length < 4; ++length) out += '0';
  for (const char* digit = buffer; digit != result.ptr; ++digit) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*digit)));
  }
}

void append_address(std::string& out, const void* address) {
  // As a stream writes it: 0x and lower-case hexadecimal, 0 for null.
  const auto bits = reinterpret_cast<std::uintptr_t>(address);
  if (bits == 0) {
    out += '0';
    return;
  }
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

}  // namespace quorbel::debug_text
