#include "db/repository.hpp"

#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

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

}  // namespace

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

// The upsert rule for the kinds that name an owner (packages name their
// recipient, items their package). Every step that can throw comes before the
// first change that it could not undo, so a failure leaves the maps and the
// index as they were.
template <class Entry, class Owner, auto Field, auto Members>
UpsertOutcome Repository::upsert_owned(IdMap<Entry>& map, IdMap<Owner>& owners,
                                       typename decltype(Entry::record)::value_type&& record,
                                       std::int64_t expected_version) {
  const auto [entry, created] = map.try_emplace(record.id);
  if (!entry->record) {  // a new id, or one that is only named so far
    record.version = 1;
    try {
      std::tie(entry->owner, entry->slot) = join<Members>(owners, record.*Field, *entry);
    } catch (...) {
      if (created) map.erase(record.id);
      throw;
    }
    entry->record.emplace(std::move(record));
    return Updated{1};
  }
  auto& stored = *entry->record;
  if (stored.version != expected_version) {
    return Conflict{expected_version, stored.version};
  }
  const std::int64_t version = next_version(stored.version);
  record.version = version;
  if (record.*Field != stored.*Field) {
    Owner* old_owner = entry->owner;
    const auto [new_owner, new_slot] = join<Members>(owners, record.*Field, *entry);
    leave<Members>(*old_owner, *entry);
    if (!old_owner->record && (old_owner->*Members).empty()) {
      owners.erase(stored.*Field);  // nothing names that id anymore
    }
    entry->owner = new_owner;
    entry->slot = new_slot;
  }
  stored = std::move(record);
  return Updated{version};
}

UpsertOutcome Repository::upsert_recipient(domain::Recipient record,
                                           std::int64_t expected_version) {
  RecipientEntry* entry = recipients_.try_emplace(record.id).first;
  if (!entry->record) {
    record.version = 1;
    entry->record.emplace(std::move(record));
    return Updated{1};
  }
  domain::Recipient& stored = *entry->record;
  if (stored.version != expected_version) {
    return Conflict{expected_version, stored.version};
  }
  const std::int64_t version = next_version(stored.version);
  record.version = version;
  stored = std::move(record);
  return Updated{version};
}

UpsertOutcome Repository::upsert_package(domain::Package record, std::int64_t expected_version) {
  return upsert_owned<PackageEntry, RecipientEntry, &domain::Package::recipient_id,
                      &RecipientEntry::packages>(packages_, recipients_, std::move(record),
                                                 expected_version);
}

UpsertOutcome Repository::upsert_item(domain::Item record, std::int64_t expected_version) {
  return upsert_owned<ItemEntry, PackageEntry, &domain::Item::package_id, &PackageEntry::items>(
      items_, packages_, std::move(record), expected_version);
}

std::optional<RecipientBundle> Repository::recipient_bundle(std::string_view recipient_id) const {
  std::optional<RecipientBundle> bundle;
  read_bundle(
      recipient_id,
      [&](const domain::Recipient& recipient, std::size_t package_count) {
        bundle.emplace(RecipientBundle{recipient, {}, {}});
        bundle->packages.reserve(package_count);
      },
      [&](const domain::Package& package) { bundle->packages.push_back(package); },
      [&](const domain::Item& item) { bundle->items.push_back(item); });
  return bundle;
}

}  // namespace quorbel::db
