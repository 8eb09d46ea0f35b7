// Checks inside test bodies.
//
//   QB_ASSERT_EQ(actual, expected)   equality; shows both values' debug forms
//   QB_ASSERT(condition)             shows the condition as written
//   result | QB_EXPECT("message")    takes the value out of a std::expected,
//                                    or fails with the message and the error
//   QB_FAIL(message)                 fails with the message as it stands
//
// A failing check throws CheckFailure, which leaves the test body (releasing
// what it created) and ends only that test: the runner catches it. It does not
// derive from std::exception, so a body's own catch (std::exception&) cannot
// swallow it. Each check records its own source position: the line and the
// column of the check's first character. Each macro is (or begins with) an
// object-like macro whose first token makes a CheckSite: compilers place a
// function-like macro's expansion at different ends of the invocation (g++
// at the name, clang at the closing parenthesis), but agree on a single
// token.
//
// Thread-safety: checks touch no shared state; tests may run on any thread.
#pragma once

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "debug_text/debug_form.hpp"

namespace quorbel::harness {

// A failed check: where it failed and what it says.
class CheckFailure {
 public:
  CheckFailure(std::source_location where, std::string message);

  // "check failed at FILE:LINE:COLUMN:" and the message on the next line,
  // with FILE in the harness's path form (backslash separators).
  [[nodiscard]] const std::string& report() const noexcept { return report_; }

 private:
  std::string report_;
};

// Returns `path` in the harness's path form: every '/' becomes '\'.
[[nodiscard]] std::string harness_path(std::string_view path);

[[noreturn]] void fail_equality(std::string left, std::string right, std::source_location where);
[[noreturn]] void fail_condition(std::string_view condition, std::source_location where);
[[noreturn]] void fail_with(std::string message, std::source_location where);
[[noreturn]] void fail_expectation(std::string_view message, std::string error,
                                   std::source_location where);

template <class Left, class Right>
void assert_eq(const Left& left, const Right& right, std::source_location where) {
  bool equal = false;
  if constexpr (std::integral<Left> && std::integral<Right> && !std::same_as<Left, bool> &&
                !std::same_as<Right, bool>) {
    equal = std::cmp_equal(left, right);
  } else {
    equal = static_cast<bool>(left == right);
  }
  if (!equal) {
    fail_equality(debug_text::debug_string(left), debug_text::debug_string(right), where);
  }
}

// The right-hand side of `result | QB_EXPECT("message")`.
struct Expectation {
  std::string_view message;
  std::source_location where;
};

// The condition of QB_ASSERT, as written.
struct Condition {
  bool holds;
  std::string_view text;
};

// Where a check stands, and the checks themselves: each check macro makes
// one as its first token, so that `where` is the check's first character.
struct CheckSite {
  std::source_location where;

  constexpr CheckSite(std::source_location at = std::source_location::current()) noexcept
      : where(at) {}

  template <class Left, class Right>
  void equal(const Left& left, const Right& right) const {
    assert_eq(left, right, where);
  }
  [[noreturn]] void fail(std::string message) const { fail_with(std::move(message), where); }
  [[nodiscard]] Expectation expect(std::string_view message) const { return {message, where}; }
};

inline void operator|(const CheckSite& site, const Condition& condition) {
  if (!condition.holds) fail_condition(condition.text, site.where);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// The value of `result` (moved out of an rvalue, copied from an lvalue), or a
// failed check with the expectation's message and the error's debug form.
template <class Result>
requires IsExpected<std::remove_cvref_t<Result>>::value
    typename std::remove_cvref_t<Result>::value_type
    operator|(Result&& result, const Expectation& expectation) {
  if (!result.has_value()) {
    fail_expectation(expectation.message, debug_text::debug_string(result.error()),
                     expectation.where);
  }
  return *std::forward<Result>(result);
}

}  // namespace quorbel::harness

#define QB_ASSERT_EQ ::quorbel::harness::CheckSite{}.equal

#define QB_ASSERT ::quorbel::harness::CheckSite{} | QB_ASSERT_CONDITION
#define QB_ASSERT_CONDITION(...)                 \
  ::quorbel::harness::Condition {                \
    static_cast<bool>(__VA_ARGS__), #__VA_ARGS__ \
  }

#define QB_FAIL ::quorbel::harness::CheckSite{}.fail

#define QB_EXPECT ::quorbel::harness::CheckSite{}.expect
