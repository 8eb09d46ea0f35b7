// Test access to a Repository's insides: its whole contents, and a stored
// version set directly (to reach the overflow case without 2^63 updates).
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "db/repository.hpp"
#include "support/record_forms.hpp"

namespace quorbel::db {

struct RepositoryContents {
  std::vector<domain::Recipient> recipients;
  std::vector<domain::Package> packages;
  std::vector<domain::Item> items;
  friend bool operator==(const RepositoryContents&, const RepositoryContents&) = default;
};

struct RepositoryTestPeer {
  static void set_recipient_version(Repository& repository, std::string_view id,
                                    std::int64_t version) {
    repository.recipients_.find(id)->record->version = version;
  }

  // Every stored record, sorted by id. Also checks the invariants: keys
  // equal their records' ids; every stored package sits in the list of the
  // recipient id it names, and every item in that of its package id, at the
  // slot it records; an entry without a record is named by something; the
  // auxiliary map is empty. Throws std::logic_error on a broken invariant.
  static RepositoryContents contents(const Repository& repository) {
    const auto check = [](bool holds, const char* what) {
      if (!holds) throw std::logic_error(what);
    };
    // Checks the member list of one owner entry under `key`.
    const auto check_members = [&](std::string_view key, const auto& owner, const auto& members,
                                   auto field) {
      check(owner.record.has_value() || !members.empty(), "an unused entry was kept");
      for (std::size_t slot = 0; slot < members.size(); ++slot) {
        check(members[slot]->owner == &owner && members[slot]->slot == slot, "a stale index slot");
        check(members[slot]->record && (*members[slot]->record).*field == key,
              "a member names another owner");
      }
      return members.size();
    };
    RepositoryContents contents;
    std::size_t listed_packages = 0;
    repository.recipients_.for_each([&](std::string_view key, const auto& entry) {
      if (entry.record) {
        check(entry.record->id == key, "a recipient key differs from its id");
        contents.recipients.push_back(*entry.record);
      }
      listed_packages += check_members(key, entry, entry.packages, &domain::Package::recipient_id);
    });
    std::size_t listed_items = 0;
    repository.packages_.for_each([&](std::string_view key, const auto& entry) {
      if (entry.record) {
        check(entry.record->id == key, "a package key differs from its id");
        check(entry.owner != nullptr && entry.slot < entry.owner->packages.size() &&
                  entry.owner->packages[entry.slot] == &entry,
              "a package is missing from its recipient's list");
        contents.packages.push_back(*entry.record);
      } else {
        check(entry.owner == nullptr, "an unstored package has an owner");
      }
      listed_items += check_members(key, entry, entry.items, &domain::Item::package_id);
    });
    repository.items_.for_each([&](std::string_view key, const auto& entry) {
      check(entry.record && entry.record->id == key, "an item key differs from its id");
      check(entry.owner != nullptr && entry.slot < entry.owner->items.size() &&
                entry.owner->items[entry.slot] == &entry,
            "an item is missing from its package's list");
      contents.items.push_back(*entry.record);
    });
    check(listed_packages == contents.packages.size(), "a package is listed twice");
    check(listed_items == contents.items.size(), "an item is listed twice");
    check(repository.aux_entries_.size() == 0, "the auxiliary map is not empty");
    const auto by_id = [](const auto& record) { return record.id; };
    std::ranges::sort(contents.recipients, {}, by_id);
    std::ranges::sort(contents.packages, {}, by_id);
    std::ranges::sort(contents.items, {}, by_id);
    return contents;
  }
};

inline std::ostream& operator<<(std::ostream& out, const RepositoryContents& contents) {
  debug_text::write_debug(out, std::tie(contents.recipients, contents.packages, contents.items));
  return out;
}

}  // namespace quorbel::db
