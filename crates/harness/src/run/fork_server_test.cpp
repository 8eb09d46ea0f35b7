#include "run/fork_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::ForkedTry;
using quorbel::harness::ForkServer;
using quorbel::harness::TestEntry;
using quorbel::harness::TestResult;

// What the children run: the entry's body, then "PPID PGID STDIN FLAGS MODE"
// on the outcome descriptor (FLAGS: the descriptor flags of 0 to 2 and of
// the outcome descriptor together, which a program the test executes
// inherits; MODE: r where stdin reads). It ends with _exit, past this
// test process's own exit handlers (which the fork copied).
int run_entry(const TestEntry& entry, int report_fd) {
  static_cast<void>(entry.function());
  char stdin_target[64] = {};
  static_cast<void>(::readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1));
  const bool stdin_reads = (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY;
  int flags = ::fcntl(report_fd, F_GETFD);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) flags |= ::fcntl(fd, F_GETFD);
  const std::string report = std::to_string(::getppid()) + ' ' + std::to_string(::getpgrp()) + ' ' +
                             stdin_target + ' ' + std::to_string(flags) +
                             (stdin_reads ? " r" : " w");
  static_cast<void>(::write(report_fd, report.data(), report.size()));
  std::fflush(stdout);
  ::_exit(7);
}

TestResult writes() {
  std::fputs("written by the child", stdout);
  return {};
}
TestResult hangs() {
  ::pause();
  return {};
}
TestResult ends_the_server() {
  ::kill(::getppid(), SIGKILL);
  ::pause();
  return {};
}

TestResult stops_the_server() {
  ::kill(::getppid(), SIGSTOP);
  return {};
}

constexpr TestEntry kWrites{.name = "writes", .function = writes};
constexpr TestEntry kHangs{.name = "hangs", .function = hangs};
constexpr TestEntry kEndsTheServer{.name = "ends_the_server", .function = ends_the_server};
constexpr TestEntry kStopsTheServer{.name = "stops_the_server", .function = stops_the_server};

// A pipe; the ends close with it.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { QB_ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    for (const int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_write() {
    ::close(ends[1]);
    ends[1] = -1;
  }
  [[nodiscard]] std::string read_all() const {
    std::string text;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
};

// Waits for the server's last word on `child`: its state and value.
std::pair<ForkedTry::State, int> wait_for_end(ForkedTry& child) {
  for (;;) {
    pollfd ready{child.message_fd(), POLLIN, 0};
    QB_ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    int value = 0;
    if (const auto state = child.read_message(value); state != ForkedTry::State::running) {
      return {state, value};
    }
  }
}

std::unique_ptr<ForkServer> start_server() {
  auto server = ForkServer::start(run_entry);
  // Not where it cannot be used (ThreadSanitizer, threads running already).
  if (server == nullptr) QB_SKIP("no fork server here");
  return server;
}

// Each try runs in a child of the server, in a process group of its own,
// with the descriptors it was given (kept across an exec) and /dev/null as
// stdin; the server passes the wait status on. Tries started at once from
// several threads each get their own child.
QB_TEST_CASE(fork_server_runs_each_try_in_a_child_of_its_own) {
  const auto server = start_server();
  constexpr int kThreads = 6;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::string> reports(kThreads);
  std::vector<int> statuses(kThreads, -1);
  std::vector<pid_t> pids(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Pipe out;
      Pipe report;
      auto child = server->start_try(kWrites, out.ends[1], STDERR_FILENO, report.ends[1]);
      if (!child) return;
      out.close_write();
      report.close_write();
      const auto [state, value] = wait_for_end(*child);
      if (state == ForkedTry::State::ended) statuses[i] = value;
      pids[i] = child->pid();
      outputs[i] = out.read_all();
      reports[i] = report.read_all();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    QB_ASSERT(WIFEXITED(statuses[i]));
    QB_ASSERT_EQ(WEXITSTATUS(statuses[i]), 7);
    QB_ASSERT_EQ(outputs[i], "written by the child");
    QB_ASSERT_NE(pids[i], 0);
    const std::string parent = reports[i].substr(0, reports[i].find(' '));
    QB_ASSERT_NE(parent, std::to_string(::getpid()));  // the server's
    QB_ASSERT_EQ(reports[i].substr(parent.size() + 1), std::to_string(pids[i]) + " /dev/null 0 r");
  }
  QB_ASSERT(!server->lost());
}

