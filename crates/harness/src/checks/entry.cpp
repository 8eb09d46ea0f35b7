/*
 * Turns failure messages and termination codes into test results, and reads the comma-separated
 * tag text of a test entry. The three tag functions share one walk, for_each_tag, so they agree on
 * order, trimming and skipped empty tags. That walk copies nothing: what tags_of returns points
 * into entry.tags, which must outlive it, while joined_tags builds its own string.
 */
#include "quorbel/harness/entry.hpp"

#include <string>
#include <utility>

#include "checks/tags.hpp"

namespace quorbel::harness {

TestResult TestResult::failure(std::string message) {
  TestResult result;
  result.failure_ = OwnedText(std::move(message));
  return result;
}

TestResult termination_result(std::int32_t status) {
  if (status == 0) {
    return {};
  }
  return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                             std::to_string(status) + ") which indicates a failure");
}

namespace {

// Calls `visit(tag)` for each tag of `entry`, in the order written.
template <class Visit>
void for_each_tag(const TestEntry& entry, Visit&& visit) {
  if (entry.tags == nullptr) return;
  std::string_view rest(entry.tags);
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view tag = rest.substr(0, comma);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    // The size test keeps a lone quote, which is both first and last character, from counting as a
    // pair.
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
      tag = tag.substr(1, tag.size() - 2);
    }
    if (!tag.empty()) visit(tag);
    // Tested after the visit, so the text behind the last comma, or a text without one, is still
    // visited.
    if (comma == std::string_view::npos) return;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::vector<std::string_view> tags_of(const TestEntry& entry) {
  std::vector<std::string_view> tags;
  for_each_tag(entry, [&](std::string_view tag) { tags.push_back(tag); });
  return tags;
}

bool has_tag(const TestEntry& entry, std::string_view tag) {
  bool found = false;
  for_each_tag(entry, [&](std::string_view each) { found = found || each == tag; });
  return found;
}

std::string joined_tags(const TestEntry& entry) {
  std::string joined;
  for_each_tag(entry, [&](std::string_view tag) {
    if (!joined.empty()) joined += ',';
    joined += tag;
  });
  return joined;
}

}  // namespace quorbel::harness
