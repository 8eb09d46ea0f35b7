// The debug form of a value: the one place that decides how a value is shown
// in a diagnostic (a failed check, a report).
//
//   text (std::string, std::string_view, C strings)  "quoted", see escape.hpp
//   wide and sized texts (std::wstring, std::u8string, u16, u32, their views)
//                                                    L"hé", u8"hé", u"hé", U"hé"
//   bool                                             true / false
//   char                                             'c' (99), escaped as in text
//   char8_t, char16_t, char32_t, wchar_t             the code point, U+00E9
//   other integers                                   decimal
//   floating point                                   shortest round-trip form
//   std::byte                                        0x2a
//   other pointers                                   the address, 0x..., or nullptr
//   a type with qb_debug_form(out, value) (ADL)      whatever it appends
//   std::error_code (and alike)                      generic:2 "No such file or directory"
//   std::filesystem::path                            "quoted"
//   std::chrono::duration                            5ms, 3s, 2min, 7 [1/3]s
//   smart pointers                                   0x... -> value, or nullptr
//   std::optional                                    None / Some(...)
//   std::expected                                    Ok(...) / Err(...)
//   std::variant                                     variant(1: value)
//   std::monostate                                   monostate
//   a type with an operator<<                        whatever it writes
//   enumerations                                     Color(2): the type, the number
//   other ranges (std::vector, std::array, ...)      [a, b]
//   std::pair, std::tuple                            (a, b)
//   anything else                                    {Point, 8 bytes}: the type, its size
//
// A type customises its form with a function found by ADL,
//
//   void qb_debug_form(std::string& out, const Point& point);
//
// which needs no stream, or with an `operator<<`. This header needs no
// stream either: the call to such an operator<< goes through a function
// defined out of line, so a file that includes it (every test file) does
// not compile <ostream>. Standard types are recognised by their members and
// found functions (visit), so that a test file includes no header for
// types it does not use. Type names are the compiler's, in one spelling on
// every compiler and standard library (see normalize_type_name).
//
// This header reaches no <string>, <string_view> or <optional> either: it
// names std::string through <iosfwd>'s declaration, texts through TextView,
// and every write is a call out of line, so that a test file compiles no
// std::string code of its own. Tuples are known by std::tuple_size, from
// <utility> (which a file that includes <string> has reached already):
// nothing here is declared in namespace std.
// debug_string (which returns a std::string) is in debug_string.hpp.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <type_traits>
#include <utility>  // std::tuple_size, std::make_index_sequence

#include "quorbel/debug_text/escape.hpp"
#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"

