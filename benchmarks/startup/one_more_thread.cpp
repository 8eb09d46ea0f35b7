// What one more thread costs a short process: spins on the clock for 1 ms,
// with or without a thread that waits the way the runner's first helper
// does (a timed wait in 200 µs steps), to be timed whole beside each other.
//
//   one_more_thread none|woken|left
//
// woken: the thread is told to end before the process does; left: the
// process's end ends it.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable woken;
bool leave = false;

void* wait_in_steps(void*) {
  std::unique_lock lock(mutex);
  while (!leave) woken.wait_for(lock, std::chrono::microseconds(200));
  return nullptr;
}

void spin(std::chrono::microseconds length) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < length) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "none";
  if (std::strcmp(mode, "none") != 0) {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, &wait_in_steps, nullptr) != 0) return 1;
    pthread_detach(thread);
  }
  spin(std::chrono::milliseconds(1));
  if (std::strcmp(mode, "woken") == 0) {
    {
      const std::lock_guard lock(mutex);
      leave = true;
    }
    woken.notify_one();
  }
  return 0;
}
