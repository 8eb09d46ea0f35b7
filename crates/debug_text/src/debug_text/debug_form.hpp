// The debug form of a value: the one place that decides how a value is shown
// in a diagnostic (a failed check, a report).
//
//   text (std::string, std::string_view, C strings)  "quoted", see escape.hpp
//   bool                                             true / false
//   char                                             'c'
//   other integers                                   decimal
//   floating point                                   shortest round-trip form
//   std::optional                                    None / Some(...)
//   a type with an operator<<                        whatever it writes
//   other ranges (std::vector, std::array, ...)      [a, b]
//   std::pair, std::tuple                            (a, b)
//   anything else                                    {?}
//
// A type customises its form by providing an `operator<<` that ADL finds.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "debug_text/escape.hpp"

namespace quorbel::debug_text {

template <class T>
void write_debug(std::ostream& out, const T& value);

namespace detail {

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view> && !std::is_null_pointer_v<T>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
}
&&!std::ranges::range<T>;

template <class T>
void write_floating(std::ostream& out, T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.write(buffer, result.ptr - buffer);
}

template <class Tuple, std::size_t... I>
void write_tuple(std::ostream& out, const Tuple& value, std::index_sequence<I...>) {
  out << '(';
  ((out << (I == 0 ? "" : ", "), write_debug(out, std::get<I>(value))), ...);
  out << ')';
}

}  // namespace detail

// Writes the debug form of `value` to `out`.
template <class T>
void write_debug(std::ostream& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    out << '\'' << value << '\'';
  } else if constexpr (std::is_integral_v<T>) {
    out << +value;  // promotes (un)signed char to a number
  } else if constexpr (std::is_floating_point_v<T>) {
    detail::write_floating(out, value);
  } else if constexpr (std::is_pointer_v<T> && detail::TextLike<T>) {
    if (value == nullptr) {
      out << "nullptr";
    } else {
      write_quoted(out, std::string_view(value));
    }
  } else if constexpr (detail::TextLike<T>) {
    write_quoted(out, std::string_view(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    out << "nullptr";
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.has_value()) {
      out << "Some(";
      write_debug(out, *value);
      out << ')';
    } else {
      out << "None";
    }
  } else if constexpr (detail::Streamable<T>) {
    out << value;
  } else if constexpr (std::ranges::input_range<const T>) {
    out << '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out << ", ";
      first = false;
      write_debug(out, element);
    }
    out << ']';
  } else if constexpr (detail::TupleLike<T>) {
    detail::write_tuple(out, value, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    out << "{?}";
  }
}

// Returns the debug form of `value`.
template <class T>
[[nodiscard]] std::string debug_string(const T& value) {
  if constexpr (detail::TextLike<T> && !std::is_pointer_v<T>) {
    return quoted(std::string_view(value));
  } else {
    std::ostringstream out;
    write_debug(out, value);
    return std::move(out).str();
  }
}

}  // namespace quorbel::debug_text
