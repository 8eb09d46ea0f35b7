/*
 * Holds each thread's current test and its death statement count together, so setting a test
 * replaces both at once and the next count is 1.
 */
#include "checks/current_entry.hpp"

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

std::string_view without_repetition(std::string_view name) noexcept {
  const std::size_t hash = name.rfind('#');
  // `a#12` becomes `a`; `a#` and `a#x` come back whole, and `a#1#2` loses just `#2`.
  if (hash == std::string_view::npos || hash + 1 == name.size()) return name;
  for (std::size_t i = hash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
  }
  return name.substr(0, hash);
}

}  // namespace quorbel::harness
