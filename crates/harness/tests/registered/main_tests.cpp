// The file of the three-file suite that registers no tests: only main.
#include "quorbel/harness.hpp"

QB_REGISTERED_TEST_MAIN()
