// writers/: what writes a report's text: this buffered Output, the state a
// report's abrupt ending reads, changed only through the output's gate
// (report_state.hpp), report files that appear whole (report_file.hpp), the
// JSON and XML writers, and command-line values as text (argument_text.hpp).
// Its files include only writers/, abrupt/ (the handler gate, SafeText, the
// escapes, the table of unfinished files), base/ and the public headers;
// reporters/ and run/ include it.
//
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
// Thread-safety: not thread-safe; one thread at a time reports through it.
// A handler that ends the process may take it over (write_pending_abruptly)
// from any thread; a reporter changes what its abrupt ending reads only
// through a ReportState (report_state.hpp), the one holder of this output's
// handler gate besides the output itself (see abrupt/handler_gate.hpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "abrupt/handler_gate.hpp"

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

  // From a handler that ends the process: takes this output over and writes
  // out the text finished (up to the last flush) but not written yet.
  // abruptly_taken() then tells whether that went (false, with nothing
  // written, when it could not take the output over): only then may the
  // report's end follow.
  void write_pending_abruptly() noexcept;
  [[nodiscard]] bool abruptly_taken() const noexcept { return abruptly_taken_; }

  // From a handler that does not end the process: borrows this output and
  // writes out the text finished but not written yet. Only when that
  // succeeds may the handler write to fd(), and then gives the output back.
  // Fails, writing nothing, while a change is under way: try again later.
  [[nodiscard]] bool borrow_for_handler() noexcept;
  void give_back() noexcept { gate_.give_back(); }
  // For a borrowing handler: whether what was written ends inside a line.
  [[nodiscard]] bool ends_mid_line() const noexcept { return last_written_ != '\n'; }

  [[nodiscard]] int fd() const noexcept { return fd_; }

  // The errno of the first failed write, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

  // Whether the descriptor is a terminal.
  [[nodiscard]] bool is_terminal() const noexcept;

 private:
  template <class State>
  friend class ReportState;
  enum class Kind { unknown, pipe, other };
  static constexpr std::size_t kCapacity = 64 * 1024;

  void append(std::string_view text);
  void write_all(std::string_view text) noexcept;

  int fd_;
  int error_ = 0;
  Kind kind_ = Kind::unknown;
  bool blocks_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::size_t finished_ = 0;  // what the last flush finished, not yet written
  char last_written_ = '\n';  // the last byte written out
  HandlerGate gate_;
  bool abruptly_taken_ = false;
  std::int64_t last_write_ns_;  // when it last wrote, on a coarse monotonic clock
};

}  // namespace quorbel::harness
