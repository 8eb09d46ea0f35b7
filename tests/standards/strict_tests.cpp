// The public features that demo_tests.cpp and standards_tests.cpp leave
// out, in passing tests, so that the three files together reach every
// public header and macro under the strict warnings a user's project may
// turn on (CMakeLists.txt: strict_warnings). Its own main, as a program
// with options of its own writes one.
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/entry_point.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "quorbel/harness/matchers.hpp"
#include "quorbel/harness/partition.hpp"

namespace {

using namespace quorbel::harness::matchers;

// A type shown through its stream operator.
struct Point {
  int x;
  int y;
  friend bool operator==(const Point&, const Point&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Point& point) {
    return out << '(' << point.x << ", " << point.y << ')';
  }
};

// A matcher of one's own: its match, its description and why a value fails.
struct IsEven {
  bool match(int value) const { return value % 2 == 0; }
  void describe(std::string& out) const { out += "is even"; }
  void explain(int value, std::string& out) const { out += std::to_string(value % 2); }
};

// A fixture with a virtual destructor beside SetUp and TearDown.
class Counter {
 public:
  virtual ~Counter() = default;

 protected:
  void SetUp() { count = 1; }
  void TearDown() { count = 0; }
  int count = 0;
};

QB_TEST_CASE(strict_relations_of_every_kind) {
  const std::uint8_t small = 3;
  const long wide = -2;
  const unsigned long long big = 1ULL << 40;
  QB_ASSERT_EQ(small, 3);
  QB_ASSERT_NE(wide, big);
  QB_ASSERT_LT(wide, small);
  QB_ASSERT_LE(small, 3U);
  QB_ASSERT_GT(big, wide);
  QB_ASSERT_GE(big, small);
  QB_CHECK_NE(small, 4);
  QB_CHECK_LT(1.5, 2.0F);
  QB_CHECK_LE(wide, -2);
  QB_CHECK_GT('b', 'a');
  QB_CHECK_GE(std::string("b"), "a");
  QB_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-12);
  QB_CHECK_NEAR(1.0F, 1.0, 1e-6);
  QB_ASSERT_FALSE(small == 4);
  QB_CHECK_FALSE(wide > 0);
  QB_ASSERT(big != 0, "big is ", big);
  QB_CHECK_EQ(Point{1, 2}, (Point{1, 2}));
}

QB_TEST_CASE(strict_exceptions_of_every_kind) {
  QB_ASSERT_THROWS(throw std::invalid_argument("x"), std::invalid_argument);
  QB_ASSERT_THROWS_WITH(throw std::runtime_error("disk full"), std::runtime_error, "disk full");
  QB_ASSERT_NO_THROW(static_cast<void>(std::string("fine").size()));
  QB_CHECK_THROWS(throw 1);
  const std::logic_error error = QB_CATCH(throw std::logic_error("caught"), std::logic_error);
  QB_CHECK_EQ(std::string_view(error.what()), "caught");
}

QB_TEST_CASE(strict_matchers_of_every_kind) {
  QB_ASSERT_THAT(4, IsEven{});
  QB_CHECK_THAT(7, not_(IsEven{}));
  const std::vector<std::string> names{"Ada", "Grace"};
  QB_CHECK_THAT(names, contains_element("Ada") && !contains_element(starts_with(" ")));
  QB_CHECK_THAT(names, has_size(2) && each(!is_empty()));
}

QB_TEST_CASE(strict_failures_read_as_values) {
  try {
    QB_FAIL("on purpose: 42");
  } catch (const quorbel::harness::CheckFailure& failure) {
    QB_CHECK_THAT(failure.message(), contains("on purpose: 42"));
    return;
  }
  QB_FAIL("QB_FAIL threw no CheckFailure");
}

QB_TEST_CASE(strict_debug_forms_as_text) {
  QB_CHECK_EQ(quorbel::debug_text::debug_string(std::optional<int>(3)), "Some(3)");
  std::ostringstream out;
  quorbel::debug_text::write_debug(out, Point{3, 4});
  QB_CHECK_EQ(out.str(), "(3, 4)");
}

QB_TEST_CASE(strict_threads_count_for_their_test) {
  std::thread worker(quorbel::harness::in_test([] { QB_CHECK_EQ(1 + 1, 2); }));
  worker.join();
}

QB_TEST_CASE(strict_shards_by_name) {
  const std::uint64_t hash = quorbel::harness::name_hash("strict_shards_by_name");
  QB_CHECK_EQ(hash, quorbel::harness::name_hash(std::string("strict_shards_by_name")));
  QB_CHECK_EQ(quorbel::harness::Partition{}.count, 1U);
}

QB_TEST_CASE(strict_flags_of_every_kind, QB_IGNORED("never run by default"), QB_TAGS("strict")) {
  QB_FAIL("an ignored test ran");
}
QB_TEST_CASE(strict_serial_test, QB_SERIAL("strict"), QB_TAGS("strict", "serial")) {
  QB_NOTE("ran in group ", "strict");
}
QB_TEST_CASE(strict_expected_failure, QB_EXPECTED_FAILURE("on purpose")) {
  QB_FAIL("on purpose");
}

QB_FIXTURE_TEST(strict_fixture_counts, Counter) {
  QB_CHECK_EQ(count, 1);
}

QB_TEST_CASE(strict_skip) {
  QB_SKIP("skipped on purpose");
}

// A registry written by hand, beside the self-registered tests.
void strict_hand_registered() {
  QB_CONTEXT("by hand");
}
constexpr quorbel::harness::TestEntry kHandTests[] = {QB_TEST(strict_hand_registered)};
QB_REGISTER_TESTS(kHandTests);

}  // namespace

static_assert(quorbel::harness::kSuccessStatus == 0);

int main(int argc, char** argv) {
  return quorbel::harness::test_main(argc, argv);
}
