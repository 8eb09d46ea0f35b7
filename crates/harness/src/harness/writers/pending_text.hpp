// Text that a report has finished but not yet written out: what a process
// that ends in the middle of a run writes as its last words, from a signal
// handler if need be.
#pragma once

#include <atomic>
#include <cstddef>

namespace quorbel::harness {

struct PendingText {
  const char* data = nullptr;                      // stays valid while its writer lives
  const std::atomic<std::size_t>* size = nullptr;  // how much of data is finished
  int fd = -1;
};

}  // namespace quorbel::harness
