// The gate between a report's state and a handler that ends the process:
// it lets the handler take the state over from the thread that keeps it,
// without a lock the handler could wait on for ever.
//
// The keeper changes the state only inside a Changing scope. The handler's
// take_for_handler() marks the state as taken and waits, a bounded time,
// for a change in progress on another thread to end; after that no change
// begins (a keeper that tries one sleeps until the process ends, which the
// handler is about to make it do). It fails when the change does not end in
// time: the handler then interrupted the keeper itself, or the keeper is
// stuck (writing to a full pipe), and the state must be left alone.
//
// Thread-safety: one keeper thread at a time (the reporting thread), any
// number of handlers; take_for_handler() is async-signal-safe.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>

namespace quorbel::harness {

class HandlerGate {
 public:
  class Changing {
   public:
    explicit Changing(HandlerGate& gate) noexcept : gate_(gate), outer_(gate.depth_++ == 0) {
      if (!outer_) return;
      gate_.busy_.store(true, std::memory_order_seq_cst);
      if (gate_.taken_.load(std::memory_order_seq_cst)) {
        gate_.busy_.store(false, std::memory_order_seq_cst);
        for (;;) ::pause();  // the process is ending
      }
    }
    ~Changing() {
      if (--gate_.depth_ == 0) gate_.busy_.store(false, std::memory_order_release);
    }
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;

   private:
    HandlerGate& gate_;
    bool outer_;
  };

  // Whether the state is now the handler's (see above). Waits at most about
  // `wait_ms` milliseconds.
  bool take_for_handler(int wait_ms = 200) noexcept {
    taken_.store(true, std::memory_order_seq_cst);
    for (int waited = 0; busy_.load(std::memory_order_seq_cst); ++waited) {
      if (waited == wait_ms) return false;
      const timespec millisecond{0, 1'000'000};
      ::nanosleep(&millisecond, nullptr);
    }
    return true;
  }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> taken_{false};
  int depth_ = 0;  // the keeper's nesting of holds
};

}  // namespace quorbel::harness
