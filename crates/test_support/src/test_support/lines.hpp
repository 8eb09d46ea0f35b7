// The lines of a program's output, for tests that read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::test_support {

// `text` split at line feeds, without them; a last line without one counts.
[[nodiscard]] inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace quorbel::test_support
