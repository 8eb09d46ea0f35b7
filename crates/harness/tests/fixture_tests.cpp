// A test executable that fails on purpose, in every way a test can: the
// command-line tests run it as a child process and check its exit status and
// output. It is never registered with CTest.
//
// Each body records where it starts, and its tests are listed at that
// position (a QB_TEST_CASE is listed at its own line): the golden reports give
// check positions relative to it, so editing this file moves no expected
// output.
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::ExpectedFailure;
using quorbel::harness::OptionalText;
using quorbel::harness::TestEntry;
using quorbel::harness::unit_test;

// Defines the body `name`, returning `type`, with its position in name##_at.
#define FIXTURE_BODY(type, name)                                                 \
  type name();                                                                   \
  constexpr quorbel::harness::SourceLocation name##_at{QB_SOURCE_LOCATION_HERE}; \
  type name()

FIXTURE_BODY(void, fails_check) {
  QB_ASSERT_EQ(1 + 1, 3);
}
FIXTURE_BODY(void, fails_condition) {
  const bool ready = false;
  QB_ASSERT(ready);
}
FIXTURE_BODY(void, passes) {
  QB_ASSERT_EQ(std::string("a"), "a");
}
FIXTURE_BODY(int, returns_status) {
  return 3;
}
FIXTURE_BODY(int, returns_zero) {
  return 0;
}
FIXTURE_BODY(void, throws_std) {
  throw std::runtime_error("boom");
}
FIXTURE_BODY(void, throws_unknown) {
  throw 42;
}
// A failure report with several lines, markup, a control character and a
// byte that is not UTF-8, as raw text: what every format must carry intact.
FIXTURE_BODY(void, fails_with_awkward_message) {
  throw std::runtime_error("line one\nline <two> & \"three\"\x01\xff");
}

// The entry of test `name` with body `body`, at the body's position.
#define FIXTURE_TEST(body, name) unit_test<body>(name, body##_at)

constexpr TestEntry ignored(TestEntry entry, OptionalText reason) {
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
    FIXTURE_TEST(fails_with_awkward_message, "fixture_awkward_message"),
    not_run(FIXTURE_TEST(fails_check, "fixture_compile_only"), true),
    FIXTURE_TEST(fails_check, "fixture_fails_check"),
    FIXTURE_TEST(fails_condition, "fixture_fails_condition"),
    ignored(FIXTURE_TEST(fails_check, "fixture_ignored"), {}),
    ignored(FIXTURE_TEST(passes, "fixture_ignored_with_reason"), "needs a network"),
    not_run(FIXTURE_TEST(fails_check, "fixture_no_run"), false),
    FIXTURE_TEST(passes, "fixture_passes"),
    FIXTURE_TEST(returns_status, "fixture_returns_status"),
    FIXTURE_TEST(returns_zero, "fixture_returns_zero"),
    expecting(FIXTURE_TEST(fails_check, "fixture_should_fail_and_fails"), ExpectedFailure::any()),
    expecting(FIXTURE_TEST(passes, "fixture_should_fail_but_passes"), ExpectedFailure::any()),
    expecting(FIXTURE_TEST(throws_std, "fixture_should_fail_with_matching_message"),
              ExpectedFailure::containing("boom")),
    expecting(FIXTURE_TEST(throws_std, "fixture_should_fail_with_other_message"),
              ExpectedFailure::containing("bang")),
    FIXTURE_TEST(throws_std, "fixture_throws_std"),
    FIXTURE_TEST(throws_unknown, "fixture_throws_unknown"),
};

QB_REGISTER_TESTS(kTests);

// Tests that register themselves, failing in every way the checks can: the
// golden reports give their positions relative to the QB_TEST_CASE line too.

QB_TEST_CASE(fixture_case_expected_failure, QB_EXPECTED_FAILURE("left: 1")) {
  QB_ASSERT_EQ(1, 2);
}

