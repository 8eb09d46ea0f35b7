// Where a check or a test stands in its source file: the file as the
// compiler names it, the line and the column, as std::source_location gives
// them. One type on every compiler, so that each check records the same
// position whichever compiled it: g++ fills it from std::source_location;
// clang from its own builtins, which give the same values and need no
// support from the standard library (clang 14 with libstdc++ 12 has none).
//
//   void check(CallerLocation where = QB_SOURCE_LOCATION_HERE);
//
// QB_SOURCE_LOCATION_HERE, as a default argument, is the caller's position.
// The parameter is a CallerLocation (std::source_location on g++), which
// converts to a SourceLocation inside the function: a default argument is
// compiled anew at every call, and a conversion written there cost each
// check a fifth of its compile time.
//
// Thread-safety: an immutable value.
#pragma once

#include <cstdint>

#if !defined(__clang__)
#include <source_location>
#endif

namespace quorbel::harness {

class SourceLocation {
 public:
  // No position: an empty file name and line 0.
  constexpr SourceLocation() noexcept = default;
  constexpr SourceLocation(const char* file, std::uint_least32_t line,
                           std::uint_least32_t column) noexcept
      : file_(file), line_(line), column_(column) {}
#if !defined(__clang__)
  constexpr SourceLocation(const std::source_location& at) noexcept  // NOLINT: a conversion
      : file_(at.file_name()), line_(at.line()), column_(at.column()) {}
#endif

  [[nodiscard]] constexpr const char* file_name() const noexcept {
    return file_;
  }
  [[nodiscard]] constexpr std::uint_least32_t line() const noexcept {
    return line_;
  }
  [[nodiscard]] constexpr std::uint_least32_t column() const noexcept {
    return column_;
  }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace quorbel::harness

namespace quorbel::harness {
#if defined(__clang__)
using CallerLocation = SourceLocation;
#else
using CallerLocation = std::source_location;
#endif
}  // namespace quorbel::harness

#if defined(__clang__)
#define QB_SOURCE_LOCATION_HERE \
  ::quorbel::harness::SourceLocation(__builtin_FILE(), __builtin_LINE(), __builtin_COLUMN())
#else
#define QB_SOURCE_LOCATION_HERE std::source_location::current()
#endif
