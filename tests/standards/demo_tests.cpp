// A tour of the checks as a user meets them when tests fail: every test
// here fails (or leaves a note) on purpose, one feature each, and
// install_and_consume compares the report with demo_pretty.txt, the same
// on every compiler, standard library and language standard it builds.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>
#include <version>

#include "quorbel/harness.hpp"
#include "quorbel/harness/matchers.hpp"
#include "quorbel/harness/product.hpp"
#include "quorbel/harness/sections.hpp"

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#endif

namespace {

using namespace quorbel::harness::matchers;

// Any n of 1 or less ends the recursion with 1, so zero and negative input give 1 too. The result
// must fit an int: with 32 bits 12 is the largest safe n.
int factorial(int n) {
  return n <= 1 ? 1 : n * factorial(n - 1);
}

// The left sides come to 40320, 6 and 120 / 7.0, about 17.143, which misses 17.0 by more than the
// allowed 0.1.
QB_TEST_CASE(demo_relation_shows_values_and_expressions) {
  QB_CHECK_EQ(factorial(8), 40321);
  QB_CHECK_EQ(factorial(3), 7, "n = ", 3);
  QB_CHECK_NEAR(factorial(5) / 7.0, 17.0, 0.1);
}

QB_TEST_CASE(demo_condition_shows_its_values) {
  const std::vector<int> values{1, 2, 3};
  QB_CHECK(values.size() == 4);
  QB_CHECK(values.front() > 1, "after ", values.size(), " inserts");
}

// The texts part at their second line, "two" against "2", and the vectors at their last element, 3
// against 4, so each pair also has equal parts around the difference.
QB_TEST_CASE(demo_texts_and_ranges_show_where_they_differ) {
  QB_CHECK_EQ(std::string("one\ntwo\nthree\n"), "one\n2\nthree\n");
  QB_CHECK_EQ(std::vector<int>{1, 2, 3}, std::vector<int>{1, 2, 4});
}

QB_TEST_CASE(demo_matchers) {
  const std::string text = "hello world";
  QB_CHECK_THAT(text, contains("planet"));
  QB_CHECK_THAT(text, starts_with("world"));
  QB_CHECK_THAT(text, ends_with("hello"));
  QB_CHECK_THAT(text, matches("w.*d!"));
  QB_CHECK_THAT(text, equals_ignoring_case("HELLO"));
  QB_CHECK_THAT(0.5, near(0.3, 0.1));
  // The gap of 10 is about a tenth of either number, twice the relative tolerance of 0.05.
  QB_CHECK_THAT(110.0, near_relative(100.0, 0.05));
  // In binary doubles 0.1 + 0.2 lands one step above 0.3, so a tolerance of zero steps rejects it.
  QB_CHECK_THAT(0.1 + 0.2, within_ulps(0.3, 0));
  const std::vector<int> values{1, 5, 9};
  QB_CHECK_THAT(values, is_empty());
  QB_CHECK_THAT(values, has_size(2));
  QB_CHECK_THAT(values, each(near(5, 4)));
  QB_CHECK_THAT(values, contains_element(near(20, 1)));
  // Only the second part fails here, since the text does contain "hello"; the && line below is
  // split the same way, failing on the "o" it must not contain.
  QB_CHECK_THAT(text, all_of(contains("hello"), ends_with("!")));
  QB_CHECK_THAT(text, any_of(contains("x"), contains("y")));
  QB_CHECK_THAT(text, not_(contains("world")));
  QB_CHECK_THAT(text, contains("hello") && !contains("o"));
  QB_CHECK_THAT(text, starts_with("a") || starts_with("b"));
}

QB_TEST_CASE(demo_exceptions) {
  const std::vector<int> values;
  // The type is right and the message begins with the expected text, so this fails only because a
  // plain string has to equal the whole message.
  QB_CHECK_THROWS_WITH(throw std::out_of_range("no key x.y"), std::out_of_range, "no key x");
  QB_CHECK_THROWS_WITH(throw std::runtime_error("disk full"), std::runtime_error,
                       contains("network"));
  QB_CHECK_THROWS(static_cast<void>(values.size()));
  // An int is thrown, so there is no what() text to report.
  QB_CHECK_NO_THROW(throw 42);
  // QB_CATCH hands the caught exception back as a value, which lets a later check look at it.
  const std::invalid_argument error =
      QB_CATCH(throw std::invalid_argument("bad port"), std::invalid_argument);
  // The view makes this a comparison of characters, not of pointers; error owns the text and must
  // outlive it.
  QB_CHECK_EQ(std::string_view(error.what()), "bad host");
}

QB_TEST_CASE(demo_escaping_exception) {
  throw std::length_error("too long");
}

enum class Color { red, green, blue };
struct Point {
  int x;
  int y;
};
// match and describe are enough for QB_CHECK_THAT to take a type as a matcher.
struct OnDiagonal {
  [[nodiscard]] bool match(const Point& point) const { return point.x == point.y; }
  void describe(std::string& out) const { out += "is on the diagonal"; }
};
struct Money {
  long cents;
};
// Appends to out without clearing it. Money{1250} gives 1250 / 100 = 12 and 1250 % 100 = 50, so
// "12.50 EUR", which ends up in the "price " message of demo_standard_types.
void qb_debug_form(std::string& out, const Money& money) {
  out += std::to_string(money.cents / 100) + '.' + std::to_string(money.cents % 100) + " EUR";
}

QB_TEST_CASE(demo_standard_types) {
  QB_CHECK_EQ(Color::blue, Color::red);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  QB_CHECK_EQ((std::variant<int, double>(2.5)), (std::variant<int, double>(1)));
  QB_CHECK_EQ(std::optional<int>(3), std::optional<int>());
  QB_CHECK_EQ(std::wstring(L"h\u00e9"), L"he");
  QB_CHECK_EQ(std::u8string(u8"h\u00e9"), u8"he");
  QB_CHECK_EQ(std::u16string(u"h\u00e9"), u"he");
  QB_CHECK_EQ(std::u32string(U"h\u00e9"), U"he");
  QB_CHECK_EQ(std::make_error_code(std::errc::no_such_file_or_directory),
              std::make_error_code(std::errc::permission_denied));
  QB_CHECK(std::shared_ptr<int>() != nullptr);
  QB_CHECK_EQ(std::chrono::milliseconds(1500), std::chrono::seconds(1));
  QB_CHECK_EQ(std::filesystem::path("/tmp/a b"), std::filesystem::path("/tmp/ab"));
  QB_CHECK_EQ(std::byte{0x2a}, std::byte{0x2b});
  QB_CHECK_EQ((std::variant<std::monostate, int>()), (std::variant<std::monostate, int>(1)));
  QB_CHECK_THAT(Point{1, 2}, OnDiagonal{});  // a type without a form, a matcher of one's own
  QB_CHECK_EQ(Money{1250}.cents, Money{1200}.cents, "price ", Money{1250});
}

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
// Both branches of the #if define a test of this name, so it exists under every language standard.
QB_TEST_CASE(demo_expected) {
  const std::expected<int, std::string> parsed = std::unexpected("not a number");
  QB_CHECK_EQ(parsed, (std::expected<int, std::string>(7)));
}
#else
QB_TEST_CASE(demo_expected) {
  QB_SKIP("std::expected needs C++23");
}
#endif

// The assertion fails inside the constructor, so no fixture object is ever completed for
// demo_fixture_set_up_fails.
struct TempFile {
  TempFile() { QB_ASSERT_EQ(std::string("/nonexistent"), "/tmp", "cannot make a file"); }
  std::string path;
};
struct Counter {
  int value = 1;
};

QB_FIXTURE_TEST(demo_fixture_set_up_fails, TempFile) {}
QB_FIXTURE_TEST(demo_fixture_reaches_its_fixture, Counter) {
  QB_ASSERT_EQ(fixture.value, 2);
}

struct Server {
  int port = 8080;
};
QB_SHARED_FIXTURE_TEST(demo_shared_fixture, Server) {
  QB_ASSERT_EQ(fixture.port, 80);
}

QB_TEST_CASE(demo_serial_group, QB_SERIAL("database"), QB_TAGS("db", "slow")) {
  QB_NOTE("rows written: ", 3);
  QB_ASSERT_LT(3, 2);
}

QB_TEST_CASE(demo_note_on_a_pass, QB_TAGS("db")) {
  QB_NOTE("cache warmed in ", std::chrono::milliseconds(12));
}

// The first assertion holds for both types; the second fails for std::string alone.
QB_TEST_CASE_TEMPLATE(demo_typed, T, int, std::string) {
  QB_ASSERT_EQ(T{}, T{});
  QB_ASSERT_EQ(std::is_same_v<T, int>, true);
}

constexpr bool kCompressed[] = {false, true};
constexpr int kSizes[] = {1, 10};
// Two flags times two sizes make four rows, and only compressed with size 10 breaks the condition.
QB_TEST_CASES(demo_product, QB_PRODUCT(kCompressed, kSizes), row) {
  const auto& [compressed, size] = row;
  QB_ASSERT(!compressed || size < 10);
}

struct Port {
  std::string_view name;
  int number;
};
// Leaves the name out, so the row for "odd" reads Port{81}; the test's QB_CONTEXT supplies the
// name.
void qb_debug_form(std::string& out, const Port& port) {
  out += "Port{" + std::to_string(port.number) + '}';
}
constexpr Port kPorts[] = {{"http", 80}, {"odd", 81}};
QB_TEST_CASES(demo_rows_show_themselves, kPorts, row) {
  QB_CONTEXT("checking ", row.name);
  QB_ASSERT_EQ(row.number % 2, 0);
}

// The first section ends with four values where 3 is expected. The second clears the vector, so
// its failure does not depend on what it held before.
QB_TEST_CASE(demo_sections) {
  std::vector<int> values{1, 2, 3};
  QB_SECTION("given three values") {
    QB_SECTION("when one is added") {
      values.push_back(4);
      QB_CHECK_EQ(values.size(), 3);
    }
    QB_SECTION("when they are cleared") {
      values.clear();
      QB_ASSERT(!values.empty());
    }
  }
}

}  // namespace

