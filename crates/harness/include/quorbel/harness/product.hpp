// Table rows made from every combination of a few lists of values, each row
// named from its values, for QB_TEST_CASES:
//
//   constexpr bool kCompressed[] = {false, true};
//   constexpr int kSizes[] = {1, 10};
//   QB_TEST_CASES(store_round_trips, QB_PRODUCT(kCompressed, kSizes), row) {
//     const auto& [compressed, size] = row;  // or row.get<0>(), row.get<1>()
//     ...
//   }
//
// makes store_round_trips/false_1, .../false_10, .../true_1 and
// .../true_10 (QB_PRODUCT(a, b) is quorbel::harness::product<a, b> in
// parentheses, so that its comma does not split the macro's arguments):
// the first list varies slowest, and a row's name is its values' names
// joined by '_'. A value's name is `false`/`true` for a bool, the number for
// an integer or an enumeration, the text for a text (a C string, a
// std::string_view), and its `name` member for anything else that has one;
// other values do not compile (give their type a `name`). Two rows of one
// name stop the compilation, naming the row, as in any table. A failing
// row shows its values under each failure (`context at ...: row (false, 1)`).
//
// The lists are constant arrays with static storage (constexpr at
// namespace scope, or static constexpr members); rows refer to their
// elements, which are never copied.
//
// Thread-safety: constant data only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorbel/debug_text/debug_form.hpp"

namespace quorbel::harness {
namespace detail {

template <std::size_t I, const auto& First, const auto&... Rest>
constexpr const auto& list_at() {
  if constexpr (I == 0) {
    return First;
  } else {
    return list_at<I - 1, Rest...>();
  }
}

template <class T>
concept NamedByMember = requires(const T& value) {
  std::string_view(value.name);
};

// Writes the name of `value` at `out` (when not null); returns its length.
template <class T>
constexpr std::size_t write_value_name(const T& value, char* out) {
  std::string_view text;
  char digits[24] = {};
  if constexpr (std::is_same_v<T, bool>) {
    text = value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return write_value_name(static_cast<std::underlying_type_t<T>>(value), out);
  } else if constexpr (std::is_integral_v<T>) {
    using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    const auto number = static_cast<Wide>(value);
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    std::size_t at = sizeof digits;
    do {
      digits[--at] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    if (number < 0) digits[--at] = '-';
    text = std::string_view(digits + at, sizeof digits - at);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    text = std::string_view(value);
  } else {
    static_assert(NamedByMember<T>,
                  "a value of quorbel::harness::product needs a name: a bool, an integer, an "
                  "enumeration, a text, or a type with a `name` member");
    text = std::string_view(value.name);
  }
  if (out != nullptr) {
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i];
  }
  return text.size();
}

template <const auto&... Lists>
struct Product;

// A row of a product: its name and where its values stand in the lists.
template <const auto&... Lists>
struct ProductRow {
  std::string_view name;
  std::uint32_t at[sizeof...(Lists)] = {};

  // The value from list I.
  template <std::size_t I>
  [[nodiscard]] constexpr const auto& get() const {
    return list_at<I, Lists...>()[at[I]];
  }

  // "(false, 1)": the values' debug forms.
  friend void qb_debug_form(std::string& out, const ProductRow& row) {
    out += '(';
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += (I == 0 ? "" : ", "), debug_text::append_debug(out, row.get<I>())), ...);
    }
    (std::index_sequence_for<decltype(Lists)...>{});
    out += ')';
  }
};

template <const auto&... Lists>
struct Product {
  static constexpr std::size_t list_count = sizeof...(Lists);
  static constexpr std::size_t sizes[list_count] = {std::size(Lists)...};
  static constexpr std::size_t row_count = (std::size(Lists) * ...);

  // Where row `row`'s values stand: the last list varies fastest.
  static constexpr void positions(std::size_t row, std::uint32_t (&at)[list_count]) {
    for (std::size_t i = list_count; i-- > 0;) {
      at[i] = static_cast<std::uint32_t>(row % sizes[i]);
      row /= sizes[i];
    }
  }

  // Writes row `row`'s name at `out` (when not null); returns its length.
  static constexpr std::size_t write_name(std::size_t row, char* out) {
    std::uint32_t at[list_count] = {};
    positions(row, at);
    std::size_t length = 0;
    bool first = true;
    const auto add = [&](const auto& value) {
      if (!first) {
        if (out != nullptr) out[length] = '_';
        ++length;
      }
      first = false;
      length += write_value_name(value, out != nullptr ? out + length : nullptr);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (add(list_at<I, Lists...>()[at[I]]), ...);
    }
    (std::make_index_sequence<list_count>{});
    return length;
  }

  static constexpr std::size_t names_size() {
    std::size_t size = 0;
    for (std::size_t row = 0; row < row_count; ++row) size += write_name(row, nullptr);
    return size == 0 ? 1 : size;
  }

  struct Names {
    char text[names_size()];
  };
  static constexpr Names names = [] {
    Names out{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < row_count; ++row) at += write_name(row, out.text + at);
    return out;
  }();

  struct Rows {
    ProductRow<Lists...> rows[row_count];
  };
  static constexpr Rows table = [] {
    Rows out{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < row_count; ++row) {
      const std::size_t length = write_name(row, nullptr);
      out.rows[row].name = std::string_view(names.text + at, length);
      positions(row, out.rows[row].at);
      at += length;
    }
    return out;
  }();
};

}  // namespace detail

// The rows of every combination of the values of `Lists` (see above).
template <const auto&... Lists>
requires(sizeof...(Lists) > 0) inline constexpr const
    auto& product = detail::Product<Lists...>::table.rows;

}  // namespace quorbel::harness

#define QB_PRODUCT(...) (::quorbel::harness::product<__VA_ARGS__>)

// Structured bindings of a row: `const auto& [a, b] = row;`, through
// specializations of std's tuple traits for the harness's own row type, which
// the standard allows; clang-tidy's cert-dcl58-cpp passes only full
// specializations of the kind and flags these partial ones all the same.
template <const auto&... Lists>
// NOLINTNEXTLINE(cert-dcl58-cpp): a specialization for a harness type
struct std::tuple_size<quorbel::harness::detail::ProductRow<Lists...>>
    : std::integral_constant<std::size_t, sizeof...(Lists)> {};
template <std::size_t I, const auto&... Lists>
// NOLINTNEXTLINE(cert-dcl58-cpp): a specialization for a harness type
struct std::tuple_element<I, quorbel::harness::detail::ProductRow<Lists...>> {
  using type =
      const std::remove_cvref_t<decltype(quorbel::harness::detail::list_at<I, Lists...>()[0])>;
};
