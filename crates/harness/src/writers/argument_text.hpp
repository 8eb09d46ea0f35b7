// Command-line and environment values as text: reading numbers out of them
// and showing them in error lines. Shared by the options, the build-system
// protocol and the report files, so that every error shows a value alike.
//
// Thread-safety: pure functions.
#pragma once

#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace quorbel::harness {

// A whole number in decimal digits, or why it is not one.
enum class NumberError { not_a_number, out_of_range };

template <class T>
[[nodiscard]] Expected<T, NumberError> parse_number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ptr != end || text.front() == '-' || text.front() == '+') {
    return Unexpected(NumberError::not_a_number);
  }
  if (result.ec == std::errc::result_out_of_range) {
    return Unexpected(NumberError::out_of_range);
  }
  if (result.ec != std::errc{}) return Unexpected(NumberError::not_a_number);
  return value;
}

// Decimal seconds, "2" or "0.5" (digits past the sixth after the point are
// dropped), as microseconds; at most UINT32_MAX whole seconds.
[[nodiscard]] Expected<std::chrono::microseconds, NumberError> parse_seconds(std::string_view text);

// `duration` in decimal seconds without trailing zeros: "0.5", "60".
[[nodiscard]] std::string decimal_seconds(std::chrono::microseconds duration);

// `argument` as an error line shows it: cut to 200 characters (then "..."),
// with control characters, other non-printables and bytes that are not
// UTF-8 escaped as the check messages escape them, so that it stays one line
// and cannot drive a terminal.
[[nodiscard]] std::string shown_argument(std::string_view argument);

}  // namespace quorbel::harness
