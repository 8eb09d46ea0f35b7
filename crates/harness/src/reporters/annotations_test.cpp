/*
 * Turns sample failure reports into GitHub Actions commands and compares the results with
 * hand-written strings. A table drives the two escaping functions over the same texts, and whole
 * reports drive annotations_of, first with check positions and then without a usable one. Apart
 * from the retry case, which only counts commands, a change in property order or escaping must be
 * matched here.
 */
#include "reporters/annotations.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::annotations_of;

struct Escape {
  std::string_view name;
  std::string_view text;
  std::string_view data;
  // Differs from data only where the text holds ':' or ',': "left: 1" becomes "left%3A 1" here.
  std::string_view property;
};

// A tab passes through raw, unlike the other control characters. The NUL row gives its length, 3,
// because a view built from the literal alone would stop after "a".
constexpr Escape kEscapes[] = {
    {"plain", "left: 1", "left: 1", "left%3A 1"},
    {"percent", "100%", "100%25", "100%25"},
    {"line_breaks", "a\nb\r\nc", "a%0Ab%0D%0Ac", "a%0Ab%0D%0Ac"},
    {"comma_and_colon", "x,y:z", "x,y:z", "x%2Cy%3Az"},
    {"controls_as_the_console_shows_them", "\x1b[31mred\x01\ttab\xff",
     "\\u{1b}[31mred\\u{1}\ttab\\xff", "\\u{1b}[31mred\\u{1}\ttab\\xff"},
    {"nul", std::string_view("a\0b", 3), "a\\0b", "a\\0b"},
};

QB_TEST_CASES(annotations_escape, kEscapes, row) {
  QB_CHECK_EQ(quorbel::harness::annotation_data(row.text), row.data);
  QB_CHECK_EQ(quorbel::harness::annotation_property(row.text), row.property);
}

// One command per failed check, at its position, with its message; the
// smoke registry's backslashes become '/'.
QB_TEST_CASE(annotations_point_at_each_failed_check) {
  // The empty line ends the first message only because "check failed at " follows it; otherwise it
  // would stay in the message.
  const std::string report =
      "check failed at src/a,b.cpp:10:5:\nassertion `left == right` failed\n  left: 1\n"
      " right: 2\n\ncheck failed at crates\\x\\y.cpp:7:3:\n100% wrong";
  QB_ASSERT_EQ(annotations_of("t:1", report),
               (std::vector<std::string>{
                   "::error file=src/a%2Cb.cpp,line=10,col=5,title=t%3A1::assertion `left == "
                   "right` failed%0A  left: 1%0A right: 2",
                   "::error file=crates/x/y.cpp,line=7,col=3,title=t%3A1::100%25 wrong"}));
  // Retried tries keep their headers out of the messages.
  QB_ASSERT_EQ(annotations_of("t",
                              "try 1 of 2 failed:\ncheck failed at a.cpp:1:2:\nno\n\n"
                              "try 2 of 2 failed:\ncheck failed at a.cpp:1:2:\nno")
                   .size(),
               2);
}

QB_TEST_CASE(annotations_name_the_test_when_no_check_failed) {
  QB_ASSERT_EQ(annotations_of("t", "test threw an exception: boom\nmore"),
               std::vector<std::string>{"::error title=t::test threw an exception: boom%0Amore"});
  // Without a trailing ':' and numeric line and column, position_of finds nothing, so the whole
  // report becomes the message.
  QB_ASSERT_EQ(annotations_of("t", "check failed at nowhere"),
               std::vector<std::string>{"::error title=t::check failed at nowhere"});
  // An escaped exception's report names the test's place, at its end.
  QB_ASSERT_EQ(
      annotations_of("t", "test threw std::runtime_error: boom\n  in the test at a\\b.cpp:12"),
      std::vector<std::string>{"::error file=a/b.cpp,line=12,title=t::test threw "
                               "std::runtime_error: boom%0A  in the test at a\\b.cpp:12"});
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
