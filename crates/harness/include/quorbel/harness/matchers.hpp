// Matchers for QB_ASSERT_THAT(value, matcher) and QB_CHECK_THAT: an opt-in
// header, so that test files that use none compile none of it.
//
//   #include <quorbel/harness/matchers.hpp>
//   using namespace quorbel::harness::matchers;
//
//   QB_CHECK_THAT(greeting, contains("planet"));
//   QB_CHECK_THAT(path, starts_with("/tmp/") && !ends_with(".lock"));
//   QB_CHECK_THAT(ratio, within_ulps(0.3, 4));
//   QB_CHECK_THAT(values, each(near(1.0, 0.01)));
//
// A failure shows the value's debug form and what the matcher expected:
// ` expected: contains "planet"`, `   actual: "hello world"`, and, where a
// matcher says why, `  details: ...`.
//
//   text          contains(s), starts_with(s), ends_with(s), equals_ignoring_case(s)
//                 (ASCII letters), matches(regular_expression) (ECMAScript, the
//                 whole text; compiled out of line)
//   numbers       near(expected, tolerance), near_relative(expected, fraction),
//                 within_ulps(expected, ulps); NaN is near nothing
//   any value     equals(v)
//   ranges        is_empty(), has_size(n), each(matcher), contains_element(matcher or value)
//   combined      all_of(m...), any_of(m...), not_(m), or m && m, m || m, !m
//
// A matcher of one's own is a value with
//
//   bool match(const T& value) const;             // whether `value` matches
//   void describe(std::string& out) const;        // appends "is even"
//   void explain(const T& value, std::string& out) const;   // optional: why not
//
// Thread-safety: matchers are immutable values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorbel/debug_text/debug_form.hpp"

namespace quorbel::harness::matchers {

// What the matchers of this header derive from, so that &&, || and ! find
// them.
struct MatcherBase {};

namespace detail {

// Out of line.
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;
// Whether `pattern` matches all of `text`; nullopt, with the reason in
// `error`, when it is no valid regular expression.
[[nodiscard]] std::optional<bool> regex_matches(std::string_view pattern, std::string_view text,
                                                std::string& error);
// The number of representable doubles between `a` and `b`; nullopt for a NaN.
[[nodiscard]] std::optional<std::uint64_t> ulps_between(double a, double b) noexcept;

template <class Matcher, class Value>
void explain_if_it_can(const Matcher& matcher, const Value& value, std::string& out) {
  if constexpr (requires { matcher.explain(value, out); }) matcher.explain(value, out);
}

}  // namespace detail

// Text.
struct TextMatcher : MatcherBase {
  enum class Kind { contains, starts_with, ends_with, equals_ignoring_case };
  Kind kind;
  std::string part;

  [[nodiscard]] bool match(std::string_view text) const {
    switch (kind) {
      case Kind::contains:
        return text.find(part) != std::string_view::npos;
      case Kind::starts_with:
        return text.starts_with(part);
      case Kind::ends_with:
        return text.ends_with(part);
      case Kind::equals_ignoring_case:
        return detail::equal_ignoring_case(text, part);
    }
    return false;
  }
  void describe(std::string& out) const {
    constexpr const char* kWords[] = {"contains ", "starts with ", "ends with ",
                                      "equals, ignoring case, "};
    out += kWords[static_cast<int>(kind)];
    debug_text::append_quoted(out, part);
  }
};

[[nodiscard]] inline TextMatcher contains(std::string_view part) {
  return {{}, TextMatcher::Kind::contains, std::string(part)};
}
[[nodiscard]] inline TextMatcher starts_with(std::string_view part) {
  return {{}, TextMatcher::Kind::starts_with, std::string(part)};
}
[[nodiscard]] inline TextMatcher ends_with(std::string_view part) {
  return {{}, TextMatcher::Kind::ends_with, std::string(part)};
}
[[nodiscard]] inline TextMatcher equals_ignoring_case(std::string_view text) {
  return {{}, TextMatcher::Kind::equals_ignoring_case, std::string(text)};
}

struct RegexMatcher : MatcherBase {
  std::string pattern;

