#include "run/isolation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "abrupt/abrupt_end.hpp"
#include "abrupt/process_guard.hpp"
#include "abrupt/run_stop.hpp"
#include "checks/current_entry.hpp"
#include "checks/failure_log.hpp"
#include "checks/recorded_failures.hpp"
#include "checks/shared_fixtures.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "run/child_arguments.hpp"
#include "run/fork_server.hpp"
#include "run/in_process_try.hpp"
#include "run/pipe.hpp"
#include "writers/argument_text.hpp"

extern char** environ;

namespace quorbel::harness {
namespace {

constexpr int kReportFd = 3;

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail_system(const char* what, int error) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

// Captured output kept within a limit: its beginning and its end (half the
// limit each), and how much between them was left out, so that a test that
// writes without end cannot take the harness's memory.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : half_(std::max<std::size_t>(limit / 2, 1)) {}

  void append(const char* data, std::size_t size) {
    const std::size_t to_head = std::min(size, half_ - std::min(half_, head_.size()));
    head_.append(data, to_head);
    tail_.append(data + to_head, size - to_head);
    // Trimmed only once it holds twice what it keeps: each byte moves once.
    if (tail_.size() > 2 * half_) trim();
  }

  // The text, with "[... N bytes left out ...]" on a line where bytes were.
  [[nodiscard]] std::string take() {
    trim();
    if (left_out_ == 0) return std::move(head_) + tail_;
    return std::move(head_) + "\n[... " + std::to_string(left_out_) + " bytes left out ...]\n" +
           tail_;
  }

 private:
  void trim() {
    if (tail_.size() <= half_) return;
    left_out_ += tail_.size() - half_;
    tail_.erase(0, tail_.size() - half_);
  }

  std::size_t half_;
  std::string head_;
  std::string tail_;
  std::size_t left_out_ = 0;
};

// Reads once from `pipe`, which poll found ready with `revents`, into `sink`
// (a std::string or a BoundedText); closes it at end of file. A pipe that
// no writer holds any more (POLLHUP) is at its end once it is empty: when
// poll found nothing to read, or a read took less than it asked for, no
// second read is needed to tell.
template <class Sink>
void read_ready(Pipe& pipe, Sink& sink, short revents) {
  if ((revents & POLLIN) == 0) {
    pipe.close_read();
    return;
  }
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::read(pipe.read_end, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    sink.append(buffer, static_cast<std::size_t>(got));
    if ((revents & POLLHUP) != 0 && static_cast<std::size_t>(got) < sizeof buffer) {
      pipe.close_read();
    }
  } else {
    pipe.close_read();
  }
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// "11 (SIGSEGV)", or the number alone for a signal without a name here.
std::string signal_text(int signal) {
  std::string text = std::to_string(signal);
  if (const char* name = signal_name(signal)) text += std::string(" (") + name + ')';
  return text;
}

TestOutcome failed(std::string message) {
  return {TestOutcome::Status::failed, std::move(message)};
}

// The child's report on the report pipe: its status ('p', 'f' or 'i'), its
// notes ("COUNT\n", then per note "POSITION_SIZE TEXT_SIZE\nPOSITIONTEXT"),
// and its message, which runs to the end.
std::string child_report(char status, const std::vector<TestNote>& notes,
                         std::string_view message) {
  std::string report(1, status);
  report += std::to_string(notes.size()) + '\n';
  for (const TestNote& note : notes) {
    report += std::to_string(note.position.size()) + ' ' + std::to_string(note.text.size()) + '\n';
    report += note.position;
    report += note.text;
  }
  report += message;
  return report;
}

// Reads a decimal number that `end` ends; false when there is none.
bool read_size(std::string_view& text, char end, std::size_t& size);

// Takes the failures the child sent as it recorded them (each a record
// "rSIZE\nTEXT", see FailureLog::stream_to) off the front of its report:
// their reports, each followed by an empty line. A record that the child's
// end cut short gives what arrived of it.
std::string take_streamed_failures(std::string& report) {
  std::string failures;
  std::string_view rest = report;
  while (rest.starts_with('r')) {
    std::string_view record = rest.substr(1);
    std::size_t size = 0;
    if (!read_size(record, '\n', size)) break;
    const std::string_view text = record.substr(0, size);
    failures += text;
    failures += "\n\n";
    rest = record.substr(text.size());
  }
  report.erase(0, report.size() - rest.size());
  return failures;
}

// Reads a decimal number that `end` ends; false when there is none.
bool read_size(std::string_view& text, char end, std::size_t& size) {
  const std::size_t at = text.find(end);
  if (at == 0 || at == std::string_view::npos || at > 19) return false;
  size = 0;
  for (const char c : text.substr(0, at)) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  text.remove_prefix(at + 1);
  return true;
}

// The child's report read into `outcome`; false when it is not one (then
// `outcome` is left as it was).
bool read_child_report(std::string_view report, TestOutcome& outcome) {
  if (report.empty()) return false;
  const char status = report.front();
  report.remove_prefix(1);
  std::size_t count = 0;
  if (!read_size(report, '\n', count) || count > report.size()) return false;
  std::vector<TestNote> notes;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t position_size = 0;
    std::size_t text_size = 0;
    if (!read_size(report, ' ', position_size) || !read_size(report, '\n', text_size) ||
        position_size > report.size() || text_size > report.size() - position_size) {
      return false;
    }
    notes.push_back({std::string(report.substr(0, position_size)),
                     std::string(report.substr(position_size, text_size))});
    report.remove_prefix(position_size + text_size);
  }
  outcome.status = status == 'p'   ? TestOutcome::Status::passed
                   : status == 'i' ? TestOutcome::Status::ignored
                                   : TestOutcome::Status::failed;
  outcome.message = report;
  outcome.notes = TestNotes(std::move(notes));
  return true;
}

// How the child of a try ended: its wait status, and whether the timeout or
// an interrupt ended it.
struct ChildEnd {
  int status = 0;
  bool timed_out = false;
  int interrupted = 0;  // the signal passed on to the child
  bool leaky = false;   // a process outside its group still held its pipes
  // The fork server could not fork (its errno), or ended first: while the
  // child ran (-1), or before any child took the try (-2).
  int not_started = 0;
};

// How long the pipes may stay open once the child has ended: the members of
// its group are being killed; a process that left the group is not waited
// for longer.
constexpr auto kLeakWait = std::chrono::milliseconds(100);

// The process of one try: spawned here (this process reaps it) or forked by
// the fork server (which reaps it and sends its status).
struct TryProcess {
  pid_t pid = 0;
  ForkedTry* forked = nullptr;
  std::atomic<int>* running = nullptr;  // told the child's id once known

