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
// column of the check's first character.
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

#define QB_ASSERT_EQ(left, right) \
  ::quorbel::harness::assert_eq((left), (right), ::std::source_location::current())

#define QB_ASSERT(...)        \
  ((__VA_ARGS__)              \
       ? static_cast<void>(0) \
       : ::quorbel::harness::fail_condition(#__VA_ARGS__, ::std::source_location::current()))

#define QB_FAIL(message) ::quorbel::harness::fail_with((message), ::std::source_location::current())

#define QB_EXPECT(message)                       \
  ::quorbel::harness::Expectation {              \
    (message), ::std::source_location::current() \
  }
