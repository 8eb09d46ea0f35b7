// The out-of-line half of the matchers: what needs <regex> or bit-level
// work stays out of the header.
#include "quorbel/harness/matchers.hpp"

#include <bit>
#include <cmath>
#include <locale>
#include <regex>

#include "checks/regex_locale.hpp"

namespace quorbel::harness {

void ready_regex_locale() noexcept {
  [[maybe_unused]] static const bool narrowed = [] {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 1; c < 256; ++c) static_cast<void>(ctype.narrow(static_cast<char>(c), '\0'));
    return true;
  }();
}

}  // namespace quorbel::harness

namespace quorbel::harness::matchers::detail {

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<bool> regex_matches(std::string_view pattern, std::string_view text,
                                  std::string& error) {
  ready_regex_locale();
  try {
    const std::regex expression(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    return std::regex_match(text.begin(), text.end(), expression);
  } catch (const std::regex_error& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

std::optional<std::uint64_t> ulps_between(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::nullopt;
  // Doubles in the order of their values, as unsigned integers: negative
  // ones mirrored below the positive ones, -0 and +0 on one point.
  const auto ordered = [](double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) != 0 ? kSign - (bits & ~kSign) : kSign + bits;
  };
  const std::uint64_t x = ordered(a);
  const std::uint64_t y = ordered(b);
  return x > y ? x - y : y - x;
}

}  // namespace quorbel::harness::matchers::detail
