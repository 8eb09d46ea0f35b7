/*
 * Collects text in a fixed buffer and sends it out with write(2), escaped as the caller chose.
 * operator<< picks the escape by mode; xml, json and annotation pass their pieces to raw, which
 * fills the buffer and calls flush whenever it is full. number and seconds go through operator<<,
 * so the current mode applies to their digits too. flush hands the buffer to write_fully, and the
 * first failure turns ok_ false for good.
 */
#include "abrupt/safe_text.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "abrupt/escapes.hpp"
#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {

bool write_fully(int fd, const char* data, std::size_t size) noexcept {
  // A handler may have interrupted code that is about to read errno, so its value is put back at
  // the end.
  const int saved_errno = errno;
  // Into a pipe, a FIFO or a socket, a piece at a time once there is room,
  // so that a reader that takes nothing holds the handler half a second at
  // most.
  struct stat status {};
  const bool may_block =
      ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
  constexpr std::size_t kPiece = 4096;  // what a pipe with room takes at once
  constexpr int kPatienceMs = 500;
  bool ok = true;
  while (size > 0) {
    if (may_block) {
      pollfd room{fd, POLLOUT, 0};
      const int ready = ::poll(&room, 1, kPatienceMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        ok = false;
        break;
      }
    }
    // poll promises some room, not room for everything: a larger write to a blocking pipe could
    // wait past the timeout. 10000 bytes go as 4096, 4096 and 1808 when each write is taken whole.
    const ssize_t written = ::write(fd, data, may_block && size > kPiece ? kPiece : size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  errno = saved_errno;
  return ok;
}

SafeText& SafeText::operator<<(std::string_view text) noexcept {
  switch (escape_) {
    case Escape::none:
      raw(text);
      return *this;
    case Escape::xml:
      return xml(text);
    case Escape::json:
      return json(text);
    case Escape::annotation_data:
      return annotation(text, false);
    case Escape::annotation_property:
      return annotation(text, true);
  }
  return *this;
}

SafeText& SafeText::annotation(std::string_view text, bool property) noexcept {
  for (const char c : text) {
    if (c == '%') {
      raw("%25");
    } else if (c == '\r') {
      raw("%0D");
    } else if (c == '\n') {
      raw("%0A");
    } else if (property && c == ':') {
      raw("%3A");
    } else if (property && c == ',') {
      raw("%2C");
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
      // become spaces.
      raw(" ");
    } else {
      raw(std::string_view(&c, 1));
    }
  }
  return *this;
}

void SafeText::raw(std::string_view text) noexcept {
  while (!text.empty()) {
    if (size_ == sizeof buffer_) flush();
    const std::size_t room = sizeof buffer_ - size_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    text.copy(buffer_ + size_, taken);
    size_ += taken;
    text.remove_prefix(taken);
  }
}

SafeText& SafeText::number(std::uint64_t value) noexcept {
  // The largest 64-bit value has 20 digits. They come out last first, so they are written
  // backwards; the do loop gives 0 its one digit.
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *this << digits[--count];
  return *this;
}

SafeText& SafeText::seconds(std::int64_t ns, int decimals) noexcept {
  if (ns < 0) ns = 0;
  if (decimals > 9) decimals = 9;
  std::uint64_t unit = 1'000'000'000;
  for (int i = 0; i < decimals; ++i) unit /= 10;
  // Rounding before the split lets a carry reach the whole seconds: 1999000000 ns with 2 decimals
  // has a unit of 10000000, gives 200 units, and prints 2.00.
  const std::uint64_t units = (static_cast<std::uint64_t>(ns) + unit / 2) / unit;
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  number(units / scale);
  if (decimals > 0) {
    *this << '.';
    std::uint64_t fraction = units % scale;
    for (std::uint64_t digit = scale / 10; digit > 0; digit /= 10) {
      *this << static_cast<char>('0' + fraction / digit);
      fraction %= digit;
    }
  }
  return *this;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

SafeText& SafeText::xml(std::string_view text) noexcept {
  debug_text::for_each_code_point(
      text,
      [this](char32_t c, std::string_view bytes) {
        if (const std::string_view* escape =
                debug_text::find_replacement(kXmlAttributeEscapes, c)) {
          raw(*escape);
        } else if (c == U'\0') {
          raw("\\0");
        } else if (xml_cannot_carry(c)) {
          // The quoted form's escape.
          raw("\\u{");
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const auto digit = static_cast<unsigned>((c >> shift) & 0xF);
            if (digit == 0 && !started && shift > 0) continue;
            started = true;
            raw({&kHex[digit], 1});
          }
          raw("}");
        } else {
          raw(bytes);
        }
      },
      [this](unsigned char) { raw("\xEF\xBF\xBD"); });
  return *this;
}

SafeText& SafeText::json(std::string_view text) noexcept {
  debug_text::for_each_code_point(
      text,
      [this](char32_t c, std::string_view bytes) {
        if (const std::string_view* escape = debug_text::find_replacement(kJsonEscapes, c)) {
          raw(*escape);
        } else if (json_needs_code_escape(c)) {
          raw("\\u00");
          raw({&kHex[c >> 4], 1});
          raw({&kHex[c & 0xF], 1});
        } else {
          raw(bytes);
        }
      },
      [this](unsigned char) { raw("\\ufffd"); });
  return *this;
}

void SafeText::flush() noexcept {
  // After a failure nothing more goes: the report is not whole anyway.
  if (size_ > 0 && ok_ && !write_fully(fd_, buffer_, size_)) ok_ = false;
  // Emptied after a failure too, or raw would find no room and loop forever.
  size_ = 0;
}

}  // namespace quorbel::harness
