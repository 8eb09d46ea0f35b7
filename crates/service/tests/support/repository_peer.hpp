// Test access to a Repository's insides: its whole contents, and a stored
// version set directly (to reach the overflow case without 2^63 updates).
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "quorbel/service/db/repository.hpp"
#include "quorbel/service/db/repository_store.hpp"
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
    repository.store_->recipients.find(id)->version = version;
  }

  // Every stored record, sorted by id. Also checks the invariants: every
  // stored package sits in the list of its recipient entry, and every item
  // in that of its package, at the slot it records; an entry without a
  // record has no owner and is named by something; the auxiliary map is
  // empty. Throws std::logic_error on a broken invariant.
  static RepositoryContents contents(const Repository& repository) {
    using Recipients = decltype(repository.store_->recipients);
    using Packages = decltype(repository.store_->packages);
    const auto check = [](bool holds, const char* what) {
      if (!holds) throw std::logic_error(what);
    };
    // Checks the member list of one owner entry.
    const auto check_members = [&](const auto& owner, const auto& members) {
      check(owner.version != 0 || !members.empty(), "an unused entry was kept");
      for (std::size_t slot = 0; slot < members.size(); ++slot) {
        check(members[slot]->owner == &owner && members[slot]->slot == slot, "a stale index slot");
        check(members[slot]->version != 0, "an unstored record is listed");
      }
      return members.size();
    };
    RepositoryContents contents;
    std::size_t listed_packages = 0;
    repository.store_->recipients.for_each([&](std::string_view key, const auto& entry) {
      if (entry.version != 0) {
        contents.recipients.push_back(unpack_recipient(entry.packed, key, entry.version));
      }
      listed_packages += check_members(entry, entry.packages);
    });
    std::size_t listed_items = 0;
    repository.store_->packages.for_each([&](std::string_view key, const auto& entry) {
      if (entry.version != 0) {
        check(entry.owner != nullptr && entry.slot < entry.owner->packages.size() &&
                  entry.owner->packages[entry.slot] == &entry,
              "a package is missing from its recipient's list");
        contents.packages.push_back(
            unpack_package(entry.packed, key, Recipients::key_of(*entry.owner), entry.version));
      } else {
        check(entry.owner == nullptr, "an unstored package has an owner");
      }
      listed_items += check_members(entry, entry.items);
    });
    repository.store_->items.for_each([&](std::string_view key, const auto& entry) {
      check(entry.version != 0, "an item entry holds no record");
      check(entry.owner != nullptr && entry.slot < entry.owner->items.size() &&
                entry.owner->items[entry.slot] == &entry,
            "an item is missing from its package's list");
      contents.items.push_back(unpack_item(entry.packed, key, Packages::key_of(*entry.owner),
                                           entry.active, entry.version));
    });
    check(listed_packages == contents.packages.size(), "a package is listed twice");
    check(listed_items == contents.items.size(), "an item is listed twice");
    check(repository.store_->aux_entries.size() == 0, "the auxiliary map is not empty");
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
