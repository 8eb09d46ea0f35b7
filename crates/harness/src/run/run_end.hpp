// How a run's process ends: the exit status its summary gives, and the
// watch that a parent process keeps over the run (--supervise).
//
// In-process, the harness sees a test that calls exit or quick_exit, but not
// one that calls _exit: the process is gone before any code of the harness
// runs. Under --supervise the executable forks once, before anything of the
// run exists (a thread, a report, the fork server), and the parent only
// waits. The child runs the tests and, as it ends through exit with the run
// over, writes one byte into a pipe; a child that ends without it ended
// before the run finished.
//
// Thread-safety: supervise_run is called by the thread that runs main while
// it is the process's only thread.
#pragma once

#include <optional>

#include "reporters/events.hpp"
#include "run/options.hpp"

namespace quorbel::harness {

// The exit status of a run that ended under the harness's control: the
// failure status when it failed; --skipped-status, when given, when it
// passed with no test passing and some skipped or ignored; else success.
[[nodiscard]] int run_status(const Options& options, const RunSummary& summary);

// Nothing unless --supervise asks for it (and there is a run to watch: not
// --list, --help or an isolated child). Else makes the child, and returns
// nothing in the child, which goes on with the run, and in the parent, once
// the child has ended, the status this executable ends with: the child's,
// except that a child that ended with success or the skipped status before
// the run finished fails (`error: the run ended (exit status N) before it
// finished` on stderr, the failure status), and that a child ended by a
// signal ends the parent by the same signal. A signal sent to the parent
// goes on to the child, unless the terminal sent it (to the child as well).
// The child is a fork that goes on from here, or, in a process that already
// runs other threads (or under ThreadSanitizer), the executable started
// again with `argv`, which finds its parent's mark and goes on. When the
// child cannot be made: the error on stderr and the failure status.
[[nodiscard]] std::optional<int> supervise_run(const Options& options, int argc,
                                               const char* const* argv);

}  // namespace quorbel::harness
