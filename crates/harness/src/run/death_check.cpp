// The compiled half of the death checks (quorbel/harness/death.hpp): in the
// test's process, the child that runs one death statement (run/
// death_child.hpp), started as the executable again, watched, and judged;
// in that child, the statement run, and the death checks before it passed
// over. Only an executable that makes a death check links it (and the
// <regex> it needs).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "abrupt/abrupt_end.hpp"
#include "abrupt/process_guard.hpp"
#include "checks/current_entry.hpp"
#include "checks/recorded_failures.hpp"
#include "checks/regex_locale.hpp"
#include "checks/shown.hpp"
#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/death.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "run/child_arguments.hpp"
#include "run/death_child.hpp"
#include "run/isolation.hpp"
#include "run/pipe.hpp"

extern char** environ;

namespace quorbel::harness {
namespace {

// Of each of the child's streams, at most this much is kept.
constexpr std::size_t kMaxCaptured = std::size_t{1} << 20;
// How long the pipes may stay open once the child has ended (a process the
// statement started may hold them).
constexpr auto kLeakWait = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// What one stream of the child wrote: its first kMaxCaptured bytes, and how
// many more there were.
struct Captured {
  std::string text;
  std::size_t left_out = 0;

  void append(const char* data, std::size_t size) {
    const std::size_t kept = std::min(size, kMaxCaptured - std::min(kMaxCaptured, text.size()));
    text.append(data, kept);
    left_out += size - kept;
  }
};

// Reads once from `pipe`, which poll found readable; closes it at its end.
void read_ready(Pipe& pipe, Captured& sink) {
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::read(pipe.read_end, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    sink.append(buffer, static_cast<std::size_t>(got));
  } else {
    pipe.close_read();
  }
}

// How the child ran: its wait status, what it told and wrote.
struct ChildRun {
  int status = 0;
  Captured report;
  Captured out;
  Captured err;
};

// This process's environment for a death child: without the markers of
// children (this process may be one), with the death child's.
std::vector<char*> child_environment(std::string& marker) {
  std::vector<char*> environment;
  const std::string_view death = kDeathChildVariable;
  const std::string_view isolated = kIsolatedChildVariable;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry = *variable;
    const auto named = [&entry](std::string_view name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
    if (!named(death) && !named(isolated)) environment.push_back(*variable);
  }
  environment.push_back(marker.data());
  environment.push_back(nullptr);
  return environment;
}

// Starts this executable again as the child that runs statement `ordinal`
// of test `name`; its process id, or the error of posix_spawn.
int spawn_death_child(std::string name, unsigned ordinal, const Pipe& report, const Pipe& out,
                      const Pipe& err, pid_t& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, report.write_end, kDeathReportFd);
  // The executable by the kernel's own link: this very file, wherever it
  // was started from.
  ChildCommand command("/proc/self/exe", name);
  std::string marker = std::string(kDeathChildVariable) + '=' + std::to_string(::getpid()) + ':' +
                       std::to_string(ordinal);
  const int spawned = ::posix_spawn(&child, command.executable(), &actions, nullptr, command.argv(),
                                    child_environment(marker).data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// Waits for the child, reading its pipes meanwhile. An interrupt of the run
// reaches it without a watch here: isolated, through the process group it
// shares with its parent; in-process, the parent's end takes it along
// (PR_SET_PDEATHSIG).
void watch(pid_t child, Pipe& report, Pipe& out, Pipe& err, ChildRun& run) {
  // Readable when the child ends, where the kernel has pidfds; else the
  // watch looks for the end every few milliseconds.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  bool ended = false;
  std::optional<Clock::time_point> leak_at;
  Pipe* const pipes[] = {&report, &out, &err};
  Captured* const sinks[] = {&run.report, &run.out, &run.err};
  for (;;) {
    if (!ended && (exit_fd < 0 || leak_at)) {
      const pid_t reaped = ::waitpid(child, &run.status, WNOHANG);
      ended = reaped == child;
      if (ended && !leak_at) leak_at = Clock::now() + kLeakWait;
    }
    pollfd fds[4];
    Pipe* polled[3];
    nfds_t count = 0;
    for (Pipe* pipe : pipes) {
      if (pipe->read_end >= 0) {
        polled[count] = pipe;
        fds[count++] = {pipe->read_end, POLLIN, 0};
      }
    }
    const nfds_t pipe_count = count;
    if (pipe_count == 0 && ended) break;
    int wait_ms = exit_fd < 0 && !ended ? 10 : -1;
    if (leak_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*leak_at - Clock::now());
      if (left.count() <= 0) break;
      wait_ms = static_cast<int>(left.count());
    }
    int exit_index = -1;
    if (exit_fd >= 0 && !leak_at) {
      exit_index = static_cast<int>(count);
      fds[count++] = {exit_fd, POLLIN, 0};
    }
    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < pipe_count; ++i) {
      if (fds[i].revents == 0) continue;
      for (std::size_t j = 0; j < 3; ++j) {
        if (pipes[j] == polled[i]) read_ready(*pipes[j], *sinks[j]);
      }
    }
    if (exit_index >= 0 && fds[exit_index].revents != 0) {
      leak_at = Clock::now() + kLeakWait;  // reaped on the next turn
    }
  }
  if (exit_fd >= 0) ::close(exit_fd);
  if (!ended) {
    // A process the statement started still holds the pipes, or poll failed.
    while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
}

// "6 (SIGABRT)", or the number alone for a signal without a name here.
std::string signal_text(int signal) {
  std::string text = std::to_string(signal);
  if (const char* name = signal_name(signal)) text += std::string(" (") + name + ')';
  return text;
}

std::string expected_text(ProcessEnd expected) {
  switch (expected.kind) {
    case ProcessEnd::Kind::exited:
      return "exits with status " + std::to_string(expected.value);
    case ProcessEnd::Kind::killed:
      return "is killed by signal " + signal_text(expected.value);
    case ProcessEnd::Kind::any_death:
      break;
  }
  return "dies";
}

std::string end_text(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + signal_text(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

bool ended_as(ProcessEnd expected, int status) {
  switch (expected.kind) {
    case ProcessEnd::Kind::exited:
      return WIFEXITED(status) && WEXITSTATUS(status) == expected.value;
    case ProcessEnd::Kind::killed:
      return WIFSIGNALED(status) && WTERMSIG(status) == expected.value;
    case ProcessEnd::Kind::any_death:
      break;
  }
  return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// Whether the regular expression `pattern` is found in `text`; the reason
// in `error` when it is no valid one.
bool regex_found(std::string_view pattern, std::string_view text, std::string& error) {
  if (pattern.empty()) return true;
  ready_regex_locale();
  try {
    const std::regex expression(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    return std::regex_search(text.begin(), text.end(), expression);
  } catch (const std::regex_error& failure) {
    error = failure.what();
    return false;
  }
}

// A captured stream as a failure shows it: quoted, and how much was left out.
std::string captured_text(const Captured& captured) {
  std::string text = debug_text::quoted(captured.text);
  if (captured.left_out != 0) {
    text += " and " + std::to_string(captured.left_out) + " bytes more";
  }
  return text;
}

// In the child: runs the statement; one that ends without ending the
// process says how, and the process ends here, before anything else of the
// test runs.
[[noreturn]] void run_statement(DeathStatement statement) {
  tell_death_parent("b");
  try {
    statement.call(statement.statement);
    tell_death_parent("r");
  } catch (const CheckFailure& failure) {
    tell_death_parent("c" + failure.report());
  } catch (const BodyExit&) {
    tell_death_parent("cthe test skipped itself");
  } catch (...) {
    try {
      tell_death_parent("t" + *describe_current_exception().description);
    } catch (...) {
      tell_death_parent("tan exception");
    }
  }
  ::_exit(kFailureStatus);
}

// What the child did, when it did not end as a death: what the statement
// did instead, or why it was never reached.
std::optional<std::string> not_a_death(const ChildRun& run) {
  const std::string& report = run.report.text;
  if (report.starts_with('n')) {
    std::string text = "the test ended in the child process before it reached the statement";
    if (report.size() > 1) text += ", failing:\n" + report.substr(1);
    return text;
  }
  if (!report.starts_with('b')) {
    return "the child process " + end_text(run.status) + " before it reached the statement";
  }
  if (report.size() == 1) return std::nullopt;
  const std::string said = report.substr(2);
  switch (report[1]) {
    case 'r':
      return std::string("the statement returned");
    case 't':
      return "the statement threw " + said;
    default:
      return "the statement ended with a failed check:\n" + said;
  }
}

void judge(CheckMode mode, SourceLocation where, TextView written, ProcessEnd expected,
           const StderrMatcher& text, const ChildRun& run) {
  const std::optional<std::string> other = not_a_death(run);
  const std::string_view err = run.err.text;
  std::string details;
  bool text_matches = true;
  if (!other) {
    text_matches = text.match != nullptr ? text.match(text.matcher, err)
                                         : regex_found(text.pattern, err, details);
    if (!details.empty()) details = "the pattern is no valid regular expression: " + details;
    if (ended_as(expected, run.status) && text_matches) return;
  }
  std::string message = "assertion `statement dies` failed\n expected: " + expected_text(expected);
  if (text.match != nullptr) {
    message += ", stderr " + form_of(text.description);
  } else if (!text.pattern.empty()) {
    message += ", stderr has a match of the regular expression " +
               debug_text::quoted(std::string_view(text.pattern));
  }
  message += "\n   actual: " + (other ? *other : end_text(run.status));
  if (!other && !text_matches) message += ", stderr does not match";
  if (!details.empty()) message += "\n  details: " + details;
  message += "\n   stderr: " + captured_text(run.err);
  if (!run.out.text.empty()) message += "\n   stdout: " + captured_text(run.out);
  message += "\n  written: " + std::string(std::string_view(written));
  raise_failure(mode, where, std::move(message));
}

}  // namespace

void check_death(CheckMode mode, SourceLocation where, TextView written, ProcessEnd expected,
                 DeathStatement statement, const StderrMatcher& text) {
  const TestEntry* test = test_of_this_thread();
  if (test == nullptr) {
    raise_failure(mode, where,
                  "a death check runs on its test's own thread, where the child process can "
                  "start the test again\n  written: " +
                      std::string(std::string_view(written)));
    return;
  }
  const unsigned ordinal = count_death_statement();
  if (const unsigned target = death_statement_to_run(); target != 0) {
    if (ordinal == target) run_statement(statement);
    return;  // an earlier statement: its own child runs it
  }
  Pipe report;
  Pipe out;
  Pipe err;
  pid_t child = 0;
  const int spawned = report.opened && out.opened && err.opened
                          ? spawn_death_child(std::string(std::string_view(test->name)), ordinal,
                                              report, out, err, child)
                          : errno;
  if (spawned != 0) {
    raise_failure(mode, where,
                  std::string("could not start the death check's child process: ") +
                      std::strerror(spawned) +
                      "\n  written: " + std::string(std::string_view(written)));
    return;
  }
  report.close_write();
  out.close_write();
  err.close_write();
  ChildRun run;
  watch(child, report, out, err, run);
  judge(mode, where, written, expected, text, run);
}

}  // namespace quorbel::harness
