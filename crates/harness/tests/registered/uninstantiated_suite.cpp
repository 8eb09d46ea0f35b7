// An executable whose parameterized suite has a QB_TEST_P that no
// QB_INSTANTIATE_TEST_SUITE_P instantiates: it must stop before it lists or
// runs anything, naming the test.
#include "quorbel/harness.hpp"
#include "quorbel/harness/tables.hpp"

namespace {

struct Sizes : quorbel::harness::WithParam<int> {};

QB_TEST_P(Sizes, are_positive) {
  QB_ASSERT_GT(GetParam(), 0);
}

QB_TEST_CASE(constant_test) {}

}  // namespace

QB_REGISTERED_TEST_MAIN()
