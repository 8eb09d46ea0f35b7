// Tests registered through every keyword of quorbel_add_test, with the
// ready main of quorbel::harness_main: one passes (and sees the environment
// and folder its properties give), one skips itself and shows in CTest as
// skipped. The first one's tag is a CTest label of its own.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "quorbel/harness.hpp"

QB_TEST_CASE(consumer_sees_its_properties, QB_TAGS("environment")) {
  const char* set = std::getenv("CONSUMER_PROPERTY");
  QB_ASSERT(set != nullptr);
  QB_ASSERT_EQ(std::string_view(set), "given");
  char folder[4096];
  QB_ASSERT(::getcwd(folder, sizeof folder) != nullptr);
  QB_ASSERT(std::string_view(folder).ends_with("/labeled_folder"));
}

QB_TEST_CASE(consumer_skips_itself) {
  QB_SKIP("nothing to do here");
}
