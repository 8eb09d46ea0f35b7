// The program's own options (own_options.hpp) as the run was given them,
// for the children the harness starts anew from its executable (a death
// check's, an isolated test's started again): their main reads argv as the
// run's did, so it sets up what its options ask for there too.
//
// Thread-safety: set once by the entry point before any test runs; read
// from any thread after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::harness {

void forward_to_children(std::vector<std::string> own_arguments);

// The command line of a child started anew to run the test `name`: the
// executable, the run's own options, then `--isolated-child -- NAME`.
class ChildCommand {
 public:
  ChildCommand(std::string executable, std::string_view name);
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  [[nodiscard]] const char* executable() const noexcept { return words_.front().c_str(); }
  // Null-terminated, as posix_spawn takes it; valid while this lives.
  [[nodiscard]] char* const* argv() noexcept { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace quorbel::harness
