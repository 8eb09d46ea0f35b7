// The program's own options (own_options.hpp) as the run was given them,
// for the children the harness starts anew from its executable (a death
// check's, an isolated test's started again): their main reads argv as the
// run's did, so it sets up what its options ask for there too.
//
// Thread-safety: set once by the entry point before any test runs; read
// from any thread after.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quorbel::harness {

void forward_to_children(std::vector<std::string> own_arguments);
[[nodiscard]] std::span<const std::string> arguments_for_children() noexcept;

}  // namespace quorbel::harness
