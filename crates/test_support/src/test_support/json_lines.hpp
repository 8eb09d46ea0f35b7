// A strict reader of the json format's lines, for tests: each line must be
// one JSON object whose values are strings, numbers, booleans, null, or
// arrays of strings and of such objects (kept as written).
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/debug_text/escape.hpp"

namespace quorbel::test_support {

// Field name to value; strings are decoded, other values (arrays among
// them) kept as written.
using JsonFields = std::map<std::string, std::string>;

// One cursor, at_, moves forward over text_ and the private parsers share it: on success each
// leaves it just past what it read, on failure wherever it stopped. Nothing backtracks, so a
// failure anywhere has to end the whole read. A second read() after a successful one starts at the
// end of the text and returns nothing.
class JsonLineReader {
 public:
  // Only the view is kept, so the characters must outlive the reader.
  explicit JsonLineReader(std::string_view text) : text_(text) {}

  // The fields of the object, or nothing when the line is not valid JSON of
  // that shape (also for bad escapes and raw control characters).
  std::optional<JsonFields> read() {
    std::optional<JsonFields> fields = object();
    if (!fields) return std::nullopt;
    skip_space();
    // Anything but spaces and tabs after the closing brace is refused, a line feed included, so
    // the caller passes the line without its ending.
    if (at_ != text_.size()) return std::nullopt;
    return fields;
  }

 private:
  std::optional<JsonFields> object() {
    JsonFields fields;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    // The empty object is accepted only here. After a comma the loop demands a name, so {"a":1,}
    // fails.
    if (take('}')) return fields;
    for (;;) {
      skip_space();
      auto name = string();
      skip_space();
      if (!name || !take(':')) return std::nullopt;
      skip_space();
      // The first character picks the parser. An object directly as a value falls to scalar(),
      // which refuses the brace.
      auto value = peek('"') ? string() : peek('[') ? array() : scalar();
      // A repeated name fails the line; emplace alone would silently keep the first value.
      if (!value || fields.contains(*name)) return std::nullopt;
      fields.emplace(std::move(*name), std::move(*value));
      skip_space();
      if (take('}')) return fields;
      if (!take(',')) return std::nullopt;
    }
  }
  // An array of strings and objects, as written.
  std::optional<std::string> array() {
    // The inner parsers only validate here. Their results are dropped and the text from this
    // position is returned, so escapes inside an array stay undecoded.
    const std::size_t start = at_;
    if (!take('[')) return std::nullopt;
    skip_space();
    if (!take(']')) {
      for (;;) {
        skip_space();
        // A number, a word or a nested array as an element ends up in object() and fails there for
        // want of a brace.
        if (!(peek('"') ? string().has_value() : object().has_value())) return std::nullopt;
        skip_space();
        if (take(']')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    return std::string(text_.substr(start, at_ - start));
  }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // Reads four hex digits of either case, most significant first: 00e9 gives 14 * 16 + 9 = 233.
  std::optional<std::uint32_t> hex4() {
    // Checked once for all four, so the loop can index without a bounds test.
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : (std::tolower(c) - 'a' + 10));
    }
    return value;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash ending the text has no character for the switch to read.
      if (at_ == text_.size()) return std::nullopt;
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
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
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          // A high surrogate counts only with a low one escaped right after it. For D83D DE00 the
          // sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!take('\\') || !take('u')) return std::nullopt;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            // A low surrogate with no high one before it stands for no character.
            return std::nullopt;
          }
          debug_text::append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }
  std::optional<std::string> scalar() {
    for (const std::string_view word : {"true", "false", "null"}) {
      // Only the start is compared, so truex gets past here; the caller then fails on the x, where
      // it needs a comma or a closing bracket.
      if (text_.substr(at_).starts_with(word)) {
        at_ += word.size();
        return std::string(word);
      }
    }
    const std::size_t start = at_;
    // The sign is optional, so the result is not looked at.
    take('-');
    if (!digits()) return std::nullopt;
    if (take('.') && !digits()) return std::nullopt;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return std::nullopt;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  // Requires at least one digit, which is what refuses a lone minus, 1. and 1e.
  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ > start;
  }

  std::string_view text_;
  // Never goes past text_.size(), which substr(at_) relies on, since it throws beyond the end.
  std::size_t at_ = 0;
};

}  // namespace quorbel::test_support
