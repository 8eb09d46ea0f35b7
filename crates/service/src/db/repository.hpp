// The record store: recipients, packages and items in memory, each under its
// id, with an optimistic version per record that the store alone assigns.
//
// A writer hands over a whole record with the version it last saw and gets
// Updated (the new version) or Conflict (nothing stored). The version inside a
// handed-over record is never read. The three kinds are separate key spaces
// and nothing checks the links between them when writing; the links are
// followed only by recipient_bundle and read_bundle. Reads hand out records
// unpacked anew: nothing a caller holds refers into the store.
//
// Each map entry keeps its record packed (packed_records.hpp): the id is the
// entry's key and an owner's id the owner entry's key, so neither is stored
// twice, and the version and an item's `active` sit in the entry. Besides
// the record, each entry keeps the index of who names it: a recipient's
// entry lists the packages whose recipient_id is its id, and a package's
// entry the items whose package_id is its id, so a bundle costs what the
// recipient holds, not what the store holds. The lists hold pointers to the
// entries, which never move (see member_list.hpp). An id that is named but
// not stored has an entry without a record (version 0), which goes away
// with the last entry that names it. Every upsert keeps the index exact:
// packages and items moving to another owner, items turning active or not,
// records stored before the records they name.
//
// Thread-safety: no locks and no atomics. Upserts need exclusive access;
// recipient_bundle and read_bundle are const and may run concurrently with
// other reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorbel/service/db/id_map.hpp"
#include "quorbel/service/db/member_list.hpp"
#include "quorbel/service/db/packed_records.hpp"
#include "quorbel/service/domain.hpp"

namespace quorbel::db {

struct Updated {
  std::int64_t new_version;
  friend bool operator==(const Updated&, const Updated&) = default;
};

struct Conflict {
  std::int64_t expected;  // the version the writer passed
  std::int64_t actual;    // the version stored under that id
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

using UpsertOutcome = std::variant<Updated, Conflict>;

// Text forms: "Updated { new_version: 1 }", "Conflict { expected: 0, actual: 2 }".
std::ostream& operator<<(std::ostream& out, const Updated& outcome);
std::ostream& operator<<(std::ostream& out, const Conflict& outcome);
std::ostream& operator<<(std::ostream& out, const UpsertOutcome& outcome);

// A recipient with its packages and their active items, all copies.
struct RecipientBundle {
  domain::Recipient recipient;
  std::vector<domain::Package> packages;  // those whose recipient_id is the recipient's id
  std::vector<domain::Item> items;        // active items of those packages
};

class Repository {
 public:
  // Four empty maps, each hashing with its own random key.
  Repository() = default;
  // Move-only: the index links entries by address, and moving keeps them.
  Repository(Repository&&) noexcept = default;
  Repository& operator=(Repository&&) noexcept = default;

  // Stores `record` under its id. For an id not yet stored the record gets
  // version 1 whatever `expected_version` is. For a stored id whose version
  // equals `expected_version`, the record replaces it with that version plus
  // one; otherwise the answer is Conflict and nothing changes.
  // Throws std::overflow_error("attempt to add with overflow") when the next
  // version would pass the largest std::int64_t; the store is then unchanged.
  // On any exception (also std::bad_alloc) the store is as it was before.
  UpsertOutcome upsert_recipient(domain::Recipient record, std::int64_t expected_version);
  UpsertOutcome upsert_package(domain::Package record, std::int64_t expected_version);
  UpsertOutcome upsert_item(domain::Item record, std::int64_t expected_version);

  // Copies of the recipient stored under `recipient_id` (compared as exact
  // bytes), of the packages that name it and of their active items, in an
  // arbitrary order. Nothing when no recipient has that id. Costs one lookup
  // and the copies, whatever the size of the store.
  [[nodiscard]] std::optional<RecipientBundle> recipient_bundle(
      std::string_view recipient_id) const;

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
    const RecipientEntry* entry = recipients_.find(recipient_id);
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

 private:
  struct PackageEntry;
  struct ItemEntry;

  // Every entry keeps its record packed (packed_records.hpp): the id is the
  // entry's key, an owner's id its owner's key, and the version (0 while no
  // record is stored under the id) and an item's `active` sit beside.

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

  template <class Entry, class Owner, auto Field, auto Members, auto Pack, class Record>
  static UpsertOutcome upsert_owned(IdMap<Entry>& map, IdMap<Owner>& owners, Record&& record,
                                    std::int64_t expected_version);

  friend struct RepositoryTestPeer;  // tests reach the insides directly

  IdMap<RecipientEntry> recipients_;
  IdMap<PackageEntry> packages_;
  IdMap<ItemEntry> items_;
  IdMap<std::vector<domain::AuxEntry>> aux_entries_;
};

}  // namespace quorbel::db
