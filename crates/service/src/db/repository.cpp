#include "quorbel/service/db/repository.hpp"

#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorbel/service/db/repository_store.hpp"

namespace quorbel::db {
namespace {

// The version after `version`; versions never wrap.
std::int64_t next_version(std::int64_t version) {
  if (version == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("attempt to add with overflow");
  }
  return version + 1;
}

// Adds `entry` to the member list of the owner entry under `owner_id`,
// creating that entry when the id is new. Returns the owner and the slot.
// On an exception nothing has changed.
template <auto Members, class Owner, class Entry>
std::pair<Owner*, std::size_t> join(IdMap<Owner>& owners, std::string_view owner_id, Entry& entry) {
  const auto [owner, created] = owners.try_emplace(owner_id);
  try {
    (owner->*Members).push_back(&entry);
  } catch (...) {
    if (created) owners.erase(owner_id);
    throw;
  }
  return {owner, (owner->*Members).size() - 1};
}

// Removes `entry` from its owner's member list, moving the last member into
// its slot.
template <auto Members, class Owner, class Entry>
void leave(Owner& owner, const Entry& entry) noexcept {
  auto& members = owner.*Members;
  Entry* last = members.back();
  members[entry.slot] = last;
  last->slot = entry.slot;
  members.pop_back();
}

using RecipientEntry = RepositoryStore::RecipientEntry;
using PackageEntry = RepositoryStore::PackageEntry;
using ItemEntry = RepositoryStore::ItemEntry;

// The upsert rule for the kinds that name an owner (packages name their
// recipient, items their package). Every step that can throw comes before the
// first change that it could not undo, so a failure leaves the maps and the
// index as they were.
template <class Entry, class Owner, auto Field, auto Members, auto Pack, class Record>
UpsertOutcome upsert_owned(IdMap<Entry>& map, IdMap<Owner>& owners, Record&& record,
                           std::int64_t expected_version) {
  const auto [entry, created] = map.try_emplace(record.id);
  // The last step of either path; nothing in it can throw.
  const auto keep = [&](std::string&& packed, std::int64_t version) noexcept {
    entry->packed = std::move(packed);
    entry->version = version;
    if constexpr (std::is_same_v<Entry, ItemEntry>) entry->active = record.active;
  };
  if (entry->version == 0) {  // a new id, or one that is only named so far
    std::string packed;
    try {
      packed = Pack(record);
      const auto [owner, slot] = join<Members>(owners, record.*Field, *entry);
      entry->owner = owner;
      entry->slot = static_cast<std::uint32_t>(slot);
    } catch (...) {
      if (created) map.erase(record.id);
      throw;
    }
    keep(std::move(packed), 1);
    return Updated{1};
  }
  if (entry->version != expected_version) {
    return Conflict{expected_version, entry->version};
  }
  const std::int64_t version = next_version(entry->version);
  std::string packed = Pack(record);
  Owner* old_owner = entry->owner;
  const std::string_view old_owner_id = IdMap<Owner>::key_of(*old_owner);
  if (record.*Field != old_owner_id) {
    const auto [new_owner, new_slot] = join<Members>(owners, record.*Field, *entry);
    leave<Members>(*old_owner, *entry);
    if (old_owner->version == 0 && (old_owner->*Members).empty()) {
      owners.erase(old_owner_id);  // nothing names that id anymore
    }
    entry->owner = new_owner;
    entry->slot = static_cast<std::uint32_t>(new_slot);
  }
  keep(std::move(packed), version);
  return Updated{version};
}

}  // namespace

Repository::Repository() : store_(std::make_unique<RepositoryStore>()) {}
Repository::~Repository() = default;
Repository::Repository(Repository&&) noexcept = default;
Repository& Repository::operator=(Repository&&) noexcept = default;

const RepositoryStore& Repository::store() const noexcept {
  static const RepositoryStore kEmpty;  // what a moved-from repository reads
  return store_ ? *store_ : kEmpty;
}

RepositoryStore& Repository::writable_store() {
  if (!store_) store_ = std::make_unique<RepositoryStore>();
  return *store_;
}

std::ostream& operator<<(std::ostream& out, const Updated& outcome) {
  return out << "Updated { new_version: " << outcome.new_version << " }";
}

std::ostream& operator<<(std::ostream& out, const Conflict& outcome) {
  return out << "Conflict { expected: " << outcome.expected << ", actual: " << outcome.actual
             << " }";
}

std::ostream& operator<<(std::ostream& out, const UpsertOutcome& outcome) {
  std::visit([&out](const auto& variant) { out << variant; }, outcome);
  return out;
}

UpsertOutcome Repository::upsert_recipient(domain::Recipient record,
                                           std::int64_t expected_version) {
  RepositoryStore& store = writable_store();
  const auto [entry, created] = store.recipients.try_emplace(record.id);
  std::int64_t version = 1;
  if (entry->version != 0) {
    if (entry->version != expected_version) {
      return Conflict{expected_version, entry->version};
    }
    version = next_version(entry->version);
  }
  std::string packed;
  try {
    packed = pack_recipient(record);
  } catch (...) {
    if (created) store.recipients.erase(record.id);
    throw;
  }
  entry->packed = std::move(packed);
  entry->version = version;
  return Updated{version};
}

UpsertOutcome Repository::upsert_package(domain::Package record, std::int64_t expected_version) {
  RepositoryStore& store = writable_store();
  return upsert_owned<PackageEntry, RecipientEntry, &domain::Package::recipient_id,
                      &RecipientEntry::packages, &pack_package>(
      store.packages, store.recipients, std::move(record), expected_version);
}

UpsertOutcome Repository::upsert_item(domain::Item record, std::int64_t expected_version) {
  RepositoryStore& store = writable_store();
  return upsert_owned<ItemEntry, PackageEntry, &domain::Item::package_id, &PackageEntry::items,
                      &pack_item>(store.items, store.packages, std::move(record), expected_version);
}

std::optional<RecipientBundle> Repository::recipient_bundle(std::string_view recipient_id) const {
  std::optional<RecipientBundle> bundle;
  store().read_bundle(
      recipient_id,
      [&](domain::Recipient&& recipient, std::size_t package_count, std::size_t item_count) {
        bundle.emplace(RecipientBundle{std::move(recipient), {}, {}});
        bundle->packages.reserve(package_count);
        bundle->items.reserve(item_count);
      },
      [&](domain::Package&& package, std::string_view) {
        bundle->packages.push_back(std::move(package));
      },
      [&](domain::Item&& item) { bundle->items.push_back(std::move(item)); });
  return bundle;
}

}  // namespace quorbel::db
