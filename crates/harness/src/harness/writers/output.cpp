/*
 * Drains the buffer to the descriptor with write, retrying interrupted calls and advancing past
 * partial writes, and tells whether that descriptor is a terminal.
 */
#include "harness/writers/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorbel::harness {

void Output::flush() noexcept {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
}

bool Output::is_terminal() const noexcept {
  return ::isatty(fd_) == 1;
}

}  // namespace quorbel::harness
