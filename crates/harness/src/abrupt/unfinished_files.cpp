#include "abrupt/unfinished_files.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "abrupt/safe_text.hpp"

namespace quorbel::harness {
namespace {

// A slot's life: free, being filled, open (the file unplaced), claimed (a
// thread places or removes it), done (placed or removed).
enum State : int { kFree, kFilling, kOpen, kClaimed, kDone };

// Copies of the names, so that a handler reads no memory that is freed.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kNameSize = 4096;
struct Slot {
  char target[kNameSize];
  char temporary[kNameSize];  // empty for an unnamed file or the target itself
  char fd_path[32];           // for an unnamed file; empty for the target itself
  std::atomic<int> state{kFree};
  std::atomic<int> result{0};  // of the placing: 0 or an errno
};
Slot g_slots[kSlots];

bool copy_name(std::string_view name, char* to, std::size_t size) noexcept {
  if (name.size() >= size) return false;
  name.copy(to, name.size());
  to[name.size()] = '\0';
  return true;
}

}  // namespace

int remember_unfinished(std::string_view target, std::string_view temporary,
                        std::string_view fd_path) noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    if (!copy_name(target, slot.target, sizeof slot.target) ||
        !copy_name(temporary, slot.temporary, sizeof slot.temporary) ||
        !copy_name(fd_path, slot.fd_path, sizeof slot.fd_path)) {
      slot.state.store(kFree);
      return -1;
    }
    slot.result.store(0);
    slot.state.store(kOpen);
    return static_cast<int>(i);
  }
  return -1;
}

void forget_unfinished(int slot) noexcept {
  if (slot < 0) return;
  // A handler that is placing it finishes first (it ends the process then).
  while (g_slots[slot].state.load() == kClaimed) {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
  }
  g_slots[slot].state.store(kFree);
}

int place_unfinished(int slot) noexcept {
  Slot& at = g_slots[slot];
  int open = kOpen;
  if (at.state.compare_exchange_strong(open, kClaimed)) {
    const bool in_place = at.temporary[0] == '\0' && at.fd_path[0] == '\0';
    at.result.store(in_place ? 0 : place_report_file(at.target, at.temporary, at.fd_path));
    at.state.store(kDone);
    return at.result.load();
  }
  // Another thread places it: its result, once it has one (a handler that
  // ends the process does so at once after).
  for (int waited = 0; at.state.load() == kClaimed && waited < 2000; ++waited) {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
  }
  return at.state.load() == kDone ? at.result.load() : EBUSY;
}

void drop_unfinished(int slot, bool tell) noexcept {
  if (slot < 0) return;
  Slot& at = g_slots[slot];
  int open = kOpen;
  if (!at.state.compare_exchange_strong(open, kClaimed)) return;
  const int saved_errno = errno;
  if (at.temporary[0] != '\0') ::unlink(at.temporary);
  if (tell) {
    SafeText err(STDERR_FILENO);
    err << "error: gave up on report file " << at.target << ": its report could not be finished\n";
  }
  errno = saved_errno;
  at.result.store(ECANCELED);
  at.state.store(kDone);
}

void remove_unfinished_report_files(bool tell) noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) drop_unfinished(static_cast<int>(i), tell);
}

int place_report_file(const char* target, const char* temporary, const char* fd_path) noexcept {
  const int saved_errno = errno;
  int error = 0;
  if (temporary[0] != '\0') {
    if (std::rename(temporary, target) != 0) {
      error = errno;
      ::unlink(temporary);
    }
  } else {
    // A link can replace nothing: a report already there (a previous run's)
    // is removed first, so that a reader sees it, then none, then this one,
    // and never a temporary file.
    for (int tries = 0; tries < 3; ++tries) {
      error = ::linkat(AT_FDCWD, fd_path, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      if (error != EEXIST) break;
      if (::unlink(target) != 0 && errno != ENOENT) {
        error = errno;
        break;
      }
    }
  }
  errno = saved_errno;
  return error;
}

}  // namespace quorbel::harness
