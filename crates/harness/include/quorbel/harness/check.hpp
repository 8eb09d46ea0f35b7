// Checks inside test bodies.
//
//   QB_ASSERT_EQ(a, b), _NE, _LT, _LE, _GT, _GE
//                                    the relation; shows both values' debug
//                                    forms (integers and characters compare
//                                    by value, a C string beside a text as
//                                    text; void pointers as addresses), and
//                                    where two unequal texts or ranges differ
//   QB_ASSERT_NEAR(a, b, tolerance)  |a - b| <= tolerance; NaN is near nothing
//   QB_ASSERT_THAT(value, matcher)   the matcher matches the value (matchers.hpp)
//   QB_ASSERT(condition)             shows the condition as written, and a
//                                    comparison's two values
//   QB_ASSERT_THROWS(expression, ExceptionType), QB_ASSERT_THROWS(expression)
//                                    (any exception), QB_ASSERT_NO_THROW(expression)
//   QB_ASSERT_THROWS_WITH(expression, ExceptionType, what)
//                                    and its what() equals the text `what`, or
//                                    matches the matcher `what` (matchers.hpp)
//   QB_CATCH(expression, ExceptionType)
//                                    the exception thrown, copied out for
//                                    further checks (fails fatally without it)
//   result | QB_EXPECT("message")    takes the value out of a std::expected,
//                                    or fails with the message and the error
//                                    (C++23, where the library has expected)
//   QB_FAIL(message)                 fails with the message as it stands
//   QB_CHECK(condition), QB_CHECK_EQ ... QB_CHECK_NEAR, QB_CHECK_THROWS,
//   QB_CHECK_NO_THROW
//                                    as their QB_ASSERT forms, but the body
//                                    goes on: the failure is recorded and the
//                                    test fails when the body ends
//   QB_SKIP("reason")                ends the test as skipped
//   QB_NOTE(values...)               a note that fails nothing, shown with the
//                                    test's result whatever it is
//                                    (`note at FILE:LINE:COLUMN: TEXT`)
//
// Every check but the throws checks may end with message values, shown
// under its failure as `  message: row 7` and formatted only then (text as
// it stands, anything else in its debug form, as QB_CONTEXT writes them):
//
//   QB_CHECK_EQ(parse(row.text), row.expected, "row ", row.number);
//   QB_ASSERT(cache.size() < limit, "after ", inserts, " inserts");
//
// (After a QB_ASSERT condition, a message value with a comma of its own
// outside brackets, as in a template's arguments, is written in
// parentheses, so that the condition shows as written.)
//
// A failing QB_ASSERT throws CheckFailure, which leaves the test body
// (releasing what it created) and ends only that test: the runner catches
// it. QB_SKIP throws TestSkipped. Neither derives from std::exception, so a
// body's own catch (std::exception&) cannot swallow them, and a check that
// fails inside QB_ASSERT_THROWS's expression passes through as the failure
// it is.
//
// Checks count for the test whose thread runs them. A thread that the test
// starts gets the test's identity through quorbel::harness::in_test:
//
//   std::jthread worker(quorbel::harness::in_test([&] { QB_CHECK_EQ(sum(), 4); }));
//
// there QB_CHECK records for the test and a fatal check ends only that
// call. In an isolated test's process every thread is the test's. A check
// that fails on a thread no test owns (in a run of tests in one process: a
// thread started without in_test, or one that outlived its test) fails the
// run with a message naming the check: QB_CHECK goes on, a fatal check
// ends the run there (as an uncaught exception would, but reported).
//
// Each check records its own source position: the line and the column of
// the check's first character. Each macro is (or begins with) an
// object-like macro whose first token makes a CheckSite: compilers place a
// function-like macro's expansion at different ends of the invocation (g++
// at the name, clang at the closing parenthesis), but agree on a single
// token. (A check written inside another check's parentheses, as in
// QB_ASSERT_THROWS(QB_FAIL("x"), E) or QB_ASSERT_EQ(f() | QB_EXPECT("f"), 1),
// is placed by each compiler's rule for macro arguments: g++ gives the
// outer check's first character, clang its closing parenthesis.)
// Messages are built out of line and only when a check fails.
//
// The relation checks (_EQ ... _GE) also show their two expressions as
// written, on a line of their own under the values (`  written: size() ==
// 3`), unless each is a literal or written as its value shows; so do
// QB_ASSERT_NEAR (`  written: |mean(xs) - 2.5| <= kTolerance`) and
// QB_ASSERT_THAT (the value's: `  written: greeting()`). Define
// QB_PLAIN_RELATION_MESSAGES (for the whole target) where failure messages
// are a fixed contract, to show the values alone.
//
// Thread-safety: checks share no state between threads.
#pragma once

#include <iosfwd>  // std::string, declared
#include <type_traits>
#include <version>

// Whether the standard library has std::expected (QB_EXPECT takes values out
// of it). Its header is not included here: a test file that makes expected
// values has included it, and a file that does not pays nothing for it.
#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#define QB_HAS_STD_EXPECTED 1
#else
#define QB_HAS_STD_EXPECTED 0
#endif

