#include "run/fork_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <new>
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
  std::int32_t slot;  // in the started table; -1: the child tells its id on the link
};

// server → harness, on a try's link.
struct Reply {
  enum Kind : std::int32_t { started, ended, not_started };
  Kind kind;
  std::int32_t value;  // the process id, the wait status, or the fork's errno
};

constexpr std::size_t kTryDescriptors = 4;  // stdout, stderr, outcome, link
constexpr int kPlaces = 4;                  // a child's stdin, stdout, stderr, outcome
constexpr std::size_t kLink = 3;            // the link's place among a try's descriptors

// The started table: one page, a process id a place.
constexpr std::size_t kStartedBytes = 4096;
constexpr int kStartedSlots = static_cast<int>(kStartedBytes / sizeof(std::atomic<std::int32_t>));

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

// Sends `signal` to the group that the child `pid` leads, or to the child
// alone while it has not made its group yet (it does so first, and holds
// the interrupts until it has).
void signal_child(pid_t pid, int signal) {
  if (::kill(-pid, signal) != 0) ::kill(pid, signal);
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
  std::atomic<std::int32_t>* started;  // the started table, or null
  ForkServer::RunTest run_test;
  sigset_t signal_mask;  // the harness's, which children get back
  std::vector<Running> running;

  // The child's side: the test's process, with nothing of the server's.
  [[noreturn]] void become_child(const Request& request, const int (&fds)[kTryDescriptors]) {
    const int link = fds[kLink];
    // The child tells its id itself, before anything of the test (and,
    // into the started table, once it knows that the server lives): a try
    // whose id the harness never heard of never ran. Told before the link
    // is closed, which the harness sees when the server ends.
    const bool in_table = request.slot >= 0 && started != nullptr;
    if (!in_table) send_reply(link, Reply::started, ::getpid());
    ::setpgid(0, 0);
    // The server's own handler off (by sigaction, which the server has
    // called: a call it never made would be bound in every child anew).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGRTMIN, &standard, nullptr);
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(kFailureStatus);
#endif
    if (in_table) started[request.slot].store(::getpid(), std::memory_order_release);
    close_fd(control);
    for (const Running& other : running) {
      close_fd(other.pidfd);
      close_fd(other.link);
    }
    close_fd(link);
    // Each source to its place, 0 to 3: where the server keeps its places
    // free they are there already (0 is its /dev/null, and descriptors
    // arrive without the close-on-exec flag). One that sits in another's
    // place is moved out of the way first (dup2 there would close it).
    int source[kPlaces] = {STDIN_FILENO, fds[0], fds[1], fds[2]};
    for (int place = 0; place < kPlaces; ++place) {
      if (source[place] >= 0 && source[place] < kPlaces && source[place] != place) {
        const int moved = ::fcntl(source[place], F_DUPFD_CLOEXEC, kPlaces);
        ::close(source[place]);
        source[place] = moved;
      }
    }
    for (int place = 0; place < kPlaces; ++place) {
      const int fd = source[place];
      if (fd < 0 || (fd != place && ::dup2(fd, place) != place)) ::_exit(kFailureStatus);
      if (fd != place) ::close(fd);
    }
    ::sigprocmask(SIG_SETMASK, &signal_mask, nullptr);
    // As a re-executed child ends: stdio flushed, atexit handlers run.
    std::exit(run_test(*request.entry, 3));
  }

  void start_child(const Request& request, const int (&fds)[kTryDescriptors]) {
    const pid_t pid = ::fork();
    const int fork_error = errno;
    if (pid == 0) become_child(request, fds);
    // Opened while the try's descriptors still hold the places 1 to 3, so
    // that the next request's arrive there again.
    const int pidfd = pid > 0 ? open_pidfd(pid) : -1;
    const int pidfd_error = errno;
    for (std::size_t i = 0; i < kLink; ++i) ::close(fds[i]);
    const int link = fds[kLink];
    if (pid < 0) {
      send_reply(link, Reply::not_started, fork_error);
      ::close(link);
      return;
    }
    if (pidfd < 0) {
      signal_child(pid, SIGKILL);
      reap(pid);
      send_reply(link, Reply::not_started, pidfd_error);
      ::close(link);
      return;
    }
    running.push_back({pid, pidfd, link});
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
    // Without MSG_CMSG_CLOEXEC: the server never executes a program, and
    // its children keep the descriptors as they are.
    const ssize_t got = ::recvmsg(control, &message, MSG_DONTWAIT);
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
        (message.msg_flags & MSG_CTRUNC) != 0 || request.entry == nullptr ||
        request.slot >= kStartedSlots) {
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
      if (signal > 0 && signal < NSIG) signal_child(child.pid, signal);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      signal_child(child.pid, SIGKILL);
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

// The forked copy's side of ForkServer::start: it becomes the server (a
// child subreaper in a group of its own, its descriptors 0 to 3 as every
// child keeps them) and serves until the harness ends.
[[noreturn]] [[maybe_unused]] void become_server(const int (&ends)[2], pid_t harness,
                                                 std::atomic<std::int32_t>* started,
                                                 ForkServer::RunTest run_test,
                                                 const TestEntry* warm_up,
                                                 const sigset_t& harness_mask) {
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
  // The places 0 to 3 as every child keeps them: 0 the children's stdin,
  // /dev/null; 1 to 3 free, where each request's descriptors arrive (the
  // lowest free ones). So the harness's output is not held open by the
  // server either, and whoever reads it to its end waits for the harness
  // alone. The control socket is moved out of the way first.
  int control = ends[1];
  if (control < kPlaces) {
    control = ::fcntl(control, F_DUPFD_CLOEXEC, kPlaces);
    if (control < 0) ::_exit(kFailureStatus);
    ::close(ends[1]);
  }
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_input < 0 || null_output < 0 ||
      (null_input != STDIN_FILENO && ::dup2(null_input, STDIN_FILENO) != STDIN_FILENO)) {
    ::_exit(kFailureStatus);
  }
  // A test's own programs inherit stdin: the place keeps no close-on-exec.
  if (null_input != STDIN_FILENO) {
    ::close(null_input);
  } else if (::fcntl(STDIN_FILENO, F_SETFD, 0) != 0) {
    ::_exit(kFailureStatus);
  }
  Server server{control, ::getpid(), started, run_test, {}, {}};
  server.signal_mask = harness_mask;  // what the children get back
  if (warm_up != nullptr) {
    // Its output, if any, into /dev/null.
    for (const int output : {STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_output, output);
    server.warm_up(*warm_up);
  }
  for (int place = STDOUT_FILENO; place < kPlaces; ++place) ::close(place);
  if (null_output >= kPlaces) ::close(null_output);
  server.serve();
}

}  // namespace

ForkedTry::~ForkedTry() {
  close_fd(link_);
  // A place whose child may still tell its id is not taken again.
  if (slot_ >= 0 && settled_) server_->release_slot(slot_);
}

pid_t ForkedTry::pid() const {
  return pid_ != 0 || slot_ < 0 ? pid_ : server_->started_pid(slot_);
}

ForkedTry::State ForkedTry::read_message(int& value) noexcept {
  // One message a call: poll tells of the next.
  for (;;) {
    Reply reply{};
    const ssize_t got = ::recv(link_, &reply, sizeof reply, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return State::running;
    if (got != sizeof reply) break;
    switch (reply.kind) {
      case Reply::started:
        pid_ = reply.value;
        return State::running;
      case Reply::ended:
        value = reply.value;
        settled_ = true;
        return State::ended;
      case Reply::not_started:
        value = reply.value;
        settled_ = true;
        return State::not_started;
    }
    break;
  }
  server_->set_lost();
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
  // The started table, shared with the server and every child it forks;
  // without it, each child tells its id on its try's link.
  std::atomic<std::int32_t>* started = nullptr;
  if (void* page =
          ::mmap(nullptr, kStartedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      page != MAP_FAILED) {
    started = new (page) std::atomic<std::int32_t>[kStartedSlots]();
  }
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
    if (started != nullptr) ::munmap(started, kStartedBytes);
    return nullptr;
  }
  if (pid == 0) become_server(ends, harness, started, run_test, warm_up, harness_mask);
  ::close(ends[1]);
  return std::unique_ptr<ForkServer>(new ForkServer(ends[0], pid, started));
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
  if (started_ != nullptr) ::munmap(started_, kStartedBytes);
}

pid_t ForkServer::started_pid(int slot) const {
  return started_[slot].load(std::memory_order_acquire);
}

int ForkServer::take_slot() {
  if (started_ == nullptr) return -1;
  int slot = -1;
  {
    const std::lock_guard<std::mutex> held(slots_lock_);
    if (!free_slots_.empty()) {
      slot = free_slots_.back();
      free_slots_.pop_back();
    } else if (next_slot_ < kStartedSlots) {
      slot = next_slot_++;
    }
  }
  if (slot >= 0) started_[slot].store(0, std::memory_order_relaxed);
  return slot;
}

void ForkServer::release_slot(int slot) {
  const std::lock_guard<std::mutex> held(slots_lock_);
  free_slots_.push_back(slot);
}

Expected<ForkedTry, std::string> ForkServer::start_try(const TestEntry& entry, int out, int err,
                                                       int report) {
  const auto ended = [this] {
    set_lost();
    return Unexpected<std::string>("the fork server has ended");
  };
  if (lost()) return ended();
  int link[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) {
    return Unexpected(std::string("socketpair: ") + std::strerror(errno));
  }
  const int slot = take_slot();
  Request request{&entry, slot};
  iovec data{&request, sizeof request};
  // In the order of the places they take in the server: 1 to 3, then the link.
  const int fds[kTryDescriptors] = {out, err, report, link[1]};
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
    if (slot >= 0) release_slot(slot);
    return ended();
  }
  return ForkedTry(link[0], this, slot);
}

}  // namespace quorbel::harness
