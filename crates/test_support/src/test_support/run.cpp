#include "test_support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

extern char** environ;

namespace quorbel::test_support {
namespace {

// What would change what a harness executable writes, were it inherited
// from the environment the tests themselves run in (a CI service, a build
// system that shards): a child gets these only when a test adds them.
constexpr std::string_view kScrubbed[] = {
    "GITHUB_ACTIONS",         "NO_COLOR",
    "TEST_TOTAL_SHARDS",      "TEST_SHARD_INDEX",
    "GTEST_TOTAL_SHARDS",     "GTEST_SHARD_INDEX",
    "TEST_SHARD_STATUS_FILE", "TESTBRIDGE_TEST_ONLY",
    "XML_OUTPUT_FILE",        "TEST_PREMATURE_EXIT_FILE",
};

// Reads errno, so nothing that could change it may run between the failed call and this one.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns a pipe's two ends.
struct Pipe {
  // -1 marks an end already closed, which keeps the destructor from closing a descriptor number
  // that may have been reused.
  int ends[2] = {-1, -1};
  explicit Pipe(bool keeps_messages = false) {
    // A socket pair of sequenced packets reads back one write per read.
    const int made = keeps_messages ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends)
                                    : ::pipe2(ends, O_CLOEXEC);
    if (made != 0) fail(keeps_messages ? "socketpair" : "pipe2");
  }
  ~Pipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  // A copy would close the same descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    ::close(ends[0]);
    ends[0] = -1;
  }
  void close_write() {
    ::close(ends[1]);
    ends[1] = -1;
  }
};

// The child's environment: this process's without what kScrubbed names,
// then the test's own variables.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> environment_text;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::find(kScrubbed, name) == std::end(kScrubbed)) {
      environment_text.emplace_back(text);
    }
  }
  environment_text.insert(environment_text.end(), options.environment.begin(),
                          options.environment.end());
  return environment_text;
}

// Starts `program` with stdin on /dev/null, stdout and stderr as `options`
// ask (the pipes' write ends by default), in a group of its own when it
// may be stopped.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const RunOptions& options, Pipe& out, Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.stop_when) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.no_stdout) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else if (options.stdout_path) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path->c_str(),
                                     O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
  if (options.stdout_closed_pipe) out.close_read();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment_text = child_environment(options);
  std::vector<char*> environment;
  for (std::string& variable : environment_text) environment.push_back(variable.data());
  environment.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(),
                                    environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    errno = spawned;
    fail("posix_spawn");
  }
  return child;
}

// Reads the child's stdout and stderr until both close, stopping it as
// `options` say (a signal, then SIGKILL after stop_after).
void read_outputs(pid_t child, Pipe& out, Pipe& err, const RunOptions& options,
                  std::chrono::steady_clock::time_point start, Completed& completed) {
  pollfd fds[2] = {{out.ends[0], POLLIN, 0}, {err.ends[0], POLLIN, 0}};
  std::string* sinks[2] = {&completed.out, &completed.err};
  int open_count = 2;
  if (out.ends[0] < 0) {
    fds[0].fd = -1;
    --open_count;
  }
  // Large enough for a whole message of the counting socket (a report block).
  std::vector<char> buffer(std::size_t{1} << 20);
  auto stop_at = start + options.stop_after;
  bool killed = false;
  const auto stop = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (completed.stopped || options.stop_signal == 0) {
      killed = true;
      ::kill(-child, SIGKILL);
    } else {
      ::kill(options.stop_group ? -child : child, options.stop_signal);
      stop_at = now + options.stop_after;
    }
    if (!completed.stopped) completed.stopped_at = now - start;
    completed.stopped = true;
  };
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.stop_when && !killed) {
      const auto left = stop_at - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        stop();
        continue;
      }
      wait_ms = static_cast<int>(
          std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 10));
      if (!completed.stopped && options.stop_when(completed.out)) {
        stop();
        continue;
      }
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0 && i == 0) ++completed.stdout_writes;
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
        if (i == 0 && options.stop_when && !completed.stopped && options.stop_when(completed.out)) {
          stop();
        }
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Completed run(const std::string& program, const std::vector<std::string>& arguments,
              const RunOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Pipe out(options.count_stdout_writes);
  Pipe err;
  const pid_t child = spawn(program, arguments, options, out, err);
  out.close_write();
  err.close_write();

  Completed completed;
  read_outputs(child, out, err, options, start, completed);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(status)) completed.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) completed.signal = WTERMSIG(status);
  completed.elapsed = std::chrono::steady_clock::now() - start;
  return completed;
}

}  // namespace quorbel::test_support