#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"
#include "quorbel/harness/context.hpp"
#include "quorbel/harness/owned_text.hpp"
#include "quorbel/harness/source_location.hpp"

namespace quorbel::harness {

using debug_text::TextView;

// What leaves a test body early on the harness's behalf: a failed check or a
// skip. Bodies' own handlers of std::exception do not catch it.
class BodyExit {
 protected:
  BodyExit() = default;
};

// (A failed check throws CheckFailure and QB_SKIP throws TestSkipped, both
// of them BodyExits, declared in check_failure.hpp.)

// Thrown out of an in_test call whose work had to return a value but ended
// with a fatal check (the failure is already recorded for the test): where
// the test takes the value (std::future::get), the body ends with it.
class FailureRecorded : public BodyExit {};

// The test that a thread's checks count for. A test's own thread has one;
// in_test hands it to the threads the test starts.
class TestLink {
 public:
  // The calling thread's test; none outside a test.
  [[nodiscard]] static TestLink current();

  TestLink(const TestLink& other) noexcept;
  TestLink& operator=(const TestLink& other) noexcept;
  ~TestLink();

  struct Shared;

  // While it lives, the calling thread's checks count for `link`'s test.
  class Scope {
   public:
    explicit Scope(const TestLink& link) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Shared* previous_;
  };

  // Records the failure that ended work on a thread (a fatal check, or a
  // skip, which only the test's own thread may do) for the test.
  void record_ending() const noexcept;

 private:
  explicit TestLink(Shared* shared) noexcept : shared_(shared) {}
  Shared* shared_;
};

// `work`, made to count its checks for the calling test on whichever thread
// it runs: hand it to std::thread, std::jthread or std::async. A fatal
// check ends that call of `work` alone (never the run); a failure of any
// check fails the test. A `work` that returns a value and ends so throws
// FailureRecorded instead, which std::async hands to the test; give
// std::thread and std::jthread work that returns nothing.
template <class Work>
class InTest {
 public:
  InTest(Work work, TestLink link) : work_(static_cast<Work&&>(work)), link_(link) {}

  template <class... Arguments>
  requires std::is_invocable_v<Work&, Arguments...>
  decltype(auto) operator()(Arguments&&... arguments) {
    const TestLink::Scope scope(link_);
    using Result = decltype(work_(static_cast<Arguments&&>(arguments)...));
    try {
      return work_(static_cast<Arguments&&>(arguments)...);
    } catch (const BodyExit&) {
      link_.record_ending();
    }
    if constexpr (!std::is_void_v<Result>) throw FailureRecorded();
  }

