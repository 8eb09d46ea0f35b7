// The insides of a Repository (repository.hpp): its four maps, their
// entries and the index of who names whom, and read_bundle, the one reader
// of a bundle that Repository::recipient_bundle and the API's snapshot
// share. The library's own: not installed, and no installed header
// includes it.
//
// Each map entry keeps its record packed (packed_records.hpp): the id is the
// entry's key and an owner's id the owner entry's key, so neither is stored
// twice, and the version (0 while no record is stored under the id) and an
// item's `active` sit in the entry. Besides the record, each entry keeps the
// index of who names it: a recipient's entry lists the packages whose
// recipient_id is its id, and a package's entry the items whose package_id
// is its id, so a bundle costs what the recipient holds, not what the store
// holds. The lists hold pointers to the entries, which never move (see
// member_list.hpp). An id that is named but not stored has an entry without
// a record (version 0), which goes away with the last entry that names it.
// Every upsert keeps the index exact: packages and items moving to another
// owner, items turning active or not, records stored before the records
// they name.
//
// Thread-safety: as the Repository's; read_bundle is const and may run
// concurrently with other reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/service/db/id_map.hpp"
#include "quorbel/service/db/member_list.hpp"
#include "quorbel/service/db/packed_records.hpp"
#include "quorbel/service/db/repository.hpp"
#include "quorbel/service/domain.hpp"

namespace quorbel::db {

struct RepositoryStore {
  struct PackageEntry;
  struct ItemEntry;

  // A recipient id: the recipient stored under it, if any, and the stored
  // packages that name it.
  struct RecipientEntry {
    std::string packed;
    std::int64_t version = 0;
    MemberList<PackageEntry> packages;
  };

  // A package id: the package stored under it, if any, with its place in
  // its recipient's list, and the stored items that name it.
  struct PackageEntry {
    std::string packed;
    std::int64_t version = 0;
    RecipientEntry* owner = nullptr;  // set while a record is stored
    std::uint32_t slot = 0;           // position in owner->packages
    MemberList<ItemEntry> items;
  };

  // A stored item, with its place in its package's list.
  struct ItemEntry {
    std::string packed;
    std::int64_t version = 0;
    PackageEntry* owner = nullptr;
    std::uint32_t slot = 0;  // position in owner->items
    bool active = false;
  };

  // What read_bundle fills in besides each record's own fields: `all`, or
  // `none` for a reader that needs no package's or item's ids (left empty,
  // their copies saved; it still gets each package's id as a view).
  enum class Links { all, none };

  // The same records, each handed over as it is unpacked, for a reader that
  // keeps only what it needs: calls `on_recipient(recipient, package_count,
  // item_count)`, where item_count bounds the number of on_item calls, then
  // for each package that names it `on_package(package, package_id)`
  // followed by `on_item(item)` for each of that package's active items, in
  // the order recipient_bundle holds them. Each record is an rvalue of the
  // reader's to keep or move from; `package_id` is valid during the call.
  // Returns false, calling nothing, when no recipient has that id.
  template <class OnRecipient, class OnPackage, class OnItem>
  bool read_bundle(std::string_view recipient_id, OnRecipient&& on_recipient,
                   OnPackage&& on_package, OnItem&& on_item, Links links = Links::all) const {
    const RecipientEntry* entry = recipients.find(recipient_id);
    if (entry == nullptr || entry->version == 0) return false;
    // The entries are loaded level by level, each level's cache misses
    // together rather than one after another.
    __builtin_prefetch(entry->packed.data());
    for (const PackageEntry* package : entry->packages) __builtin_prefetch(package);
    std::size_t item_count = 0;
    for (const PackageEntry* package : entry->packages) {
      item_count += package->items.size();
      for (const ItemEntry* item : package->items) __builtin_prefetch(item);
    }
    const bool all = links == Links::all;
    on_recipient(unpack_recipient(entry->packed, recipient_id, entry->version),
                 entry->packages.size(), item_count);
    for (const PackageEntry* package : entry->packages) {
      const std::string_view package_id = IdMap<PackageEntry>::key_of(*package);
      on_package(unpack_package(package->packed, all ? package_id : "", all ? recipient_id : "",
                                package->version),
                 package_id);
      for (const ItemEntry* item : package->items) {
        if (!item->active) continue;
        on_item(unpack_item(item->packed, all ? IdMap<ItemEntry>::key_of(*item) : "",
                            all ? package_id : "", true, item->version));
      }
    }
    return true;
  }

  IdMap<RecipientEntry> recipients;
  IdMap<PackageEntry> packages;
  IdMap<ItemEntry> items;
  IdMap<std::vector<domain::AuxEntry>> aux_entries;
};

}  // namespace quorbel::db
