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
    repository.recipients_.find(id)->second.version = version;
  }

  // Every stored record, sorted by id. Also checks the invariants: each key
  // equals its record's id, the auxiliary map is empty, and the index holds
  // every package and item exactly once, in the group of the id it names,
  // at the slot it records, with no empty group. Throws std::logic_error on
  // a broken invariant.
  static RepositoryContents contents(const Repository& repository) {
    RepositoryContents contents;
    const auto check = [](bool holds, const char* what) {
      if (!holds) throw std::logic_error(what);
    };
    for (const auto& [key, record] : repository.recipients_) {
      check(key == record.id, "a recipient key differs from its id");
      contents.recipients.push_back(record);
    }
    const auto collect = [&](const auto& map, const auto& groups, auto owner, auto& into) {
      std::size_t grouped = 0;
      for (const auto& [owner_id, members] : groups) {
        check(!members.empty(), "an empty index group");
        for (std::size_t slot = 0; slot < members.size(); ++slot) {
          check(members[slot]->slot == slot, "an index slot is out of date");
          check(members[slot]->record.*owner == owner_id, "an entry sits in another owner's group");
        }
        grouped += members.size();
      }
      check(grouped == map.size(), "the index does not hold every entry once");
      for (const auto& [key, entry] : map) {
        check(key == entry.record.id, "a key differs from its record's id");
        const auto group = groups.find(entry.record.*owner);
        check(group != groups.end() && group->second.at(entry.slot) == &entry,
              "an entry is missing from its group");
        into.push_back(entry.record);
      }
    };
    collect(repository.packages_, repository.packages_by_recipient_, &domain::Package::recipient_id,
            contents.packages);
    collect(repository.items_, repository.items_by_package_, &domain::Item::package_id,
            contents.items);
    check(repository.aux_entries_.empty(), "the auxiliary map is not empty");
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
