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
// A handler that does not end the process (the slow-test timer's) borrows
// the state instead: borrow() succeeds at once or not at all (a change is
// under way, maybe on the handler's own thread: try later), and a change
// that begins meanwhile waits for give_back().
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
      for (;;) {
        gate_.busy_.store(true, std::memory_order_seq_cst);
        const int handler = gate_.handler_.load(std::memory_order_seq_cst);
        if (handler == kNone) return;
        gate_.busy_.store(false, std::memory_order_seq_cst);
        if (handler == kTaken) {
          for (;;) ::pause();  // the process is ending
        }
        while (gate_.handler_.load(std::memory_order_seq_cst) == kBorrowed) {
          const timespec a_while{0, 100'000};
          ::nanosleep(&a_while, nullptr);
        }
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
    handler_.store(kTaken, std::memory_order_seq_cst);
    for (int waited = 0;
         busy_.load(std::memory_order_seq_cst) || lent_.load(std::memory_order_seq_cst); ++waited) {
      if (waited == wait_ms) return false;
      const timespec millisecond{0, 1'000'000};
      ::nanosleep(&millisecond, nullptr);
    }
    return true;
  }

  // Whether the state is now the borrowing handler's, until give_back().
  bool borrow() noexcept {
    if (lent_.exchange(true, std::memory_order_seq_cst)) return false;  // another borrower's
    int none = kNone;
    if (handler_.compare_exchange_strong(none, kBorrowed, std::memory_order_seq_cst)) {
      if (!busy_.load(std::memory_order_seq_cst)) return true;
      give_back();
      return false;
    }
    lent_.store(false, std::memory_order_seq_cst);
    return false;
  }
  void give_back() noexcept {
    int borrowed = kBorrowed;  // an ending take meanwhile keeps the state
    handler_.compare_exchange_strong(borrowed, kNone, std::memory_order_seq_cst);
    lent_.store(false, std::memory_order_seq_cst);
  }

 private:
  static constexpr int kNone = 0;
  static constexpr int kBorrowed = 1;
  static constexpr int kTaken = 2;  // by a handler that ends the process

  std::atomic<bool> busy_{false};
  std::atomic<int> handler_{kNone};  // whose the state is
  std::atomic<bool> lent_{false};    // a borrower holds it or is trying to
  int depth_ = 0;                    // the keeper's nesting of holds
};

}  // namespace quorbel::harness
