/*
 * Exposes the linker-made bounds of the two test sections as begin/end pairs, one accessor per
 * section. The symbols are weak, so an executable that registers nothing still links.
 */
#include "harness/registration.hpp"

// The bounds of the section, from the linker; null when no file registered.
extern "C" {
[[gnu::weak, gnu::visibility(
                 "hidden")]] extern const quorbel::harness::RegisteredTests __start_quorbel_tests[];
[[gnu::weak,
  gnu::visibility("hidden")]] extern const quorbel::harness::RegisteredTests __stop_quorbel_tests[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredCase __start_quorbel_test_cases[];
[[gnu::weak,
  gnu::visibility(
      "hidden")]] extern const quorbel::harness::RegisteredCase __stop_quorbel_test_cases[];
}

namespace quorbel::harness {

RegisteredRange registered_tests() noexcept {
  // An absent section gives a value-initialized range whose two pointers are both null, so a loop
  // from begin to end runs zero times.
  if (__start_quorbel_tests == nullptr || __stop_quorbel_tests == nullptr) return {};
  return {__start_quorbel_tests, __stop_quorbel_tests};
}

RegisteredCaseRange registered_cases() noexcept {
  if (__start_quorbel_test_cases == nullptr || __stop_quorbel_test_cases == nullptr) return {};
  return {__start_quorbel_test_cases, __stop_quorbel_test_cases};
}

}  // namespace quorbel::harness
