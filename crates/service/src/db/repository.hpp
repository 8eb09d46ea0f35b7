// The record store: recipients, packages and items in memory, each under its
// id, with an optimistic version per record that the store alone assigns.
//
// A writer hands over a whole record with the version it last saw and gets
// Updated (the new version) or Conflict (nothing stored). The version inside a
// handed-over record is never read. The three kinds are separate key spaces
// and nothing checks the links between them when writing; the links are
// followed only by recipient_bundle. Reads hand out deep copies: nothing a
// caller holds refers into the store.
//
// Besides the maps keyed by id, the store keeps an index of which packages
// name each recipient and which items name each package, so a bundle costs
// what the recipient holds, not what the store holds. Every upsert keeps the
// index exact (a package moving to another recipient, an item moving to
// another package); the index holds pointers to the map entries, which never
// move, and the record stays the one owner of its fields.
//
// Thread-safety: no locks and no atomics. Upserts need exclusive access;
// recipient_bundle is const and may run concurrently with other reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/keyed_hash.hpp"
#include "domain.hpp"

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
  // per package of the recipient, plus the copies.
  [[nodiscard]] std::optional<RecipientBundle> recipient_bundle(
      std::string_view recipient_id) const;

 private:
  template <class Value>
  using Map = std::unordered_map<std::string, Value, KeyedTextHash, std::equal_to<>>;

  // A stored package or item, with its place in the index group of its owner.
  template <class Record>
  struct Indexed {
    Record record;
    std::size_t slot;  // position in the owner's group
  };

  // Owner id to the entries that name it; a group is never empty.
  template <class Record>
  using Groups = Map<std::vector<Indexed<Record>*>>;

  template <class Record, std::string Record::*Owner>
  static UpsertOutcome upsert_indexed(Map<Indexed<Record>>& map, Groups<Record>& groups,
                                      Record&& record, std::int64_t expected_version);

  friend struct RepositoryTestPeer;  // tests reach the insides directly

  Map<domain::Recipient> recipients_;
  Map<Indexed<domain::Package>> packages_;
  Map<Indexed<domain::Item>> items_;
  Map<std::vector<domain::AuxEntry>> aux_entries_;
  Groups<domain::Package> packages_by_recipient_;
  Groups<domain::Item> items_by_package_;
};

}  // namespace quorbel::db
