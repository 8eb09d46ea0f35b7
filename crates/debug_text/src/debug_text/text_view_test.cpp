#include "quorbel/debug_text/text_view.hpp"

#include <ranges>
#include <sstream>
#include <string>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

using quorbel::debug_text::TextView;

// No range, so that std::format cannot print it as a list of characters.
static_assert(!std::ranges::range<TextView>);

// Texts meet the standard's in both directions with no ambiguity, and bytes
// order as unsigned char, as std::string_view orders them.
QB_TEST_CASE(text_view_compares_as_string_view_does) {
  const std::string owned = "abc";
  const std::string_view view = "abc";
  const TextView text = owned;
  QB_ASSERT(text == view);
  QB_ASSERT(view == text);
  QB_ASSERT(text == owned);
  QB_ASSERT(owned == text);
  QB_ASSERT(text == "abc");
  QB_ASSERT(text != "abd");
  QB_ASSERT(text < std::string_view("abd") && std::string_view("abb") < text);
  QB_ASSERT(text <= owned && owned >= text && !(text > view) && !(view > text));
  struct Order {
    TextView a;
    TextView b;
  };
  // The last pair separates the two byte orders: 0xE9 is negative where char is signed, yet must
  // sort after 'z' (0x7A).
  constexpr Order kOrders[] = {{"", "a"}, {"ab", "abc"}, {"abc", "abd"}, {"z", "\xe9"}};
  for (const Order& order : kOrders) {
    QB_CONTEXT(order.a, " < ", order.b);
    // Only the sign of compare is checked, not its magnitude.
    QB_CHECK_LT(order.a.compare(order.b), 0);
    QB_CHECK_GT(order.b.compare(order.a), 0);
    QB_CHECK(order.a < order.b);
    QB_CHECK_EQ(order.a < order.b, std::string_view(order.a) < std::string_view(order.b));
  }
  // A null pointer gives an empty text, and an explicit length keeps an embedded NUL.
  QB_ASSERT_EQ(TextView(nullptr).size(), 0U);
  QB_ASSERT_EQ(TextView("a\0b", 3).size(), 3U);
}

QB_TEST_CASE(text_view_searches_and_cuts_within_bounds) {
  constexpr TextView text = "void f() [T = int]";
  static_assert(text.find("T = ") == 10);
  static_assert(text.find(']') == text.size() - 1);
  // The only match starts at 10, so a search from 11 finds nothing.
  static_assert(text.find("T = ", 11) == TextView::npos);
  static_assert(text.find("") == 0 && TextView().find("") == 0);
  // A start past the end gives an empty text, where std::string_view::substr would throw; an
  // overlong count is cut to what remains.
  static_assert(text.substr(14) == "int]" && text.substr(99).empty());
  static_assert(text.substr(5, 99) == "f() [T = int]");
  static_assert(text.starts_with("void") && text.ends_with("int]") && !text.ends_with("[int]x"));
  // A C string's length at compile time, in an array that is no literal too.
  static_assert([] {
    // The length stops at the NUL, giving 2, although the array has four elements.
    const char local[] = {'a', 'b', '\0', 'c'};
    return TextView(local).size();
  }() == 2);
  const std::string_view back = text.substr(0, 4);
  QB_ASSERT_EQ(back, "void");
  QB_ASSERT_EQ(std::string(text.substr(5, 3)), "f()");
  std::ostringstream out;
  out << text.substr(5, 3) << '|' << TextView("a\0b", 3);
  // Seven bytes: three, the bar, then three with the NUL written through.
  QB_ASSERT_EQ(out.str(), std::string_view("f()|a\0b", 7));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
