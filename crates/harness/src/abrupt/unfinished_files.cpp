/*
 * Holds file names in fixed static slots, each with a flag that tells whether its name is to be
 * unlinked.
 */
#include "abrupt/unfinished_files.hpp"

#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace quorbel::harness {
namespace {

// Copies of the names, so that a handler reads no memory that is freed.
constexpr std::size_t kSlots = 8;
char g_names[kSlots][4096];
std::atomic<bool> g_used[kSlots];

}  // namespace

int remember_unfinished(std::string_view temporary) noexcept {
  // The longest name kept is 4095 bytes, which leaves room for the terminator.
  if (temporary.size() >= sizeof g_names[0]) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (g_used[i].load()) continue;
    temporary.copy(g_names[i], temporary.size());
    g_names[i][temporary.size()] = '\0';
    // Set after the name and its terminator, because remove_unfinished_report_files unlinks
    // whatever name has its flag set.
    g_used[i].store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void forget_unfinished(int slot) noexcept {
  if (slot >= 0) g_used[slot].store(false);
}

void remove_unfinished_report_files() noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (g_used[i].load()) ::unlink(g_names[i]);
  }
}

}  // namespace quorbel::harness
