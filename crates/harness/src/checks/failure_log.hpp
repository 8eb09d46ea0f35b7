// The failures a test has recorded so far, each rendered as it is recorded,
// for a signal or exit handler to write when the process ends before the
// test does (a crash, an exit, an interrupt, a sanitizer): what explains
// the end is then in every report, before the reason.
//
// A worker gives each test it runs the log of its slot (LogFailuresTo);
// the test's recorded failures, from any of its threads, are added under
// the test's lock, and a handler reads the list lock-free. Nodes are kept
// until the log is destroyed, so a handler never reads freed memory.
//
// Thread-safety: add is called under the test's lock, clear by the worker
// between tests; for_each is async-signal-safe, from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quorbel::harness {

class FailureLog {
 public:
  FailureLog() = default;
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

  // Empties the log for the next test; earlier nodes stay allocated.
  void clear() noexcept {
    first_.store(nullptr, std::memory_order_release);
    last_ = nullptr;
  }

  // Appends a rendered failure ("check failed at ..."), and sends it down
  // the stream, if any, at once.
  void add(std::string text);

  // Each failure added from now on also goes to `fd` as it comes, a record
  // "rSIZE\nTEXT" (an isolated test's process tells the harness so, and a
  // process that dies has already said it).
  void stream_to(int fd) noexcept { stream_fd_ = fd; }

  // Calls `visit(text)` for each failure, in the order they were recorded;
  // async-signal-safe when `visit` is.
  template <class Visit>
  void for_each(Visit&& visit) const noexcept {
    for (const Node* node = first_.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
      visit(static_cast<const std::string&>(node->text));
    }
  }

  [[nodiscard]] bool empty() const noexcept {
    return first_.load(std::memory_order_acquire) == nullptr;
  }

 private:
  struct Node {
    explicit Node(std::string rendered) : text(std::move(rendered)) {}
    const std::string text;
    std::atomic<const Node*> next{nullptr};
  };
  std::atomic<const Node*> first_{nullptr};
  Node* last_ = nullptr;
  int stream_fd_ = -1;
  std::vector<std::unique_ptr<Node>> nodes_;
};

// While it lives, the tests that the calling thread starts log their
// recorded failures to `log` (null: to none); the previous log comes back
// after it (a run inside a test).
class LogFailuresTo {
 public:
  explicit LogFailuresTo(FailureLog* log) noexcept;
  ~LogFailuresTo();
  LogFailuresTo(const LogFailuresTo&) = delete;
  LogFailuresTo& operator=(const LogFailuresTo&) = delete;

 private:
  FailureLog* previous_;
};

}  // namespace quorbel::harness
