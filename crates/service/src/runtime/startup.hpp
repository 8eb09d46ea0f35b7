// The service runtime: whether start-up has finished, with the sync
// bookkeeping and the timing schedule that the service starts with.
//
// A ServiceRuntime reports "starting" until mark_ready() and the health
// report from then on. Every setting is built in; nothing is read from the
// environment. Durations are whole seconds held at nanosecond resolution.
//
// Thread-safety: no locks and no atomics. status() only reads; mark_ready()
// needs exclusive access, so a caller that shares a runtime serialises it
// against every other use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quorbel/service/runtime/health.hpp"

namespace quorbel::runtime {

using Duration = std::chrono::nanoseconds;
using WallClock = std::chrono::system_clock;

struct DelayGroup {
  Duration short_delay;
  Duration long_delay;
  std::int32_t count;
};

struct RuntimeTimings {
  Duration base_interval;
  Duration short_interval;
  Duration long_interval;
  DelayGroup group;
};

// The runtime's built-in timing settings.
inline constexpr RuntimeTimings built_in_timings{
    .base_interval = std::chrono::minutes{5},
    .short_interval = std::chrono::minutes{4},
    .long_interval = std::chrono::minutes{15},
    .group = {.short_delay = std::chrono::seconds{15},
              .long_delay = std::chrono::minutes{2},
              .count = 3},
};

// The timing settings with the interval currently in force.
struct Schedule {
  // Keeps a copy of `settings`; the current interval starts at its base.
  explicit constexpr Schedule(const RuntimeTimings& settings)
      : timings(settings), current_interval(settings.base_interval) {}

  RuntimeTimings timings;
  Duration current_interval;
};

// The outcome of the service's sync.
struct SyncHealth {
  // A sync that has not run yet: degraded, with an error text and no success.
  explicit SyncHealth(Duration age_limit);

  // Records a successful sync at `at`: clears the error and the degraded flag.
  void record_success(WallClock::time_point at) noexcept;

  std::optional<std::string> last_error;
  std::optional<WallClock::time_point> last_success;
  bool degraded;
  Duration max_age;
};

// The error text of a sync that has not run yet.
inline constexpr std::string_view sync_not_run_yet = "sync has not run yet";

// How old a successful sync may be: 12 hours.
inline constexpr Duration sync_max_age = std::chrono::seconds{12 * 60 * 60};

struct ServiceRuntime {
  // A runtime in the starting state, with the built-in settings.
  ServiceRuntime();

  // "starting" until mark_ready(), then exactly what health() reports.
  // Never allocates.
  [[nodiscard]] StatusReport status() const noexcept;

  // Marks start-up finished and records a successful sync at the current
  // wall-clock time. Calling it again keeps the runtime ready and records the
  // newer time.
  void mark_ready() noexcept;

  SyncHealth sync_health;
  Schedule schedule;
  std::int64_t counter;
  bool ready;
};

}  // namespace quorbel::runtime
