// Typed tests: one body over a list of types, each type its own test named
// as the file writes it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

QB_TEST_CASE_TEMPLATE(typed_containers_start_empty, T, std::vector<int>, std::string,
                      std::map<int, char>) {
  const T value{};
  QB_ASSERT(value.empty());
}

// A list of types given through a macro names its types.
#define QB_TYPED_TEST_NUMBERS int, long
QB_TEST_CASE_TEMPLATE(typed_numbers_start_at_zero, T, QB_TYPED_TEST_NUMBERS) {
  QB_ASSERT_EQ(T{}, T{0});
}

QB_TEST_CASE(typed_tests_through_a_macro_are_named_by_their_types) {
  constexpr auto& entries = qb_entries_typed_numbers_start_at_zero.entries;
  QB_ASSERT_EQ(std::size(entries), 2);
  QB_ASSERT_EQ(entries[0].name, std::string_view("typed_numbers_start_at_zero/int"));
  QB_ASSERT_EQ(entries[1].name, std::string_view("typed_numbers_start_at_zero/long"));
}

// Each type's name is the text between the list's top-level commas, in the
// name order of the registry.
QB_TEST_CASE(typed_tests_are_named_by_their_types_as_written) {
  constexpr auto& entries = qb_entries_typed_containers_start_empty.entries;
  QB_ASSERT_EQ(std::size(entries), 3);
  QB_ASSERT_EQ(entries[0].name,
               std::string_view("typed_containers_start_empty/std::map<int, char>"));
  QB_ASSERT_EQ(entries[1].name, std::string_view("typed_containers_start_empty/std::string"));
  QB_ASSERT_EQ(entries[2].name, std::string_view("typed_containers_start_empty/std::vector<int>"));
  constexpr auto rows =
      quorbel::harness::detail::type_rows<3>(" int , std::pair<int, long>,decltype(f(1, 2))");
  QB_ASSERT_EQ(rows.rows[0].name, "int");
  QB_ASSERT_EQ(rows.rows[1].name, "std::pair<int, long>");
  QB_ASSERT_EQ(rows.rows[2].name, "decltype(f(1, 2))");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
