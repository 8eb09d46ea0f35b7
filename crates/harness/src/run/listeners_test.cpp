// The failed checks a listener is told of, as read from a test's report.
#include "run/listeners.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

struct Report {
  std::string_view name;
  std::string_view text;
  std::string_view checks;  // FILE|LINE|COLUMN|MESSAGE lines, as told
};
// The rows cover a message with single line breaks, an empty line that ends one check before the
// next, a mark in the middle of a line, a file name with a colon, and reports that hold no
// readable check. In no_position the text after the mark has no colon to split at, so
// split_position refuses it.
constexpr Report kReports[] = {
    {"one", "check failed at a/b.cpp:3:5:\nassertion failed: x\n  values: 1 == 2",
     "a/b.cpp|3|5|assertion failed: x\n  values: 1 == 2\n"},
    {"two", "check failed at a.cpp:1:2:\nfirst\n\ncheck failed at a.cpp:4:2:\nsecond",
     "a.cpp|1|2|first\na.cpp|4|2|second\n"},
    {"set_up", "set-up failed: check failed at C:\\x.cpp:7:9:\nboom", "C:\\x.cpp|7|9|boom\n"},
    {"tries",
     "try 1 of 2 failed:\ncheck failed at t.cpp:2:3:\nno\n\ntry 2 of 2 failed:\ntest threw 1",
     "t.cpp|2|3|no\n"},
    {"no_position", "check failed at somewhere:\nnot a position\n\ntest threw x", ""},
    {"thrown", "test threw std::runtime_error: no", ""},
};

// Joins the visited checks into one text, so that a single comparison covers their number, order
// and values; a report without a readable check must leave it empty.
QB_TEST_CASES(listeners_read_each_failed_check_of_a_report, kReports, report) {
  std::string told;
  quorbel::harness::for_each_failed_check(
      report.text,
      [&](std::string_view file, std::size_t line, std::size_t column, std::string_view message) {
        told += std::string(file) + '|' + std::to_string(line) + '|' + std::to_string(column) +
                '|' + std::string(message) + '\n';
      });
  QB_ASSERT_EQ(told, report.checks);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
