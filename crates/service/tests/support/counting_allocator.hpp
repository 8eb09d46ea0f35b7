// Replaces the global operator new/delete of the executable that links it,
// to count what the calling thread allocates and to make a chosen allocation
// fail. Counters and the failure plan are per thread, so tests running side
// by side do not see each other's allocations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorbel::testing {

struct AllocationCount {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

// What this thread has allocated through operator new so far.
[[nodiscard]] AllocationCount thread_allocations() noexcept;

// Makes this thread's allocation number `countdown` from now (0 = the next)
// throw std::bad_alloc; a negative value disarms it.
void fail_allocation_after(std::int64_t countdown) noexcept;

// Whether the armed failure has happened since it was armed.
[[nodiscard]] bool allocation_failed() noexcept;

}  // namespace quorbel::testing