  void signal_group(int signal) const {
    if (forked != nullptr) {
      forked->signal_group(signal);
    } else {
      ::kill(-pid, signal);
    }
  }
};

// Watches the child of one try until it ends: reads its pipes meanwhile
// (the report, and the output when captured), ends it at the timeout
// (SIGTERM, then SIGKILL after the grace), passes an interrupt on, and then
// waits a moment for whatever else still holds its pipes.
class ChildWatch {
 public:
  // What the child writes: its report, and its stdout and stderr when they
  // are captured (null pipes otherwise).
  struct Streams {
    Pipe& report;
    std::string& report_text;
    Pipe* out;
    BoundedText& out_text;
    Pipe* err;
    BoundedText& err_text;
  };

  ChildWatch(TryProcess& child, Streams streams, const IsolationConfig& config,
             const TryLimits& limits)
      : child_(child),
        streams_(streams),
        config_(config),
        stop_(limits.stop),
        // Readable when the child ends: the fork server's link, or a pidfd
        // where the kernel has them; else the watch polls for the end every
        // few milliseconds.
        exit_fd_(child.forked != nullptr
                     ? child.forked->message_fd()
                     : static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0))) {
    if (limits.timeout) term_at_ = Clock::now() + *limits.timeout;
  }
  ~ChildWatch() {
    if (exit_fd_ >= 0 && child_.forked == nullptr) ::close(exit_fd_);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  ChildEnd wait() {
    while (!ended()) {
      const auto now = Clock::now();
      end_when_due(now);
      pollfd fds[5];
      nfds_t count = open_pipes(fds);
      // Readable from the run's interrupt on: polled only until it is
      // passed on.
      if (stop_ != nullptr && stop_->wake_fd() >= 0 && end_.interrupted == 0) {
        fds[count++] = {stop_->wake_fd(), POLLIN, 0};
      }
      if (exit_fd_ >= 0) fds[count++] = {exit_fd_, POLLIN, 0};
      const int ready = ::poll(fds, count, poll_ms(now));
      if (ready < 0 && errno != EINTR) fail_system("poll", errno);
      if (ready <= 0) continue;
      read_ready_pipes(fds, count);
      if (exit_fd_ >= 0 && fds[count - 1].revents != 0 && exit_told()) break;
    }
    wait_for_pipes();
    return end_;
  }

 private:
  // A child this process spawned and reaps: whether it was reaped now.
  bool ended() {
    if (child_.forked != nullptr || (exit_fd_ >= 0 && !exited_)) return false;
    int status = 0;
    if (::waitpid(child_.pid, &status, exited_ ? 0 : WNOHANG) != child_.pid) return false;
    end_.status = status;
    if (exit_fd_ < 0) ::kill(-child_.pid, SIGKILL);  // no pidfd: after the reaping
    return true;
  }

  // The timeout's SIGTERM, an interrupt passed on, the grace's SIGKILL.
  void end_when_due(Clock::time_point now) {
    if (term_at_ && now >= *term_at_) {
      child_.signal_group(SIGTERM);
      end_.timed_out = true;
      term_at_.reset();
      kill_at_ = now + config_.grace;
    }
    if (end_.interrupted == 0 && !exited_ && stop_ != nullptr) {
      if (const int signal = stop_->interrupted(); signal != 0) {
        child_.signal_group(signal);
        end_.interrupted = signal;
        term_at_.reset();
        kill_at_ = now + config_.grace;
      }
    }
    if (kill_at_ && now >= *kill_at_) {
      child_.signal_group(SIGKILL);
      kill_at_.reset();
    }
  }

  // Until the next signal is due; without an exit descriptor, a few
  // milliseconds at most.
  int poll_ms(Clock::time_point now) const {
    int wait_ms = exit_fd_ < 0 ? 10 : -1;
    for (const auto& at : {term_at_, kill_at_}) {
      if (!at) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
      const int bounded = static_cast<int>(std::max<long long>(left, 0));
      wait_ms = wait_ms < 0 ? bounded : std::min(wait_ms, bounded);
    }
    return wait_ms;
  }

  // The exit descriptor is readable. The child ended: what it wrote is in
  // the pipes now (a process it started may hold them open longer; that is
  // not waited for). What it started ends with it, while the unreaped child
  // keeps its group's id taken (the fork server has done both before it
  // sent the status). Returns whether the watch is over.
  bool exit_told() {
    if (child_.forked == nullptr) {
      exited_ = true;
      ::kill(-child_.pid, SIGKILL);
      return false;  // reaped next
    }
    int value = 0;
    const ForkedTry::State state = child_.forked->read_message(value);
    if (child_.running != nullptr && child_.forked->pid() != 0) {
      child_.running->store(child_.forked->pid());
    }
    if (state == ForkedTry::State::running) return false;
    if (state == ForkedTry::State::ended) {
      end_.status = value;
    } else {
      end_.not_started = state == ForkedTry::State::not_started ? value
                         : child_.forked->pid() == 0            ? -2
                                                                : -1;
    }
    return true;
  }

  // Reads the pipes that poll found readable in `fds`.
  void read_ready_pipes(const pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == streams_.report.read_end) {
        read_ready(streams_.report, streams_.report_text, fds[i].revents);
      } else if (streams_.out != nullptr && fds[i].fd == streams_.out->read_end) {
        read_ready(*streams_.out, streams_.out_text, fds[i].revents);
      } else if (streams_.err != nullptr && fds[i].fd == streams_.err->read_end) {
        read_ready(*streams_.err, streams_.err_text, fds[i].revents);
      }
    }
  }
  // Lists the pipes still open for poll.
  nfds_t open_pipes(pollfd* fds) const {
    nfds_t count = 0;
    for (const Pipe* pipe : {&streams_.report, streams_.out, streams_.err}) {
      if (pipe != nullptr && pipe->read_end >= 0) fds[count++] = {pipe->read_end, POLLIN, 0};
    }
    return count;
  }

  // After the end: the pipes until they close, for kLeakWait at most.
  void wait_for_pipes() {
    const auto leak_at = Clock::now() + kLeakWait;
    for (;;) {
      pollfd fds[3];
      const nfds_t count = open_pipes(fds);
      if (count == 0) return;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(leak_at - Clock::now()).count();
      const int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(left, 0)));
      if (ready < 0 && errno != EINTR) fail_system("poll", errno);
      if (ready > 0) read_ready_pipes(fds, count);
      if (left <= 0) {
        end_.leaky = open_pipes(fds) != 0;
        return;
      }
    }
  }

  TryProcess& child_;
  const Streams streams_;
  const IsolationConfig& config_;
  const RunStop* const stop_;
  const int exit_fd_;
  std::optional<Clock::time_point> term_at_;
  std::optional<Clock::time_point> kill_at_;
  bool exited_ = false;  // a spawned child's end was seen, not yet reaped
  ChildEnd end_;
};

