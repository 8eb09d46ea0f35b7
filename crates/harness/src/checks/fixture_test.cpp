// Fixtures of test cases: made before the body, destroyed after it however
// it ends, and failing the test as set-up or tear-down when they fail.
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"

namespace {

using quorbel::harness::TestResult;
using quorbel::harness::detail::FixtureBase;
using quorbel::harness::detail::run_fixture;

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

// A fixture written as a class: the body is its member, naming protected
// state as it is, and SetUp() and TearDown() run around it, between the
// constructor and the destructor.
class Account {
 protected:
  void SetUp() {
    log += "set-up ";
    balance = 10;
  }
  void TearDown() { log += "tear-down "; }
  int balance = 0;
  std::string log = "made ";
};

QB_FIXTURE_TEST(fixture_class_members_reach_the_body, Account) {
  QB_ASSERT_EQ(balance, 10);
  QB_ASSERT_EQ(log, "made set-up ");
  balance -= 3;
  QB_ASSERT_EQ(balance, 7);
}

// The order, seen from a run of one fixture test as its runner makes it.
struct Ordered {
  static inline std::string steps;
  Ordered() { steps += "construct "; }
  void SetUp() { steps += "set-up "; }
  void TearDown() { steps += "tear-down "; }
  ~Ordered() { steps += "destroy"; }
};
struct OrderedTest : FixtureBase<Ordered> {
  void qb_body() { steps += "body "; }
};

// SetUp and TearDown fail the test as its set-up and tear-down.
struct FailsToSetUp {
  void SetUp() { QB_ASSERT_EQ(1, 2); }
};
struct FailsToTearDown {
  void TearDown() { QB_CHECK_EQ(3, 4); }
};
struct FailingSetUpTest : FixtureBase<FailsToSetUp> {
  void qb_body() { QB_FAIL("the body runs after a failed set-up"); }
};

QB_TEST_CASE(fixture_set_up_and_tear_down_run_around_the_body) {
  Ordered::steps.clear();
  QB_ASSERT(run_fixture<OrderedTest>().has_value());
  QB_ASSERT_EQ(Ordered::steps, "construct set-up body tear-down destroy");

  const TestResult set_up = run_fixture<FailingSetUpTest>();
  QB_ASSERT(!set_up.has_value());
  QB_ASSERT(set_up.error().starts_with("set-up failed: check failed at "));
}

QB_FIXTURE_TEST(fixture_tear_down_check_fails_the_test_as_tear_down, FailsToTearDown,
                QB_EXPECTED_FAILURE("tear-down failed: check failed at")) {}

// A final class cannot be a base: it is held, and reached as `fixture`.
struct Sealed final {
  int value = 5;
  void SetUp() { value = 6; }
};
QB_FIXTURE_TEST(fixture_final_class_is_reached_as_fixture, Sealed) {
  QB_ASSERT_EQ(fixture.value, 6);
}

// A fixture that takes its row: made from it, before its SetUp.
struct Sized {
  explicit Sized(const Word& word) : expected(word.length) {}
  void SetUp() { ready = true; }
  int expected;
  bool ready = false;
};
QB_FIXTURE_TEST_CASES(fixture_made_from_its_row, Sized, kWords, row) {
  QB_ASSERT(ready);
  QB_ASSERT_EQ(expected, row.length);
}

// Whatever way the body ends, the fixture is destroyed once, and a body's
// failure is the one that leaves (not a tear-down after it).
struct Thrown {};
struct TrackedPasses : FixtureBase<Tracked> {
  void qb_body() {}
};
struct TrackedThrows : FixtureBase<Tracked> {
  void qb_body() { throw Thrown{}; }
};
struct TrackedFails : FixtureBase<Tracked> {
  void qb_body() { QB_FAIL("x"); }
};
struct AssertsOnEndAfterThrow : FixtureBase<AssertsOnEnd> {
  void qb_body() { throw Thrown{}; }
};
struct AssertsOnEndAfterPass : FixtureBase<AssertsOnEnd> {
  void qb_body() {}
};

// A set-up that fails still destroys its fixture (only this test uses it).
struct EndsAfterFailedSetUp {
  static inline int ended = 0;
  void SetUp() { QB_ASSERT_EQ(1, 2); }
  ~EndsAfterFailedSetUp() { ++ended; }
};
struct EndsAfterFailedSetUpTest : FixtureBase<EndsAfterFailedSetUp> {
  void qb_body() { QB_FAIL("the body runs after a failed set-up"); }
};
QB_TEST_CASE(fixture_whose_set_up_fails_is_destroyed) {
  const int ended = EndsAfterFailedSetUp::ended;
  QB_ASSERT(!run_fixture<EndsAfterFailedSetUpTest>().has_value());
  QB_ASSERT_EQ(EndsAfterFailedSetUp::ended - ended, 1);
}

QB_TEST_CASE(fixture_ends_however_the_body_ends) {
  const int made = Tracked::made;
  const int ended = Tracked::ended;
  QB_ASSERT(run_fixture<TrackedPasses>().has_value());
  QB_ASSERT_THROWS(static_cast<void>(run_fixture<TrackedThrows>()), Thrown);
  bool check_left = false;
  try {
    static_cast<void>(run_fixture<TrackedFails>());
  } catch (const quorbel::harness::CheckFailure& failure) {
    check_left = failure.message() == "x";
  }
  QB_ASSERT(check_left);
  QB_ASSERT_THROWS(static_cast<void>(run_fixture<AssertsOnEndAfterThrow>()), Thrown);
  QB_ASSERT_EQ(Tracked::made - made, 3);
  QB_ASSERT_EQ(Tracked::ended - ended, 3);
  const TestResult tear_down = run_fixture<AssertsOnEndAfterPass>();
  QB_ASSERT(!tear_down.has_value());
  QB_ASSERT(tear_down.error().starts_with("tear-down failed: check failed at "));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
