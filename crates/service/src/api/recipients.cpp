#include "api/recipients.hpp"

#include <algorithm>
#include <cstddef>

#include "debug_text/escape.hpp"

namespace quorbel::api {

std::ostream& operator<<(std::ostream& out, ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::NotFound:
      return out << "NotFound";
    case ApiErrorKind::Conflict:
      return out << "Conflict";
    case ApiErrorKind::Unavailable:
      return out << "Unavailable";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const ApiError& error) {
  out << error.kind() << '(';
  debug_text::write_quoted(out, error.message());
  return out << ')';
}

std::expected<RecipientSnapshot, ApiError> recipient_snapshot(const db::Repository& repository,
                                                              std::string_view recipient_id) {
  // Each record as it is read, keeping only what the snapshot shows: the
  // packages in bundle order, each with the range of its active items' names.
  struct PackageRead {
    std::string id;
    std::optional<std::string> status;
    std::optional<std::string> note;
    std::size_t first_item;
    std::size_t end_item;
  };
  std::optional<domain::Recipient> found;
  std::vector<PackageRead> packages;
  std::vector<std::string> bundle_item_names;
  repository.read_bundle(
      recipient_id,
      [&](domain::Recipient&& recipient, std::size_t package_count) {
        found.emplace(std::move(recipient));
        packages.reserve(package_count);
      },
      [&](domain::Package&& package) {
        packages.push_back({std::move(package.id), std::move(package.status),
                            std::move(package.note), bundle_item_names.size(),
                            bundle_item_names.size()});
      },
      [&](domain::Item&& item) {
        bundle_item_names.push_back(std::move(item.name));
        packages.back().end_item = bundle_item_names.size();
      },
      db::Repository::Links::shown);
  if (!found) {
    std::string message = "recipient ";
    message += recipient_id;
    message += " not found";
    return std::unexpected(ApiError(ApiErrorKind::NotFound, std::move(message)));
  }
  domain::Recipient& recipient = *found;

  const auto with_status = std::ranges::find_if(
      packages, [](const PackageRead& read) { return read.status.has_value(); });
  const PackageRead* current = with_status != packages.end() ? &*with_status
                               : packages.empty()            ? nullptr
                                                             : &packages.front();
  // The items of the current package: those whose package_id is its id,
  // which are the ones listed right after it.
  std::vector<std::string> current_package_items;
  if (current != nullptr) {
    current_package_items.assign(
        bundle_item_names.begin() + static_cast<std::ptrdiff_t>(current->first_item),
        bundle_item_names.begin() + static_cast<std::ptrdiff_t>(current->end_item));
  }

  std::vector<SnapshotNote> notes;
  const auto noted =
      std::ranges::find_if(packages, [](const PackageRead& read) { return read.note.has_value(); });
  if (noted != packages.end()) {
    notes.push_back(SnapshotNote{.label = {}, .text = *noted->note, .detail = std::nullopt});
  }

  const bool stale = std::ranges::find(recipient.data_flags, std::string_view("stale")) !=
                     recipient.data_flags.end();
  const std::optional<std::string> package_status =
      current != nullptr ? current->status : std::nullopt;
  std::string display_name = recipient.username.value_or(recipient.id);

  return RecipientSnapshot{
      .recipient_id = std::move(recipient.id),
      .display_name = std::move(display_name),
      .username = std::move(recipient.username),
      .reference_number = std::move(recipient.reference_number),
      .profile_text_1 = std::move(recipient.profile_text_1),
      .profile_text_2 = std::move(recipient.profile_text_2),
      .reserved_text_1 = std::nullopt,
      .package_status = package_status,
      .reserved_text_2 = std::nullopt,
      .notes = std::move(notes),
      .item_names = bundle_item_names,
      .stale = stale,
      .flagged = recipient.flag_mark.flagged,
      .flag_text = std::move(recipient.flag_mark.text),
      .partial_data = !recipient.data_flags.empty(),
      .package_count = packages.size(),
      .item_count = bundle_item_names.size(),
      .data_flags = std::move(recipient.data_flags),
      .bundle_item_names = std::move(bundle_item_names),
      .current_package_id = current != nullptr && current->status.has_value()
                                ? std::optional(current->id)
                                : std::nullopt,
      .current_package_items = std::move(current_package_items),
      .current_package_status = package_status,
  };
}

}  // namespace quorbel::api
