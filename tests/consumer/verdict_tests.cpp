// Tests whose CTest verdicts must be what they did, however they end or are
// named: install_and_consume.cmake runs them under CTest and checks each
// verdict. Some fail on purpose.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

QB_TEST_CASE(verdict_passes) {}

QB_TEST_CASE(verdict_skips) {
  QB_SKIP("nothing to check here");
}

// Ends the process as if the run were over: only a watch from outside the
// process can tell.
QB_TEST_CASE(verdict_ends_the_process_early) {
  std::fflush(stdout);
  ::_exit(0);
}

// Ends the process with the status a skipped run exits with.
QB_TEST_CASE(verdict_ends_the_process_as_skipped) {
  ::_exit(77);
}

// Ends by a signal, which CTest must see as the test's own.
QB_TEST_CASE(verdict_aborts) {
  std::abort();
}

// Prints what a run of one skipped test prints, then fails.
QB_TEST_CASE(verdict_fails_after_printing_a_skipped_result) {
  std::puts("test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out");
  QB_FAIL("failed after all");
}

// Names that a filter reads as wildcards, beside names they would match
// (each row's CTest test must run only that row), and a name that closes a
// bracket argument and holds a list separator.
struct Row {
  std::string_view name;
};
constexpr Row kRows[] = {{"q?"}, {"qx"}, {"w*"}, {"wide"}, {"end]==]x;y"}};

QB_TEST_CASES(verdict_rows, kRows, row) {
  QB_ASSERT(!row.name.empty());
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
