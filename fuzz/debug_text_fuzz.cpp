// Fuzz target: the quoted form of any bytes is printable ASCII plus the
// input's own printable characters, and decodes back to exactly the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/debug_text/escape.hpp"

namespace {

// The abort is what makes the fuzzer record the input as a failure. The view need not end in a
// null, so its length is passed to the format.
[[noreturn]] void fail(const char* what, std::string_view quoted) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(quoted.size()), quoted.data());
  std::abort();
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;  // the form uses lower case only
}

// Decodes the quoted form; fails on anything the form never produces.
std::string decode(std::string_view quoted) {
  // The size is tested first because a lone quote would pass as both the front and the back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    fail("not quoted", quoted);
  std::string out;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  while (!body.empty()) {
    const auto step = quorbel::debug_text::decode_utf8(body);
    if (step.length == 0) fail("invalid UTF-8 in the output", quoted);
    const char32_t c = step.code_point;
    if (c != U'\\') {
      if (c == U'"') fail("unescaped quote", quoted);
      // Below 0x80 the rule is spelled out here, independent of the library; above it is_printable
      // decides.
      if (c < 0x80 ? (c < 0x20 || c == 0x7F) : !quorbel::debug_text::is_printable(c)) {
        fail("non-printable character in the output", quoted);
      }
      // Copies the original bytes, so no re-encoding can hide a difference.
      out.append(body.substr(0, step.length));
      body.remove_prefix(step.length);
      continue;
    }
    // The closing quote is already cut off, so a backslash right before it is left alone in the
    // body and caught here.
    if (body.size() < 2) fail("dangling backslash", quoted);
    const char kind = body[1];
    body.remove_prefix(2);
    switch (kind) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // One raw byte, not a code point: \xff gives 15 * 16 + 15 = 255.
        const auto high = body.size() >= 2 ? hex_digit(body[0]) : std::nullopt;
        const auto low = body.size() >= 2 ? hex_digit(body[1]) : std::nullopt;
        if (!high || !low) fail("bad \\x escape", quoted);
        out += static_cast<char>(*high * 16 + *low);
        body.remove_prefix(2);
        break;
      }
      case 'u': {
        if (body.empty() || body.front() != '{') fail("bad \\u escape", quoted);
        body.remove_prefix(1);
        char32_t code = 0;
        std::size_t digits = 0;
        while (!body.empty() && body.front() != '}') {
          const auto digit = hex_digit(body.front());
          // Six digits at most keep the code within 24 bits, so it cannot overflow.
          if (!digit || ++digits > 6) fail("bad \\u digits", quoted);
          code = code * 16 + *digit;
          body.remove_prefix(1);
        }
        if (body.empty() || digits == 0) fail("unterminated \\u escape", quoted);
        body.remove_prefix(1);
        // An escape is accepted only where it was needed. 0x7F is let through whatever
        // is_printable says, matching the test above that refuses it unescaped.
        if (quorbel::debug_text::is_printable(code) && code != 0x7F)
          fail("escaped a printable character", quoted);
        quorbel::debug_text::append_utf8(out, code);
        break;
      }
      default:
        fail("unknown escape", quoted);
    }
  }
  return out;
}

}  // namespace

// Two checks in one: decode() aborts on output that breaks the form, and the comparison catches
// well-formed output that stands for other bytes. The input may be empty or hold null bytes, as
// its length comes from size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::string quoted = quorbel::debug_text::quoted(input);
  if (decode(quoted) != input) fail("does not decode back to the input", quoted);
  return 0;
}
