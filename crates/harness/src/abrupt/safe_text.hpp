// Text written from a signal or exit handler: a fixed buffer in front of
// write(2), with the number forms and escapes the reports need, and nothing
// that allocates, locks or touches errno for long. It is how the process's
// last words are written when a test ends it (see abrupt_end.hpp).
//
// Thread-safety: a value type on the handler's stack; one writer per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorbel::harness {

class SafeText {
 public:
  explicit SafeText(int fd) noexcept : fd_(fd) {}
  ~SafeText() { flush(); }
  SafeText(const SafeText&) = delete;
  SafeText& operator=(const SafeText&) = delete;

  // How operator<< writes text: as it is, or escaped as xml(), json() or
  // annotation() (the data, or a property) do.
  enum class Escape { none, xml, json, annotation_data, annotation_property };
  void escape(Escape mode) noexcept { escape_ = mode; }

  SafeText& operator<<(std::string_view text) noexcept;
  SafeText& operator<<(char c) noexcept { return *this << std::string_view(&c, 1); }
  SafeText& number(std::uint64_t value) noexcept;
  // `ns` nanoseconds as seconds with `decimals` decimals (at most 9), rounded.
  SafeText& seconds(std::int64_t ns, int decimals) noexcept;
  // As the json format writes seconds here: to the microsecond.
  SafeText& json_seconds(std::int64_t ns) noexcept { return seconds(ns, 6); }
  // `text` escaped as the XML writer escapes an attribute value (which also
  // serves as element text), and as the JSON writer escapes a string's
  // content (without the quotes).
  SafeText& xml(std::string_view text) noexcept;
  SafeText& json(std::string_view text) noexcept;
  // `text` escaped as a CI workflow command's data (`%`, CR, LF) or, with
  // `property`, a property of it (`:` and `,` too); other control
  // characters become spaces.
  SafeText& annotation(std::string_view text, bool property) noexcept;

  // Writes out what is buffered.
  void flush() noexcept;
  // Whether every write so far succeeded.
  [[nodiscard]] bool ok() const noexcept { return ok_; }

 private:
  void raw(std::string_view text) noexcept;

  int fd_;
  Escape escape_ = Escape::none;
  bool ok_ = true;
  std::size_t size_ = 0;
  char buffer_[2048];
};

// Writes `size` bytes at `data` to `fd`, through EINTR; whether all went.
// Into a pipe, a FIFO or a socket, it gives up after half a second without
// room.
bool write_fully(int fd, const char* data, std::size_t size) noexcept;

}  // namespace quorbel::harness