// This process's environment with the marker of a child the harness
// started: this process's id, which the child checks against its parent.
std::vector<char*> child_environment() {
  static std::string marker =
      std::string(kIsolatedChildVariable) + '=' + std::to_string(::getpid());
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.push_back(*variable);
  }
  environment.push_back(marker.data());
  environment.push_back(nullptr);
  return environment;
}

// Starts the executable again as a child that runs `entry`.
pid_t spawn_child(const TestEntry& entry, const IsolationConfig& config, const Pipe& report,
                  const Pipe* out, const Pipe* err) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out != nullptr)
    posix_spawn_file_actions_adddup2(actions.get(), out->write_end, STDOUT_FILENO);
  if (err != nullptr)
    posix_spawn_file_actions_adddup2(actions.get(), err->write_end, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), report.write_end, kReportFd);

  ChildCommand command(config.executable, std::string_view(entry.name));

  // The child leads a process group of its own, so that what the test
  // starts ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, command.executable(), actions.get(), &attributes,
                                    command.argv(), child_environment().data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) fail_system("posix_spawn", spawned);
  return child;
}

// The outcome of a try whose child started and ended as `ended` says,
// from its end and the report it wrote (`report_text`).
TestOutcome child_outcome(const TestEntry& entry, const ChildEnd& ended, std::string& report_text,
                          const TryLimits& limits) {
  // What the child recorded before its report: shown before the reason of
  // an end that cut the test short (its whole report has them too).
  const std::string streamed = take_streamed_failures(report_text);
  const bool finished = WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == kSuccessStatus &&
                        !report_text.empty();
  TestOutcome outcome;
  if (ended.interrupted != 0 && !finished) {
    outcome = failed("test " + std::string(entry.name) + " was interrupted by signal " +
                     signal_text(ended.interrupted));
    outcome.interrupted = true;
  } else if (ended.timed_out) {
    outcome = failed(timed_out_message(*limits.timeout));
  } else if (WIFSIGNALED(ended.status)) {
    outcome = failed("test crashed: signal " + signal_text(WTERMSIG(ended.status)));
  } else if (report_text.empty() || WEXITSTATUS(ended.status) != kSuccessStatus) {
    outcome = failed("test ended the process (exit status " +
                     std::to_string(WEXITSTATUS(ended.status)) + ") before it finished");
  } else if (!read_child_report(report_text, outcome)) {
    outcome = failed("the test's process sent a report that could not be read");
  }
  if (!finished && outcome.status == TestOutcome::Status::failed) {
    outcome.message.insert(0, streamed);
  }
  return outcome;
}

