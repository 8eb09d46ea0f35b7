#include "debug_text/debug_form.hpp"

#include <charconv>
#include <cstdint>
#include <sstream>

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
