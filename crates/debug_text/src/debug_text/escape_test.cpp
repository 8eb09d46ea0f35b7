/*
 * Checks the quoted form from the outside, through quoted and is_printable. The first two tests
 * run tables of input and expected text, one for valid characters of each class and one for
 * malformed UTF-8. The last asks is_printable directly about code points on both sides of a
 * boundary, covering its ASCII shortcut as well as the table search.
 */
#include "quorbel/debug_text/escape.hpp"

#include <string>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

using quorbel::debug_text::is_printable;
using quorbel::debug_text::quoted;
using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::string_view expected;
};

QB_TEST_CASE(escape_escapes_each_class_of_character) {
  // Expected texts are mostly raw strings, so their backslashes are literal characters of the
  // output. The NUL case needs the sv suffix: built from a plain literal, the view would stop at
  // the NUL.
  constexpr Case kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"nul\0end"sv, R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u0085\u00a0\u00ad", R"("\u{85}\u{a0}\u{ad}")"},  // C1 control, no-break space, soft hyphen
      {"a\u200bb", R"("a\u{200b}b")"},                    // zero-width space (format)
      {"\u202a\u202e\u2066\u2069", R"("\u{202a}\u{202e}\u{2066}\u{2069}")"},  // bidi controls
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},       // line and paragraph separators
      {"\u3000", R"("\u{3000}")"},                     // ideographic space
      {"\ue000\U000f0000", R"("\u{e000}\u{f0000}")"},  // private use
      {"\u0378\U0010ffff", R"("\u{378}\u{10ffff}")"},  // unassigned
      {"caf\u00e9 \u65e5\u672c \U0001f600", "\"caf\u00e9 \u65e5\u672c \U0001f600\""},  // printable
  };
  for (const Case& c : kCases) {
    QB_ASSERT_EQ(quoted(c.input), c.expected);
  }
}

QB_TEST_CASE(escape_writes_invalid_utf8_bytes_in_hex) {
  // A rejected sequence consumes only its first byte and decoding restarts at the next, so each
  // byte of a bad sequence gets its own \x escape. The last case shows that a valid character
  // before the bad byte is still copied whole.
  constexpr Case kCases[] = {
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},                      // stray continuation byte
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated sequence
      {"\xe2\x82\xac\xe2", "\"\u20ac\\xe2\""},        // valid euro sign, then a truncated lead
  };
  for (const Case& c : kCases) {
    QB_ASSERT_EQ(quoted(c.input), c.expected);
  }
}

QB_TEST_CASE(escape_classifies_code_points_at_table_edges) {
  QB_ASSERT(is_printable(U' '));
  QB_ASSERT(is_printable(U'~'));
  QB_ASSERT(!is_printable(U'\x1f'));
  QB_ASSERT(!is_printable(U'\x7f'));
  // Neighbours on either side of a range end: U+00A0 is still excluded, U+00A1 is the first one
  // past it.
  QB_ASSERT(is_printable(U'\u00a1'));
  QB_ASSERT(!is_printable(U'\u00a0'));
  QB_ASSERT(!is_printable(U'\uFEFF'));  // byte order mark (format)
  QB_ASSERT(!is_printable(U'\uFFFF'));  // noncharacter, unassigned
  QB_ASSERT(is_printable(U'\U0001F600'));
  QB_ASSERT(!is_printable(U'\U0010FFFF'));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
