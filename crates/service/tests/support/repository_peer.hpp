// Test access to a Repository's insides: its whole contents, and a stored
// version set directly (to reach the overflow case without 2^63 updates).
#pragma once

#include <algorithm>
#include <cstdint>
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

  // Every stored record, sorted by id; also checks that each key equals its
  // record's id.
  static RepositoryContents contents(const Repository& repository) {
    RepositoryContents contents;
    const auto collect = [](const auto& map, auto& into) {
      for (const auto& [key, record] : map) {
        if (key != record.id) throw std::logic_error("a key differs from its record's id");
        into.push_back(record);
      }
      std::ranges::sort(into, {}, [](const auto& record) { return record.id; });
    };
    collect(repository.recipients_, contents.recipients);
    collect(repository.packages_, contents.packages);
    collect(repository.items_, contents.items);
    if (!repository.aux_entries_.empty()) throw std::logic_error("the auxiliary map is not empty");
    return contents;
  }
};

inline std::ostream& operator<<(std::ostream& out, const RepositoryContents& contents) {
  debug_text::write_debug(out, std::tie(contents.recipients, contents.packages, contents.items));
  return out;
}

}  // namespace quorbel::db
