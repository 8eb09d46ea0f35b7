// An executable whose parameterized suite has a QB_TEST_P that no
// QB_INSTANTIATE_TEST_SUITE_P instantiates: it must stop before it lists or
// runs anything, naming the test; with ALLOW_UNINSTANTIATED the suite is
// marked as one that may go uninstantiated, and the executable runs.
#include "quorbel/harness.hpp"
#include "quorbel/harness/tables.hpp"

namespace {

struct Sizes : quorbel::harness::WithParam<int> {};

QB_TEST_P(Sizes, are_positive) {
  QB_ASSERT_GT(GetParam(), 0);
}
#if defined(ALLOW_UNINSTANTIATED)
QB_ALLOW_UNINSTANTIATED_TEST_SUITE_P(Sizes);
#endif

QB_TEST_CASE(constant_test) {}

}  // namespace

QB_REGISTERED_TEST_MAIN()
