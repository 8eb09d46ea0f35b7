/*
 * Checks that health() returns the same constant texts each time, alone and next to a
 * ServiceRuntime that becomes ready.
 */
#include "quorbel/service/runtime/health.hpp"

#include "quorbel/harness.hpp"
#include "quorbel/service/runtime/startup.hpp"

namespace {

using quorbel::runtime::health;

QB_TEST_CASE(health_reports_ok_for_the_named_service) {
  const quorbel::runtime::StatusReport report = health();
  QB_ASSERT_EQ(report.status, "ok");
  QB_ASSERT_EQ(report.service, "quorbel-service");
  QB_ASSERT_EQ(report.service.size(), 15);
  QB_ASSERT(report.status != "OK" && report.status != "ok ");
  // Every call refers to the same constant texts.
  QB_ASSERT(health().status.data() == report.status.data());
  // Comparing data pointers is stricter than comparing text, as an equal copy elsewhere would
  // fail.
  QB_ASSERT(health().service.data() == report.service.data());
}

QB_TEST_CASE(health_is_untouched_by_any_runtime) {
  quorbel::runtime::ServiceRuntime runtime;
  QB_ASSERT_EQ(health().status, "ok");
  runtime.mark_ready();
  QB_ASSERT_EQ(health().status, "ok");
  // Once ready, the runtime hands out the very texts of health().
  QB_ASSERT(runtime.status().status.data() == health().status.data());
  QB_ASSERT(runtime.status().service.data() == health().service.data());
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
