// The debug form of a value: the one place that decides how a value is shown
// in a diagnostic (a failed check, a report).
//
//   text (std::string, std::string_view, C strings)  "quoted", see escape.hpp
//   bool                                             true / false
//   char                                             'c' (99), escaped as in text
//   char8_t, char16_t, char32_t, wchar_t             the code point, U+00E9
//   other integers, unscoped enumerations            decimal
//   floating point                                   shortest round-trip form
//   other pointers                                   the address, 0x...
//   std::optional                                    None / Some(...)
//   a type with an operator<<                        whatever it writes
//   other ranges (std::vector, std::array, ...)      [a, b]
//   std::pair, std::tuple                            (a, b)
//   anything else                                    {?}
//
// A type customises its form by providing an `operator<<` that ADL finds.
// This header needs no stream: the call to such an operator<< goes through
// a function defined out of line, so a file that includes it (every test
// file) does not compile <ostream>.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorbel/debug_text/escape.hpp"

namespace quorbel::debug_text {

// The pieces that do the writing, out of line.
void append_integer(std::string& out, long long value);
void append_integer(std::string& out, unsigned long long value);
void append_floating(std::string& out, float value);
void append_floating(std::string& out, double value);
void append_floating(std::string& out, long double value);
void append_address(std::string& out, const void* address);
// 'c' (99): the character between single quotes, escaped as quoted text
// escapes it (and \' for the quote), then its value.
void append_character(std::string& out, char value);
// U+ and at least four upper-case hexadecimal digits.
void append_code_point(std::string& out, char32_t value);
// Appends what `write(stream, value)` writes to a stream.
void append_streamed(std::string& out, const void* value,
                     void (*write)(std::ostream& stream, const void* value));

template <class T>
void append_debug(std::string& out, const T& value);

namespace detail {

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view> && !std::is_null_pointer_v<T>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
concept Range = requires(const T& value) {
  std::begin(value) != std::end(value);
  *std::begin(value);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
}
&&!Range<T>;

template <class Tuple, std::size_t... I>
void append_tuple(std::string& out, const Tuple& value, std::index_sequence<I...>) {
  using std::get;
  out += '(';
  ((out += (I == 0 ? "" : ", "), append_debug(out, get<I>(value))), ...);
  out += ')';
}

}  // namespace detail

// Appends the debug form of `value` to `out`.
template <class T>
void append_debug(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    append_character(out, value);
  } else if constexpr (std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    append_code_point(out, static_cast<char32_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<decltype(+value)>) {
      append_integer(out, static_cast<long long>(value));
    } else {
      append_integer(out, static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    append_floating(out, value);
  } else if constexpr (std::is_pointer_v<T> && detail::TextLike<T>) {
    if (value == nullptr) {
      out += "nullptr";
    } else {
      append_quoted(out, std::string_view(value));
    }
  } else if constexpr (detail::TextLike<T>) {
    append_quoted(out, std::string_view(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    out += "nullptr";
  } else if constexpr (std::is_enum_v<T> && std::is_convertible_v<T, int>) {
    append_debug(out, +value);  // an unscoped enumeration shows its number
  } else if constexpr (std::is_pointer_v<T>) {
    append_address(out, reinterpret_cast<const void*>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.has_value()) {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (detail::Streamable<T>) {
    append_streamed(out, &value, [](std::ostream& stream, const void* erased) {
      stream << *static_cast<const T*>(erased);
    });
  } else if constexpr (detail::Range<T>) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, element);
    }
    out += ']';
  } else if constexpr (detail::TupleLike<T>) {
    detail::append_tuple(out, value, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    out += "{?}";
  }
}

// Returns the debug form of `value`.
template <class T>
[[nodiscard]] std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Writes the debug form of `value` to `out` (a stream the caller has, with
// <ostream> included).
template <class T>
void write_debug(std::ostream& out, const T& value) {
  out << debug_string(value);
}

}  // namespace quorbel::debug_text
