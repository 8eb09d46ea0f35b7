// A consumer's test file written only with self-registering tests, table
// cases and the value-showing checks; some fail on purpose, so it is run by
// install_and_consume.cmake and not registered with CTest.
#include <stdexcept>
#include <string_view>

#include "quorbel/harness.hpp"
#include "quorbel/service/runtime/health.hpp"

namespace {

struct Status {
  std::string_view name;
  std::string_view expected;
};
constexpr Status kStatuses[] = {{"healthy", "ok"}, {"down", "down"}};

QB_TEST_CASES(consumer_status, kStatuses, row) {
  QB_CONTEXT("expecting ", row.expected);
  QB_CHECK_EQ(quorbel::runtime::health().status, row.expected);
}

QB_TEST_CASE(consumer_values) {
  QB_CHECK_GT(1, 2);
  QB_ASSERT_NEAR(1.0, 1.25, 0.1);
}

QB_TEST_CASE(consumer_throws) {
  QB_ASSERT_THROWS(throw std::runtime_error("boom"), std::logic_error);
}

QB_TEST_CASE(consumer_skips) {
  QB_SKIP("not here");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
