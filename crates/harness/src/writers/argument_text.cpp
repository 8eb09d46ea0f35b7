/*
 * Converts between microseconds and decimal seconds, and renders arbitrary bytes for error lines.
 * Both conversions use integer arithmetic alone, so no floating-point rounding enters. The
 * functions share no state and can be called in any order.
 */
#include "writers/argument_text.hpp"

#include <cstdint>

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {

std::string decimal_seconds(std::chrono::microseconds duration) {
  const auto micros = static_cast<std::uint64_t>(duration.count());
  std::string seconds = std::to_string(micros / 1'000'000);
  if (const std::uint64_t fraction = micros % 1'000'000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Puts back the leading zeros that to_string loses: 50000 becomes "050000", then "05" once
    // trimmed. The fraction is below 1'000'000, so the subtraction cannot wrap.
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    seconds += '.' + digits;
  }
  return seconds;
}

Expected<std::chrono::microseconds, NumberError> parse_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A point needs digits on both sides: ".5" and "2." are refused.
  if (point != std::string_view::npos && (fraction.empty() || whole.empty())) {
    return Unexpected(NumberError::not_a_number);
  }
  const auto seconds = parse_number<std::uint32_t>(whole);
  if (!seconds) return Unexpected(seconds.error());
  std::uint64_t micros = 0;
  // Digits past the sixth add nothing but are still checked, so "1.0000000x" is an error.
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return Unexpected(NumberError::not_a_number);
    if (i < 6) micros = micros * 10 + static_cast<std::uint64_t>(fraction[i] - '0');
  }
  // Scales a short fraction to microseconds: "5" is multiplied by ten five times, giving 500000.
  for (std::size_t i = fraction.size(); i < 6; ++i) micros *= 10;
  return std::chrono::microseconds(std::uint64_t{*seconds} * 1'000'000 + micros);
}

std::string shown_argument(std::string_view argument) {
  constexpr std::size_t kMaxCodePoints = 200;
  std::string shown;
  std::size_t code_points = 0;
  bool cut = false;
  debug_text::for_each_code_point(
      argument,
      [&](char32_t c, std::string_view bytes) {
        // The 201st item sets the cut, so exactly 200 get no "...". Both callbacks share this
        // count, taken before escaping; the result can be longer.
        if (cut || code_points++ == kMaxCodePoints) {
          cut = true;
          return;
        }
        if (debug_text::is_printable(c)) {
          shown += bytes;
        } else {
          debug_text::append_code_point_escape(shown, c);
        }
      },
      [&](unsigned char byte) {
        if (cut || code_points++ == kMaxCodePoints) {
          cut = true;
          return;
        }
        shown += "\\x";
        debug_text::append_hex(shown, byte, 2);
      });
  if (cut) shown += "...";
  return shown;
}

}  // namespace quorbel::harness
