// The debug forms of standard types, in a file that includes each type's
// own header and nothing more: no <ostream>, which a form must not need.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"

namespace {

using quorbel::debug_text::debug_string;

enum class Color { red, green, blue };
enum Plain : unsigned char { zero, one };
// Shares only the unqualified name with std::byte, so it must print as an ordinary enumeration: 42
// in decimal, not 0x2a.
enum class byte : unsigned char {};  // not std::byte, which is known by its name

// Has neither a stream operator nor a qb_debug_form, so it exercises the fallback of type name and
// size.
struct Point {
  int x = 0;
  int y = 0;
};

struct Named {
  int id = 0;
};
// Declared in Named's own namespace, where argument-dependent lookup can find it. It appends to
// out and must leave what is already there.
void qb_debug_form(std::string& out, const Named& named) {
  out += "Named#" + std::to_string(named.id);
}

QB_TEST_CASE(standard_forms_of_enumerations_and_bytes) {
  QB_ASSERT_EQ(debug_string(Color::blue), "(anonymous namespace)::Color(2)");
  QB_ASSERT_EQ(debug_string(one), "(anonymous namespace)::Plain(1)");
  QB_ASSERT_EQ(debug_string(std::byte{0x2a}), "0x2a");
  QB_ASSERT_EQ(debug_string(byte{0x2a}), "(anonymous namespace)::byte(42)");
}

QB_TEST_CASE(standard_forms_of_sum_types) {
  using Value = std::variant<std::monostate, int, std::string>;
  // The number is the index of the active alternative: std::string is third, hence 2.
  QB_ASSERT_EQ(debug_string(Value(std::string("x"))), "variant(2: \"x\")");
  // A default-constructed variant holds its first alternative, here monostate.
  QB_ASSERT_EQ(debug_string(Value()), "variant(0: monostate)");
  QB_ASSERT_EQ(debug_string(std::expected<int, std::string>(4)), "Ok(4)");
  QB_ASSERT_EQ(debug_string(std::expected<int, std::string>(std::unexpected("no"))), "Err(\"no\")");
  QB_ASSERT_EQ(debug_string(std::expected<void, int>()), "Ok()");
}

QB_TEST_CASE(standard_forms_of_wide_and_sized_texts) {
  QB_ASSERT_EQ(debug_string(std::wstring(L"h\u00e9")), "L\"h\u00e9\"");
  QB_ASSERT_EQ(debug_string(std::u8string(u8"h\u00e9\n")), "u8\"h\u00e9\\n\"");
  // In UTF-16 this character is a surrogate pair, two units that must come out as one character;
  // the quote after it is escaped.
  QB_ASSERT_EQ(debug_string(std::u16string_view(u"\U0001F600\"")), "u\"\U0001F600\\\"\"");
  // A lone surrogate has no valid UTF-8 encoding, so it is expected as an escape.
  QB_ASSERT_EQ(debug_string(std::u16string(1, char16_t{0xD800})), "u\"\\u{d800}\"");
  // A literal is an array that includes its terminator, which must not appear in the form.
  QB_ASSERT_EQ(debug_string(U"\u00e9\u0007"), "U\"\u00e9\\u{7}\"");
}

QB_TEST_CASE(standard_forms_of_library_values) {
  QB_ASSERT_EQ(debug_string(std::make_error_code(std::errc::no_such_file_or_directory)),
               "generic:2 \"No such file or directory\"");
  QB_ASSERT_EQ(debug_string(std::filesystem::path("/tmp/a b")), "\"/tmp/a b\"");
  QB_ASSERT_EQ(debug_string(std::chrono::milliseconds(5)), "5ms");
  QB_ASSERT_EQ(debug_string(std::chrono::minutes(2)), "2min");
  // A period of a third of a second has no unit suffix of its own, so the ratio is written out;
  // the count stays 7.
  QB_ASSERT_EQ(debug_string(std::chrono::duration<int, std::ratio<1, 3>>(7)), "7 [1/3]s");
  QB_ASSERT_EQ(debug_string(std::chrono::duration<double>(1.5)), "1.5s");
  QB_ASSERT_EQ(debug_string(std::unique_ptr<int>()), "nullptr");
  const auto shared = std::make_shared<std::string>("x");
  // The address changes from run to run, so the expected text is built from the same pointer's
  // void form.
  QB_ASSERT_EQ(debug_string(shared),
               debug_string(static_cast<const void*>(shared.get())) + " -> \"x\"");
}

QB_TEST_CASE(standard_forms_of_own_types) {
  QB_ASSERT_EQ(debug_string(Named{7}), "Named#7");
  // The 8 bytes are two ints of 4 bytes each, so the expected text depends on the platform's int
  // size.
  QB_ASSERT_EQ(debug_string(Point{}), "{(anonymous namespace)::Point, 8 bytes}");
  // In a failure, a form that needs no <ostream>.
  QB_ASSERT_EQ(quorbel::debug_text::debug_string(std::error_code()), "system:0 \"Success\"");
  // The values are equal, so nothing is printed; but the check's failure branch is compiled all
  // the same, which requires the debug form to work without <ostream>.
  QB_CHECK_EQ(std::error_code(), std::error_code());
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
