#include "quorbel/service/db/packed_records.hpp"

#include <string>

#include "quorbel/harness.hpp"
#include "support/record_forms.hpp"
#include "support/records.hpp"

namespace {

using quorbel::db::pack_item;
using quorbel::db::pack_package;
using quorbel::db::pack_recipient;
using quorbel::db::unpack_item;
using quorbel::db::unpack_package;
using quorbel::db::unpack_recipient;

// A text long enough for a multi-byte length, with a NUL and bytes that are
// not UTF-8.
const std::string kLong = std::string(300, 'x') + std::string("\0\xff\x80", 3);

// Every field comes back: absent apart from empty, empty lists apart from
// lists of empty texts, long texts and odd bytes; the id, the owner's id,
// the version and `active` come from the caller.
QB_TEST_CASE(packed_records_unpack_to_what_was_packed) {
  auto full = quorbel::testing::recipient("r", std::string(), {"", kLong, "stale"});
  full.source_item_id = kLong;
  full.profile_text_1 = "";
  full.reference_number = "9988";
  full.flag_mark = {.flagged = true, .text = std::string()};
  full.extra_block = {.text = "block"};
  full.extra_text_3 = kLong;
  full.extra_list_2 = {""};
  full.version = 7;
  auto empty = quorbel::testing::recipient(kLong);
  empty.version = 1;
  for (const auto& recipient : {full, empty}) {
    QB_ASSERT_EQ(unpack_recipient(pack_recipient(recipient), recipient.id, recipient.version),
                 recipient);
  }

  auto package = quorbel::testing::package("p", "r", "", kLong);
  package.extra_list = {"a", kLong};
  package.version = 3;
  QB_ASSERT_EQ(unpack_package(pack_package(package), "p", "r", 3), package);
  auto bare = quorbel::testing::package("p2", kLong);
  bare.version = 1;
  QB_ASSERT_EQ(unpack_package(pack_package(bare), "p2", kLong, 1), bare);

  auto item = quorbel::testing::item("i", "p", "", false);
  item.extra_text_2 = kLong;
  item.version = 9;
  QB_ASSERT_EQ(unpack_item(pack_item(item), "i", "p", false, 9), item);
  auto named = quorbel::testing::item("i2", "p", kLong);
  named.extra_text_1 = "";
  named.version = 2;
  QB_ASSERT_EQ(unpack_item(pack_item(named), "i2", "p", true, 2), named);
}

// What the store holds per record stays within a std::string's own buffer
// for short packages and items: no allocation of its own.
QB_TEST_CASE(packed_records_short_packages_and_items_fit_in_place) {
  QB_ASSERT_LE(pack_package(quorbel::testing::package("p", "r", "Not Shipped")).size(),
               std::size_t{15});
  QB_ASSERT_LE(pack_item(quorbel::testing::item("i", "p", "Item")).size(), std::size_t{15});
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
