// The main of quorbel::harness_main: an executable of self-registered tests
// links it instead of writing QB_REGISTERED_TEST_MAIN() itself. Always a
// static library, so that main, and the section bounds it reads, are the
// executable's own.
#include "quorbel/harness.hpp"

QB_REGISTERED_TEST_MAIN()
