// The record store: recipients, packages and items in memory, each under its
// id, with an optimistic version per record that the store alone assigns.
//
// A writer hands over a whole record with the version it last saw and gets
// Updated (the new version) or Conflict (nothing stored). The version inside a
// handed-over record is never read. The three kinds are separate key spaces
// and nothing checks the links between them when writing; the links are
// followed only by recipient_bundle (and the store's read_bundle). Reads
// hand out records unpacked anew: nothing a caller holds refers into the
// store.
//
// The maps, their packed entries and the index of who names whom are the
// store's insides (RepositoryStore, repository_store.hpp, not installed):
// this header, part of the API, includes none of the store's own headers.
// A moved-from repository is empty: it reads as empty and makes itself a
// new store at its next write.
//
// Thread-safety: no locks and no atomics. Upserts need exclusive access;
// recipient_bundle (and the store's read_bundle) is const and may run
// concurrently with other reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

struct RepositoryStore;  // repository_store.hpp

class Repository {
 public:
  // Four empty maps, each hashing with its own random key.
  Repository();
  ~Repository();
  // Move-only: the index links entries by address, and moving keeps them.
  Repository(Repository&&) noexcept;
  Repository& operator=(Repository&&) noexcept;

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

  // The store's insides, for the library's own readers of a bundle
  // (RepositoryStore::read_bundle, repository_store.hpp).
  [[nodiscard]] const RepositoryStore& store() const noexcept;

 private:
  friend struct RepositoryTestPeer;  // tests reach the insides directly

  // The store to write to, made anew after a move took it.
  RepositoryStore& writable_store();

  std::unique_ptr<RepositoryStore> store_;
};

}  // namespace quorbel::db
