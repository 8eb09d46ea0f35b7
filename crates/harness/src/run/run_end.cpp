#include "run/run_end.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define QB_HAS_SINGLE_THREADED 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness/exit_status.hpp"
#include "writers/argument_text.hpp"
#include "writers/output.hpp"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
#define QB_SUPERVISE_BY_STARTING_AGAIN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QB_SUPERVISE_BY_STARTING_AGAIN 1
#endif
#endif

namespace quorbel::harness {
namespace {

constexpr char kFinished = 'f';

// In the child: its end of the pipe, and its process id. Processes that its
// tests fork hold the descriptor too, but only the child speaks for the run.
int g_finished_fd = -1;
pid_t g_supervised = 0;

// In the parent: the child, while it runs.
std::atomic<pid_t> g_child{0};

// The child's exit handler. Registered before the run registers any, it runs
// after them: a test that calls exit while the run goes on ends the process
// in the process guard's handler, with the failure status, before this.
void tell_finished() {
  if (::getpid() != g_supervised) return;
  while (::write(g_finished_fd, &kFinished, 1) < 0 && errno == EINTR) {
  }
}

// The parent's handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT: a signal
// sent to this process goes on to the child. One that the terminal sent
// (a key, a hang-up) reached the child too, with the process group: sent
// again it would be the child's second, which ends a run at once.
void pass_on(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
#if defined(SI_KERNEL)
  const bool from_terminal = info != nullptr && info->si_code == SI_KERNEL;
#else
  const bool from_terminal = false;
  static_cast<void>(info);
#endif
  if (const pid_t child = g_child.load(); child > 0 && !from_terminal) ::kill(child, signal);
  errno = saved_errno;
}

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The environment variable that marks a run started again by its
// supervising parent: "PARENT_PID:DESCRIPTOR", the pipe's end to write.
constexpr char kSupervisedVariable[] = "QUORBEL_SUPERVISED_RUN";

#if defined(__linux__)
constexpr const char* kOwnExecutable = "/proc/self/exe";
#else
constexpr const char* kOwnExecutable = nullptr;
#endif

// Whether the child must be this executable started again rather than a
// fork that goes on: a fork keeps only the forking thread, so a program
// that runs threads before the run begins (a library's, started by a static
// constructor) would lose them, and ThreadSanitizer is kept from forks that
// go on to start threads, as the fork server is.
bool must_start_again() {
#if defined(QB_SUPERVISE_BY_STARTING_AGAIN)
  return true;
#elif defined(QB_HAS_SINGLE_THREADED)
  // Cleared by the C library once a second thread starts: no system call.
  return __libc_single_threaded == 0;
#elif defined(__linux__)
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  ::closedir(tasks);
  return threads > 1;
#else
  return false;
#endif
}

// In a run started again by its supervising parent: the descriptor to write
// the byte to. The marker goes at once, so that runs its tests start are
// not taken for this one.
std::optional<int> started_again_by_parent() {
  const char* variable = std::getenv(kSupervisedVariable);
  if (variable == nullptr) return std::nullopt;
  const std::string marker = variable;
  ::unsetenv(kSupervisedVariable);
  const auto colon = marker.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto parent = parse_number<long>(std::string_view(marker).substr(0, colon));
  const auto fd = parse_number<int>(std::string_view(marker).substr(colon + 1));
  if (!parent || !fd || *parent != ::getppid() || ::fcntl(*fd, F_GETFD) < 0) {
    return std::nullopt;
  }
  return *fd;
}

// The child's side: writes to `fd` as it ends with the run over.
bool become_supervised(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_finished_fd = fd;
  g_supervised = ::getpid();
  return std::atexit(&tell_finished) == 0;
}

int failure_line(std::string_view what) {
  Output(STDERR_FILENO) << "error: cannot supervise the run: " << what << ": "
                        << std::strerror(errno) << '\n';
  return kFailureStatus;
}

// Ends this process by signal `number`, as the child ended: what a caller reads
// from its status. No core of its own: the child's is the one to read.
int end_by(int number) {
  const struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  return 128 + number;  // a signal whose default is to go on
}

// Waits for the child and says how this process ends.
int wait_for(pid_t child, int finished_read, const Options& options) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return failure_line("waiting for the run");
  }
  g_child.store(0);
  // The byte, if any, was written before the child ended; a process that
  // a test forked may still hold the pipe open, so the read does not wait.
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::read(finished_read, &byte, 1);
  } while (got < 0 && errno == EINTR);
  const bool finished = got == 1 && byte == kFinished;
  if (WIFSIGNALED(status)) return end_by(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kFailureStatus;
  if (!finished && (code == kSuccessStatus || code == options.skipped_status)) {
    Output(STDERR_FILENO) << "error: the run ended (exit status " << code
                          << ") before it finished\n";
    return kFailureStatus;
  }
  return code;
}

}  // namespace

int run_status(const Options& options, const RunSummary& summary) {
  if (!summary.success()) return kFailureStatus;
  if (options.skipped_status && summary.passed == 0 && summary.ignored > 0) {
    return *options.skipped_status;
  }
  return kSuccessStatus;
}

std::optional<int> supervise_run(const Options& options, int argc, const char* const* argv) {
  if (!options.supervise || options.list || options.help || options.isolated_child) {
    return std::nullopt;
  }
  if (const std::optional<int> fd = started_again_by_parent()) {
    if (!become_supervised(*fd)) return failure_line("atexit");
    return std::nullopt;
  }
  int fds[2];
  if (::pipe(fds) != 0) return failure_line("pipe");
  // Not for programs that the tests start: only this executable writes it.
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  // What starting again needs is made before the fork, after which the
  // child of a process with other threads may only exec.
  const bool again = must_start_again();
  std::string marker = std::string(kSupervisedVariable) + '=' + std::to_string(::getpid()) + ':' +
                       std::to_string(fds[1]);
  std::vector<char*> arguments;
  std::vector<char*> environment;
  if (again) {
    for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) {
      environment.push_back(*variable);
    }
    environment.push_back(marker.data());
    environment.push_back(nullptr);
  }
  const char* executable = kOwnExecutable != nullptr ? kOwnExecutable : argc > 0 ? argv[0] : "";
  [[maybe_unused]] const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved_errno = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = saved_errno;
    return failure_line("fork");
  }
  if (child == 0) {
    ::close(fds[0]);
#if defined(__linux__)
    // Ends with the parent, even one that is killed; checked again after,
    // in case the parent ended before the request took effect.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kFailureStatus);
#endif
    if (again) {
      ::fcntl(fds[1], F_SETFD, 0);
      ::execve(executable, arguments.data(), environment.data());
      constexpr std::string_view kCannot = "error: cannot supervise the run: exec failed\n";
      static_cast<void>(::write(STDERR_FILENO, kCannot.data(), kCannot.size()));
      ::_exit(kFailureStatus);
    }
    if (!become_supervised(fds[1])) ::_exit(failure_line("atexit"));
    return std::nullopt;
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  g_child.store(child);
  for (const int signal : kPassedOn) {
    struct sigaction action {};
    action.sa_sigaction = &pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  const int status = wait_for(child, fds[0], options);
  ::close(fds[0]);
  return status;
}

}  // namespace quorbel::harness
