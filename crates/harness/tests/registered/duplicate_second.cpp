// The second registration of registered_twice (see duplicate_first.cpp).
#include "quorbel/harness.hpp"

namespace {

void registered_twice() {}

constexpr quorbel::harness::TestEntry kTests[] = {QB_TEST(registered_twice)};
QB_REGISTER_TESTS(kTests);

}  // namespace
