// Typed tests: one body over a list of types, each type its own test named
// as the file writes it or by its QB_TYPE_NAME; typed fixtures, defined at
// once or for instantiations under prefixes.
#include "quorbel/harness/typed.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::TestEntry;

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
  QB_ASSERT_EQ(rows.parts, 3);
  // A comparison in parentheses is no bracket; a list that splits into more
  // parts than it has types is refused (types_named) unless every type
  // has a QB_TYPE_NAME.
  constexpr auto compared = quorbel::harness::detail::type_rows<2>("Bits<(1 > 2)>, Bits<(3 < 4)>");
  QB_ASSERT_EQ(compared.parts, 2);
  QB_ASSERT_EQ(compared.rows[0].name, "Bits<(1 > 2)>");
  QB_ASSERT_EQ(compared.rows[1].name, "Bits<(3 < 4)>");
  QB_ASSERT_EQ(
      quorbel::harness::detail::type_rows<1>("std::conditional_t<true, int, long>, ").parts, 2);
}

QB_TYPE_NAME(std::string, "string");
QB_TYPE_LIST(Elements, int, std::string);

// A list declared once names its types for every test that uses it.
QB_TEST_CASE_TEMPLATE(typed_named_list_starts_empty, T, Elements) {
  QB_ASSERT(T{} == T{});
}

const TestEntry* find(const auto& entries, std::string_view name) {
  for (const TestEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A fixture template, its members reached through `this->`.
template <class T>
class Stack {
 protected:
  void SetUp() { values.push_back(T{}); }
  std::vector<T> values;

 public:
  int pushed = 1;
};

QB_TYPED_TEST_SUITE(Stack, Elements);
QB_TYPED_TEST(Stack, starts_with_its_set_up, QB_TAGS("stack")) {
  QB_ASSERT_EQ(this->values.size(), 1);
  QB_ASSERT_EQ(fixture.pushed, 1);
  const TypeParam value{};
  QB_ASSERT(this->values.back() == value);
}

QB_TYPED_TEST_P(Stack, grows, QB_TAGS("growth")) {
  this->values.push_back(TypeParam{});
  QB_ASSERT_EQ(this->values.size(), 2);
}
QB_TYPED_TEST_P(Stack, empties) {
  this->values.clear();
  QB_ASSERT(this->values.empty());
}
QB_REGISTER_TYPED_TEST_SUITE_P(Stack, grows, empties);
QB_INSTANTIATE_TYPED_TEST_SUITE_P(Named, Stack, Elements);
QB_INSTANTIATE_TYPED_TEST_SUITE_P(Wide, Stack, long, double);

QB_TEST_CASE(typed_fixture_tests_are_named_by_fixture_test_and_type) {
  constexpr auto& typed = qb_entries_Stack_starts_with_its_set_up.entries;
  QB_ASSERT_EQ(std::size(typed), 2);
  QB_ASSERT_EQ(typed[0].name, std::string_view("Stack.starts_with_its_set_up/int"));
  QB_ASSERT_EQ(typed[1].name, std::string_view("Stack.starts_with_its_set_up/string"));
  QB_ASSERT_EQ(std::string_view(typed[1].tags), R"("stack")");
  constexpr auto& named = qb_entries_typed_named_list_starts_empty.entries;
  QB_ASSERT_EQ(named[1].name, std::string_view("typed_named_list_starts_empty/string"));
}

// Each instantiation makes every registered test for every type, under its
// prefix, at the test's own position and with the test's own flags.
QB_TEST_CASE(typed_suites_instantiate_under_each_prefix) {
  constexpr auto& named = qb_entries_Named_Stack.entries;
  constexpr auto& wide = qb_entries_Wide_Stack.entries;
  QB_ASSERT_EQ(std::size(named), 4);
  QB_ASSERT_EQ(std::size(wide), 4);
  const TestEntry* grows = find(named, "Named/Stack.grows/string");
  const TestEntry* empties = find(wide, "Wide/Stack.empties/double");
  QB_ASSERT(grows != nullptr);
  QB_ASSERT(empties != nullptr);
  QB_ASSERT(find(wide, "Wide/Stack.grows/long") != nullptr);
  QB_ASSERT_EQ(std::string_view(grows->tags), R"("growth")");
  QB_ASSERT(empties->tags == nullptr);
  QB_ASSERT_LT(grows->start_line, empties->start_line);  // the tests' lines, not the prefix's
  QB_ASSERT_EQ(grows->start_col, 17);                    // after `QB_TYPED_TEST_P(`
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
