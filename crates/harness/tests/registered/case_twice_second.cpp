// One of two files that both define the test case case_twice: the
// executable must refuse to run.
#include "quorbel/harness.hpp"

namespace {

QB_TEST_CASE(case_twice) {}
QB_TEST_CASE(case_once_in_second) {}

}  // namespace
QB_REGISTERED_TEST_MAIN()
