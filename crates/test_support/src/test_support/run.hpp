// Runs a program as a child process and captures what it did: for tests that
// check a test executable from the outside (exit status, stdout, stderr).
//
// This is a spawn-and-poll loop of its own, apart from the harness's
// isolation (isolation.cpp), on purpose: it is what the end-to-end tests
// check the harness with, so it must not share the code under test (a fault
// there would hide itself), and its knobs (stdout into a file or a closed
// pipe, counted writes, stopping on what was read) have no place in the
// harness library.
//
// Thread-safety: each call is independent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::test_support {

struct Completed {
  int exit_status = -1;  // the exit code, or -1 when the child did not exit normally
  int signal = 0;        // the terminating signal, when there was one
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};  // from start to end
  // With count_stdout_writes: how many write calls the child made to stdout.
  std::size_t stdout_writes = 0;
  // With stop_when: whether the child was stopped, and when (from start).
  bool stopped = false;
  std::chrono::steady_clock::duration stopped_at{};
};

struct RunOptions {
  // Added to the child's environment, each as NAME=VALUE. The child inherits
  // the rest of this process's environment, less the variables that change
  // what a harness executable writes (GITHUB_ACTIONS, NO_COLOR, the sharding
  // and report-file protocol of build systems).
  std::vector<std::string> environment;
  // The child's stdout goes to this file instead of being captured.
  std::optional<std::string> stdout_path;
  // The child's stdout is a pipe whose reader has gone away.
  bool stdout_closed_pipe = false;
  // The child starts with no stdout at all (descriptor 1 closed).
  bool no_stdout = false;
  // The child's stdout is a socket that keeps each write a message of its
  // own, so that the writes can be counted.
  bool count_stdout_writes = false;
  // Read as the child writes: once `stop_when` holds for its stdout so far
  // (asked as output arrives and every 10 milliseconds),
  // or `stop_after` has passed, the child and its process group are killed
  // (SIGKILL). The child leads a process group of its own then.
  std::function<bool(const std::string& out)> stop_when;
  std::chrono::milliseconds stop_after{60'000};
  // Stops the child with another signal instead: sent to the child alone,
  // as a terminal's Ctrl-C or a CI job's SIGTERM reaches a harness, which
  // then ends as it will; its group is killed if it has not ended
  // stop_after later.
  int stop_signal = 0;
  // The stop signal goes to the child's whole process group instead, as a
  // terminal's Ctrl-C reaches every process of the foreground job.
  bool stop_group = false;
};

// Runs `program` with `arguments` (the program name is added as argv[0]),
// with stdin closed, and waits for it. Throws std::system_error when the
// process cannot be started.
[[nodiscard]] Completed run(const std::string& program, const std::vector<std::string>& arguments,
                            const RunOptions& options = {});

}  // namespace quorbel::test_support
