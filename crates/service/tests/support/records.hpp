// Small builders of records for the service's tests: every field that a
// test does not care about gets a neutral value, version 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorbel/service/domain.hpp"

namespace quorbel::testing {

inline domain::Recipient recipient(std::string id,
                                   std::optional<std::string> username = std::nullopt,
                                   std::vector<std::string> data_flags = {}) {
  // Designated initializers must follow the declaration order of the members, so reordering the
  // fields of Recipient stops this from compiling. Version 0 is a placeholder: the model's upsert
  // replaces it with 1 for a new id, or with the expected version plus one.
  return {.id = std::move(id),
          .source_item_id = std::nullopt,
          .profile_text_1 = std::nullopt,
          .profile_text_2 = std::nullopt,
          .username = std::move(username),
          .reference_number = std::nullopt,
          .data_flags = std::move(data_flags),
          .flag_mark = {},
          .extra_block = {},
          .version = 0,
          .extra_text_1 = std::nullopt,
          .extra_text_2 = std::nullopt,
          .extra_text_3 = std::nullopt,
          .extra_list_1 = {},
          .extra_list_2 = {}};
}

// The recipient id is not checked against anything, so a package can name an owner that was never
// stored, as some random operations do on purpose.
inline domain::Package package(std::string id, std::string recipient_id,
                               std::optional<std::string> status = std::nullopt,
                               std::optional<std::string> note = std::nullopt) {
  return {.id = std::move(id),
          .recipient_id = std::move(recipient_id),
          .status = std::move(status),
          .note = std::move(note),
          .extra_list = {},
          .version = 0};
}

// With the default, the item appears in the model's bundle once its package belongs to the
// recipient asked for; with false it is stored but left out.
inline domain::Item item(std::string id, std::string package_id, std::string name,
                         bool active = true) {
  return {.id = std::move(id),
          .package_id = std::move(package_id),
          .name = std::move(name),
          .extra_text_1 = std::nullopt,
          .extra_text_2 = std::nullopt,
          .active = active,
          .version = 0};
}

}  // namespace quorbel::testing
