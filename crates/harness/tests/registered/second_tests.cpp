// The other file with tests of the three-file suite.
#include <string>

#include "quorbel/harness.hpp"

namespace {

void registered_b_second() {}
void registered_d_fourth() {
  QB_ASSERT_EQ(std::string("four"), "four");
}
void registered_e_fifth() {}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(registered_b_second),
    QB_TEST(registered_d_fourth),
    QB_TEST(registered_e_fifth),
};
QB_REGISTER_TESTS(kTests);

}  // namespace