TestOutcome run_child(const TestEntry& entry, const IsolationConfig& config,
                      const TryLimits& limits, std::atomic<int>* running) {
  Pipe report;
  std::optional<Pipe> out;
  std::optional<Pipe> err;
  if (config.capture) {
    out.emplace();
    err.emplace();
  }
  for (const Pipe* pipe : {&report, out ? &*out : &report, err ? &*err : &report}) {
    if (!pipe->opened) fail_system("pipe2", errno);
  }
  // Forked from the server where there is one; started again where it
  // cannot be used or has ended.
  std::optional<ForkedTry> forked;
  TryProcess child{.running = running};
  if (config.fork_server != nullptr && !config.fork_server->lost()) {
    auto started =
        config.fork_server->start_try(entry, out ? out->write_end : STDOUT_FILENO,
                                      err ? err->write_end : STDERR_FILENO, report.write_end);
    if (started) {
      forked.emplace(std::move(*started));
      child.forked = &*forked;
    } else if (!config.fork_server->lost()) {
      throw std::runtime_error(started.error());
    }
  }
  if (!forked) {
    child.pid = spawn_child(entry, config, report, out ? &*out : nullptr, err ? &*err : nullptr);
    if (running != nullptr) running->store(child.pid);
  }
  report.close_write();
  if (out) out->close_write();
  if (err) err->close_write();

  std::string report_text;
  BoundedText out_text(config.max_captured);
  BoundedText err_text(config.max_captured);
  const ChildEnd ended = ChildWatch(child,
                                    {report, report_text, out ? &*out : nullptr, out_text,
                                     err ? &*err : nullptr, err_text},
                                    config, limits)
                             .wait();
  if (running != nullptr) running->store(0);
  // An interrupt sent to the whole group ends the fork server too: whatever
  // the server's end did to the try, the test was interrupted.
  if (ended.not_started < 0 && limits.stop != nullptr) {
    if (const int signal = limits.stop->interrupted(); signal != 0) {
      TestOutcome outcome = failed("test " + std::string(entry.name) +
                                   " was interrupted by signal " + signal_text(signal));
      outcome.interrupted = true;
      return outcome;
    }
  }
  // The server ended before the try reached a child: the test has not run,
  // and runs in the executable started again (the server is lost now).
  if (ended.not_started == -2) return run_child(entry, config, limits, running);
  if (ended.not_started > 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(ended.not_started));
  if (ended.not_started < 0) throw std::runtime_error("the fork server ended while the test ran");

  TestOutcome outcome = child_outcome(entry, ended, report_text, limits);
  outcome.leaky = ended.leaky;
  outcome.captured_stdout = out_text.take();
  outcome.captured_stderr = err_text.take();
  return outcome;
}

}  // namespace

