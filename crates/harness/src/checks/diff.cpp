#include "checks/diff.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/debug_text/escape.hpp"

namespace quorbel::harness {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

// A line diff from the first differing line to the last, with up to three
// lines of context on each side; each line numbered on its own side.
std::string line_diff(std::string_view left, std::string_view right) {
  constexpr std::size_t kContext = 3;
  constexpr std::size_t kMostChanged = 12;  // shown of each side's changed lines
  const std::vector<std::string_view> a = lines_of(left);
  const std::vector<std::string_view> b = lines_of(right);
  std::size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  std::size_t common_end = 0;  // lines equal at the end, after `first`
  while (common_end < a.size() - first && common_end < b.size() - first &&
         a[a.size() - 1 - common_end] == b[b.size() - 1 - common_end]) {
    ++common_end;
  }
  std::string out =
      "\n diff (- left, + right), first difference at line " + std::to_string(first + 1) + ':';
  const auto line = [&](char marker, std::size_t number, std::string_view text) {
    std::string count = std::to_string(number + 1);
    out += "\n ";
    out += marker;
    out += std::string(count.size() < 4 ? 4 - count.size() : 0, ' ') + count + ' ' +
           debug_text::quoted(text);
  };
  const auto changed = [&](char marker, const std::vector<std::string_view>& side) {
    const std::size_t end = side.size() - common_end;
    for (std::size_t i = first; i < end && i < first + kMostChanged; ++i) line(marker, i, side[i]);
    if (end > first + kMostChanged) {
      out += "\n ";
      out += marker;
      out += "     ... " + std::to_string(end - first - kMostChanged) + " more lines";
    }
  };
  for (std::size_t i = first > kContext ? first - kContext : 0; i < first; ++i) line(' ', i, a[i]);
  changed('-', a);
  changed('+', b);
  const std::size_t after = a.size() - common_end;
  for (std::size_t i = after; i < a.size() && i < after + kContext; ++i) line(' ', i, a[i]);
  return out;
}

// About 20 bytes of `text` each side of `at`, cut at whole UTF-8 sequences,
// quoted, with "..." where text goes unshown.
std::string text_window(std::string_view text, std::size_t at) {
  constexpr std::size_t kAround = 20;
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t begin = at > kAround ? at - kAround : 0;
  while (begin > 0 && continuation(begin)) --begin;
  std::size_t end = std::min(text.size(), at + kAround);
  while (end < text.size() && continuation(end)) ++end;
  return (begin > 0 ? "..." : "") + debug_text::quoted(text.substr(begin, end - begin)) +
         (end < text.size() ? "..." : "");
}

}  // namespace quorbel::harness
