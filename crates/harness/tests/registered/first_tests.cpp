// A suite registered from three files: this one's tests, interleaved by name
// with second_tests.cpp's; main_tests.cpp adds none.
#include "quorbel/harness.hpp"

namespace {

void registered_a_first() {}
void registered_c_third() {
  QB_ASSERT_EQ(2 + 1, 3);
}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(registered_a_first),
    QB_TEST(registered_c_third),
};
QB_REGISTER_TESTS(kTests);

}  // namespace
