// The stored form of a record: its texts packed into one byte string.
//
// The repository keeps each record as the bytes of its fields but the ones
// its entry already holds: the id (the map's key), the owner's id (the
// entry's link to its owner), the version and, for an item, `active`. Each
// text is its length and its bytes; an optional text is its length plus one,
// 0 when absent; a list is its count and its texts; a flag is one byte;
// lengths are LEB128. A package or an item with short texts packs into the
// 15 bytes a std::string holds in place: no allocation at all.
//
// pack_* and unpack_* are exact inverses on the fields they cover (an empty
// text and an absent one stay apart). unpack_* read only what pack_* wrote.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorbel/service/domain.hpp"

namespace quorbel::db {

// The packed fields of each kind; throws std::bad_alloc only.
[[nodiscard]] std::string pack_recipient(const domain::Recipient& record);
[[nodiscard]] std::string pack_package(const domain::Package& record);
[[nodiscard]] std::string pack_item(const domain::Item& record);

// The record again, from its packed fields and what the entry holds.
[[nodiscard]] domain::Recipient unpack_recipient(std::string_view packed, std::string_view id,
                                                 std::int64_t version);
[[nodiscard]] domain::Package unpack_package(std::string_view packed, std::string_view id,
                                             std::string_view recipient_id, std::int64_t version);
[[nodiscard]] domain::Item unpack_item(std::string_view packed, std::string_view id,
                                       std::string_view package_id, bool active,
                                       std::int64_t version);

}  // namespace quorbel::db
