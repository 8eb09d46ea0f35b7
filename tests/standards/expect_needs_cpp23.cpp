// QB_EXPECT without std::expected: built on purpose at C++20 by
// install_and_consume, which looks for the error that names the standard.
#include "quorbel/harness.hpp"

struct NotExpected {
  int value = 0;
};

QB_TEST_CASE(expect_without_expected) {
  static_cast<void>(NotExpected{} | QB_EXPECT("a value"));
}
