#include "debug_text/debug_form.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.hpp"

namespace {

using quorbel::debug_text::debug_string;

struct Custom {
  int value;
};
std::ostream& operator<<(std::ostream& out, const Custom& custom) {
  return out << "Custom(" << custom.value << ")";
}

struct Opaque {};

void shows_scalars() {
  QB_ASSERT_EQ(debug_string(true), "true");
  QB_ASSERT_EQ(debug_string(false), "false");
  QB_ASSERT_EQ(debug_string(-42), "-42");
  QB_ASSERT_EQ(debug_string(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  QB_ASSERT_EQ(debug_string(static_cast<std::int8_t>(-5)), "-5");
  QB_ASSERT_EQ(debug_string(static_cast<unsigned char>(200)), "200");
  QB_ASSERT_EQ(debug_string('x'), "'x'");
  QB_ASSERT_EQ(debug_string(0.1), "0.1");
  QB_ASSERT_EQ(debug_string(nullptr), "nullptr");
}

void quotes_every_kind_of_text() {
  const std::string owned = "a\"b";
  const char* null_text = nullptr;
  QB_ASSERT_EQ(debug_string(owned), R"("a\"b")");
  QB_ASSERT_EQ(debug_string(std::string_view("line\n")), R"("line\n")");
  QB_ASSERT_EQ(debug_string("literal"), R"("literal")");
  QB_ASSERT_EQ(debug_string(null_text), "nullptr");
}

void shows_optionals_sequences_and_tuples() {
  QB_ASSERT_EQ(debug_string(std::optional<std::string>()), "None");
  QB_ASSERT_EQ(debug_string(std::optional<std::string>("")), R"(Some(""))");
  QB_ASSERT_EQ(debug_string(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
  QB_ASSERT_EQ(debug_string(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  QB_ASSERT_EQ(debug_string(std::vector<int>{}), "[]");
  QB_ASSERT_EQ(debug_string(std::array<std::optional<int>, 2>{1, std::nullopt}), "[Some(1), None]");
  QB_ASSERT_EQ(debug_string(std::pair<int, std::string>{1, "x"}), R"((1, "x"))");
}

void uses_the_types_own_form_or_a_placeholder() {
  QB_ASSERT_EQ(debug_string(Custom{7}), "Custom(7)");
  QB_ASSERT_EQ(debug_string(std::vector<Custom>{{1}, {2}}), "[Custom(1), Custom(2)]");
  QB_ASSERT_EQ(debug_string(Opaque{}), "{?}");
}

constexpr quorbel::harness::TestEntry kTests[] = {
    quorbel::harness::unit_test<quotes_every_kind_of_text>("debug_form_quotes_every_kind_of_text"),
    quorbel::harness::unit_test<shows_optionals_sequences_and_tuples>(
        "debug_form_shows_optionals_sequences_and_tuples"),
    quorbel::harness::unit_test<shows_scalars>("debug_form_shows_scalars"),
    quorbel::harness::unit_test<uses_the_types_own_form_or_a_placeholder>(
        "debug_form_uses_the_types_own_form_or_a_placeholder"),
};
static_assert(quorbel::harness::names_strictly_ascending(kTests));

}  // namespace

int main(int argc, char** argv) {
  return quorbel::harness::test_main(argc, argv, kTests);
}
