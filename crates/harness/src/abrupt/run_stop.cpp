/*
 * Keeps a run's first signal in an atomic and turns it into one pipe byte that pollers can see.
 */
#include "abrupt/run_stop.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quorbel::harness {

RunStop::RunStop(bool wakes) noexcept {
  if (wakes && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

RunStop::~RunStop() {
  for (const int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void RunStop::post(int signal) noexcept {
  int none = 0;
  // Only the exchange that finds 0 goes on to write.
  if (!signal_.compare_exchange_strong(none, signal, std::memory_order_acq_rel)) return;
  if (wake_[1] >= 0) static_cast<void>(::write(wake_[1], "!", 1));
}

}  // namespace quorbel::harness