 private:
  Work work_;
  TestLink link_;
};

template <class Work>
[[nodiscard]] InTest<std::decay_t<Work>> in_test(Work&& work) {
  return {static_cast<Work&&>(work), TestLink::current()};
}

// Returns `path` in the harness's path form: every '/' becomes '\'.
[[nodiscard]] std::string harness_path(TextView path);

// Whether a failed check ends the body (QB_ASSERT_) or is recorded and the
// body goes on (QB_CHECK_).
enum class CheckMode : unsigned char { fatal, record };

enum class Relation : unsigned char { eq, ne, lt, le, gt, ge };

// A value that a failure shows, type-erased: its address and the function
// that appends it. The failures' messages are built out of line from these,
// so that a test file compiles none of that code.
struct Shown {
  const void* value = nullptr;
  void (*append)(std::string& out, const void* value) = nullptr;
};

// A check's message values (text as it stands, anything else in its debug
// form, as QB_CONTEXT writes them), written only when it fails.
struct ShownValues {
  const Shown* values = nullptr;
  std::size_t count = 0;
};

namespace detail {

template <class T>
void append_debug_of(std::string& out, const void* value) {
  debug_text::append_debug(out, *static_cast<const T*>(value));
}
template <class T>
void append_written_of(std::string& out, const void* value) {
  append_written(out, *static_cast<const T*>(value));
}

}  // namespace detail

// (The checks below make their Shown values and message arrays in place,
// `Shown{&value, &detail::append_debug_of<T>}` and an array of them with
// one spare slot, rather than through helper functions: at -O0 a test file
// compiles every helper it calls as a function of its own.)

// A check's arguments as the test wrote them (empty when not known), and
// how many of them are message values.
struct Written {
  const char* text = "";
  std::size_t message_values = 0;
};

// The failures, out of line. Each throws CheckFailure in fatal mode; in
// record mode it records the failure and returns. `message` is the check's
// own message values (none for none), `written` a condition as written,
// `message_values` the number of message values written after it.
void fail_relation(CheckMode mode, Relation relation, Shown left, Shown right, ShownValues message,
                   SourceLocation where, Written written = {});
// (`negated`: the condition had to be false, QB_ASSERT_FALSE; it is shown
// as `!(CONDITION)`.)
void fail_condition(CheckMode mode, const char* written, std::size_t message_values,
                    ShownValues message, SourceLocation where, bool negated = false);
void fail_comparison(CheckMode mode, const char* written, std::size_t message_values,
                     Relation relation, Shown left, Shown right, ShownValues message,
                     SourceLocation where, bool negated = false);
void fail_near(CheckMode mode, double actual, double expected, double tolerance,
               ShownValues message, SourceLocation where, Written written = {});
// An equality of two texts that fails: both quoted, then where they differ
// (a line diff of texts with line breaks, an offset and a window of long
// ones).
void fail_texts(CheckMode mode, TextView left, TextView right, ShownValues message,
                SourceLocation where, Written written = {});
// Part of a range shown around a difference: `append(out, range, from)`
// writes up to five elements from index `from`.
struct RangeWindow {
  const void* range = nullptr;
  void (*append)(std::string& out, const void* range, std::size_t from) = nullptr;
};
// An equality of two ranges that fails: both in their debug forms, then the
// first difference: its index, both sizes and, for long ranges, the
// elements around it (the windows, from index `window_at`).
struct RangeDifference {
  std::size_t index = 0;
  std::size_t left_size = 0;
  std::size_t right_size = 0;
  std::size_t window_at = 0;
  RangeWindow left_window;
  RangeWindow right_window;
};
void fail_ranges(CheckMode mode, Shown left, Shown right, const RangeDifference& difference,
                 ShownValues message, SourceLocation where, Written written = {});
// A value that a matcher (QB_ASSERT_THAT) did not match: `description` the
// matcher's, `explanation` why not (perhaps nothing).
void fail_match(CheckMode mode, Shown description, Shown actual, Shown explanation,
                ShownValues message, SourceLocation where, Written written = {});
[[noreturn]] void fail_with(TextView message, SourceLocation where);
[[noreturn]] void fail_expectation(TextView message, Shown error, SourceLocation where);
[[noreturn]] void skip_test(TextView reason, SourceLocation where);
// QB_NOTE: kept for the calling thread's test (on a thread of no test,
// written to stderr).
void add_note(ShownValues values, SourceLocation where);

// What an expression under QB_ASSERT_THROWS or QB_ASSERT_NO_THROW did.
struct Thrown {
  enum class Kind : unsigned char { nothing, expected, other };
  Kind kind = Kind::nothing;
  // For `other`: "TYPE: WHAT" (a std::exception), "an exception of type
  // TYPE", or "an exception of unknown type"; TYPE the dynamic type's name,
  // demangled, the same from every standard library.
  OwnedText description;
};

// Inside a catch block: the exception being handled, described; a
// CheckFailure or TestSkipped is rethrown, as the body's own ending.
[[nodiscard]] Thrown describe_current_exception();
// Inside a catch block of QB_ASSERT_THROWS: what was expected when `any`
// exception was (no type named), else the exception described.
[[nodiscard]] inline Thrown thrown_other(bool any) {
  if (any) return {Thrown::Kind::expected, {}};
  return describe_current_exception();
}

// The exception checks' failures; `written` is the expression as the check
// wrote it, shown under the message (`  written: parse("x")`).
void fail_throws(CheckMode mode, TextView type, const Thrown& thrown, SourceLocation where,
                 TextView written = {});
// QB_ASSERT_THROWS_WITH: the type was thrown, but its what() is not
// `expected` (a description: `is "text"`, or a matcher's).
void fail_throws_with(CheckMode mode, TextView type, Shown expected, const Thrown& thrown,
                      SourceLocation where, TextView written = {});
// Appends `is "text"` for the TextView at `text`.
void append_is_text(std::string& out, const void* text);
[[noreturn]] void fail_catch(TextView type, const Thrown& thrown, SourceLocation where,
                             TextView written = {});

// Inside the catch block of QB_ASSERT_THROWS_WITH: the exception expected,
// described, and its what().
struct CaughtWhat {
  Thrown thrown;
  OwnedText what;
};
[[nodiscard]] CaughtWhat caught_what(const char* what);

namespace detail {

template <class T>
concept Character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
    std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// A C string: char* or const char*, or an array of char (which decays to one).
template <class T>
concept CString = std::is_same_v < std::decay_t<T>,
const char* > || std::is_same_v<std::decay_t<T>, char*>;

// A text: a C string, std::string, std::string_view, a TextView, or what
// converts to a C string or a TextView.
template <class T>
concept Text = CString<T> ||(std::is_convertible_v<const T&, TextView> &&
                             !std::is_null_pointer_v<T> && !std::is_pointer_v<T>);

template <class T>
constexpr bool is_null_text(const T& value) noexcept {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// Two ranges whose elements compare with ==, neither a text of any
// character type (a wide literal's array holds its terminator) nor a path
// (whose elements are its parts).
template <class T>
concept TextOrPath = Text<T> || debug_text::detail::WideText<T> || debug_text::detail::PathLike<T>;
template <class Left, class Right>
concept ComparableRanges =
    debug_text::detail::Range<Left> && debug_text::detail::Range<Right> && !TextOrPath<Left> &&
    !TextOrPath<Right> && requires(const Left& left, const Right& right) {
  static_cast<bool>(*debug_text::detail::range_begin(left) ==
                    *debug_text::detail::range_begin(right));
};

// Appends up to five elements of the Range at `range` from `from` (the
// first difference less two), in debug forms, with "..." where elements go
// unshown.
template <class Range>
void append_range_window(std::string& out, const void* range, std::size_t from) {
  debug_text::append_text(out, from > 0 ? "[..., " : "[");
  std::size_t index = 0;
  std::size_t count = 0;
  for (const auto& element : *static_cast<const Range*>(range)) {
    if (index++ < from) continue;
    if (count == 5) {
      debug_text::append_text(out, ", ...");
      break;
    }
    if (count++ > 0) debug_text::append_text(out, ", ");
    debug_text::append_debug(out, element);
  }
  debug_text::append_char(out, ']');
}

template <class Left, class Right>
RangeDifference first_difference(const Left& left, const Right& right) {
  RangeDifference difference;
  auto a = debug_text::detail::range_begin(left);
  auto b = debug_text::detail::range_begin(right);
  const auto a_end = debug_text::detail::range_end(left);
  const auto b_end = debug_text::detail::range_end(right);
  while (a != a_end && b != b_end && static_cast<bool>(*a == *b)) {
    ++a;
    ++b;
    ++difference.index;
  }
  difference.left_size = difference.index;
  difference.right_size = difference.index;
  for (; a != a_end; ++a) ++difference.left_size;
  for (; b != b_end; ++b) ++difference.right_size;
  difference.window_at = difference.index > 2 ? difference.index - 2 : 0;
  difference.left_window = {&left, &append_range_window<Left>};
  difference.right_window = {&right, &append_range_window<Right>};
  return difference;
}

// Characters compare by the value of their integer promotion, so that every
// character type meets every integer type by value.
template <class T>
constexpr auto comparable_integer(const T& value) noexcept {
  if constexpr (Character<T>) {
    return +value;
  } else {
    return value;
  }
}

template <Relation R>
constexpr bool ordering_holds(int order) noexcept {
  if constexpr (R == Relation::eq) return order == 0;
  if constexpr (R == Relation::ne) return order != 0;
  if constexpr (R == Relation::lt) return order < 0;
  if constexpr (R == Relation::le) return order <= 0;
  if constexpr (R == Relation::gt) return order > 0;
  if constexpr (R == Relation::ge) return order >= 0;
}

// The relation between two texts, at least one a C string. A null C string
// equals only another null one and is ordered against no text.
template <Relation R, class Left, class Right>
constexpr bool text_relation_holds(const Left& left, const Right& right) {
  const bool left_null = is_null_text(left);
  const bool right_null = is_null_text(right);
  if (left_null || right_null) {
    if (left_null && right_null) return ordering_holds<R>(0);
    return R == Relation::ne;
  }
  return ordering_holds<R>(TextView(left).compare(TextView(right)));
}

// -1, 0 or 1 as integer `a` is less than, equal to or greater than `b` by
// value, whatever their signedness (as std::cmp_less and its kin).
template <class A, class B>
constexpr int integer_order(A a, B b) noexcept {
  if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) {
    return a < b ? -1 : (b < a ? 1 : 0);
  } else if constexpr (std::is_signed_v<A>) {
    if (a < 0) return -1;
    return integer_order(static_cast<std::make_unsigned_t<A>>(a), b);
  } else {
    if (b < 0) return 1;
    return integer_order(a, static_cast<std::make_unsigned_t<B>>(b));
  }
}

}  // namespace detail

// Whether `relation` holds between the two values. Integers other than bool,
// characters among them, compare by value whatever their signedness; a C
// string beside another text compares as text (a pointer compares as an
// address when written as a void pointer).
template <Relation R, class Left, class Right>
constexpr bool relation_holds(const Left& left, const Right& right) {
  if constexpr ((detail::CString<Left> || detail::CString<Right>)&&detail::Text<Left> &&
                detail::Text<Right>) {
    return detail::text_relation_holds<R>(left, right);
  } else if constexpr (std::is_integral_v<Left> && std::is_integral_v<Right> &&
                       !std::is_same_v<Left, bool> && !std::is_same_v<Right, bool> &&
                       (detail::Character<Left> || detail::Character<Right> ||
                        std::is_signed_v<Left> != std::is_signed_v<Right>)) {
    // (Integers of one signedness compare as written below: the usual
    // conversions keep their values.)
    return detail::ordering_holds<R>(
        detail::integer_order(detail::comparable_integer(left), detail::comparable_integer(right)));
  } else {
    if constexpr (R == Relation::eq) return static_cast<bool>(left == right);
    if constexpr (R == Relation::ne) return static_cast<bool>(left != right);
    if constexpr (R == Relation::lt) return static_cast<bool>(left < right);
    if constexpr (R == Relation::le) return static_cast<bool>(left <= right);
    if constexpr (R == Relation::gt) return static_cast<bool>(left > right);
    if constexpr (R == Relation::ge) return static_cast<bool>(left >= right);
  }
}

// The right-hand side of `result | QB_EXPECT("message")`.
struct Expectation {
  TextView message;
  SourceLocation where;
};

// The condition of QB_ASSERT, taken apart: `Decompose{} <=> a == b` is
// `(Decompose{} <=> a) == b` (no operator binds between `<=>` and the
// arithmetic, shift and comparison operators), so that a failing comparison
// shows its two values. A condition that is no comparison stays whole:
// `&&`, `||` and `?:` see the first operand through its explicit bool,
// `&`, `|` and `^` give their truth, and each operand is evaluated once,
// by the operator as written. (The relation is the one written, never the
// by-value rule of QB_ASSERT_EQ, and signedness warnings stay with the
// condition as written: a literal such as `3` in `size() == 3` becomes a
// variable in here.)
struct Decompose {};

namespace detail {

// An operand as a failure shows it: itself, or for a volatile one a copy of
// its value (read through no pointer that drops the volatile).
template <class T>
const T& readable(const T& value) noexcept {
  return value;
}
template <class T>
T readable(const volatile T& value) {
  return value;
}

}  // namespace detail

template <class Left, class Right>
struct Comparison {
  bool holds;
  Relation relation;
  const Left& left;
  const Right& right;

