#include "run/fork_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness/exit_status.hpp"

#if defined(__SANITIZE_THREAD__)
#define QB_FORK_SERVER_UNUSABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QB_FORK_SERVER_UNUSABLE 1
#endif
#endif
#if !defined(__linux__)
#define QB_FORK_SERVER_UNUSABLE 1
#endif

namespace quorbel::harness {
namespace {

// Set in the server by the signal that the harness's end sends it
// (PR_SET_PDEATHSIG): the run is over.
[[maybe_unused]] volatile std::sig_atomic_t g_harness_ended = 0;
[[maybe_unused]] void on_harness_end(int) {
  g_harness_ended = 1;
}

// The processes whose parent is the calling (single-threaded) process: its
// children, and, for a child subreaper, the orphans that came to it. Read
// from /proc (nothing where the kernel does not give the list).
[[maybe_unused]] std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return children;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  pid_t pid = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else if (pid != 0) {
      children.push_back(pid);
      pid = 0;
    }
  }
  if (pid != 0) children.push_back(pid);
  return children;
}

// harness → server, with the try's four descriptors.
struct Request {
  const TestEntry* entry;
};

// server → harness, on a try's link.
struct Reply {
  enum Kind : std::int32_t { started, ended, not_started };
  Kind kind;
  std::int32_t value;  // the process id, the wait status, or the fork's errno
};

constexpr std::size_t kTryDescriptors = 4;  // link, stdout, stderr, outcome
constexpr int kPlaces = 4;                  // a child's stdin, stdout, stderr, outcome

// The interrupts, which the server blocks (the harness passes them on to
// each child's group). A child unblocks them once it is set up, so that one
// sent meanwhile waits for it instead of meeting a disposition not its own.
[[maybe_unused]] constexpr std::array kInterrupts{SIGINT, SIGTERM, SIGHUP};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

