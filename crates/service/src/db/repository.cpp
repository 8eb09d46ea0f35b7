#include "db/repository.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quorbel::db {
namespace {

// The version after `version`; versions never wrap.
std::int64_t next_version(std::int64_t version) {
  if (version == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("attempt to add with overflow");
  }
  return version + 1;
}

// The one upsert rule, on the map of the record's kind. Every step that can
// throw comes before the first change, so a failure leaves the map as it was.
template <class Map, class Record>
UpsertOutcome upsert(Map& map, Record&& record, std::int64_t expected_version) {
  const auto found = map.find(std::string_view(record.id));
  if (found == map.end()) {
    record.version = 1;
    map.emplace(record.id, std::move(record));
    return Updated{1};
  }
  Record& stored = found->second;
  if (stored.version != expected_version) {
    return Conflict{expected_version, stored.version};
  }
  const std::int64_t version = next_version(stored.version);
  record.version = version;
  stored = std::move(record);
  return Updated{version};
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

UpsertOutcome Repository::upsert_recipient(domain::Recipient record,
                                           std::int64_t expected_version) {
  return upsert(recipients_, std::move(record), expected_version);
}

UpsertOutcome Repository::upsert_package(domain::Package record, std::int64_t expected_version) {
  return upsert(packages_, std::move(record), expected_version);
}

UpsertOutcome Repository::upsert_item(domain::Item record, std::int64_t expected_version) {
  return upsert(items_, std::move(record), expected_version);
}

std::optional<RecipientBundle> Repository::recipient_bundle(std::string_view recipient_id) const {
  const auto found = recipients_.find(recipient_id);
  if (found == recipients_.end()) {
    return std::nullopt;
  }
  RecipientBundle bundle{found->second, {}, {}};
  // Views of the kept packages' ids, into the map (which outlives the call).
  std::vector<std::string_view> package_ids;
  for (const auto& [id, package] : packages_) {
    if (package.recipient_id == recipient_id) {
      bundle.packages.push_back(package);
      package_ids.push_back(id);
    }
  }
  for (const auto& [id, item] : items_) {
    if (std::ranges::find(package_ids, item.package_id) != package_ids.end() && item.active) {
      bundle.items.push_back(item);
    }
  }
  return bundle;
}

}  // namespace quorbel::db
