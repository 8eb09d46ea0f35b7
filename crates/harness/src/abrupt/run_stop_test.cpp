// The run's stop event: the first interrupt is kept, and the descriptor that
// waiters poll becomes readable with it, once.
#include "abrupt/run_stop.hpp"

#include <poll.h>
#include <signal.h>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::RunStop;

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

QB_TEST_CASE(stop_keeps_the_first_interrupt_and_wakes_its_waiters) {
  RunStop stop(true);
  QB_ASSERT(stop.wake_fd() >= 0);
  QB_CHECK_EQ(stop.interrupted(), 0);
  QB_CHECK(!readable(stop.wake_fd()));
  stop.post(SIGTERM);
  stop.post(SIGINT);  // a second one is the guard's to end the process: kept out
  QB_CHECK_EQ(stop.interrupted(), SIGTERM);
  QB_CHECK(readable(stop.wake_fd()));
}

QB_TEST_CASE(stop_without_waiters_has_no_descriptor) {
  RunStop stop(false);
  QB_CHECK_EQ(stop.wake_fd(), -1);
  stop.post(SIGHUP);
  QB_CHECK_EQ(stop.interrupted(), SIGHUP);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
