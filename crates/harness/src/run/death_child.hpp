// The child process of a death check (quorbel/harness/death.hpp, compiled
// in run/death_check.cpp): this executable started again as
// `EXE --isolated-child -- NAME` with kDeathChildVariable set. It runs test
// NAME from its start; the death checks before the one it was started for
// pass without running their statements, and that one runs its statement
// and ends the process. It writes no report and touches no file of the
// run's: it never reaches the reports, the build system's files or the
// premature-exit file.
//
// The child tells the parent on descriptor kDeathReportFd: 'b' as the
// statement begins, then, if the statement ends without ending the process,
// 'r' (it returned), 't' and what it threw, or 'c' and the report of the
// failed check that ended it; 'n' and the test's failure, if any, when the
// test ended before it reached the statement. Its stdout and stderr go into
// pipes of the parent's.
//
// The check's compiled half stays out of every executable that makes no
// death check: nothing here refers to it.
//
// Thread-safety: run_if_death_child is called once, from main, before any
// test runs; the rest may be called from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "run/selection.hpp"

namespace quorbel::harness {

// Set in a death child's environment: "PARENT_PID:ORDINAL", the process that
// started it and the number of the statement to run (1 for the test's
// first death check). The child is one only with it, from that parent.
inline constexpr const char* kDeathChildVariable = "QUORBEL_DEATH_CHILD";

inline constexpr int kDeathReportFd = 3;

// When this process is a death child that its parent started (the
// variable names it), runs the test named `name` and returns the exit
// status; nothing for any other process.
[[nodiscard]] std::optional<int> run_if_death_child(std::span<const RegistryPart> registry,
                                                    std::string_view name);

// The number of the statement this process runs, in a death child; 0
// elsewhere.
[[nodiscard]] unsigned death_statement_to_run() noexcept;

// Writes all of `text` to the parent, from a death child; false when it
// cannot.
bool tell_death_parent(std::string_view text) noexcept;

}  // namespace quorbel::harness
