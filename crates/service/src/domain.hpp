// The records the service keeps: recipients, their packages and the items in
// those packages, plus the element of the repository's auxiliary map.
//
// Plain aggregates: every member is public, built field by field in declared
// order (designated initializers work) and copied deeply. Nothing validates
// a record; links between records are plain id texts that nothing checks.
// `version` is assigned by the repository; callers build records with 0.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::domain {

struct FlagMark {
  bool flagged = false;
  std::optional<std::string> text;
};

struct ExtraBlock {
  std::optional<std::string> text;
};

struct Recipient {
  std::string id;
  std::optional<std::string> source_item_id;
  std::optional<std::string> profile_text_1;
  std::optional<std::string> profile_text_2;
  // Preferred display name; a present empty text is still a name.
  std::optional<std::string> username;
  std::optional<std::string> reference_number;
  // Markers of incomplete data; "stale" marks stale data.
  std::vector<std::string> data_flags;
  FlagMark flag_mark;
  ExtraBlock extra_block;
  std::int64_t version;
  std::optional<std::string> extra_text_1;
  std::optional<std::string> extra_text_2;
  std::optional<std::string> extra_text_3;
  std::vector<std::string> extra_list_1;
  std::vector<std::string> extra_list_2;
};

struct Package {
  std::string id;
  std::string recipient_id;  // the owning recipient's id
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::vector<std::string> extra_list;
  std::int64_t version;
};

struct Item {
  std::string id;
  std::string package_id;  // the containing package's id
  std::string name;
  std::optional<std::string> extra_text_1;
  std::optional<std::string> extra_text_2;
  bool active;  // only active items are read back with their package
  std::int64_t version;
};

// The element of the repository's auxiliary map; nothing fills it yet.
struct AuxEntry {
  std::string text_1;
  std::string text_2;
  std::optional<std::string> opt_text_1;
  std::optional<std::string> opt_text_2;
  std::string text_3;
};

}  // namespace quorbel::domain