  [[nodiscard]] bool match(std::string_view text) const {
    std::string error;
    return detail::regex_matches(pattern, text, error).value_or(false);
  }
  void describe(std::string& out) const {
    out += "matches the regular expression ";
    debug_text::append_quoted(out, pattern);
  }
  void explain(std::string_view text, std::string& out) const {
    std::string error;
    if (!detail::regex_matches(pattern, text, error)) {
      out += "the pattern is no valid regular expression: " + error;
    }
  }
};

[[nodiscard]] inline RegexMatcher matches(std::string_view pattern) {
  return {{}, std::string(pattern)};
}

// Numbers.
struct NearMatcher : MatcherBase {
  enum class Kind { absolute, relative, ulps };
  Kind kind;
  double expected;
  double within;  // the tolerance, the fraction, or the number of ULPs

  [[nodiscard]] bool match(double value) const {
    if (value == expected) return true;
    const double difference = value > expected ? value - expected : expected - value;
    switch (kind) {
      case Kind::absolute:
        return difference <= within;
      case Kind::relative:
        return difference <= within * (expected < 0 ? -expected : expected);
      case Kind::ulps: {
        const std::optional<std::uint64_t> ulps = detail::ulps_between(value, expected);
        return ulps && static_cast<double>(*ulps) <= within;
      }
    }
    return false;
  }
  void describe(std::string& out) const {
    if (kind == Kind::ulps) {
      out += "is within ";
      debug_text::append_debug(out, static_cast<std::uint64_t>(within));
      out += " ULPs of ";
      debug_text::append_debug(out, expected);
      return;
    }
    out += "is near ";
    debug_text::append_debug(out, expected);
    out += kind == Kind::absolute ? " (within " : " (within a fraction ";
    debug_text::append_debug(out, within);
    out += kind == Kind::absolute ? ")" : " of it)";
  }
  void explain(double value, std::string& out) const {
    if (kind != Kind::ulps) return;
    const std::optional<std::uint64_t> ulps = detail::ulps_between(value, expected);
    if (!ulps) {
      out += "NaN is near nothing";
      return;
    }
    debug_text::append_debug(out, *ulps);
    out += " ULPs away";
  }
};

[[nodiscard]] inline NearMatcher near(double expected, double tolerance) {
  return {{}, NearMatcher::Kind::absolute, expected, tolerance};
}
[[nodiscard]] inline NearMatcher near_relative(double expected, double fraction) {
  return {{}, NearMatcher::Kind::relative, expected, fraction};
}
[[nodiscard]] inline NearMatcher within_ulps(double expected, std::uint64_t ulps) {
  return {{}, NearMatcher::Kind::ulps, expected, static_cast<double>(ulps)};
}

// Ranges.
struct SizeMatcher : MatcherBase {
  std::size_t size;

  template <class Range>
  [[nodiscard]] bool match(const Range& range) const {
    return count(range) == size;
  }
  void describe(std::string& out) const {
    if (size == 0) {
      out += "is empty";
      return;
    }
    out += "has size ";
    debug_text::append_debug(out, size);
  }
  template <class Range>
  void explain(const Range& range, std::string& out) const {
    out += "has size ";
    debug_text::append_debug(out, count(range));
  }

 private:
  template <class Range>
  static std::size_t count(const Range& range) {
    std::size_t n = 0;
    for (auto it = std::begin(range); it != std::end(range); ++it) ++n;
    return n;
  }
};

[[nodiscard]] inline SizeMatcher is_empty() {
  return {{}, 0};
}
[[nodiscard]] inline SizeMatcher has_size(std::size_t size) {
  return {{}, size};
}

template <class Element, bool kEvery>
struct ElementsMatcher : MatcherBase {
  Element element;

  template <class Range>
  [[nodiscard]] bool match(const Range& range) const {
    for (const auto& value : range) {
      if (element.match(value) != kEvery) return !kEvery;
    }
    return kEvery;
  }
  void describe(std::string& out) const {
    out += kEvery ? "each element " : "contains an element that ";
    element.describe(out);
  }
  template <class Range>
  void explain(const Range& range, std::string& out) const {
    if constexpr (kEvery) {
      std::size_t index = 0;
      for (const auto& value : range) {
        if (!element.match(value)) {
          out += "element [" + std::to_string(index) + "] is ";
          debug_text::append_debug(out, value);
          std::string why;
          detail::explain_if_it_can(element, value, why);
          if (!why.empty()) out += ": " + why;
          return;
        }
        ++index;
      }
    }
  }
};

// Any value: equal to `expected` (by ==). A C string is kept as text, and
// compared as text.
template <class T>
struct EqualsMatcher : MatcherBase {
  T expected;

