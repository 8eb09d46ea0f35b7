/*
 * Each form of operator new below funnels into one function that checks a per-thread countdown,
 * then counts the request and takes the block from malloc, which is why each delete can simply
 * call free.
 */
#include "support/counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace quorbel::testing {
namespace {

thread_local AllocationCount counted;
thread_local std::int64_t countdown = -1;
thread_local bool failed = false;

void* allocate(std::size_t size) {
  // The countdown disarms itself before throwing, so one arming fails one allocation. Armed with
  // 2, two requests succeed and the third throws, uncounted.
  if (countdown == 0) {
    countdown = -1;
    failed = true;
    throw std::bad_alloc();
  }
  if (countdown > 0) --countdown;
  ++counted.allocations;
  counted.bytes += size;
  // malloc(0) may return null, which would look like exhaustion here.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

AllocationCount thread_allocations() noexcept {
  return counted;
}

void fail_allocation_after(std::int64_t allocations) noexcept {
  countdown = allocations;
  failed = false;
}

bool allocation_failed() noexcept {
  return failed;
}

}  // namespace quorbel::testing

void* operator new(std::size_t size) {
  return quorbel::testing::allocate(size);
}
void* operator new[](std::size_t size) {
  return quorbel::testing::allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
