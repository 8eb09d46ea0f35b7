// The failures of QB_CHECK and its kind, recorded while a test body runs.
//
// The runner makes one around each call of a test body; while it lives, a
// failed recording check on that thread is appended to it and the body goes
// on. Without one (a thread the test started itself), a recording check
// fails as its fatal form does.
//
// Thread-safety: belongs to the thread that made it; one per thread at a time
// (a nested one takes over until it ends).
#pragma once

#include <vector>

#include "harness/check.hpp"

namespace quorbel::harness {

class RecordedFailures {
 public:
  RecordedFailures() noexcept;
  ~RecordedFailures();
  RecordedFailures(const RecordedFailures&) = delete;
  RecordedFailures& operator=(const RecordedFailures&) = delete;

  // In the order they failed. Empty, and never allocated, when none did.
  [[nodiscard]] std::vector<CheckFailure>& failures() noexcept { return failures_; }

 private:
  std::vector<CheckFailure> failures_;
  RecordedFailures* previous_;
};

}  // namespace quorbel::harness
