// The report files not yet in place under their names, so that whatever
// ends the process leaves none of them half: a handler that ends it puts
// those whose report it ended whole in place, and leaves no other behind.
//
// A report is written into an unnamed file in its target's folder where the
// system makes one (O_TMPFILE), linked under the target's name when it is
// whole: nothing is left of it when the process ends before, even by
// _exit or SIGKILL. Elsewhere it has a temporary name beside the target,
// renamed when whole and removed by a handler that ends the process.
//
// A target written in place (a FIFO, a device) is held too, so that an end
// that gives a report up names it.
//
// Thread-safety: each file is put in place or removed once, by whichever
// thread comes first (the writer or a handler), and a later call waits for
// it; remember and forget may be called from any thread; every function but
// remember_unfinished is async-signal-safe.
#pragma once

#include <string_view>

namespace quorbel::harness {

// Keeps the report file for `target` (absolute): unnamed, reached through
// `fd_path` (/proc/self/fd/N, its descriptor open until it is placed), or
// under the name `temporary`, or (both empty) the target itself, written in
// place. Returns its slot, or -1 when it cannot (a name too long, or every
// slot taken).
[[nodiscard]] int remember_unfinished(std::string_view target, std::string_view temporary,
                                      std::string_view fd_path) noexcept;
// The file of `slot` is gone or placed and its descriptor closed; -1 is
// ignored.
void forget_unfinished(int slot) noexcept;

// Puts the file of `slot` in place under its target's name, replacing what
// was there; returns 0, or the errno of what failed (the file is then
// removed). Once: a later call returns the first one's result.
[[nodiscard]] int place_unfinished(int slot) noexcept;
// Removes the file of `slot` unless it was put in place; with `tell`, says
// on stderr that its report was given up ("error: gave up on report file
// PATH: its report could not be finished").
void drop_unfinished(int slot, bool tell = false) noexcept;

// Removes every remembered file not in place (with `tell`, saying so of
// each).
void remove_unfinished_report_files(bool tell = false) noexcept;

// What place_unfinished does, for a file without a slot: puts the unnamed
// file `fd_path` or the file `temporary` (the other one empty) in place as
// `target`. Returns 0 or the errno.
[[nodiscard]] int place_report_file(const char* target, const char* temporary,
                                    const char* fd_path) noexcept;

}  // namespace quorbel::harness
