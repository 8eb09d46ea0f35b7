// The description of one test: what a test executable hands to the harness.
//
// A test executable keeps its tests in a constant array of TestEntry, fixed
// at build time and sorted by name. Entries refer to static text only, so a
// registry can be a constexpr array and copying an entry is cheap.
//
// Thread-safety: entries are immutable values; share them freely.
#pragma once

#include <cstdint>
#include <type_traits>

#include "quorbel/debug_text/size_type.hpp"
#include "quorbel/debug_text/text_view.hpp"
#include "quorbel/harness/owned_text.hpp"
#include "quorbel/harness/source_location.hpp"

namespace quorbel::harness {

// Texts in the harness's signatures (test names, files, messages): a view
// that converts from and to std::string_view (see text_view.hpp).
using debug_text::TextView;

// What a test function returns: success, or the failure message it owns.
// Read as std::expected<void, std::string> is (which C++20 lacks). A passing
// test, the common case, moves and ends with one null word, and a test file
// compiles no std::string code for it.
class TestResult {
 public:
  // Success.
  TestResult() noexcept = default;
  [[nodiscard]] static TestResult failure(std::string message);

  [[nodiscard]] bool has_value() const noexcept { return !failure_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  // The failure message; only when !has_value().
  [[nodiscard]] const std::string& error() const& noexcept { return *failure_; }
  [[nodiscard]] std::string&& error() && noexcept { return static_cast<std::string&&>(*failure_); }

 private:
  OwnedText failure_;
};

// A text that may be absent: read as std::optional<std::string_view> is
// (has_value, *, value_or), and set from a text or from std::nullopt,
// without those headers.
class OptionalText {
 public:
  constexpr OptionalText() noexcept = default;
  constexpr OptionalText(TextView text) noexcept : text_(text), present_(true) {}
  constexpr OptionalText(const char* text) noexcept : OptionalText(TextView(text)) {}
  template <debug_text::detail::StandardText Text>
  constexpr OptionalText(const Text& text) noexcept : OptionalText(TextView(text)) {}
  // std::nullopt: an empty class that cannot be made by default (which
  // the standard asks of std::nullopt_t) and is no text.
  template <class None>
  requires(std::is_class_v<None>&& std::is_empty_v<None> &&
           !std::is_default_constructible_v<None> &&
           !std::is_convertible_v<None, TextView>) constexpr OptionalText(None) noexcept {}

  [[nodiscard]] constexpr bool has_value() const noexcept { return present_; }
  constexpr explicit operator bool() const noexcept { return present_; }
  // The text; only when has_value().
  [[nodiscard]] constexpr TextView operator*() const noexcept { return text_; }
  [[nodiscard]] constexpr TextView value_or(TextView fallback) const noexcept {
    return present_ ? text_ : fallback;
  }

 private:
  TextView text_;
  bool present_ = false;
};

// A test as the harness calls it. Failing checks leave it by throwing
// CheckFailure (check.hpp); the runner catches that and any other exception.
using TestFunction = TestResult (*)();

enum class TestKind : unsigned char { unit, integration, doc, other };

// Whether a test passes only by failing.
struct ExpectedFailure {
  enum class Mode { no, yes, yes_with_message };
  Mode mode = Mode::no;
  // With yes_with_message: text that the failure report must contain.
  TextView message;

  static constexpr ExpectedFailure none() { return {}; }
  static constexpr ExpectedFailure any() { return {Mode::yes, {}}; }
  static constexpr ExpectedFailure containing(TextView text) {
    return {Mode::yes_with_message, text};
  }
};

struct TestEntry {
  TextView name;
  bool ignored = false;
  // The test's own limits (limits.hpp), in what was padding: its timeout
  // in milliseconds (the low 24 bits) and 1 + its retries (the high 8); 0
  // in either for the run's.
  std::uint32_t own_limits = 0;
  OptionalText ignore_reason;
  // The file that defines the test, as the registry gives it: unit_test
  // stores the compiler's path of the registry line (relative to the
  // project root under the test helper's -fmacro-prefix-map); a
  // hand-written registry may give any form, such as the harness's path
  // form with backslash separators.
  TextView source_file;
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  ExpectedFailure expected_failure;
  bool compile_only = false;
  bool no_run = false;
  TestKind kind = TestKind::unit;
  // Tests of one serial group (not 0: serial_group_id of the group's name)
  // never run at the same time, whatever the number of threads.
  std::uint32_t serial_group = 0;
  // The test's tags, for selection (--tag, --skip-tag) and the reports:
  // null for none, else a NUL-terminated list of tags separated by commas,
  // each tag perhaps quoted and with spaces around it (`db,slow`, or as
  // QB_TAGS writes them, `"db", "slow"`).
  const char* tags = nullptr;
  TestFunction function = nullptr;
  // A body that returns nothing, run in place of `function` when set: what
  // QB_TEST and QB_TEST_CASE register, so that a test file compiles no
  // wrapper function for each test (which was a fifth of its compile).
  void (*body)() = nullptr;
};

// The serial group of `name`: its FNV-1a hash, never 0. Two names of one
// hash make one group, which only runs their tests one at a time.
constexpr std::uint32_t serial_group_id(TextView name) noexcept {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < name.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619U;
  }
  return hash == 0 ? 1 : hash;
}

namespace detail {

// The checks below read texts through raw pointers: a compiler evaluates
// those at compile time several times faster than calls of string_view's
// members, and each registry's static_asserts run them over every name.

// Whether the text `a` sorts before `b` (as std::string_view orders them:
// bytes as unsigned char, a prefix first).
constexpr bool text_less(const char* a, std::size_t a_size, const char* b,
                         std::size_t b_size) noexcept {
  const std::size_t common = a_size < b_size ? a_size : b_size;
#if defined(__clang__) && __has_builtin(__builtin_memcmp)
  // (memcmp compares bytes as unsigned char; clang evaluates it in one step
  // where a loop costs a step per byte. g++ evaluates it on literals only.)
  const int order = common == 0 ? 0 : __builtin_memcmp(a, b, common);
  return order != 0 ? order < 0 : a_size < b_size;
#else
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a_size < b_size;
#endif
}

// valid_utf8 (below) of the text at `text`.
constexpr bool utf8_well_formed(const char* text, std::size_t size) noexcept {
  std::size_t at = 0;
  for (;;) {
    // (A run of ASCII in a loop without locals: clang evaluates each
    // statement of a loop at compile time slowly, and names are mostly ASCII.)
    while (at < size && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    if (at == size) return true;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80;   // the second byte's range, which rules out
    unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + i]);
      if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return false;
    }
    at += length;
  }
}

