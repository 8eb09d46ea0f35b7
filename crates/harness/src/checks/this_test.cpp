/*
 * Keeps a test entry and a death statement count per thread; setting the entry zeroes the count,
 * so the next count returned is 1.
 */
#include "checks/this_test.hpp"

namespace quorbel::harness {
namespace {

struct ThisTest {
  const TestEntry* entry = nullptr;
  unsigned death_statements = 0;
};

thread_local ThisTest this_test;

}  // namespace

void set_test_of_this_thread(const TestEntry* entry) noexcept {
  this_test = {entry, 0};
}

const TestEntry* test_of_this_thread() noexcept {
  return this_test.entry;
}

unsigned count_death_statement() noexcept {
  return ++this_test.death_statements;
}

}  // namespace quorbel::harness
