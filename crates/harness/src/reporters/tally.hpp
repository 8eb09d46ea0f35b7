// What a report has told so far, counted as it goes: the counts that its
// abrupt ending (see abrupt_end.hpp) closes the report with, when the run
// ends before the runner can hand over its own summary.
//
// Thread-safety: a value type, kept by one reporter inside its output's changing() scope.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "abrupt/abrupt_end.hpp"
#include "reporters/events.hpp"

namespace quorbel::harness {

// The summary so far, of the events the reporter was given.
struct Tally : RunSummary {
  std::size_t total = 0;        // selected
  std::int64_t started_ns = 0;  // steady clock

  void started(const RunStarted& event) noexcept {
    total = event.test_count;
    filtered_out = event.filtered_out;
    started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  }
  void finished(const TestFinished& event) noexcept { count(event.outcome); }
  // The selected tests neither told of nor ended with the run.
  [[nodiscard]] std::size_t not_run(const AbruptEnd& end) const noexcept {
    const std::size_t told = passed + failed + ignored + end.tests.size();
    return total > told ? total - told : 0;
  }
};

}  // namespace quorbel::harness
