#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

TestResult termination_result(std::int32_t status) {
  if (status == 0) {
    return {};
  }
  return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                             std::to_string(status) + ") which indicates a failure");
}

}  // namespace quorbel::harness
