#include "writers/output.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "abrupt/safe_text.hpp"

namespace quorbel::harness {
namespace {

// write(2) with SIGPIPE held back on this thread, so that a reader that went
// away shows as EPIPE instead of ending the process. A SIGPIPE that the
// write itself raised is taken back; one that was pending before stays.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) noexcept {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  const ssize_t written = ::write(fd, data, size);
  const int saved = errno;
  if (written < 0 && saved == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return written;
}

// Nanoseconds on a monotonic clock for the once-a-second writes in blocks.
// Every flush asks, that is twice per test, and a coarse clock (a few
// milliseconds' resolution) answers in a fifth of the time of a precise one.
std::int64_t coarse_now_ns() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }
#endif
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kBlockIntervalNs = 1'000'000'000;  // a second

}  // namespace

Output::Output(int fd) : fd_(fd), buffer_(new char[kCapacity]), last_write_ns_(coarse_now_ns()) {}

void Output::append(std::string_view text) {
  if (used_ + text.size() > kCapacity) {
    flush_now();
    if (text.size() > kCapacity) {
      write_all(text);  // too large to buffer: out as it is
      return;
    }
  }
  text.copy(buffer_.get() + used_, text.size());
  used_ += text.size();
}

void Output::flush() noexcept {
  const HandlerGate::Changing changing(gate_);
  finished_ = used_;
  if (!blocks_ || coarse_now_ns() - last_write_ns_ >= kBlockIntervalNs) {
    flush_now();
  }
}

void Output::flush_now() noexcept {
  const HandlerGate::Changing changing(gate_);
  finished_ = 0;
  write_all({buffer_.get(), used_});
  used_ = 0;
}

void Output::write_all(std::string_view rest) noexcept {
  if (rest.empty()) return;
  last_write_ns_ = coarse_now_ns();
  if (error_ != 0) return;  // dropped: the run already fails for the first error
  if (kind_ == Kind::unknown) {
    struct stat info {};
    kind_ = ::fstat(fd_, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
                ? Kind::pipe
                : Kind::other;
  }
  while (!rest.empty()) {
    const ssize_t written = kind_ == Kind::pipe
                                ? write_without_sigpipe(fd_, rest.data(), rest.size())
                                : ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
      return;
    }
    last_written_ = rest[static_cast<std::size_t>(written) - 1];
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void Output::write_pending_abruptly() noexcept {
  abruptly_taken_ = gate_.take_for_handler() && write_fully(fd_, buffer_.get(), finished_);
  if (abruptly_taken_ && finished_ > 0) last_written_ = buffer_[finished_ - 1];
}

bool Output::borrow_for_handler() noexcept {
  if (!gate_.borrow()) return false;
  if (finished_ > 0) {
    if (write_fully(fd_, buffer_.get(), finished_)) {
      last_written_ = buffer_[finished_ - 1];
    } else if (error_ == 0) {
      error_ = errno != 0 ? errno : EIO;
    }
    std::memmove(buffer_.get(), buffer_.get() + finished_, used_ - finished_);
    used_ -= finished_;
    finished_ = 0;
  }
  return true;
}

bool Output::is_terminal() const noexcept {
  return ::isatty(fd_) == 1;
}

}  // namespace quorbel::harness
