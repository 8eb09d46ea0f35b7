// Fixtures of test cases: made before the body, destroyed after it however
// it ends, and failing the test as set-up or tear-down when they fail.
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace {

using quorbel::harness::TestResult;
using quorbel::harness::detail::run_in_fixture;

struct Counted {
  int value = 7;
};

// Counts its lives; only the one test below uses it (tests run in parallel).
struct Tracked {
  static inline int made = 0;
  static inline int ended = 0;
  Tracked() { ++made; }
  ~Tracked() { ++ended; }
};

QB_FIXTURE_TEST(fixture_reaches_the_body, Counted) {
  QB_ASSERT_EQ(fixture.value, 7);
  fixture.value = 8;  // each test has its own
}

struct Word {
  std::string_view name;
  int length;
};
constexpr Word kWords[] = {{"one", 3}, {"three", 5}};

QB_FIXTURE_TEST_CASES(fixture_and_row_both_reach_the_body, Counted, kWords, row) {
  QB_ASSERT_EQ(fixture.value, 7);
  QB_ASSERT_EQ(static_cast<int>(row.name.size()), row.length);
}

struct FailsToStart {
  FailsToStart() { throw std::runtime_error("no disk"); }
};
QB_FIXTURE_TEST(fixture_that_cannot_start_fails_the_test_as_set_up, FailsToStart,
                QB_EXPECTED_FAILURE("set-up failed: threw std::runtime_error: no disk")) {
  QB_FAIL("the body runs without its fixture");
}

struct AssertsOnEnd {
  ~AssertsOnEnd() noexcept(false) { QB_ASSERT_EQ(1 + 1, 3); }
};
QB_FIXTURE_TEST(fixture_that_fails_at_its_end_fails_the_test_as_tear_down, AssertsOnEnd,
                QB_EXPECTED_FAILURE("tear-down failed: check failed at")) {}

// A recording check in either stage says which stage it failed in, as a
// fatal one does.
struct ChecksOnStart {
  ChecksOnStart() { QB_CHECK_EQ(1 + 1, 3); }
};
QB_FIXTURE_TEST(fixture_whose_set_up_check_fails_fails_the_test_as_set_up, ChecksOnStart,
                QB_EXPECTED_FAILURE("set-up failed: check failed at")) {}

struct ChecksOnEnd {
  ~ChecksOnEnd() { QB_CHECK_EQ(1 + 1, 3); }
};
QB_FIXTURE_TEST(fixture_whose_tear_down_check_fails_fails_the_test_as_tear_down, ChecksOnEnd,
                QB_EXPECTED_FAILURE("tear-down failed: check failed at")) {}

struct SkipsOnStart {
  SkipsOnStart() { QB_SKIP("no device"); }
};
QB_FIXTURE_TEST(fixture_that_skips_skips_the_test, SkipsOnStart) {
  QB_FAIL("the body runs without its fixture");
}

// Whatever way the body ends, the fixture is destroyed once, and a body's
// failure is the one that leaves (not a tear-down after it).
QB_TEST_CASE(fixture_ends_however_the_body_ends) {
  struct Thrown {};
  const int made = Tracked::made;
  const int ended = Tracked::ended;
  QB_ASSERT(run_in_fixture<Tracked>([](Tracked&) {}).has_value());
  QB_ASSERT_THROWS(static_cast<void>(run_in_fixture<Tracked>([](Tracked&) { throw Thrown{}; })),
                   Thrown);
  bool check_left = false;
  try {
    static_cast<void>(run_in_fixture<Tracked>([](Tracked&) { QB_FAIL("x"); }));
  } catch (const quorbel::harness::CheckFailure& failure) {
    check_left = failure.message() == "x";
  }
  QB_ASSERT(check_left);
  QB_ASSERT_THROWS(
      static_cast<void>(run_in_fixture<AssertsOnEnd>([](AssertsOnEnd&) { throw Thrown{}; })),
      Thrown);
  QB_ASSERT_EQ(Tracked::made - made, 3);
  QB_ASSERT_EQ(Tracked::ended - ended, 3);
  const TestResult tear_down = run_in_fixture<AssertsOnEnd>([](AssertsOnEnd&) {});
  QB_ASSERT(!tear_down.has_value());
  QB_ASSERT(tear_down.error().starts_with("tear-down failed: check failed at "));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
