// Runs a program as a child process and captures what it did: for tests that
// check a test executable from the outside (exit status, stdout, stderr).
//
// Thread-safety: each call is independent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::child_process {

struct Completed {
  int exit_status = -1;  // the exit code, or -1 when the child did not exit normally
  int signal = 0;        // the terminating signal, when there was one
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (the program name is added as argv[0]),
// with stdin closed, and waits for it. Throws std::system_error when the
// process cannot be started.
[[nodiscard]] Completed run(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quorbel::child_process
