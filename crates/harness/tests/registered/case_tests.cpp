// Tests of the suite that register themselves, declared out of name order:
// the run interleaves them by name with the arrays of the other files.
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

QB_TEST_CASE(registered_f_sixth) {
  QB_ASSERT_GT(6, 5);
}

QB_TEST_CASE(registered_bb_case, QB_EXPECTED_FAILURE("left: 1")) {
  QB_ASSERT_EQ(1, 2);
}

struct Row {
  std::string_view name;
  int value;
};
constexpr Row kRows[] = {{"y", 2}, {"x", 1}};

QB_TEST_CASES(registered_rows, kRows, row) {
  QB_ASSERT_LT(row.value, 3);
}

}  // namespace