  template <class Value>
  [[nodiscard]] bool match(const Value& value) const {
    return value == expected;
  }
  void describe(std::string& out) const {
    out += "equals ";
    debug_text::append_debug(out, expected);
  }
};

namespace detail {

template <class T>
using EqualsStored =
    std::conditional_t<std::is_convertible_v<const T&, const char*>, std::string, T>;

template <class T>
concept Describes = requires(const T& matcher, std::string& out) {
  matcher.describe(out);
};

}  // namespace detail

template <class T>
[[nodiscard]] EqualsMatcher<detail::EqualsStored<T>> equals(const T& expected) {
  return {{}, detail::EqualsStored<T>(expected)};
}

template <class Element>
[[nodiscard]] ElementsMatcher<Element, true> each(Element element) {
  return {{}, std::move(element)};
}
// An element that `element` matches, or that equals `element` when it is a
// value rather than a matcher.
template <class Element>
[[nodiscard]] auto contains_element(const Element& element) {
  if constexpr (detail::Describes<Element>) {
    return ElementsMatcher<Element, false>{{}, element};
  } else {
    return ElementsMatcher<EqualsMatcher<detail::EqualsStored<Element>>, false>{{},
                                                                                equals(element)};
  }
}

// Combined.
template <class A, class B, bool kBoth>
struct BothMatcher : MatcherBase {
  A a;
  B b;

  template <class Value>
  [[nodiscard]] bool match(const Value& value) const {
    return kBoth ? a.match(value) && b.match(value) : a.match(value) || b.match(value);
  }
  void describe(std::string& out) const {
    a.describe(out);
    out += kBoth ? " and " : " or ";
    b.describe(out);
  }
  template <class Value>
  void explain(const Value& value, std::string& out) const {
    if (kBoth && a.match(value)) {
      detail::explain_if_it_can(b, value, out);
    } else {
      detail::explain_if_it_can(a, value, out);
    }
  }
};

template <class M>
struct NotMatcher : MatcherBase {
  M m;

  template <class Value>
  [[nodiscard]] bool match(const Value& value) const {
    return !m.match(value);
  }
  void describe(std::string& out) const {
    out += "not (";
    m.describe(out);
    out += ')';
  }
};

namespace detail {

// `first` and the rest joined by kBoth's "and", else by "or".
template <bool kBoth, class First, class... Rest>
auto joined(First first, Rest... rest) {
  if constexpr (sizeof...(Rest) == 0) {
    return first;
  } else {
    using Tail = decltype(joined<kBoth>(std::move(rest)...));
    return BothMatcher<First, Tail, kBoth>{{}, std::move(first), joined<kBoth>(std::move(rest)...)};
  }
}

}  // namespace detail

template <class First, class... Rest>
[[nodiscard]] auto all_of(First first, Rest... rest) {
  return detail::joined<true>(std::move(first), std::move(rest)...);
}
template <class First, class... Rest>
[[nodiscard]] auto any_of(First first, Rest... rest) {
  return detail::joined<false>(std::move(first), std::move(rest)...);
}
template <class M>
[[nodiscard]] NotMatcher<M> not_(M m) {
  return {{}, std::move(m)};
}

template <class A, class B>
requires std::derived_from<A, MatcherBase> && std::derived_from<B, MatcherBase>
[[nodiscard]] BothMatcher<A, B, true> operator&&(A a, B b) {
  return {{}, std::move(a), std::move(b)};
}
template <class A, class B>
requires std::derived_from<A, MatcherBase> && std::derived_from<B, MatcherBase>
[[nodiscard]] BothMatcher<A, B, false> operator||(A a, B b) {
  return {{}, std::move(a), std::move(b)};
}
template <class M>
requires std::derived_from<M, MatcherBase>
[[nodiscard]] NotMatcher<M> operator!(M m) {
  return {{}, std::move(m)};
}

}  // namespace quorbel::harness::matchers
