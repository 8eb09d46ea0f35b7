// The report files not yet in place under their names: copies of their
// temporary files' names, which a second interrupt removes at once, so that
// a process that ends there leaves no half document behind.
//
// Thread-safety: remember and forget may be called from any thread;
// remove_unfinished_report_files is async-signal-safe.
#pragma once

#include <string_view>

namespace quorbel::harness {

// Keeps `temporary` for removal; returns its slot, or -1 when it cannot
// (too long, or every slot taken).
[[nodiscard]] int remember_unfinished(std::string_view temporary) noexcept;
// The file of `slot` is in place or gone; -1 is ignored.
void forget_unfinished(int slot) noexcept;

// Removes every remembered file.
void remove_unfinished_report_files() noexcept;

}  // namespace quorbel::harness