std::string timed_out_message(std::chrono::microseconds timeout) {
  return "test timed out after " + decimal_seconds(timeout) + " seconds";
}

TestOutcome run_isolated(const TestEntry& entry, const IsolationConfig& config,
                         const TryLimits& limits, std::atomic<int>* child) noexcept {
  try {
    return run_child(entry, config, limits, child);
  } catch (const std::exception& error) {
    try {
      return failed(std::string("could not run the test in a child process: ") + error.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return {TestOutcome::Status::failed, {}};
}

int run_as_isolated_child(std::span<const RegistryPart> registry, std::string_view name) {
  const TestEntry* entry = find_test(registry, name);
  if (entry == nullptr) entry = find_test(registry, without_repetition(name));
  if (entry == nullptr) return kFailureStatus;
  return run_isolated_child_test(*entry, kReportFd);
}

namespace {

bool write_report(int report_fd, std::string_view report) {
  while (!report.empty()) {
    const ssize_t written = ::write(report_fd, report.data(), report.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    report.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The child's test, for a fatal check that escapes a thread the test
// started without in_test: in this process the thread is the test's, so
// the test fails with every failure so far, and the process ends there.
int g_child_report_fd = -1;
bool g_child_backslashes = false;
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_child_terminate() {
  if (record_escaped_check()) {
    const bool written = write_report(
        g_child_report_fd, child_report('f', test_notes(every_thread_notes(), g_child_backslashes),
                                        every_thread_report(g_child_backslashes)));
    ::_exit(written ? kSuccessStatus : kFailureStatus);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

int run_isolated_child_test(const TestEntry& entry, int report_fd) {
  begin_forked_test_process();
  g_child_report_fd = report_fd;
  g_child_backslashes = entry.source_file.find('\\') != std::string_view::npos;
  g_previous_terminate = std::set_terminate(&on_child_terminate);
  // Each failure goes to the harness as it is recorded, so that a process
  // that dies (a crash, an exit, a timeout's kill) has said it already.
  static FailureLog streamed;
  streamed.stream_to(report_fd);
  const LogFailuresTo logged(&streamed);
  TestOutcome outcome = run_test({&entry, std::nullopt});
  // This process's run ends with its test: so do the shared fixtures it made.
  for (const FailedTearDown& failed : tear_down_shared_fixtures()) {
    if (outcome.status != TestOutcome::Status::failed) outcome.message.clear();
    outcome.status = TestOutcome::Status::failed;
    if (!outcome.message.empty()) outcome.message += "\n\n";
    outcome.message += "shared fixture " + failed.fixture + ": " + failed.report;
  }
  const char status = outcome.status == TestOutcome::Status::passed    ? 'p'
                      : outcome.status == TestOutcome::Status::ignored ? 'i'
                                                                       : 'f';
  return write_report(report_fd, child_report(status, outcome.notes.list(), outcome.message))
             ? kSuccessStatus
             : kFailureStatus;
}

}  // namespace quorbel::harness
