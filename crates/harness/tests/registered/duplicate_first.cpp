// An executable whose two files both register a test named
// registered_twice: it must refuse to run.
#include "quorbel/harness.hpp"

namespace {

void registered_once() {}
void registered_twice() {}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(registered_once),
    QB_TEST(registered_twice),
};
QB_REGISTER_TESTS(kTests);

}  // namespace

QB_REGISTERED_TEST_MAIN()
