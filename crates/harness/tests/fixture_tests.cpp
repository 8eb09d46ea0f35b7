// A test executable that fails on purpose, in every way a test can: the
// command-line tests run it as a child process and check its exit status and
// output. It is never registered with CTest.
#include <stdexcept>
#include <string>

#include "harness/harness.hpp"

namespace {

using quorbel::harness::ExpectedFailure;
using quorbel::harness::TestEntry;
using quorbel::harness::unit_test;

void fails_check() {
  QB_ASSERT_EQ(1 + 1, 3);
}
void fails_condition() {
  const bool ready = false;
  QB_ASSERT(ready);
}
void passes() {
  QB_ASSERT_EQ(std::string("a"), "a");
}
int returns_status() {
  return 3;
}
int returns_zero() {
  return 0;
}
void throws_std() {
  throw std::runtime_error("boom");
}
void throws_unknown() {
  throw 42;
}
// A failure report with several lines, markup, a control character and a
// byte that is not UTF-8, as raw text: what every format must carry intact.
void fails_with_awkward_message() {
  throw std::runtime_error("line one\nline <two> & \"three\"\x01\xff");
}

constexpr TestEntry ignored(TestEntry entry, std::optional<std::string_view> reason) {
  entry.ignored = true;
  entry.ignore_reason = reason;
  return entry;
}

constexpr TestEntry expecting(TestEntry entry, ExpectedFailure expected) {
  entry.expected_failure = expected;
  return entry;
}

constexpr TestEntry not_run(TestEntry entry, bool compile_only) {
  entry.compile_only = compile_only;
  entry.no_run = !compile_only;
  return entry;
}

constexpr TestEntry kTests[] = {
    unit_test<fails_with_awkward_message>("fixture_awkward_message"),
    not_run(unit_test<fails_check>("fixture_compile_only"), true),
    unit_test<fails_check>("fixture_fails_check"),
    unit_test<fails_condition>("fixture_fails_condition"),
    ignored(unit_test<fails_check>("fixture_ignored"), std::nullopt),
    ignored(unit_test<passes>("fixture_ignored_with_reason"), "needs a network"),
    not_run(unit_test<fails_check>("fixture_no_run"), false),
    unit_test<passes>("fixture_passes"),
    unit_test<returns_status>("fixture_returns_status"),
    unit_test<returns_zero>("fixture_returns_zero"),
    expecting(unit_test<fails_check>("fixture_should_fail_and_fails"), ExpectedFailure::any()),
    expecting(unit_test<passes>("fixture_should_fail_but_passes"), ExpectedFailure::any()),
    expecting(unit_test<throws_std>("fixture_should_fail_with_matching_message"),
              ExpectedFailure::containing("boom")),
    expecting(unit_test<throws_std>("fixture_should_fail_with_other_message"),
              ExpectedFailure::containing("bang")),
    unit_test<throws_std>("fixture_throws_std"),
    unit_test<throws_unknown>("fixture_throws_unknown"),
};
static_assert(quorbel::harness::names_strictly_ascending(kTests));

}  // namespace

int main(int argc, char** argv) {
  return quorbel::harness::test_main(argc, argv, kTests);
}