  explicit operator bool() const { return holds; }  // in `a == b || c`
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
template <class Left>
struct Operand {
  const Left& left;

  explicit operator bool() const { return static_cast<bool>(left); }

  template <class Right>
  Comparison<Left, Right> operator==(const Right& right) const {
    return {static_cast<bool>(left == right), Relation::eq, left, right};
  }
  template <class Right>
  Comparison<Left, Right> operator!=(const Right& right) const {
    return {static_cast<bool>(left != right), Relation::ne, left, right};
  }
  template <class Right>
  Comparison<Left, Right> operator<(const Right& right) const {
    return {static_cast<bool>(left < right), Relation::lt, left, right};
  }
  template <class Right>
  Comparison<Left, Right> operator<=(const Right& right) const {
    return {static_cast<bool>(left <= right), Relation::le, left, right};
  }
  template <class Right>
  Comparison<Left, Right> operator>(const Right& right) const {
    return {static_cast<bool>(left > right), Relation::gt, left, right};
  }
  template <class Right>
  Comparison<Left, Right> operator>=(const Right& right) const {
    return {static_cast<bool>(left >= right), Relation::ge, left, right};
  }
  template <class Right>
  bool operator&(const Right& right) const {
    return static_cast<bool>(left & right);
  }
  template <class Right>
  bool operator|(const Right& right) const {
    return static_cast<bool>(left | right);
  }
  template <class Right>
  bool operator^(const Right& right) const {
    return static_cast<bool>(left ^ right);
  }
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <class Left>
Operand<Left> operator<=>(Decompose, const Left& left) {
  return {left};
}

namespace detail {

// A matcher's description and explanation (matchers.hpp), type-erased.
template <class Matcher>
void append_description(std::string& out, const void* matcher) {
  static_cast<const Matcher*>(matcher)->describe(out);
}
template <class Matcher>
Shown description_of(const Matcher& matcher) noexcept {
  return {&matcher, &append_description<Matcher>};
}
template <class Value, class Matcher>
struct Explained {
  const Value& value;
  const Matcher& matcher;
};
template <class Value, class Matcher>
void append_explanation(std::string& out, const void* erased) {
  const auto& explained = *static_cast<const Explained<Value, Matcher>*>(erased);
  if constexpr (requires { explained.matcher.explain(explained.value, out); }) {
    explained.matcher.explain(explained.value, out);
  }
}

}  // namespace detail

// Where a check stands, and the checks themselves: each check macro makes
// one as its first token, so that `where` is the check's first character.
// An aggregate whose location is a default member initializer: that gives
// the position of the `CheckSite{}` that makes it, as a default argument
// would, and compiles for less at each check. `where` is kept as the
// compiler gives it (on g++ a std::source_location, one pointer) and made a
// SourceLocation only on the way to a failure.
struct CheckSite {
  CheckMode mode = CheckMode::fatal;
  CallerLocation where = QB_SOURCE_LOCATION_HERE;