[[maybe_unused]] int open_pidfd(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Waits for the child `pid` to end, through interruptions: its wait status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void send_reply(int link, Reply::Kind kind, std::int32_t value) {
  const Reply reply{kind, value};
  while (::send(link, &reply, sizeof reply, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The threads this process runs, from /proc; 0 when it cannot tell.
[[maybe_unused]] int running_threads() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[8192];
  std::size_t size = 0;
  for (ssize_t got = 0; size < sizeof buffer - 1 &&
                        (got = ::read(fd, buffer + size, sizeof buffer - 1 - size)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view status(buffer, size);
  const auto at = status.find("\nThreads:");
  if (at == std::string_view::npos) return 0;
  buffer[size] = '\0';
  return static_cast<int>(std::strtol(buffer + at + 9, nullptr, 10));
}

struct Running {
  pid_t pid;
  int pidfd;
  int link;  // -1 once the harness closed it
};

struct Server {
  int control;
  pid_t self;
  int null_input;  // /dev/null, each child's stdin
  ForkServer::RunTest run_test;
  sigset_t signal_mask;  // the harness's, which children get back
  std::vector<Running> running;

  // The child's side: the test's process, with nothing of the server's.
  [[noreturn]] void become_child(const TestEntry& entry, const int (&fds)[kTryDescriptors]) {
    // The child tells its id itself, before anything of the test: a try
    // whose id the harness never heard of never ran.
    send_reply(fds[0], Reply::started, ::getpid());
    ::setpgid(0, 0);
    ::signal(SIGRTMIN, SIG_DFL);  // the server's own
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(kFailureStatus);
#endif
    close_fd(control);
    for (const Running& other : running) {
      close_fd(other.pidfd);
      close_fd(other.link);
    }
    close_fd(fds[0]);
    // Each source to its place, 0 to 3. One that sits in another's place
    // is moved out of the way first (dup2 there would close it); one that
    // sits in its own keeps it and loses its close-on-exec flag.
    int source[kPlaces] = {null_input, fds[1], fds[2], fds[3]};
    for (int place = 0; place < kPlaces; ++place) {
      if (source[place] >= 0 && source[place] < kPlaces && source[place] != place) {
        const int moved = ::fcntl(source[place], F_DUPFD_CLOEXEC, kPlaces);
        ::close(source[place]);
        source[place] = moved;
      }
    }
    for (int place = 0; place < kPlaces; ++place) {
      const int fd = source[place];
      const bool placed = fd == place ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, place) == place;
      if (fd < 0 || !placed) ::_exit(kFailureStatus);
      if (fd != place) ::close(fd);
    }
    ::sigprocmask(SIG_SETMASK, &signal_mask, nullptr);
    // As a re-executed child ends: stdio flushed, atexit handlers run.
    std::exit(run_test(entry, 3));
  }

  void start_child(const Request& request, const int (&fds)[kTryDescriptors]) {
    const pid_t pid = ::fork();
    const int fork_error = errno;
    if (pid == 0) become_child(*request.entry, fds);
    for (std::size_t i = 1; i < kTryDescriptors; ++i) ::close(fds[i]);
    if (pid < 0) {
      send_reply(fds[0], Reply::not_started, fork_error);
      ::close(fds[0]);
      return;
    }
    ::setpgid(pid, pid);  // as the child does: whichever runs first
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
      const int error = errno;
      ::kill(-pid, SIGKILL);
      reap(pid);
      send_reply(fds[0], Reply::not_started, error);
      ::close(fds[0]);
      return;
    }
    running.push_back({pid, pidfd, fds[0]});
  }

  // Takes one request; false when the harness has closed the socket.
  bool take_request() {
    Request request{};
    iovec data{&request, sizeof request};
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int) * kTryDescriptors)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = buffer;
    message.msg_controllen = sizeof buffer;
    const ssize_t got = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    std::vector<int> received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        received.push_back(fd);
      }
    }
    if (got != sizeof request || received.size() != kTryDescriptors ||
        (message.msg_flags & MSG_CTRUNC) != 0 || request.entry == nullptr) {
      for (const int fd : received) ::close(fd);
      return true;
    }
    int fds[kTryDescriptors];
    for (std::size_t i = 0; i < kTryDescriptors; ++i) fds[i] = received[i];
    start_child(request, fds);
    return true;
  }

  // A child has ended: what it started ends with it (the unreaped child
  // still holds its group's id), then it is reaped and its status sent.
  void finish(std::size_t at) {
    const Running child = running[at];
    ::kill(-child.pid, SIGKILL);
    const int status = reap(child.pid);
    if (child.link >= 0) {
      send_reply(child.link, Reply::ended, status);
      ::close(child.link);
    }
    ::close(child.pidfd);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // What the harness wrote on a child's link: a signal for its group, or
  // the end of the link (the harness gave the try up: the group is killed).
  void take_signal(Running& child) {
    std::int32_t signal = 0;
    const ssize_t got = ::recv(child.link, &signal, sizeof signal, MSG_DONTWAIT);
    if (got == sizeof signal) {
      if (signal > 0 && signal < NSIG) ::kill(-child.pid, signal);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::kill(-child.pid, SIGKILL);
      ::close(child.link);
      child.link = -1;
    }
  }

  void warm_up(const TestEntry& entry) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    static_cast<void>(run_test(entry, null));
    ::close(null);
  }

  // The run is over (the harness closed the socket, or ended): every
  // test's group ends, then every process a test left behind in a group or
  // session of its own, which came to this server (a child subreaper) when
  // its parent ended, until none is left; then the server.
  [[noreturn]] void end_everything() {
    for (const Running& child : running) ::kill(-child.pid, SIGKILL);
    for (int round = 0; round < 400; ++round) {
      const std::vector<pid_t> left = children_of_this_process();
      for (const pid_t pid : left) {
        ::kill(-pid, SIGKILL);  // the group it leads, if it leads one
        ::kill(pid, SIGKILL);
      }
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (left.empty()) break;
      const timespec pause{0, 5'000'000};
      ::nanosleep(&pause, nullptr);
    }
    ::_exit(kSuccessStatus);
  }

  [[noreturn]] void serve() {
    std::vector<pollfd> fds;
    for (;;) {
      if (g_harness_ended != 0) end_everything();
      fds.clear();
      fds.push_back({control, POLLIN, 0});
      for (const Running& child : running) {
        fds.push_back({child.pidfd, POLLIN, 0});
        fds.push_back({child.link, POLLIN, 0});  // ignored by poll once -1
      }
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        ::_exit(kFailureStatus);
      }
      // From the last, so that removing one keeps the others' places.
      for (std::size_t i = running.size(); i-- > 0;) {
        if (fds[2 + 2 * i].revents != 0 && running[i].link >= 0) take_signal(running[i]);
        if (fds[1 + 2 * i].revents != 0) finish(i);
      }
      if (fds[0].revents != 0 && !take_request()) end_everything();
    }
  }
};

}  // namespace

ForkedTry::~ForkedTry() {
  close_fd(link_);
}

