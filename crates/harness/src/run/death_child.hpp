// The child process of a death check (run/death_check.hpp): this executable
// started again with `--isolated-child -- NAME` and kDeathChildVariable. It
// runs test NAME from its start until the death check it was started for,
// which runs its statement; it writes no report and touches no file of the
// run's (it never reaches the reports, the build system's files or the
// premature-exit file).
//
// Thread-safety: called once, from main, before the test runs.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "run/selection.hpp"

namespace quorbel::harness {

// When this process is a death child that its parent started (the
// variable names it), runs the test named `name` and returns the exit
// status; nothing for any other process.
[[nodiscard]] std::optional<int> run_if_death_child(std::span<const RegistryPart> registry,
                                                    std::string_view name);

}  // namespace quorbel::harness
