#include "harness/registration.hpp"

// The bounds of the section, from the linker; null when no file registered.
extern "C" {
[[gnu::weak, gnu::visibility(
                 "hidden")]] extern const quorbel::harness::RegisteredTests __start_quorbel_tests[];
[[gnu::weak,
  gnu::visibility("hidden")]] extern const quorbel::harness::RegisteredTests __stop_quorbel_tests[];
}

namespace quorbel::harness {

RegisteredRange registered_tests() noexcept {
  if (__start_quorbel_tests == nullptr || __stop_quorbel_tests == nullptr) return {};
  return {__start_quorbel_tests, __stop_quorbel_tests};
}

}  // namespace quorbel::harness