// A signal sent on the link reaches the child's group; a server that ends
// while a child runs is reported as lost, and no later try starts.
QB_TEST_CASE(fork_server_signals_children_and_tells_of_its_own_end) {
  const auto server = start_server();
  {
    Pipe report;
    auto child = server->start_try(kHangs, STDOUT_FILENO, STDERR_FILENO, report.ends[1]);
    QB_ASSERT(child.has_value());
    // Sent at once: it may reach the child while it is being set up.
    child->signal_group(SIGUSR1);
    const auto [state, status] = wait_for_end(*child);
    QB_ASSERT(state == ForkedTry::State::ended);
    QB_ASSERT(WIFSIGNALED(status));
    QB_ASSERT_EQ(WTERMSIG(status), SIGUSR1);
  }
  Pipe report;
  auto child = server->start_try(kEndsTheServer, STDOUT_FILENO, STDERR_FILENO, report.ends[1]);
  QB_ASSERT(child.has_value());
  QB_ASSERT(wait_for_end(*child).first == ForkedTry::State::lost);
  const auto after = server->start_try(kWrites, STDOUT_FILENO, STDERR_FILENO, report.ends[1]);
  QB_ASSERT(!after.has_value());
  QB_ASSERT(server->lost());
}

// A try whose request the server never took is lost before any child had
// it (its process id stays 0): the harness may start that test another way.
QB_TEST_CASE(fork_server_tells_a_try_it_never_took_from_one_that_ran) {
  const auto server = start_server();
  Pipe stopper;
  auto stopped = server->start_try(kStopsTheServer, STDOUT_FILENO, STDERR_FILENO, stopper.ends[1]);
  QB_ASSERT(stopped.has_value());
  stopper.close_write();
  // One read: the child writes its report at once, and the stopped server
  // may still hold the pipe's other end, so no end of file need come.
  char buffer[256];
  const ssize_t got = ::read(stopper.ends[0], buffer, sizeof buffer);
  QB_ASSERT_GT(got, 0);
  const std::string report(buffer, static_cast<std::size_t>(got));
  const pid_t server_pid = std::stoi(report.substr(0, report.find(' ')));
  Pipe report_pipe;
  auto waiting = server->start_try(kWrites, STDOUT_FILENO, STDERR_FILENO, report_pipe.ends[1]);
  QB_ASSERT(waiting.has_value());
  QB_ASSERT(!server->lost());
  QB_ASSERT_EQ(::kill(server_pid, SIGKILL), 0);
  QB_ASSERT(wait_for_end(*waiting).first == ForkedTry::State::lost);
  QB_ASSERT_EQ(waiting->pid(), 0);
  QB_ASSERT(server->lost());
  QB_ASSERT(wait_for_end(*stopped).first == ForkedTry::State::lost);
  QB_ASSERT_NE(stopped->pid(), 0);
}

// A harness started without stdin and stdout: the server's end of its
// control socket may then sit where stdout belongs. The server keeps it, and
// each child still reads its stdin from /dev/null.
QB_TEST_CASE(fork_server_works_for_a_harness_started_without_stdin_and_stdout) {
  // Puts stdin back once the server (made after it, so ended first) has
  // given descriptor 0 up, however the test ends.
  struct StdinBack {
    int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ~StdinBack() {
      ::dup2(saved, STDIN_FILENO);
      ::close(saved);
    }
  } stdin_back;
  const int saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
  QB_ASSERT(stdin_back.saved >= 0 && saved_out >= 0);
  std::fflush(stdout);
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  auto server = ForkServer::start(run_entry);  // its socket pair takes 0 and 1
  const bool at_zero = ::fcntl(STDIN_FILENO, F_GETFD) >= 0;
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) ::dup2(saved_out, STDOUT_FILENO);
  ::close(saved_out);
  if (server == nullptr) QB_SKIP("no fork server here");
  QB_ASSERT(at_zero);  // the harness's end, kept until the server ends
  Pipe out;
  Pipe report;
  auto child = server->start_try(kWrites, out.ends[1], STDERR_FILENO, report.ends[1]);
  QB_ASSERT(child.has_value());
  out.close_write();
  report.close_write();
  const auto [state, status] = wait_for_end(*child);
  QB_ASSERT(state == ForkedTry::State::ended);
  QB_ASSERT_EQ(WEXITSTATUS(status), 7);
  QB_ASSERT_EQ(out.read_all(), "written by the child");
  QB_ASSERT(report.read_all().ends_with(" /dev/null 0 r"));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
