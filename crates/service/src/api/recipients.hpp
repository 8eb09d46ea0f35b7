// The recipient API: its error type and the recipient snapshot read model.
//
// recipient_snapshot reads one recipient with its packages and their active
// items and folds them into one flat RecipientSnapshot that shares nothing
// with the repository. An id that no recipient has is a NotFound error.
//
// Thread-safety: recipient_snapshot only reads the repository and keeps no
// state; any number may run at once while no upsert runs on that repository.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/service/db/repository.hpp"

namespace quorbel::api {

enum class ApiErrorKind { NotFound, Conflict, Unavailable };

// Writes the kind's name: "NotFound", "Conflict" or "Unavailable".
std::ostream& operator<<(std::ostream& out, ApiErrorKind kind);

// The error of the API layer: a kind and a message it owns.
class ApiError {
 public:
  ApiError(ApiErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  [[nodiscard]] ApiErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  ApiErrorKind kind_;
  std::string message_;
};

// Text form: the kind's name and the message quoted and escaped, as in
// NotFound("recipient nobody not found").
std::ostream& operator<<(std::ostream& out, const ApiError& error);

struct SnapshotNote {
  std::string label;                  // always empty
  std::string text;                   // the package's note
  std::optional<std::string> detail;  // always absent
};

struct RecipientSnapshot {
  std::string recipient_id;
  // The username when present (also when empty), otherwise the id.
  std::string display_name;
  std::optional<std::string> username;
  std::optional<std::string> reference_number;
  std::optional<std::string> profile_text_1;
  std::optional<std::string> profile_text_2;
  std::optional<std::string> reserved_text_1;  // always absent
  // The current package's status. The current package is the first package
  // with a status, else the first package, else none.
  std::optional<std::string> package_status;
  std::optional<std::string> reserved_text_2;  // always absent
  // At most one note: that of the first package with a note.
  std::vector<SnapshotNote> notes;
  std::vector<std::string> item_names;
  bool stale;  // a data flag is exactly "stale"
  bool flagged;
  std::optional<std::string> flag_text;
  bool partial_data;  // there is at least one data flag
  std::uint64_t package_count;
  std::uint64_t item_count;
  std::vector<std::string> data_flags;
  std::vector<std::string> bundle_item_names;  // the same as item_names
  // The current package's id, only when it has a status.
  std::optional<std::string> current_package_id;
  // Names of the items of the current package.
  std::vector<std::string> current_package_items;
  std::optional<std::string> current_package_status;  // the same as package_status
};

// The snapshot of the recipient stored under `recipient_id`, folded from one
// read of its bundle (read_bundle); "First" means first in the bundle's
// (arbitrary) order. Errors: NotFound with "recipient <id> not found" when no recipient
// has that id.
[[nodiscard]] std::expected<RecipientSnapshot, ApiError> recipient_snapshot(
    const db::Repository& repository, std::string_view recipient_id);

}  // namespace quorbel::api
