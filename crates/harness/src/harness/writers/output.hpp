// Where reports go: a buffered writer on a file descriptor.
//
// The harness writes through this rather than iostreams, so that a passing
// run never builds a stream or a locale; that keeps start-up short. Reporters
// call flush() at the end of each piece they stream (a line). Written line
// by line (the default), that writes the text out at once; written in
// blocks (for a pipe or a file, where nobody watches each line), only when
// a block has filled or a second has passed since the last write, and
// always on flush_now() and destruction. A write that fails (a full disk, a
// closed pipe) is remembered, so that the run can say so instead of
// passing; writing to a closed pipe fails with EPIPE rather than killing
// the process.
//
// Thread-safety: not thread-safe; only the runner's calling thread reports.
// pending() may be read from a signal handler on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "harness/writers/pending_text.hpp"

namespace quorbel::harness {

class Output {
 public:
  explicit Output(int fd);
  ~Output() { flush_now(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& operator<<(std::string_view text) {
    append(text);
    return *this;
  }
  Output& operator<<(const char* text) { return *this << std::string_view(text); }
  Output& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
  template <std::integral Number>
  requires(!std::same_as<Number, char> && !std::same_as<Number, bool>) Output& operator<<(
      Number number) {
    return *this << std::string_view(std::to_string(number));
  }

  // Ends a piece of the report: writes it out now, or, in blocks, when due.
  void flush() noexcept;
  // Writes out everything buffered.
  void flush_now() noexcept;

  // Whether to write in blocks from now on.
  void write_in_blocks(bool blocks) noexcept { blocks_ = blocks; }

  // The text finished (up to the last flush) but not written out yet.
  [[nodiscard]] PendingText pending() const noexcept { return {buffer_.get(), &finished_, fd_}; }

  // The errno of the first failed write, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

  // Whether the descriptor is a terminal.
  [[nodiscard]] bool is_terminal() const noexcept;

 private:
  enum class Kind { unknown, pipe, other };
  static constexpr std::size_t kCapacity = 64 * 1024;

  void append(std::string_view text);
  void write_all(std::string_view text) noexcept;

  int fd_;
  int error_ = 0;
  Kind kind_ = Kind::unknown;
  bool blocks_ = false;
  // A buffer that never moves, so that pending() stays valid.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::atomic<std::size_t> finished_{0};
  std::chrono::steady_clock::time_point last_write_;
};

}  // namespace quorbel::harness
