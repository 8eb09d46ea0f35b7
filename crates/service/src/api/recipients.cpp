/*
 * Turns one recipient's bundle into a flat, self-contained snapshot and writes API errors as text.
 * A single read_bundle call drives three callbacks that share local state: the recipient is kept
 * whole, each package may become the current one, and item names are appended to one list. The
 * current package's items are tracked as an index range into that list. After the read, the
 * collected parts are moved into the result, or a NotFound error is returned.
 */
#include "quorbel/service/api/recipients.hpp"

#include <algorithm>
#include <cstddef>

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/service/db/repository_store.hpp"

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
  // Reached only for a value outside the enumerators; nothing is written then.
  return out;
}

std::ostream& operator<<(std::ostream& out, const ApiError& error) {
  out << error.kind() << '(';
  debug_text::write_quoted(out, error.message());
  return out << ')';
}

std::expected<RecipientSnapshot, ApiError> recipient_snapshot(const db::Repository& repository,
                                                              std::string_view recipient_id) {
  // Folded as the records are read, in bundle order. The current package is
  // the first with a status, else the first; its items are the ones read
  // right after it, [current_first, current_end) of the item names.
  std::optional<domain::Recipient> found;
  std::vector<std::string> bundle_item_names;
  std::uint64_t package_count = 0;
  std::optional<std::string> package_status;
  std::optional<std::string> current_package_id;  // only when it has a status
  std::optional<std::string> note;                // the first package's with one
  std::size_t current_first = 0;
  std::size_t current_end = 0;
  bool reading_current = false;  // the items now read are the current package's
  const bool exists = repository.store().read_bundle(
      recipient_id,
      [&](domain::Recipient&& recipient, std::size_t, std::size_t item_count) {
        found.emplace(std::move(recipient));
        bundle_item_names.reserve(item_count);
      },
      [&](domain::Package&& package, std::string_view package_id) {
        ++package_count;
        // A note that is present but empty also counts, and blocks later ones.
        if (!note && package.note) note = std::move(package.note);
        // With statuses none, "a", "b": the first package is current for being first, the second
        // replaces it, and the third is refused because package_status is set. This must run
        // before the status is moved out below.
        reading_current = !package_status && (package.status || package_count == 1);
        if (!reading_current) return;
        if (package.status) {
          package_status = std::move(package.status);
          current_package_id.emplace(package_id);
        }
        // Restarts the range at the next item, dropping those of a statusless first package: if it
        // had two items, [0, 2) becomes [2, 2).
        current_first = current_end = bundle_item_names.size();
      },
      [&](domain::Item&& item) {
        bundle_item_names.push_back(std::move(item.name));
        if (reading_current) current_end = bundle_item_names.size();
      },
      db::RepositoryStore::Links::none);
  if (!exists) {
    std::string message = "recipient ";
    message += recipient_id;
    message += " not found";
    return std::unexpected(ApiError(ApiErrorKind::NotFound, std::move(message)));
  }
  // Relies on read_bundle having delivered the recipient whenever it returns true.
  domain::Recipient& recipient = *found;

  // Copies, because the full list is still needed below; without packages the range is [0, 0) and
  // the result empty.
  std::vector<std::string> current_package_items(
      bundle_item_names.begin() + static_cast<std::ptrdiff_t>(current_first),
      bundle_item_names.begin() + static_cast<std::ptrdiff_t>(current_end));
  std::vector<SnapshotNote> notes;
  if (note) notes.push_back(SnapshotNote{.label = {}, .text = std::move(*note), .detail = {}});

  const bool stale = std::ranges::find(recipient.data_flags, std::string_view("stale")) !=
                     recipient.data_flags.end();
  // Copied before username and id are moved from below.
  std::string display_name = recipient.username.value_or(recipient.id);

  // Initialisers run in the order written, so each copy, size or emptiness check of a local or
  // recipient field must stay ahead of the move from it: item_names and item_count before
  // bundle_item_names, partial_data before data_flags.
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
      .package_count = package_count,
      .item_count = bundle_item_names.size(),
      .data_flags = std::move(recipient.data_flags),
      .bundle_item_names = std::move(bundle_item_names),
      .current_package_id = std::move(current_package_id),
      .current_package_items = std::move(current_package_items),
      .current_package_status = std::move(package_status),
  };
}

}  // namespace quorbel::api