QB_TEST_CASE(fixture_case_ignored, QB_IGNORED("needs a network"), QB_TAGS("network")) {}

// Recorded failures in order, then the fatal one that ends the body.
QB_TEST_CASE(fixture_checks_compare) {
  QB_CHECK_NE(1, 1);
  QB_CHECK_LT(std::string("b"), "a");
  QB_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-18);
  QB_CHECK(1 + 1 == 3);
  QB_CHECK(std::string("planet").empty() || 1 > 2);  // no comparison: as written
  QB_CHECK_EQ(std::string("abc").c_str(), "abd");    // C strings compare as text
  QB_CHECK_NE('\t', 9);
  QB_CHECK_EQ(std::string("one\ntwo\n"), "one\n2\n", "sample ", 2);
  QB_CHECK_EQ(std::vector<int>{1, 2}, std::vector<int>{1, 3});
  QB_ASSERT_GE(-1, 0U);
  QB_FAIL("not reached");
}

QB_TEST_CASE(fixture_checks_exceptions) {
  QB_CHECK_THROWS(static_cast<void>(0), std::out_of_range);
  QB_CHECK_THROWS(throw std::runtime_error("boom"), std::out_of_range);
  QB_CHECK_NO_THROW(throw 42);
  QB_CHECK_THROWS_WITH(throw std::out_of_range("no entry"), std::out_of_range, "no key");
}

QB_TEST_CASE(fixture_checks_in_context) {
  const std::string input = "3 apples";
  QB_CONTEXT("parsing ", input);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    QB_CONTEXT("attempt ", attempt, " of ", 2);
    QB_CHECK_EQ(input.size(), 3);
  }
}

QB_TEST_CASE(fixture_skips) {
  QB_SKIP("no compiler here");
}

struct Row {
  std::string_view name;
  int value;
};
// A row with a debug form is shown under its test's failures.
void qb_debug_form(std::string& out, const Row& row) {
  out += "Row{" + std::to_string(row.value) + "}";
}
constexpr Row kRows[] = {{"two", 2}, {"one", 1}};

QB_TEST_CASES(fixture_rows, kRows, row) {
  QB_ASSERT_EQ(row.value, 1);
}

// One fixture for the tests that share it: made once per process, on first
// use, torn down at the end of the run (saying so on stderr).
struct SharedServer {
  static inline int made = 0;
  SharedServer() { ++made; }
  ~SharedServer() noexcept(false) {
    static_cast<void>(::write(2, "shared fixture torn down\n", 25));
    if (std::getenv("FIXTURE_TEAR_DOWN_CHECKS") != nullptr) QB_CHECK_EQ(1, 2);
    if (std::getenv("FIXTURE_TEAR_DOWN_FAILS") != nullptr) throw std::runtime_error("cannot close");
  }
};
struct NoServer {
  NoServer() { throw std::runtime_error("no server"); }
};

QB_SHARED_FIXTURE_TEST(fixture_shared_one, SharedServer) {
  QB_ASSERT_EQ(SharedServer::made, 1);
}
QB_SHARED_FIXTURE_TEST(fixture_shared_two, SharedServer) {
  QB_ASSERT_EQ(SharedServer::made, 1);
}
QB_SHARED_FIXTURE_TEST(fixture_shared_without_a_server, NoServer) {}

// Notes are shown with the test's result, passed or failed; one comes from
// a thread the test started. Their tags select them.
QB_TEST_CASE(fixture_notes_fail, QB_TAGS("notes", "fails")) {
  QB_NOTE("cache warmed: ", 3, " entries");
  QB_CHECK_EQ(1, 2);
}
QB_TEST_CASE(fixture_notes_pass, QB_TAGS("notes")) {
  QB_NOTE("seed ", 42);
  std::thread(quorbel::harness::in_test([] { QB_NOTE("from a worker"); })).join();
  QB_NOTE("two\nlines");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