namespace quorbel::debug_text {

// The pieces that do the writing, out of line.
void append_text(std::string& out, TextView text);
void append_char(std::string& out, char value);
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
// A wide or sized text, quoted after its prefix (L, u8, u, U); code units
// that form no code point are escaped as \u{...} (char16_t, char32_t,
// wchar_t) or \x.. (char8_t).
void append_quoted_wide(std::string& out, const wchar_t* text, std::size_t size);
void append_quoted_wide(std::string& out, const char8_t* text, std::size_t size);
void append_quoted_wide(std::string& out, const char16_t* text, std::size_t size);
void append_quoted_wide(std::string& out, const char32_t* text, std::size_t size);
// The unit of a duration in units of `num`/`den` seconds, written after its
// count: 5ms, 3s, 7 [1/3]s.
void append_duration_unit(std::string& out, std::intmax_t num, std::intmax_t den);
// A type's name in one spelling on every compiler and standard library:
// without inline namespaces (std::__1::, std::__cxx11::) and ABI tags, with
// `>>` closing nested template arguments and `(anonymous namespace)`.
void normalize_type_name(std::string& name);
// Appends a type's name (as the compiler spells it) normalized.
void append_type_name(std::string& out, TextView name);

template <class T>
void append_debug(std::string& out, const T& value);

namespace detail {

// The name of T as the compiler spells it, taken from the signature of a
// function of it.
template <class T>
constexpr TextView type_name() noexcept {
  constexpr TextView signature = __PRETTY_FUNCTION__;
  constexpr std::size_t start = signature.find("T = ") + 4;
  constexpr std::size_t semicolon = signature.find(";", start);
  constexpr std::size_t end = semicolon == TextView::npos ? signature.size() - 1 : semicolon;
  return signature.substr(start, end - start);
}

// A text of the character type Char other than char: an array of Char (a
// literal: up to its first null character), or a standard text of it
// (std::wstring, std::u8string_view, ...).
template <class T, class Char>
concept TextOf = (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, Char>) ||
                 requires(const T& text) {
  typename T::traits_type;
  { text.data() } -> SameType<const Char*>;
  text.size();
};

template <class T>
concept WideText =
    TextOf<T, wchar_t> || TextOf<T, char8_t> || TextOf<T, char16_t> || TextOf<T, char32_t>;

template <class Char, class T>
void append_wide(std::string& out, const T& text) {
  if constexpr (std::is_array_v<T>) {
    std::size_t size = 0;
    while (size < std::extent_v<T> && text[size] != Char{}) ++size;
    append_quoted_wide(out, text, size);
  } else {
    append_quoted_wide(out, text.data(), text.size());
  }
}

// std::byte, known by its name: this header includes no <cstddef>.
template <class T>
concept StandardByte = std::is_enum_v<T> && sizeof(T) == 1 &&
                       (type_name<T>() == "std::byte" || type_name<T>() == "std::__1::byte");

template <class T>
concept HasOwnForm = requires(std::string& out, const T& value) {
  qb_debug_form(out, value);
};

template <class T>
concept ErrorCodeLike = requires(const T& value) {
  value.category().name();
  value.value();
  value.message();
};

template <class T>
concept PathLike = requires(const T& value) {
  value.native();
  value.string();
  value.filename();
  value.has_root_path();
};

template <class T>
concept DurationLike = requires(const T& value) {
  value.count();
  T::period::num;
  T::period::den;
};

template <class T>
concept SmartPointer = requires(const T& value) {
  value.get();
  value.operator->();
  static_cast<bool>(value);
  requires std::is_pointer_v<decltype(value.get())>;
};

template <class T>
concept ExpectedLike = requires(const T& value) {
  value.has_value();
  value.error();
  typename T::unexpected_type;
};

template <class T>
concept VariantLike = requires(const T& value) {
  value.index();
  value.valueless_by_exception();
};

template <class T>
concept UnscopedEnum = std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>;

// A text of char: a C string or an array of char, std::string,
// std::string_view, a TextView, or what converts to a C string or a TextView.
template <class T>
concept TextLike = std::is_convertible_v<const T&, TextView> && !std::is_null_pointer_v<T>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

// A range: an array, or a type with begin() and end(), as members or found
// by argument-dependent lookup (as std::begin and range-for find them).
template <class T>
concept MemberRange = requires(const T& value) {
  value.begin() != value.end();
  *value.begin();
};
template <class T>
concept FreeRange = requires(const T& value) {
  begin(value) != end(value);
  *begin(value);
};
template <class T>
concept Range = std::is_array_v<T> || MemberRange<T> || FreeRange<T>;

// The bounds of a Range.
template <class T>
constexpr auto range_begin(const T& value) {
  if constexpr (std::is_array_v<T>) {
    return value + 0;
  } else if constexpr (MemberRange<T>) {
    return value.begin();
  } else {
    return begin(value);
  }
}
template <class T>
constexpr auto range_end(const T& value) {
  if constexpr (std::is_array_v<T>) {
    return value + std::extent_v<T>;
  } else if constexpr (MemberRange<T>) {
    return value.end();
  } else {
    return end(value);
  }
}

// std::optional (and alike), known by its members: a value or none, and no
// error as an expected has.
template <class T>
concept OptionalLike = requires(const T& value) {
  typename T::value_type;
  value.has_value();
  value.value();
  *value;
}
&&!ExpectedLike<T>;

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
}
&&!Range<T>;

template <class Tuple, std::size_t... I>
void append_tuple(std::string& out, const Tuple& value, std::index_sequence<I...>) {
  // (get<I> found by argument-dependent lookup, as structured bindings do.)
  append_char(out, '(');
  ((append_text(out, I == 0 ? "" : ", "), append_debug(out, get<I>(value))), ...);
  append_char(out, ')');
}

// The last of append_debug's order: enumerations, ranges, tuples, and
// anything else by its type and size.
template <class T>
void append_structure(std::string& out, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    append_type_name(out, type_name<T>());
    append_char(out, '(');
    append_debug(out, +static_cast<std::underlying_type_t<T>>(value));
    append_char(out, ')');
  } else if constexpr (Range<T>) {
    append_char(out, '[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) append_text(out, ", ");
      first = false;
      append_debug(out, element);
    }
    append_char(out, ']');
  } else if constexpr (TupleLike<T>) {
    append_tuple(out, value, std::make_index_sequence<std::tuple_size<T>::value>{});
  } else {
    append_char(out, '{');
    append_type_name(out, type_name<T>());
    append_text(out, ", ");
    append_debug(out, sizeof(T));
    append_text(out, " bytes}");
  }
}

