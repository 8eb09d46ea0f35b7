// Every try of one test: in this process or in a child process, again after
// a failure up to the retries, each try with the whole timeout; and the
// outcome the reports get from them (one failed try's report, or each
// try's).
//
// Thread-safety: run_attempts runs on any worker, many at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "abrupt/process_guard.hpp"
#include "reporters/events.hpp"
#include "run/run_config.hpp"

namespace quorbel::harness {

// Told between two tries of a test: which try failed, and the reports of
// every failed try so far (the last one is its).
class RetryListener {
 public:
  virtual void retrying(std::uint32_t failed_try, const std::vector<std::string>& reports) = 0;

 protected:
  ~RetryListener() = default;
};

// Runs `test` (its isolated child, if any, listed in `slot`). Each isolated
// try gets `limits`, with the isolation's timeout where it gives none; after
// the run's interrupt a failed try is not tried again.
[[nodiscard]] TestOutcome run_attempts(const PlannedTest& test, const RunConfig& config,
                                       TryLimits limits, RunningTests::Slot& slot,
                                       RetryListener& listener);

// The outcome of a test whose last try ran out of `timeout`, after the
// failed tries of `failed_reports`.
[[nodiscard]] TestOutcome timed_out_outcome(std::vector<std::string> failed_reports,
                                            std::chrono::microseconds timeout, std::uint32_t tries);

}  // namespace quorbel::harness