ForkedTry::State ForkedTry::read_message(int& value) noexcept {
  for (;;) {
    Reply reply{};
    const ssize_t got = ::recv(link_, &reply, sizeof reply, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return State::running;
    if (got != sizeof reply) break;
    switch (reply.kind) {
      case Reply::started:
        pid_ = reply.value;
        continue;
      case Reply::ended:
        value = reply.value;
        return State::ended;
      case Reply::not_started:
        value = reply.value;
        return State::not_started;
    }
    break;
  }
  server_lost_->store(true, std::memory_order_relaxed);
  return State::lost;
}

void ForkedTry::signal_group(int signal) const noexcept {
  const std::int32_t value = signal;
  while (::send(link_, &value, sizeof value, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<ForkServer> ForkServer::start([[maybe_unused]] RunTest run_test,
                                              [[maybe_unused]] const TestEntry* warm_up) {
#if defined(QB_FORK_SERVER_UNUSABLE)
  return nullptr;
#else
  // A fork copies no other thread, but it copies the locks they hold.
  if (running_threads() != 1) return nullptr;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  std::fflush(nullptr);  // what stdio holds goes out once, not again from every child
  const pid_t harness = ::getpid();
  // Interrupts are held across the fork: the server never takes one (it
  // ends with the run, whose interrupts the harness passes on to the
  // tests), and the harness takes one that came meanwhile right after.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : kInterrupts) sigaddset(&interrupts, signal);
  sigset_t harness_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &harness_mask);
  const pid_t pid = ::fork();
  if (pid != 0) ::sigprocmask(SIG_SETMASK, &harness_mask, nullptr);
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  if (pid == 0) {
    ::close(ends[0]);
    // The harness's end (even by SIGKILL) tells the server, which then ends
    // what its tests left behind: as a child subreaper, it is the parent of
    // every process that a test's process leaves orphaned, in whatever
    // group or session.
    struct sigaction ended {};
    ended.sa_handler = &on_harness_end;
    sigemptyset(&ended.sa_mask);
    ::sigaction(SIGRTMIN, &ended, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGRTMIN);
    // In a group of its own, so that a SIGKILL to the harness's group (a
    // CI's timeout) leaves the server to end what the tests left.
    ::setpgid(0, 0);
    if (::getppid() != harness) ::_exit(kSuccessStatus);
    // Without pidfds (Linux before 5.3) the server ends at once: the
    // harness then sees it lost at its first try, which has not run, and
    // starts the executable again for each test.
    if (const int probe = open_pidfd(::getpid()); probe >= 0) {
      ::close(probe);
    } else {
      ::_exit(kFailureStatus);
    }
    // The harness's output is not held open by the server, so that whoever
    // reads it to its end waits for the harness alone; children get theirs
    // with each request. (First, so that the children's stdin opened next
    // cannot take the place of a closed stdout; where the harness had none,
    // the control socket may hold it.)
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
      for (const int output : {STDOUT_FILENO, STDERR_FILENO}) {
        if (output != ends[1] && output != null) ::dup2(null, output);
      }
      if (null > STDERR_FILENO) ::close(null);
    }
    Server server{ends[1], ::getpid(), ::open("/dev/null", O_RDONLY | O_CLOEXEC), run_test, {}, {}};
    server.signal_mask = harness_mask;  // what the children get back
    if (warm_up != nullptr) server.warm_up(*warm_up);
    server.serve();
  }
  ::close(ends[1]);
  return std::unique_ptr<ForkServer>(new ForkServer(ends[0], pid));
#endif
}

void ForkServer::end() noexcept {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
}

ForkServer::~ForkServer() {
  end();
  // The server ends on its own now (it dies with this process besides) and
  // is reaped, so that the CPU it and its children spent counts for this
  // process (its rusage, `time`, a CI's accounting), as a plain fork's does.
  reap(pid_);
}

Expected<ForkedTry, std::string> ForkServer::start_try(const TestEntry& entry, int out, int err,
                                                       int report) {
  const auto ended = [this] {
    lost_.store(true, std::memory_order_relaxed);
    return Unexpected<std::string>("the fork server has ended");
  };
  if (lost()) return ended();
  int link[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) {
    return Unexpected(std::string("socketpair: ") + std::strerror(errno));
  }
  Request request{&entry};
  iovec data{&request, sizeof request};
  const int fds[kTryDescriptors] = {link[1], out, err, report};
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof fds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = buffer;
  message.msg_controllen = sizeof buffer;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent = 0;
  while ((sent = ::sendmsg(control_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  ::close(link[1]);
  if (sent != static_cast<ssize_t>(sizeof request)) {
    ::close(link[0]);
    return ended();
  }
  return ForkedTry(link[0], &lost_);
}

}  // namespace quorbel::harness