// The tail of append_debug's order, after the language's own types: a form
// of the type's own (qb_debug_form) and the standard library's wrappers of
// values, then what streams.
template <class T>
void append_library_form(std::string& out, const T& value) {
  if constexpr (HasOwnForm<T>) {
    qb_debug_form(out, value);
  } else if constexpr (ErrorCodeLike<T>) {
    append_text(out, value.category().name());
    append_char(out, ':');
    append_debug(out, value.value());
    append_char(out, ' ');
    append_quoted(out, value.message());
  } else if constexpr (PathLike<T>) {
    append_quoted(out, value.string());
  } else if constexpr (DurationLike<T>) {
    append_debug(out, value.count());
    append_duration_unit(out, T::period::num, T::period::den);
  } else if constexpr (SmartPointer<T>) {
    if (!value) {
      append_text(out, "nullptr");
    } else {
      append_address(out, static_cast<const void*>(value.get()));
      if constexpr (requires { *value; }) {
        append_text(out, " -> ");
        append_debug(out, *value);
      }
    }
  } else if constexpr (OptionalLike<T>) {
    if (value.has_value()) {
      append_text(out, "Some(");
      append_debug(out, *value);
      append_char(out, ')');
    } else {
      append_text(out, "None");
    }
  } else if constexpr (Streamable<T> && !UnscopedEnum<T>) {
    // (An unscoped enumeration streams as the number it converts to.)
    append_streamed(out, &value, [](std::ostream& stream, const void* erased) {
      stream << *static_cast<const T*>(erased);
    });
  } else if constexpr (ExpectedLike<T>) {
    if (value.has_value()) {
      append_text(out, "Ok(");
      if constexpr (!std::is_void_v<typename T::value_type>) append_debug(out, *value);
      append_char(out, ')');
    } else {
      append_text(out, "Err(");
      append_debug(out, value.error());
      append_char(out, ')');
    }
  } else if constexpr (VariantLike<T>) {
    if (value.valueless_by_exception()) {
      append_text(out, "variant(valueless)");
    } else {
      append_text(out, "variant(");
      append_debug(out, value.index());
      append_text(out, ": ");
      visit([&](const auto& alternative) { append_debug(out, alternative); }, value);
      append_char(out, ')');
    }
  } else if constexpr (type_name<T>().starts_with("std::") &&
                       type_name<T>().ends_with("::monostate")) {
    append_text(out, "monostate");
  } else {
    append_structure(out, value);
  }
}

}  // namespace detail

// Appends the debug form of `value` to `out`.
template <class T>
void append_debug(std::string& out, const T& value) {
  if constexpr (detail::StandardByte<T>) {
    constexpr char kHex[] = "0123456789abcdef";
    const auto bits = static_cast<unsigned char>(value);
    const char text[] = {'0', 'x', kHex[bits >> 4], kHex[bits & 0xF]};
    append_text(out, TextView(text, sizeof text));
  } else if constexpr (std::is_same_v<T, bool>) {
    append_text(out, value ? "true" : "false");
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
      append_text(out, "nullptr");
    } else {
      append_quoted(out, TextView(value));
    }
  } else if constexpr (detail::TextLike<T>) {
    append_quoted(out, TextView(value));
  } else if constexpr (detail::TextOf<T, wchar_t>) {
    detail::append_wide<wchar_t>(out, value);
  } else if constexpr (detail::TextOf<T, char8_t>) {
    detail::append_wide<char8_t>(out, value);
  } else if constexpr (detail::TextOf<T, char16_t>) {
    detail::append_wide<char16_t>(out, value);
  } else if constexpr (detail::TextOf<T, char32_t>) {
    detail::append_wide<char32_t>(out, value);
  } else if constexpr (std::is_null_pointer_v<T>) {
    append_text(out, "nullptr");
  } else if constexpr (std::is_pointer_v<T>) {
    append_address(out, reinterpret_cast<const void*>(value));
  } else {
    detail::append_library_form(out, value);
  }
}

}  // namespace quorbel::debug_text
