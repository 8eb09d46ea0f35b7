// Where reports go: a buffered writer on a file descriptor.
//
// The harness writes through this rather than iostreams, so that a passing
// run never builds a stream or a locale; that keeps start-up short. Text is
// buffered until flush() (reporters flush after each line they stream) and
// on destruction. A write that fails (a full disk, a closed pipe) is
// remembered, so that the run can say so instead of passing; writing to a
// closed pipe fails with EPIPE rather than killing the process.
//
// Thread-safety: not thread-safe; only the runner's calling thread reports.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quorbel::harness {

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& operator<<(std::string_view text) {
    buffer_ += text;
    return *this;
  }
  Output& operator<<(const char* text) { return *this << std::string_view(text); }
  Output& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Output& operator<<(char c) {
    buffer_ += c;
    return *this;
  }
  template <std::integral Number>
  requires(!std::same_as<Number, char> && !std::same_as<Number, bool>) Output& operator<<(
      Number number) {
    buffer_ += std::to_string(number);
    return *this;
  }

  // Writes out what is buffered. After a failed write, drops it and every
  // later text; error() tells why.
  void flush() noexcept;

  // The errno of the first failed write, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

  // Whether the descriptor is a terminal.
  [[nodiscard]] bool is_terminal() const noexcept;

 private:
  enum class Kind { unknown, pipe, other };

  int fd_;
  int error_ = 0;
  Kind kind_ = Kind::unknown;
  std::string buffer_;
};

}  // namespace quorbel::harness
