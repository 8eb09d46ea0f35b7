// The tags of a test entry, read from the list its registry gives
// (TestEntry::tags), for selection and the reports.
//
// Thread-safety: pure functions over constant data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// The tags of `entry`, in the order written, each without the quotes and
// spaces the list may give it; none for an entry without tags.
[[nodiscard]] std::vector<std::string_view> tags_of(const TestEntry& entry);

// Whether `entry` carries the tag `tag`.
[[nodiscard]] bool has_tag(const TestEntry& entry, std::string_view tag);

// The tags of `entry` joined by commas ("db,slow").
[[nodiscard]] std::string joined_tags(const TestEntry& entry);

}  // namespace quorbel::harness
