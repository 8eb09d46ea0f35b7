// The compiled half of the death checks (quorbel/harness/death.hpp): in the
// test's process, the child that runs one death statement, started as the
// executable again (`EXE --isolated-child -- NAME` with kDeathChildVariable
// set), watched, and judged; in that child (run/death_child.hpp), the
// statement it was started for run, and the death checks before it passed
// over.
//
// The child tells the parent on descriptor kDeathReportFd: 'b' as the
// statement begins, then, if the statement ends without ending the process,
// 'r' (it returned), 't' and what it threw, or 'c' and the report of the
// failed check that ended it; 'n' and the test's failure, if any, when the
// test ended before it reached the statement. Its stdout and stderr go into
// pipes of the parent's.
//
// Thread-safety: check_death runs on any test's thread, many at once; each
// call owns its child. begin_death_child is called once, before the test
// runs.
#pragma once

#include <string_view>

namespace quorbel::harness {

// Set in a death child's environment: "PARENT_PID:ORDINAL", the process that
// started it and the number of the statement to run (1 for the test's
// first death check). The child is one only with it, from that parent.
inline constexpr const char* kDeathChildVariable = "QUORBEL_DEATH_CHILD";

inline constexpr int kDeathReportFd = 3;

// Makes this process a death child: the death check numbered `ordinal` in
// the test runs its statement and ends the process, those before it pass.
void begin_death_child(unsigned ordinal) noexcept;

// In a death child whose test ended before its statement: tells the parent,
// with the test's failure (empty when it passed).
void report_death_statement_unreached(std::string_view failure) noexcept;

}  // namespace quorbel::harness
