// A view of text that the public headers use in place of std::string_view,
// so that a file including them compiles no <string_view> (a third of a
// small test file's compile) unless it includes it itself.
//
// It is made from a C string (a null one is empty), from a pointer and a
// size, or from any standard text of char (std::string, std::string_view:
// known by their traits_type, data() and size()), and it converts to
// std::string_view, so that code with <string_view> at hand passes texts in
// and out of the harness's signatures as before. Bytes compare as unsigned
// char, as std::string_view's do. Its members are the few the headers use.
// It is deliberately no range (no begin/end): std::format would print a
// range of char as a list of characters; it has no formatter of its own
// either (that needs <format>), so formatting it does not compile.
// Convert it to std::string_view to iterate or format it.
//
// Thread-safety: an immutable value; it refers to text it does not own.
#pragma once

#include "quorbel/debug_text/size_type.hpp"

namespace quorbel::debug_text {

namespace detail {

template <class A, class B>
concept SameType = __is_same(A, B);

// A standard text of char: std::basic_string, std::basic_string_view.
template <class T>
concept StandardText = requires(const T& text) {
  typename T::traits_type;
  { text.data() } -> SameType<const char*>;
  text.size();
};

// A standard view of char that a pointer and a size make (std::string_view).
template <class T>
concept StandardView = StandardText<T> && __is_trivially_copyable(T) &&
                       requires(const char* data, std::size_t size) {
  T(data, size);
};

}  // namespace detail

class TextView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  constexpr TextView() noexcept = default;
  constexpr TextView(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}
  constexpr TextView(const char* text) noexcept  // NOLINT: texts convert
      : data_(text), size_(length_of(text)) {}
  template <detail::StandardText Text>
  constexpr TextView(const Text& text) noexcept  // NOLINT: texts convert
      : data_(text.data()), size_(text.size()) {}

  template <detail::StandardView View>
  constexpr operator View() const noexcept {  // NOLINT: to std::string_view
    return View(data_, size_);
  }

  [[nodiscard]] constexpr const char* data() const noexcept { return data_; }
  [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
  [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] constexpr char operator[](std::size_t at) const noexcept { return data_[at]; }

  // The text from `from` (at most the end), at most `count` bytes of it.
  [[nodiscard]] constexpr TextView substr(std::size_t from,
                                          std::size_t count = npos) const noexcept {
    if (from > size_) from = size_;
    const std::size_t rest = size_ - from;
    return {data_ + from, count < rest ? count : rest};
  }
  // The first position of `c` from `from`, or npos.
  [[nodiscard]] constexpr std::size_t find(char c, std::size_t from = 0) const noexcept {
    for (std::size_t at = from; at < size_; ++at) {
      if (data_[at] == c) return at;
    }
    return npos;
  }
  // The first position of `part` from `from`, or npos.
  [[nodiscard]] constexpr std::size_t find(TextView part, std::size_t from = 0) const noexcept {
    for (std::size_t at = from; at <= size_ && part.size_ <= size_ - at; ++at) {
      if (substr(at, part.size_).compare(part) == 0) return at;
    }
    return npos;
  }
  [[nodiscard]] constexpr bool starts_with(TextView part) const noexcept {
    return part.size_ <= size_ && substr(0, part.size_).compare(part) == 0;
  }
  [[nodiscard]] constexpr bool ends_with(TextView part) const noexcept {
    return part.size_ <= size_ && substr(size_ - part.size_).compare(part) == 0;
  }
  // Negative, zero or positive as this text sorts before, with or after
  // `other` (bytes as unsigned char, a prefix first).
  [[nodiscard]] constexpr int compare(TextView other) const noexcept {
    const std::size_t common = size_ < other.size_ ? size_ : other.size_;
    for (std::size_t i = 0; i < common; ++i) {
      const auto a = static_cast<unsigned char>(data_[i]);
      const auto b = static_cast<unsigned char>(other.data_[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    return size_ == other.size_ ? 0 : (size_ < other.size_ ? -1 : 1);
  }

  friend constexpr bool operator==(TextView a, TextView b) noexcept {
    return a.size_ == b.size_ && a.compare(b) == 0;
  }
  friend constexpr bool operator<(TextView a, TextView b) noexcept { return a.compare(b) < 0; }
  friend constexpr bool operator>(TextView a, TextView b) noexcept { return a.compare(b) > 0; }
  friend constexpr bool operator<=(TextView a, TextView b) noexcept { return a.compare(b) <= 0; }
  friend constexpr bool operator>=(TextView a, TextView b) noexcept { return a.compare(b) >= 0; }
  // Beside a standard text, exactly, in either order: so that no comparison
  // with one is ambiguous between these and the standard's operators, which
  // take a TextView through its conversion (== serves both orders and !=).
  template <detail::StandardText Text>
  friend constexpr bool operator==(TextView a, const Text& b) noexcept {
    return a == TextView(b);
  }
  template <detail::StandardText Text>
  friend constexpr bool operator<(TextView a, const Text& b) noexcept {
    return a.compare(b) < 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator<(const Text& a, TextView b) noexcept {
    return b.compare(a) > 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator>(TextView a, const Text& b) noexcept {
    return a.compare(b) > 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator>(const Text& a, TextView b) noexcept {
    return b.compare(a) < 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator<=(TextView a, const Text& b) noexcept {
    return a.compare(b) <= 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator<=(const Text& a, TextView b) noexcept {
    return b.compare(a) >= 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator>=(TextView a, const Text& b) noexcept {
    return a.compare(b) >= 0;
  }
  template <detail::StandardText Text>
  friend constexpr bool operator>=(const Text& a, TextView b) noexcept {
    return b.compare(a) <= 0;
  }

  // Written to a stream as its bytes (`std::cout << entry.name`), without
  // naming std::ostream: any stream that writes a pointer and a size.
  template <class Stream>
  requires requires(Stream& out, const char* data, long size) { out.write(data, size); }
  friend Stream& operator<<(Stream& out, TextView text) {
    out.write(text.data_, static_cast<long>(text.size_));
    return out;
  }

 private:
  static constexpr std::size_t length_of(const char* text) noexcept {
    if (text == nullptr) return 0;
#if !defined(__clang__)
    // (g++ evaluates __builtin_strlen at compile time on literals only.)
    if (__builtin_is_constant_evaluated()) {
      std::size_t size = 0;
      while (text[size] != '\0') ++size;
      return size;
    }
#endif
    return __builtin_strlen(text);
  }

  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorbel::debug_text
