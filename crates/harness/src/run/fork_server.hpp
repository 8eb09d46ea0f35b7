// The process that forks each isolated test's child (--isolate).
//
// Started from the run's entry before any thread of the run exists, the
// server is a single-threaded copy of the executable in its clean state:
// forking it is safe (no lock another thread holds is copied), and a fork of
// it costs a fraction of starting the executable again. Each child runs one
// test from that state, as a re-executed child would (isolation.hpp), in a
// process group of its own; it dies with the server. The server, in a group
// of its own and a child subreaper, ends when the harness closes its socket
// or dies (PR_SET_PDEATHSIG, even by SIGKILL to the harness's group), and
// then ends every process a test left behind, whatever its group or
// session: none outlives the run.
//
// The harness asks over a socket pair, one message per try: the test's entry,
// the try's place in the started table, and four descriptors: the child's
// stdout, stderr and outcome descriptors and the try's link (a socket pair
// of its own). The descriptors arrive in the server's free places 1 to 3,
// where the child keeps them (its stdin is the server's /dev/null): a child
// moves no descriptor. The child tells its process id as it begins (before
// anything of its test) in the started table, memory shared by the harness,
// the server and every child, so that telling it wakes nobody; and on the
// link the server tells, once the child has ended and its group has been
// killed, its wait status: one message each way. What the harness writes on
// the link is a signal for the child's group. The server signals the group
// only while it has not reaped the child, so a signal never reaches a
// process that took a reused id.
//
// Where a fork server cannot be used (not Linux, ThreadSanitizer, a process
// that already runs threads before the run starts), start returns nothing
// and isolated tests re-execute the executable. On a kernel without pidfds
// the server ends at once, and the harness finds it lost at its first try.
//
// Thread-safety: start_try may be called from several threads at once; each
// ForkedTry belongs to the thread that started it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness/entry.hpp"

namespace quorbel::harness {

class ForkServer;

// A child forked by the server, seen from the harness. Its status arrives on
// the link while the harness already reads the child's output, so that
// starting one costs no round trip.
class ForkedTry {
 public:
  // The try of `server` at `slot` of its started table (-1: none, the child
  // tells its id on the link).
  ForkedTry(int link, ForkServer* server, int slot) : link_(link), server_(server), slot_(slot) {}
  ForkedTry(ForkedTry&& other) noexcept
      : link_(std::exchange(other.link_, -1)),
        server_(other.server_),
        slot_(std::exchange(other.slot_, -1)),
        pid_(other.pid_),
        settled_(other.settled_) {}
  ForkedTry& operator=(ForkedTry&&) = delete;
  ~ForkedTry();

  enum class State { running, ended, not_started, lost };

  // Readable when the server has a message about the child: poll it, then
  // call read_message.
  [[nodiscard]] int message_fd() const { return link_; }
  // Reads the message the server sent: ended gives the wait status, not_started
  // the fork's errno; lost means the server ended before the child did (with
  // pid() still 0, before any child took the try: it never ran).
  [[nodiscard]] State read_message(int& value) noexcept;
  // The child's process id, once the child has told it (else 0).
  [[nodiscard]] pid_t pid() const;
  // Sends `signal` to the child's process group, unless it has ended.
  void signal_group(int signal) const noexcept;

 private:
  int link_;
  ForkServer* server_;
  int slot_;
  pid_t pid_ = 0;         // told on the link, without a slot
  bool settled_ = false;  // the server told of the child's end (or that none started)
};

class ForkServer {
 public:
  // What a child runs: the test, writing its outcome to `report_fd` (3);
  // the result is the child's exit status.
  using RunTest = int (*)(const TestEntry& entry, int report_fd);

  // Forks the server, or returns nothing where one cannot be used. With
  // `warm_up`, the server first runs it through `run_test` (its outcome into
  // /dev/null): what each child would do first (bind the library calls a
  // test's run makes, touch its data) is then done once and inherited.
  [[nodiscard]] static std::unique_ptr<ForkServer> start(RunTest run_test,
                                                         const TestEntry* warm_up = nullptr);
  // Tells the server to end (its children end with it) and reaps it.
  ~ForkServer();
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  // Asks for a child that runs `entry` with `out`, `err` and `report` as its
  // descriptors 1, 2 and 3 (and /dev/null as 0); they may be closed once this
  // returns. An error means that the request did not reach the server: it
  // has ended (lost() then holds) or no link could be made.
  [[nodiscard]] Expected<ForkedTry, std::string> start_try(const TestEntry& entry, int out, int err,
                                                           int report);
  // The server has ended: tries must be started another way.
  [[nodiscard]] bool lost() const { return lost_.load(std::memory_order_relaxed); }
  void set_lost() { lost_.store(true, std::memory_order_relaxed); }

  // Tells the server that no try follows, so that it ends (and ends what
  // the tests left behind) while the run writes its reports; the destructor
  // reaps it then. Called once every try has ended.
  void end() noexcept;

  // The id that the child of the try at `slot` told (0 until it does).
  [[nodiscard]] pid_t started_pid(int slot) const;
  // A free place in the started table, cleared (-1: none free).
  [[nodiscard]] int take_slot();
  void release_slot(int slot);

 private:
  ForkServer(int control, pid_t pid, std::atomic<std::int32_t>* started)
      : control_(control), pid_(pid), started_(started) {}

  int control_;
  pid_t pid_;
  std::atomic<bool> lost_{false};
  // The started table: a page shared with the server and its children.
  std::atomic<std::int32_t>* started_;
  std::mutex slots_lock_;
  std::vector<int> free_slots_;  // under slots_lock_
  int next_slot_ = 0;            // under slots_lock_: the first never taken
};

}  // namespace quorbel::harness
