// The test whose body the calling thread runs now: set by run_test around
// each try, read by the shared fixtures (which record their users) and by
// the death checks (which start that test again in a child process, and
// number their statements within each try).
//
// Thread-safety: each thread has its own; no state is shared.
#pragma once

#include <string_view>

#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

// The test that this thread's checks run for now (null between tests).
// Each call also starts the count of its death statements anew.
void set_test_of_this_thread(const TestEntry* entry) noexcept;
[[nodiscard]] const TestEntry* test_of_this_thread() noexcept;

// Counts a death statement met on this thread in its test's try: 1 for the
// first, 2 for the next, and so on (over every run of a body that runs again
// for its sections).
[[nodiscard]] unsigned count_death_statement() noexcept;

// The name a repetition of --repeat was made from: `name` less its "#K"
// (K digits), or `name` itself when it ends in none. Where a running test
// is looked up by name (its row, its entry in a child process), a name not
// found is tried again as this.
[[nodiscard]] std::string_view without_repetition(std::string_view name) noexcept;

}  // namespace quorbel::harness
