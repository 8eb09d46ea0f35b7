/*
 * Keeps the slots that for_each_running and find_slow scan without a lock; a slot counts as
 * running a test just while its entry is non-null.
 */
#include "abrupt/running_tests.hpp"

namespace quorbel::harness {

RunningTests::RunningTests(std::size_t slots) : slots_(inline_), count_(slots) {
  if (slots > kInlineSlots) {
    allocated_ = std::make_unique<Slot[]>(slots);
    slots_ = allocated_.get();
  }
}

void RunningTests::started(std::size_t slot, const TestEntry& entry, std::size_t index,
                           std::int64_t since_ns) noexcept {
  Slot& worker = slots_[slot];
  worker.index = index;
  worker.try_since_ns = since_ns;
  worker.failed_tries.clear();
  worker.since_ns.store(since_ns, std::memory_order_relaxed);
  worker.shown_slow.store(false, std::memory_order_relaxed);
  worker.reported_slow.store(false, std::memory_order_relaxed);
  worker.thread.store(::pthread_self(), std::memory_order_relaxed);
  // Stored last, with release: a scan that loads this entry with acquire also sees the start time
  // and the cleared slow flags written above.
  worker.entry.store(&entry, std::memory_order_release);
}

void RunningTests::finished(std::size_t slot) noexcept {
  slots_[slot].entry.store(nullptr, std::memory_order_release);
}

}  // namespace quorbel::harness
