#include "quorbel/harness/entry.hpp"

#include <algorithm>

#include "checks/tags.hpp"

namespace quorbel::harness {

TestResult termination_result(std::int32_t status) {
  if (status == 0) {
    return {};
  }
  return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                             std::to_string(status) + ") which indicates a failure");
}

std::vector<std::string_view> tags_of(const TestEntry& entry) {
  std::vector<std::string_view> tags;
  if (entry.tags == nullptr) return tags;
  std::string_view rest(entry.tags);
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view tag = rest.substr(0, comma);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
      tag = tag.substr(1, tag.size() - 2);
    }
    if (!tag.empty()) tags.push_back(tag);
    if (comma == std::string_view::npos) return tags;
    rest.remove_prefix(comma + 1);
  }
}

bool has_tag(const TestEntry& entry, std::string_view tag) {
  const std::vector<std::string_view> tags = tags_of(entry);
  return std::ranges::find(tags, tag) != tags.end();
}

std::string joined_tags(const TestEntry& entry) {
  std::string joined;
  for (const std::string_view tag : tags_of(entry)) {
    if (!joined.empty()) joined += ',';
    joined += tag;
  }
  return joined;
}

}  // namespace quorbel::harness
