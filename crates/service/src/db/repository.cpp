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

// Adds `entry` to the group of `owner` and returns its slot there. On an
// exception nothing has changed.
template <class Groups, class Entry>
std::size_t join(Groups& groups, const std::string& owner, Entry& entry) {
  const auto [group, created] = groups.try_emplace(owner);
  try {
    group->second.push_back(&entry);
  } catch (...) {
    if (created) groups.erase(group);
    throw;
  }
  return group->second.size() - 1;
}

// Removes the entry at `slot` from the group of `owner`, moving the group's
// last entry into its place; drops the group when it empties.
template <class Groups>
void leave(Groups& groups, std::string_view owner, std::size_t slot) noexcept {
  const auto group = groups.find(owner);
  auto& members = group->second;
  members[slot] = members.back();
  members[slot]->slot = slot;
  members.pop_back();
  if (members.empty()) groups.erase(group);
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

// The upsert rule for the kinds that an owner id groups (packages by
// recipient, items by package). Every step that can throw comes before the
// first change that it could not undo, so a failure leaves the maps and the
// index as they were.
template <class Record, std::string Record::*Owner>
UpsertOutcome Repository::upsert_indexed(Map<Indexed<Record>>& map, Groups<Record>& groups,
                                         Record&& record, std::int64_t expected_version) {
  const auto found = map.find(std::string_view(record.id));
  if (found == map.end()) {
    record.version = 1;
    // The key is copied before the record is moved into the entry.
    const auto stored = map.emplace(std::piecewise_construct, std::forward_as_tuple(record.id),
                                    std::forward_as_tuple(std::move(record), 0))
                            .first;
    Indexed<Record>& entry = stored->second;
    try {
      entry.slot = join(groups, entry.record.*Owner, entry);
    } catch (...) {
      map.erase(stored);
      throw;
    }
    return Updated{1};
  }
  Indexed<Record>& entry = found->second;
  if (entry.record.version != expected_version) {
    return Conflict{expected_version, entry.record.version};
  }
  const std::int64_t version = next_version(entry.record.version);
  record.version = version;
  if (record.*Owner != entry.record.*Owner) {
    const std::size_t slot = join(groups, record.*Owner, entry);
    leave(groups, entry.record.*Owner, entry.slot);
    entry.slot = slot;
  }
  entry.record = std::move(record);
  return Updated{version};
}

UpsertOutcome Repository::upsert_recipient(domain::Recipient record,
                                           std::int64_t expected_version) {
  const auto found = recipients_.find(std::string_view(record.id));
  if (found == recipients_.end()) {
    record.version = 1;
    recipients_.emplace(record.id, std::move(record));  // the key is copied first
    return Updated{1};
  }
  domain::Recipient& stored = found->second;
  if (stored.version != expected_version) {
    return Conflict{expected_version, stored.version};
  }
  const std::int64_t version = next_version(stored.version);
  record.version = version;
  stored = std::move(record);
  return Updated{version};
}

UpsertOutcome Repository::upsert_package(domain::Package record, std::int64_t expected_version) {
  return upsert_indexed<domain::Package, &domain::Package::recipient_id>(
      packages_, packages_by_recipient_, std::move(record), expected_version);
}

UpsertOutcome Repository::upsert_item(domain::Item record, std::int64_t expected_version) {
  return upsert_indexed<domain::Item, &domain::Item::package_id>(
      items_, items_by_package_, std::move(record), expected_version);
}

std::optional<RecipientBundle> Repository::recipient_bundle(std::string_view recipient_id) const {
  const auto found = recipients_.find(recipient_id);
  if (found == recipients_.end()) {
    return std::nullopt;
  }
  RecipientBundle bundle{found->second, {}, {}};
  const auto packages = packages_by_recipient_.find(recipient_id);
  if (packages == packages_by_recipient_.end()) {
    return bundle;
  }
  bundle.packages.reserve(packages->second.size());
  for (const Indexed<domain::Package>* package : packages->second) {
    bundle.packages.push_back(package->record);
    const auto items = items_by_package_.find(std::string_view(package->record.id));
    if (items == items_by_package_.end()) {
      continue;
    }
    for (const Indexed<domain::Item>* item : items->second) {
      if (item->record.active) {
        bundle.items.push_back(item->record);
      }
    }
  }
  return bundle;
}

}  // namespace quorbel::db
