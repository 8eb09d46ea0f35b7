// Table rows from every combination of lists of values: named from the
// values, in the order the lists give, each value reached where it stands.
#include "quorbel/harness/product.hpp"

#include <string>
#include <string_view>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"

namespace {

enum class Mode : short { fast = -2, safe = 7 };
struct Store {
  std::string_view name;
  int shards;
};

constexpr bool kCompressed[] = {false, true};
constexpr int kSizes[] = {1, -10};
constexpr Mode kModes[] = {Mode::safe, Mode::fast};
constexpr const char* kWords[] = {"x"};
constexpr Store kStores[] = {{"disk", 4}};

constexpr const auto& kRows = QB_PRODUCT(kCompressed, kSizes, kModes, kWords, kStores);

QB_TEST_CASE(product_rows_are_named_from_their_values_first_list_slowest) {
  const std::string_view names[] = {
      "false_1_7_x_disk", "false_1_-2_x_disk", "false_-10_7_x_disk", "false_-10_-2_x_disk",
      "true_1_7_x_disk",  "true_1_-2_x_disk",  "true_-10_7_x_disk",  "true_-10_-2_x_disk"};
  QB_ASSERT_EQ(std::size(kRows), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i)
    QB_CHECK_EQ(kRows[i].name, names[i], "row ", i);

  const auto& [compressed, size, mode, word, store] = kRows[6];
  QB_ASSERT(compressed);
  QB_ASSERT_EQ(size, -10);
  QB_ASSERT(mode == Mode::safe);
  QB_ASSERT_EQ(word, "x");
  QB_ASSERT_EQ(store.shards, 4);
  QB_ASSERT_EQ(&kRows[1].get<4>(), &kStores[0]);  // the lists' own elements
  const std::string shown = quorbel::debug_text::debug_string(kRows[1]);
  QB_ASSERT(shown.starts_with("(false, 1, "), shown);
  QB_ASSERT(shown.find("Mode(-2), \"x\", {") != std::string::npos, shown);
}

// As a table: one test per row, NAME/ROW, in name order.
QB_TEST_CASES(product_table, QB_PRODUCT(kCompressed, kSizes), row) {
  QB_ASSERT(row.get<1>() == 1 || row.get<1>() == -10);
}

QB_TEST_CASE(product_tables_register_a_test_per_row) {
  constexpr auto& entries = qb_entries_product_table.entries;
  QB_ASSERT_EQ(std::size(entries), 4);
  QB_ASSERT_EQ(entries[0].name, std::string_view("product_table/false_-10"));
  QB_ASSERT_EQ(entries[3].name, std::string_view("product_table/true_1"));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
