// A consumer's test file: the harness and the service as installed.
#include "quorbel/harness.hpp"
#include "quorbel/service/runtime/health.hpp"

namespace {

// An unused parameter: a warning under quorbel_service's own -Wextra, which
// must not reach a consumer that builds with -Werror and its own warnings.
[[maybe_unused]] int consumer_ignores(int parameter) {
  return 0;
}

void consumer_sees_a_healthy_service() {
  QB_ASSERT_EQ(quorbel::runtime::health().status, "ok");
}

constexpr quorbel::harness::TestEntry kTests[] = {QB_TEST(consumer_sees_a_healthy_service)};

}  // namespace

QB_TEST_MAIN(kTests)
