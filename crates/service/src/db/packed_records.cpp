/*
 * Turns records into byte strings and back. Each pack function feeds a record's fields to a
 * Packer, which appends them to one growing string; each unpack function walks an Unpacker over
 * those bytes and adds the ids and version its caller passes in. The bytes carry no field names or
 * tags, so the order of calls is the whole format: a field added, dropped or moved on one side
 * needs the same change on the other, or every later field is read from the wrong place.
 */
#include "quorbel/service/db/packed_records.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace quorbel::db {
namespace {

class Packer {
 public:
  // Writes seven bits per byte, lowest first, with the high bit set on each byte but the last: 300
  // becomes 0xAC 0x02.
  void size(std::size_t value) {
    while (value >= 0x80) {
      out_ += static_cast<char>(0x80 | (value & 0x7f));
      value >>= 7;
    }
    out_ += static_cast<char>(value);
  }
  void text(std::string_view value) {
    size(value.size());
    out_ += value;
  }
  // The shift by one keeps absent and empty apart: absent is 0, "" is 1, and "ab" is 3 followed by
  // its two bytes.
  void optional_text(const std::optional<std::string>& value) {
    if (!value) {
      size(0);
      return;
    }
    size(value->size() + 1);
    out_ += *value;
  }
  void list(const std::vector<std::string>& values) {
    size(values.size());
    for (const std::string& value : values) text(value);
  }
  void flag(bool value) { out_ += value ? '\1' : '\0'; }

  // Moves the buffer out, so this is the last call on a Packer.
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what Packer wrote, in the same order.
class Unpacker {
 public:
  explicit Unpacker(std::string_view packed) : rest_(packed) {}

  std::size_t size() {
    std::size_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      // Widened before the shift, since a 32-bit operand would lose the high bits of a large
      // length.
      value |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  std::string text() { return std::string(bytes(size())); }
  std::optional<std::string> optional_text() {
    const std::size_t stored = size();
    if (stored == 0) return std::nullopt;
    return std::string(bytes(stored - 1));
  }
  std::vector<std::string> list() {
    std::vector<std::string> values(size());
    for (std::string& value : values) value = text();
    return values;
  }
  bool flag() { return bytes(1).front() != '\0'; }

 private:
  // `count` must not exceed the bytes left. The view points into the packed string, so the text
  // readers copy it into a std::string before returning.
  std::string_view bytes(std::size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }

  std::string_view rest_;
};

}  // namespace

std::string pack_recipient(const domain::Recipient& record) {
  Packer packer;
  packer.optional_text(record.source_item_id);
  packer.optional_text(record.profile_text_1);
  packer.optional_text(record.profile_text_2);
  packer.optional_text(record.username);
  packer.optional_text(record.reference_number);
  packer.list(record.data_flags);
  packer.flag(record.flag_mark.flagged);
  packer.optional_text(record.flag_mark.text);
  packer.optional_text(record.extra_block.text);
  packer.optional_text(record.extra_text_1);
  packer.optional_text(record.extra_text_2);
  packer.optional_text(record.extra_text_3);
  packer.list(record.extra_list_1);
  packer.list(record.extra_list_2);
  return packer.take();
}

// With status "Not Shipped", no note and an empty list this takes 1 + 11 + 1 + 1 = 14 bytes.
std::string pack_package(const domain::Package& record) {
  Packer packer;
  packer.optional_text(record.status);
  packer.optional_text(record.note);
  packer.list(record.extra_list);
  return packer.take();
}

// The name is written without the optional's shift, so its length 0 means empty, not absent, and
// it must be read back with text().
std::string pack_item(const domain::Item& record) {
  Packer packer;
  packer.text(record.name);
  packer.optional_text(record.extra_text_1);
  packer.optional_text(record.extra_text_2);
  return packer.take();
}

// Each field in declared order (designated initializers evaluate in order).
domain::Recipient unpack_recipient(std::string_view packed, std::string_view id,
                                   std::int64_t version) {
  Unpacker in(packed);
  // `id` and `version` take no bytes from `in`, so their places among the fields don't disturb the
  // reading order.
  return {.id = std::string(id),
          .source_item_id = in.optional_text(),
          .profile_text_1 = in.optional_text(),
          .profile_text_2 = in.optional_text(),
          .username = in.optional_text(),
          .reference_number = in.optional_text(),
          .data_flags = in.list(),
          .flag_mark = {.flagged = in.flag(), .text = in.optional_text()},
          .extra_block = {.text = in.optional_text()},
          .version = version,
          .extra_text_1 = in.optional_text(),
          .extra_text_2 = in.optional_text(),
          .extra_text_3 = in.optional_text(),
          .extra_list_1 = in.list(),
          .extra_list_2 = in.list()};
}

domain::Package unpack_package(std::string_view packed, std::string_view id,
                               std::string_view recipient_id, std::int64_t version) {
  Unpacker in(packed);
  return {.id = std::string(id),
          .recipient_id = std::string(recipient_id),
          .status = in.optional_text(),
          .note = in.optional_text(),
          .extra_list = in.list(),
          .version = version};
}

// `active` comes from the caller because it is not in the bytes, which lets read_bundle skip an
// inactive item without unpacking it.
domain::Item unpack_item(std::string_view packed, std::string_view id, std::string_view package_id,
                         bool active, std::int64_t version) {
  Unpacker in(packed);
  return {.id = std::string(id),
          .package_id = std::string(package_id),
          .name = in.text(),
          .extra_text_1 = in.optional_text(),
          .extra_text_2 = in.optional_text(),
          .active = active,
          .version = version};
}

}  // namespace quorbel::db
