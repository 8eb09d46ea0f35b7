/*
 * Finds each time by the fixed text in front of it and replaces the run of value characters that
 * follows with X. The passes run one after another over the same report, each on the result of the
 * last.
 */
#include "test_support/masking.hpp"

#include <string_view>

namespace quorbel::test_support {
namespace {

// Replaces, after every `prefix`, the run of characters in `value_chars`
// with "X".
std::string mask_after(std::string text, std::string_view prefix, std::string_view value_chars) {
  std::size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    std::size_t end = at;
    while (end < text.size() && value_chars.find(text[end]) != std::string_view::npos) ++end;
    // "finished in 0.12s" becomes "finished in Xs"; a prefix with no value after it stays as it
    // is.
    if (end > at) text.replace(at, end - at, "X");
  }
  return text;
}

}  // namespace

std::string mask_times(std::string report) {
  report = mask_after(std::move(report), "finished in ", "0123456789.");
  report = mask_after(std::move(report), "\"exec_time\": ", "0123456789.e+-");
  report = mask_after(std::move(report), "timestamp=\"", "0123456789-T:");
  return mask_after(std::move(report), " time=\"", "0123456789.");
}

}  // namespace quorbel::test_support
