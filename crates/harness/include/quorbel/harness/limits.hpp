// Limits of a test's own, written beside it as its other flags are (an
// opt-in header; quorbel/harness.hpp does not include it):
//
//   QB_TEST_CASE(server_answers, QB_TIMEOUT(0.5), QB_RETRIES(2)) { ... }
//
// QB_TIMEOUT(SECONDS) (decimals allowed, 0.001 to 16777) is the test's
// timeout, each try, in place of the run's --timeout; QB_RETRIES(N) (0 to
// 100) its retries, in place of the run's --retries; in-process and under
// --isolate alike. They set TestEntry::own_limits (a hand-written entry
// sets it with own_limits(), below).
//
// Thread-safety: constant data only.
#pragma once

#include <cstdint>

#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// A limit written beside a self-registered test.
struct LimitFlag {
  std::uint32_t timeout_ms = 0;
  std::uint8_t tries = 0;  // 1 + the retries; 0 for none given
};

namespace detail {
// Called where QB_TIMEOUT or QB_RETRIES is given a value past its range:
// the compilation stops here.
void QB_TIMEOUT_takes_seconds_from_0_001_to_16777();
void QB_RETRIES_takes_a_number_from_0_to_100();
}  // namespace detail

consteval LimitFlag timeout_flag(double seconds) {
  if (!(seconds >= 0.001 && seconds <= 16777.0)) {
    detail::QB_TIMEOUT_takes_seconds_from_0_001_to_16777();
  }
  return {static_cast<std::uint32_t>(seconds * 1000.0 + 0.5), 0};
}

consteval LimitFlag retries_flag(long long retries) {
  if (retries < 0 || retries > 100) detail::QB_RETRIES_takes_a_number_from_0_to_100();
  return {0, static_cast<std::uint8_t>(retries + 1)};
}

// TestEntry::own_limits of a timeout in milliseconds (below 2^24; a longer
// one is held at the longest) and a count of tries (1 + the retries, below
// 256), either 0 for the run's.
constexpr std::uint32_t own_limits(std::uint32_t timeout_ms, std::uint32_t tries) {
  constexpr std::uint32_t kLongest = (std::uint32_t{1} << 24U) - 1;
  return (timeout_ms < kLongest ? timeout_ms : kLongest) | (tries < 255U ? tries : 255U) << 24U;
}

// Applies a limit to the entry a test case macro makes (found by its
// arguments, beside test_case.hpp's flags).
consteval void apply_flag(TestEntry& entry, const LimitFlag& flag) {
  const std::uint32_t timeout =
      flag.timeout_ms != 0 ? flag.timeout_ms : entry.own_limits & 0xFFFFFFU;
  const std::uint32_t tries = flag.tries != 0 ? flag.tries : entry.own_limits >> 24U;
  entry.own_limits = own_limits(timeout, tries);
}

}  // namespace quorbel::harness

#define QB_TIMEOUT(seconds) ::quorbel::harness::timeout_flag(seconds)
#define QB_RETRIES(retries) ::quorbel::harness::retries_flag(retries)
