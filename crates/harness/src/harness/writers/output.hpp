// Where reports go: a buffered writer on a file descriptor.
//
// The harness writes through this rather than iostreams, so that a passing
// run never builds a stream or a locale; that keeps start-up short. Text is
// buffered until flush() (reporters flush after each line they stream) and
// on destruction.
//
// Thread-safety: not thread-safe; the runner serialises reporter calls.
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

  // Writes out what is buffered; a failed write drops it (there is nowhere
  // left to report the failure).
  void flush() noexcept;

  // Whether the descriptor is a terminal.
  [[nodiscard]] bool is_terminal() const noexcept;

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace quorbel::harness
