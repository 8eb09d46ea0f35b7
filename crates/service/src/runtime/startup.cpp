/*
 * Moves a runtime from starting to ready. The constructors leave it not ready with a degraded
 * sync; mark_ready() sets the flag and records a success, and status() follows the flag alone, not
 * the sync's health.
 */
#include "quorbel/service/runtime/startup.hpp"

namespace quorbel::runtime {

SyncHealth::SyncHealth(Duration age_limit)
    : last_error(std::string(sync_not_run_yet)), degraded(true), max_age(age_limit) {}

void SyncHealth::record_success(WallClock::time_point at) noexcept {
  last_success = at;
  last_error.reset();
  degraded = false;
}

ServiceRuntime::ServiceRuntime()
    : sync_health(sync_max_age), schedule(built_in_timings), counter(0), ready(false) {}

StatusReport ServiceRuntime::status() const noexcept {
  if (ready) {
    return health();
  }
  return {status_starting, service_name};
}

void ServiceRuntime::mark_ready() noexcept {
  ready = true;
  sync_health.record_success(WallClock::now());
}

}  // namespace quorbel::runtime
