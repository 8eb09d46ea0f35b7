// The one table of what each worker runs: which test, since when, on which
// thread or in which child process, and whether it was told to be slow. The
// runner fills it; the process guard's handlers read it to name the tests
// an abrupt end cuts short, and the slow-test rule (find_slow) is written
// here once, for the runner's reports and the guard's console line alike.
//
// Thread-safety: the atomic fields are lock-free and the only ones a
// handler reads; started/finished may be called concurrently for different
// slots. The runner's own fields are under its lock, and no handler reads
// them.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "checks/failure_log.hpp"
#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// A steady-clock time as the table holds it: nanoseconds.
inline std::int64_t steady_ns(std::chrono::steady_clock::time_point at) noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

class RunningTests {
 public:
  struct Slot {
    // Lock-free.
    std::atomic<const TestEntry*> entry{nullptr};  // null while the worker runs nothing
    std::atomic<std::int64_t> since_ns{0};         // steady clock, when the test started
    std::atomic<bool> shown_slow{false};           // the console was told it is slow
    std::atomic<bool> reported_slow{false};        // the reporters were told it is slow
    std::atomic<int> child{0};                     // the isolated child running it, if any
    std::atomic<pthread_t> thread{};               // the thread running it, in this process
    FailureLog failures;                           // what it has recorded (read lock-free)

    // The runner's, under its lock.
    std::size_t index = 0;                  // the test, in the selection
    std::int64_t try_since_ns = 0;          // when its present try started, for the timeout
    std::vector<std::string> failed_tries;  // the reports of the tries before it
  };

  // A table of `slots` workers, each running nothing. Allocates only for
  // more workers than a typical machine has CPUs.
  explicit RunningTests(std::size_t slots);
  RunningTests(const RunningTests&) = delete;
  RunningTests& operator=(const RunningTests&) = delete;

  // Worker `slot` runs `entry` (at `index` of the selection), started at
  // `since_ns` on the steady clock; it stays listed until finished. The
  // caller holds the runner's lock.
  void started(std::size_t slot, const TestEntry& entry, std::size_t index,
               std::int64_t since_ns) noexcept;
  void finished(std::size_t slot) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] Slot& slot(std::size_t at) noexcept { return slots_[at]; }
  [[nodiscard]] const Slot& slot(std::size_t at) const noexcept { return slots_[at]; }

  // Calls `visit(slot, entry)` for every slot running a test;
  // async-signal-safe when `visit` is.
  template <class Visit>
  void for_each_running(Visit&& visit) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      const TestEntry* entry = slots_[i].entry.load(std::memory_order_acquire);
      if (entry != nullptr) visit(slots_[i], *entry);
    }
  }

  // The slow-test rule: a test is slow once it has run `after_ns`, and is
  // told so once per `told` flag (Slot::shown_slow or Slot::reported_slow).
  // Whether the test in `slot`, at `now_ns`, has just turned slow for
  // `told` (and marks it told).
  static bool turns_slow(Slot& slot, std::atomic<bool> Slot::*told, std::int64_t now_ns,
                         std::int64_t after_ns) noexcept {
    return now_ns - slot.since_ns.load(std::memory_order_relaxed) >= after_ns &&
           !(slot.*told).exchange(true);
  }
  // Calls `slow(slot_number, slot, entry)` for every running test that has
  // just turned slow at `now_ns`, and returns when the next one can (the
  // largest value when none can). Async-signal-safe when `slow` is.
  template <class Slow>
  std::int64_t find_slow(std::atomic<bool> Slot::*told, std::int64_t now_ns, std::int64_t after_ns,
                         Slow&& slow) noexcept {
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < count_; ++i) {
      Slot& slot = slots_[i];
      const TestEntry* entry = slot.entry.load(std::memory_order_acquire);
      if (entry == nullptr || (slot.*told).load(std::memory_order_relaxed)) continue;
      const std::int64_t due = slot.since_ns.load(std::memory_order_relaxed) + after_ns;
      if (due > now_ns) {
        next = std::min(next, due);
      } else if (turns_slow(slot, told, now_ns, after_ns)) {
        slow(i, slot, *entry);
      }
    }
    return next;
  }

 private:
  static constexpr std::size_t kInlineSlots = 64;
  Slot inline_[kInlineSlots];
  std::unique_ptr<Slot[]> allocated_;
  Slot* slots_;
  std::size_t count_;
};

}  // namespace quorbel::harness
