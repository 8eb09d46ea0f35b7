// The file of the three-file suite that registers no tests: only main.
#include "harness/harness.hpp"

QB_REGISTERED_TEST_MAIN()
