/*
 * Pins the exact text debug_string gives for scalars, text, containers and user types, so a change
 * of format shows up as a failed comparison. Each case passes a value in and compares the whole
 * result, and the nested cases show that elements use the same forms as top-level values. Two
 * local types cover the ends of the range: one brings its own stream operator, the other offers
 * nothing to print.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"

namespace {

using quorbel::debug_text::debug_string;

// Its operator<< stands in the same namespace, which is how argument-dependent lookup finds it
// from inside the library.
struct Custom {
  int value;
};
std::ostream& operator<<(std::ostream& out, const Custom& custom) {
  return out << "Custom(" << custom.value << ")";
}

// Has no members and no operator<<; an empty class still has size 1, which the placeholder test
// relies on.
struct Opaque {};

QB_TEST_CASE(debug_form_shows_scalars) {
  QB_ASSERT_EQ(debug_string(true), "true");
  QB_ASSERT_EQ(debug_string(false), "false");
  QB_ASSERT_EQ(debug_string(-42), "-42");
  // The largest 64-bit unsigned value would come out as -1 if it went through the signed overload.
  QB_ASSERT_EQ(debug_string(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  QB_ASSERT_EQ(debug_string(static_cast<std::int8_t>(-5)), "-5");
  QB_ASSERT_EQ(debug_string(static_cast<unsigned char>(200)), "200");
  QB_ASSERT_EQ(debug_string('x'), "'x' (120)");
  QB_ASSERT_EQ(debug_string('\''), "'\\'' (39)");
  // A double quote needs no escape between single quotes, unlike in quoted text.
  QB_ASSERT_EQ(debug_string('"'), "'\"' (34)");
  QB_ASSERT_EQ(debug_string('\n'), "'\\n' (10)");
  QB_ASSERT_EQ(debug_string('\x1b'), "'\\u{1b}' (27)");
  // The number depends on whether char is signed: 0xe9 is 233, or 233 - 256 = -23. The hexadecimal
  // part is the same either way.
  QB_ASSERT_EQ(debug_string(static_cast<char>(0xe9)),
               std::string("'\\xe9' (") + (static_cast<char>(0xe9) < 0 ? "-23)" : "233)"));
  QB_ASSERT_EQ(debug_string(u8'a'), "U+0061");
  QB_ASSERT_EQ(debug_string(u'\u00e9'), "U+00E9");
  QB_ASSERT_EQ(debug_string(U'\U0001F600'), "U+1F600");
  QB_ASSERT_EQ(debug_string(L'z'), "U+007A");
  QB_ASSERT_EQ(debug_string(0.1), "0.1");
  QB_ASSERT_EQ(debug_string(nullptr), "nullptr");
}

QB_TEST_CASE(debug_form_quotes_every_kind_of_text) {
  const std::string owned = "a\"b";
  const char* null_text = nullptr;
  QB_ASSERT_EQ(debug_string(owned), R"("a\"b")");
  QB_ASSERT_EQ(debug_string(std::string_view("line\n")), R"("line\n")");
  QB_ASSERT_EQ(debug_string("literal"), R"("literal")");
  // A null C string shows as a bare word, distinct from a quoted text with the same letters.
  QB_ASSERT_EQ(debug_string(null_text), "nullptr");
}

QB_TEST_CASE(debug_form_shows_optionals_sequences_and_tuples) {
  QB_ASSERT_EQ(debug_string(std::optional<std::string>()), "None");
  QB_ASSERT_EQ(debug_string(std::optional<std::string>("")), R"(Some(""))");
  // An outer optional holding an empty one must stay distinct from an empty outer one.
  QB_ASSERT_EQ(debug_string(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
  QB_ASSERT_EQ(debug_string(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  QB_ASSERT_EQ(debug_string(std::vector<int>{}), "[]");
  QB_ASSERT_EQ(debug_string(std::array<std::optional<int>, 2>{1, std::nullopt}), "[Some(1), None]");
  QB_ASSERT_EQ(debug_string(std::pair<int, std::string>{1, "x"}), R"((1, "x"))");
}

QB_TEST_CASE(debug_form_uses_the_types_own_form_or_a_placeholder) {
  QB_ASSERT_EQ(debug_string(Custom{7}), "Custom(7)");
  QB_ASSERT_EQ(debug_string(std::vector<Custom>{{1}, {2}}), "[Custom(1), Custom(2)]");
  QB_ASSERT_EQ(debug_string(Opaque{}), "{(anonymous namespace)::Opaque, 1 bytes}");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
