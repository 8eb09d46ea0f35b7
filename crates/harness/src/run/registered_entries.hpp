// The tests of a QB_REGISTER_TESTS registration as entries: the compact
// tables the macro leaves (registration.hpp) read back into a TestEntry,
// and the run-long store of the entries a run selects, whose addresses
// the listeners, the running-tests table and the reports hold.
//
// Thread-safety: registered_entry is a pure function; keep_entry may be
// called from any thread (it locks).
#pragma once

#include <cstddef>

#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/registration.hpp"

namespace quorbel::harness {

// The name of the test at `at` (< registered.count) of a compact registration.
[[nodiscard]] inline TextView registered_name(const RegisteredTests& registered, std::size_t at) {
  return {registered.names[at], registered.rows[at].name_size};
}

// The entry of the test at `at` (< registered.count) of a compact
// registration, as its array gave it.
[[nodiscard]] TestEntry registered_entry(const RegisteredTests& registered, std::size_t at);

// A copy of `entry` that lives, at one address, until the process ends.
[[nodiscard]] const TestEntry& keep_entry(const TestEntry& entry);

}  // namespace quorbel::harness