// (Included here, below the tests whose positions the golden report and
// install_and_consume pin.)
#include "quorbel/harness/tables.hpp"
#include "quorbel/harness/typed.hpp"

namespace {

// Typed suites over a fixture template: one at once, one instantiated
// under a prefix, a type named by QB_TYPE_NAME.
QB_TYPE_NAME(std::string, "string");
QB_TYPE_LIST(DemoElements, int, std::string);
// Starts with one value-initialized element, which is why both a size of 2 and an empty vector are
// refused below.
template <class T>
class DemoStack {
 protected:
  std::vector<T> values{T{}};
};
QB_TYPED_TEST_SUITE(DemoStack, DemoElements);
QB_TYPED_TEST(DemoStack, demo_typed_fixture) {
  // The base class depends on the type parameter, so values is found only through this->.
  QB_ASSERT_EQ(this->values.size(), 2);
}
QB_TYPED_TEST_P(DemoStack, demo_typed_later, QB_TAGS("typed")) {
  QB_ASSERT(this->values.empty());
}
// The suite's tests have to be defined and then listed here before the instantiation below can run
// them, in this case for long.
QB_REGISTER_TYPED_TEST_SUITE_P(DemoStack, demo_typed_later);
QB_INSTANTIATE_TYPED_TEST_SUITE_P(Demo, DemoStack, long);

// Rows made at start-up, and a parameterized fixture.
std::vector<Port> demo_ports() {
  return {{"dns", 53}, {"ssh", 22}};
}
// Port 53 is odd and fails, while 22 passes.
QB_TABLE_TEST(demo_run_time_rows, demo_ports(), row) {
  QB_ASSERT_EQ(row.number % 2, 0);
}
class DemoSized : public quorbel::harness::WithParam<int> {
 protected:
  // Copies the parameter before the test body reads size; without it both instances would see 0
  // and pass. With it, 1 passes and 9 fails the limit of 5.
  void SetUp() { size = GetParam(); }
  int size = 0;
};
QB_TEST_P(DemoSized, demo_parameterized) {
  QB_ASSERT_LT(size, 5);
}
QB_INSTANTIATE_TEST_SUITE_P(Demo, DemoSized, quorbel::harness::values(1, 9));

}  // namespace