  // Each check may end with message values: QB_CHECK_EQ(a, b, "row ", i).
  // `written`: the arguments as written, shown under the values (compare
  // takes none; a name of its own, so that a check costs no choice between
  // overloads).
  template <Relation R, class Left, class Right, class... Message>
  void relation(const char* written_text, const Left& left, const Right& right,
                const Message&... message) const {
    // A volatile operand is read once, and checked and shown as its value.
    relation_of_values<R>(written_text, detail::readable(left), detail::readable(right),
                          message...);
  }
  template <Relation R, class Left, class Right, class... Message>
  void relation_of_values(const char* written_text, const Left& left, const Right& right,
                          const Message&... message) const {
    if (relation_holds<R>(left, right)) return;
    const Written written{written_text, sizeof...(Message)};
    const Shown values[] = {Shown{&message, &detail::append_written_of<Message>}..., Shown{}};
    const ShownValues message_values{values, sizeof...(Message)};
    if constexpr (R == Relation::eq && detail::Text<Left> && detail::Text<Right>) {
      if (!detail::is_null_text(left) && !detail::is_null_text(right)) {
        fail_texts(mode, TextView(left), TextView(right), message_values, where, written);
        return;
      }
    }
    const Shown shown_left{&left, &detail::append_debug_of<Left>};
    const Shown shown_right{&right, &detail::append_debug_of<Right>};
    if constexpr (R == Relation::eq && detail::ComparableRanges<Left, Right>) {
      fail_ranges(mode, shown_left, shown_right, detail::first_difference(left, right),
                  message_values, where, written);
    } else {
      fail_relation(mode, R, shown_left, shown_right, message_values, where, written);
    }
  }
  template <Relation R, class Left, class Right, class... Message>
  void compare(const Left& left, const Right& right, const Message&... message) const {
    relation<R>("", left, right, message...);
  }
  // Equal values are near whatever the tolerance; NaN is near nothing.
  // `written`: the arguments as written, as for relation (near_values takes
  // none).
  template <class... Message>
  void near(const char* written_text, double actual, double expected, double tolerance,
            const Message&... message) const {
    const double difference = actual > expected ? actual - expected : expected - actual;
    if (actual == expected || difference <= tolerance) return;
    const Shown values[] = {Shown{&message, &detail::append_written_of<Message>}..., Shown{}};
    fail_near(mode, actual, expected, tolerance, {values, sizeof...(Message)}, where,
              {written_text, sizeof...(Message)});
  }
  template <class... Message>
  void near_values(double actual, double expected, double tolerance,
                   const Message&... message) const {
    near("", actual, expected, tolerance, message...);
  }
  // QB_ASSERT_THAT: whether `matcher` matches `value` (see matchers.hpp);
  // `written` as for near (that_values takes none).
  template <class Value, class Matcher, class... Message>
  void that(const char* written_text, const Value& value, const Matcher& matcher,
            const Message&... message) const {
    if (matcher.match(value)) return;
    const detail::Explained<Value, Matcher> explained{value, matcher};
    const Shown values[] = {Shown{&message, &detail::append_written_of<Message>}..., Shown{}};
    fail_match(mode, detail::description_of(matcher), {&value, &detail::append_debug_of<Value>},
               {&explained, &detail::append_explanation<Value, Matcher>},
               {values, sizeof...(Message)}, where, {written_text, sizeof...(Message)});
  }
  template <class Value, class Matcher, class... Message>
  void that_values(const Value& value, const Matcher& matcher, const Message&... message) const {
    that("", value, matcher, message...);
  }
  // QB_ASSERT: the condition as written and taken apart (a Comparison, an
  // Operand, or the truth of the whole), then the message values.
  template <class Parts, class... Message>
  void condition(const char* written, const Parts& parts, const Message&... message) const {
    if (!static_cast<bool>(parts)) fail_parts(written, parts, false, message...);
  }
  // QB_ASSERT_FALSE: the same, for a condition that must be false.
  template <class Parts, class... Message>
  void condition_false(const char* written, const Parts& parts, const Message&... message) const {
    if (static_cast<bool>(parts)) fail_parts(written, parts, true, message...);
  }
  template <class Parts, class... Message>
  void fail_parts(const char* written, const Parts& parts, bool negated,
                  const Message&... message) const;
  [[noreturn]] void fail(TextView message) const { fail_with(message, where); }
  [[noreturn]] void skip(TextView reason) const { skip_test(reason, where); }
  template <class... Values>
  void note(const Values&... values) const {
    const Shown shown[] = {Shown{&values, &detail::append_written_of<Values>}..., Shown{}};
    add_note({shown, sizeof...(Values)}, where);
  }
  [[nodiscard]] Expectation expect(TextView message) const { return {message, where}; }
};

template <class Parts, class... Message>
void CheckSite::fail_parts(const char* written, const Parts& parts, bool negated,
                           const Message&... message) const {
  const Shown values[] = {Shown{&message, &detail::append_written_of<Message>}..., Shown{}};
  if constexpr (requires { parts.relation; }) {
    using Left = std::remove_cvref_t<decltype(parts.left)>;
    using Right = std::remove_cvref_t<decltype(parts.right)>;
    // A volatile operand is shown as the value read now.
    const auto& left = detail::readable(parts.left);
    const auto& right = detail::readable(parts.right);
    fail_comparison(
        mode, written, sizeof...(Message), parts.relation, {&left, &detail::append_debug_of<Left>},
        {&right, &detail::append_debug_of<Right>}, {values, sizeof...(Message)}, where, negated);
  } else {
    fail_condition(mode, written, sizeof...(Message), {values, sizeof...(Message)}, where, negated);
  }
}

// QB_ASSERT_THROWS: runs the expression (in `run`) and fails unless it
// threw the type named `type`.
template <class Run>
struct ThrowsCheck {
  TextView written;
  TextView type;
  Run run;
};

// (Made by a function: clang before 17 deduces no aggregate's arguments.)
template <class Run>
ThrowsCheck<Run> throws_check(TextView written, TextView type, Run run) {
  return {written, type, static_cast<Run&&>(run)};
}

template <class Run>
void operator|(const CheckSite& site, ThrowsCheck<Run>&& check) {
  const Thrown thrown = check.run();
  if (thrown.kind != Thrown::Kind::expected) {
    fail_throws(site.mode, check.type, thrown, site.where, check.written);
  }
}

// QB_ASSERT_THROWS_WITH: runs the expression and fails unless it threw the
// type whose what() equals the text, or matches the matcher, `expected`.
template <class Run, class Expected>
struct ThrowsWithCheck {
  TextView written;
  TextView type;
  Run run;
  const Expected& expected;
};

template <class Run, class Expected>
ThrowsWithCheck<Run, Expected> throws_with_check(TextView written, TextView type, Run run,
                                                 const Expected& expected) {
  return {written, type, static_cast<Run&&>(run), expected};
}

template <class Run, class Expected>
void operator|(const CheckSite& site, ThrowsWithCheck<Run, Expected>&& check) {
  const CaughtWhat caught = check.run();
  if (caught.thrown.kind != Thrown::Kind::expected) {
    fail_throws(site.mode, check.type, caught.thrown, site.where, check.written);
    return;
  }
  const TextView what = caught.what.view();
  if constexpr (std::is_convertible_v<const Expected&, TextView>) {
    const TextView text(check.expected);
    if (what == text) return;
    fail_throws_with(site.mode, check.type, {&text, &append_is_text}, caught.thrown, site.where,
                     check.written);
  } else {
    if (check.expected.match(what)) return;
    fail_throws_with(site.mode, check.type, detail::description_of(check.expected), caught.thrown,
                     site.where, check.written);
  }
}

// QB_CATCH: runs the expression and returns (a copy of) the exception of
// type E it threw, for further checks; else fails, fatally.
template <class E, class Run>
struct CatchCheck {
  TextView written;
  TextView type;
  Run run;
};

template <class E, class Run>
CatchCheck<E, Run> catch_check(TextView written, TextView type, Run run) {
  return {written, type, static_cast<Run&&>(run)};
}

template <class E, class Run>
E operator|(const CheckSite& site, CatchCheck<E, Run>&& check) {
  Thrown thrown;
  try {
    check.run();
  } catch (const BodyExit&) {
    throw;
  } catch (const E& error) {
    return error;
  } catch (...) {
    thrown = describe_current_exception();
  }
  fail_catch(check.type, thrown, site.where, check.written);
}

// QB_ASSERT_NO_THROW: runs the expression and fails if it threw.
template <class Run>
struct NoThrowCheck {
  TextView written;
  Run run;
};

template <class Run>
NoThrowCheck<Run> no_throw_check(TextView written, Run run) {
  return {written, static_cast<Run&&>(run)};
}

template <class Run>
void operator|(const CheckSite& site, NoThrowCheck<Run>&& check) {
  const Thrown thrown = check.run();
  if (thrown.kind != Thrown::Kind::nothing) {
    fail_throws(site.mode, {}, thrown, site.where, check.written);
  }
}

#if QB_HAS_STD_EXPECTED
// A std::expected, known by the members only it has (so that this header
// needs no <expected>).
template <class T>
concept ExpectedResult = requires(const T& result) {
  typename T::value_type;
  typename T::error_type;
  typename T::unexpected_type;
  requires std::is_convertible_v<decltype(result.has_value()), bool>;
  result.error();
};

// The value of `result` (moved out of an rvalue, copied from an lvalue), or a
// failed check with the expectation's message and the error's debug form.
template <class Result>
requires ExpectedResult<std::remove_cvref_t<Result>>
typename std::remove_cvref_t<Result>::value_type operator|(Result&& result,
                                                           const Expectation& expectation) {
  if (!result.has_value()) {
    using Error = std::remove_cvref_t<decltype(result.error())>;
    fail_expectation(expectation.message, {&result.error(), &detail::append_debug_of<Error>},
                     expectation.where);
  }
  return *static_cast<Result&&>(result);
}
#else
template <class Result>
void operator|(Result&&, const Expectation&) {
  static_assert(sizeof(Result) == 0,
                "QB_EXPECT takes the value out of a std::expected, which needs C++23 "
                "(-std=c++23) and a standard library that has it");
}
#endif

}  // namespace quorbel::harness

// The relation, near and matcher checks' arguments, with their text as
// written before them; without it where QB_PLAIN_RELATION_MESSAGES is
// defined (for a suite whose failure messages are a fixed contract: the
// values alone).
#if defined(QB_PLAIN_RELATION_MESSAGES)
#define QB_RELATION compare
#define QB_NEAR near_values
#define QB_THAT that_values
#define QB_RELATION_ARGUMENTS
#else
#define QB_RELATION relation
#define QB_NEAR near
#define QB_THAT that
#define QB_RELATION_ARGUMENTS QB_WRITTEN_ARGUMENTS
#endif
#define QB_WRITTEN_ARGUMENTS(...) (#__VA_ARGS__, __VA_ARGS__)

#define QB_ASSERT_EQ                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::eq> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_NE                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::ne> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_LT                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::lt> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_LE                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::le> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_GT                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::gt> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_GE                                                            \
  ::quorbel::harness::CheckSite{}.QB_RELATION<::quorbel::harness::Relation::ge> \
      QB_RELATION_ARGUMENTS
#define QB_ASSERT_NEAR ::quorbel::harness::CheckSite{}.QB_NEAR QB_RELATION_ARGUMENTS
#define QB_ASSERT_THAT ::quorbel::harness::CheckSite{}.QB_THAT QB_RELATION_ARGUMENTS

#define QB_ASSERT ::quorbel::harness::CheckSite{}.condition QB_ASSERT_CONDITION
#define QB_ASSERT_FALSE ::quorbel::harness::CheckSite{}.condition_false QB_ASSERT_CONDITION
#define QB_ASSERT_CONDITION(...) (#__VA_ARGS__, ::quorbel::harness::Decompose{} <=> __VA_ARGS__)

#define QB_RECORDING_SITE                 \
  ::quorbel::harness::CheckSite {         \
    ::quorbel::harness::CheckMode::record \
  }
#define QB_CHECK_EQ \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::eq> QB_RELATION_ARGUMENTS
#define QB_CHECK_NE \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::ne> QB_RELATION_ARGUMENTS
#define QB_CHECK_LT \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::lt> QB_RELATION_ARGUMENTS
#define QB_CHECK_LE \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::le> QB_RELATION_ARGUMENTS
#define QB_CHECK_GT \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::gt> QB_RELATION_ARGUMENTS
#define QB_CHECK_GE \
  QB_RECORDING_SITE.QB_RELATION<::quorbel::harness::Relation::ge> QB_RELATION_ARGUMENTS
#define QB_CHECK_NEAR QB_RECORDING_SITE.QB_NEAR QB_RELATION_ARGUMENTS
#define QB_CHECK_THAT QB_RECORDING_SITE.QB_THAT QB_RELATION_ARGUMENTS
#define QB_CHECK QB_RECORDING_SITE.condition QB_ASSERT_CONDITION
#define QB_CHECK_FALSE QB_RECORDING_SITE.condition_false QB_ASSERT_CONDITION

#define QB_ASSERT_THROWS ::quorbel::harness::CheckSite{} | QB_ASSERT_THROWS_CHECK
#define QB_CHECK_THROWS QB_RECORDING_SITE | QB_ASSERT_THROWS_CHECK
#define QB_ASSERT_THROWS_CHECK(expression, ...)                               \
  ::quorbel::harness::throws_check(                                           \
      #expression, sizeof(#__VA_ARGS__) == 1 ? "an exception" : #__VA_ARGS__, \
      [&]() -> ::quorbel::harness::Thrown {                                   \
        try {                                                                 \
          static_cast<void>(expression);                                      \
        } catch (const ::quorbel::harness::BodyExit&) {                       \
          throw;                                                              \
        }                                                                     \
        __VA_OPT__(catch (const __VA_ARGS__&) {                               \
          return {::quorbel::harness::Thrown::Kind::expected, {}};            \
        })                                                                    \
        catch (...) {                                                         \
          return ::quorbel::harness::thrown_other(sizeof(#__VA_ARGS__) == 1); \
        }                                                                     \
        return {};                                                            \
      })

#define QB_ASSERT_THROWS_WITH ::quorbel::harness::CheckSite{} | QB_ASSERT_THROWS_WITH_CHECK
#define QB_CHECK_THROWS_WITH QB_RECORDING_SITE | QB_ASSERT_THROWS_WITH_CHECK
#define QB_ASSERT_THROWS_WITH_CHECK(expression, type, ...)               \
  ::quorbel::harness::throws_with_check(                                 \
      #expression, #type,                                                \
      [&]() -> ::quorbel::harness::CaughtWhat {                          \
        try {                                                            \
          static_cast<void>(expression);                                 \
        } catch (const ::quorbel::harness::BodyExit&) {                  \
          throw;                                                         \
        } catch (const type& qb_error) {                                 \
          return ::quorbel::harness::caught_what(qb_error.what());       \
        } catch (...) {                                                  \
          return {::quorbel::harness::describe_current_exception(), {}}; \
        }                                                                \
        return {};                                                       \
      },                                                                 \
      __VA_ARGS__)

#define QB_CATCH ::quorbel::harness::CheckSite{} | QB_CATCH_CHECK
#define QB_CATCH_CHECK(expression, ...)                                   \
  ::quorbel::harness::catch_check<__VA_ARGS__>(#expression, #__VA_ARGS__, \
                                               [&] { static_cast<void>(expression); })

#define QB_ASSERT_NO_THROW ::quorbel::harness::CheckSite{} | QB_ASSERT_NO_THROW_CHECK
#define QB_CHECK_NO_THROW QB_RECORDING_SITE | QB_ASSERT_NO_THROW_CHECK
#define QB_ASSERT_NO_THROW_CHECK(...)                                                    \
  ::quorbel::harness::no_throw_check(#__VA_ARGS__, [&]() -> ::quorbel::harness::Thrown { \
    try {                                                                                \
      static_cast<void>(__VA_ARGS__);                                                    \
    } catch (const ::quorbel::harness::BodyExit&) {                                      \
      throw;                                                                             \
    } catch (...) {                                                                      \
      return ::quorbel::harness::describe_current_exception();                           \
    }                                                                                    \
    return {};                                                                           \
  })

#define QB_FAIL ::quorbel::harness::CheckSite{}.fail

#define QB_EXPECT ::quorbel::harness::CheckSite{}.expect

#define QB_SKIP ::quorbel::harness::CheckSite{}.skip

#define QB_NOTE ::quorbel::harness::CheckSite{}.note