// A registry's entries and their number: an array of TestEntry, or
// anything with data() and size() (std::array, std::span).
struct Entries {
  const TestEntry* data;
  std::size_t size;
};
template <std::size_t Count>
constexpr Entries entries_of(const TestEntry (&registry)[Count]) noexcept {
  return {registry, Count};
}
template <class Registry>
constexpr Entries entries_of(const Registry& registry) noexcept {
  return {registry.data(), registry.size()};
}

}  // namespace detail

// What a registry's names are, found in one pass (registries check both
// at compile time, where each pass over the names costs the compiler).
struct NameCheck {
  // Strictly ascending: sorted and without duplicates.
  bool ascending = true;
  // Every name well-formed UTF-8 (see valid_utf8).
  bool utf8 = true;
};

template <class Registry>
constexpr NameCheck check_names(const Registry& registry) {
  const detail::Entries entries = detail::entries_of(registry);
  NameCheck check;
  TextView before;
  for (std::size_t i = 0; i < entries.size; ++i) {
    const TextView name = entries.data[i].name;
    if (i > 0 && !detail::text_less(before.data(), before.size(), name.data(), name.size())) {
      check.ascending = false;
    }
    if (!detail::utf8_well_formed(name.data(), name.size())) check.utf8 = false;
    before = name;
  }
  return check;
}

// Returns whether the names of `registry` (an array of TestEntry, or
// anything with data() and size()) are strictly ascending: sorted and
// without duplicates.
template <class Registry>
constexpr bool names_strictly_ascending(const Registry& registry) {
  return check_names(registry).ascending;
}

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, surrogate or value past U+10FFFF. Test names must be, so
// that every report and listing carries them as they are.
constexpr bool valid_utf8(TextView text) noexcept {
  return detail::utf8_well_formed(text.data(), text.size());
}

// Whether every name of `registry` is well-formed UTF-8.
template <class Registry>
constexpr bool names_valid_utf8(const Registry& registry) {
  return check_names(registry).utf8;
}

// The termination rule: a test body that returns nothing has status 0; a
// body that returns an integer has that status. Status 0 is success.
[[nodiscard]] TestResult termination_result(std::int32_t status);

// Adapts a test body (no arguments, returning void or an integer status) to
// a TestFunction, applying the termination rule to what it returns.
template <auto Body>
TestResult wrap() {
  using Returned = decltype(Body());
  if constexpr (std::is_void_v<Returned>) {
    Body();
    return {};
  } else {
    static_assert(std::is_integral_v<Returned>, "a test body returns void or an integer status");
    return termination_result(static_cast<std::int32_t>(Body()));
  }
}

namespace detail {

// The entry that unit_test makes, built by one function for every test
// (a test file compiles unit_test once per test, so it stays small).
consteval TestEntry unit_test_entry(TextView name, SourceLocation where, void (*body)(),
                                    TestFunction function) {
  TestEntry entry;
  entry.name = name;
  entry.source_file = where.file_name();
  entry.start_line = where.line();
  entry.start_col = where.column();
  entry.end_line = where.line();
  entry.end_col = where.column();
  entry.body = body;
  entry.function = function;
  return entry;
}

}  // namespace detail

// An entry for a unit test at `where` (by default the registry line), with
// the compiler's path of its file. Name and body are given; flags are left
// at their defaults and may be set on the returned value.
// (`Where`: a CallerLocation by default, or any location given, such as a
// SourceLocation.)
template <auto Body, class Where = CallerLocation>
consteval TestEntry unit_test(TextView name, Where where = QB_SOURCE_LOCATION_HERE) {
  if constexpr (std::is_convertible_v<decltype(Body), void (*)()>) {
    return detail::unit_test_entry(name, where, Body, nullptr);
  } else {
    return detail::unit_test_entry(name, where, nullptr, &wrap<Body>);
  }
}

}  // namespace quorbel::harness

// A registry entry for the unit test `function`, named as the function is.
#define QB_TEST(function) ::quorbel::harness::unit_test<function>(#function)
