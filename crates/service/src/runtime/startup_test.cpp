/*
 * Checks the state of a ServiceRuntime before and after mark_ready(), then SyncHealth and Schedule
 * on their own. The first test fixes the built-in settings as plain seconds, so a changed default
 * shows up here. The second follows the change to ready and repeats it, and the third passes in
 * other values to show that they are used.
 */
#include "quorbel/service/runtime/startup.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "quorbel/harness.hpp"

namespace {

using quorbel::runtime::ServiceRuntime;
using std::chrono::seconds;

QB_TEST_CASE(startup_new_runtime_is_starting_with_built_in_settings) {
  const ServiceRuntime runtime;
  QB_ASSERT_EQ(runtime.status().status, "starting");
  QB_ASSERT_EQ(runtime.status().service, "quorbel-service");
  QB_ASSERT_EQ(runtime.status().status, "starting");  // a query changes nothing
  QB_ASSERT(!runtime.ready);
  QB_ASSERT_EQ(runtime.counter, 0);
  QB_ASSERT_EQ(runtime.sync_health.last_error, std::optional<std::string>("sync has not run yet"));
  QB_ASSERT(!runtime.sync_health.last_success.has_value());
  QB_ASSERT(runtime.sync_health.degraded);
  // Twelve hours are 12 * 3600 = 43'200 seconds.
  QB_ASSERT(runtime.sync_health.max_age == seconds{43'200});
  const quorbel::runtime::Schedule& schedule = runtime.schedule;
  // A new schedule starts at the base interval, and 5 minutes are 300 seconds.
  QB_ASSERT(schedule.current_interval == seconds{300});
  QB_ASSERT(schedule.timings.base_interval == seconds{300});
  QB_ASSERT(schedule.timings.short_interval == seconds{240});
  QB_ASSERT(schedule.timings.long_interval == seconds{900});
  QB_ASSERT(schedule.timings.group.short_delay == seconds{15});
  QB_ASSERT(schedule.timings.group.long_delay == seconds{120});
  QB_ASSERT_EQ(schedule.timings.group.count, 3);
}

QB_TEST_CASE(startup_mark_ready_reports_ok_and_records_the_sync) {
  ServiceRuntime runtime;
  const auto before = std::chrono::system_clock::now();
  runtime.mark_ready();
  const auto after = std::chrono::system_clock::now();
  QB_ASSERT_EQ(runtime.status().status, "ok");
  QB_ASSERT_EQ(runtime.status().service, "quorbel-service");
  QB_ASSERT(runtime.ready);
  QB_ASSERT(!runtime.sync_health.last_error.has_value());
  QB_ASSERT(!runtime.sync_health.degraded);
  QB_ASSERT(runtime.sync_health.last_success.has_value());
  const auto first = *runtime.sync_health.last_success;
  // mark_ready() reads the clock between the two readings taken here. Both bounds are inclusive
  // because neighbouring readings can be equal.
  QB_ASSERT(before <= first && first <= after);
  // Nothing else moved.
  QB_ASSERT(runtime.sync_health.max_age == seconds{43'200});
  QB_ASSERT(runtime.schedule.current_interval == seconds{300});
  QB_ASSERT_EQ(runtime.counter, 0);

  // Waits for the clock to leave the recorded time. Without this, the second mark_ready() could
  // fall on the same tick and the strict comparison below would fail.
  while (std::chrono::system_clock::now() == first) {
  }
  runtime.mark_ready();
  QB_ASSERT_EQ(runtime.status().status, "ok");
  QB_ASSERT(*runtime.sync_health.last_success > first);
  QB_ASSERT(!runtime.sync_health.last_error.has_value());
}

QB_TEST_CASE(startup_sync_health_and_schedule_build_from_their_inputs) {
  quorbel::runtime::SyncHealth sync(seconds{5});
  QB_ASSERT(sync.max_age == seconds{5});
  QB_ASSERT(sync.degraded);
  const auto at = std::chrono::system_clock::time_point{seconds{1'700'000'000}};
  sync.record_success(at);
  QB_ASSERT(sync.last_success == at);
  QB_ASSERT(!sync.last_error.has_value() && !sync.degraded);

  quorbel::runtime::RuntimeTimings timings = quorbel::runtime::built_in_timings;
  // Only the base interval of this copy differs, so a current interval of 7 seconds must come from
  // the settings passed in, while the long interval keeps its built-in 900.
  timings.base_interval = seconds{7};
  const quorbel::runtime::Schedule schedule(timings);
  QB_ASSERT(schedule.current_interval == seconds{7});
  QB_ASSERT(schedule.timings.long_interval == seconds{900});
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
