// An executable whose registry REGISTRY_FAULT chooses: "empty", no test at
// all; "bad_name", a name made at run time that is not UTF-8;
// "control_name", a name with control characters in it; else its
// self-registered tables, named as the table macro's own members once were
// (rows, run) and with a row named as its parameter once was (each).
#include <cstdlib>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

struct Row {
  std::string_view name;
  int value;
};
constexpr Row kRows[] = {{"a", 1}, {"b", 2}};
constexpr Row kOthers[] = {{"x", 3}};

QB_TEST_CASES(rows, kRows, row) {
  QB_ASSERT_LT(row.value, 3);
}

QB_TEST_CASES(run, kOthers, each) {
  QB_ASSERT_EQ(each.value, 3);
}

}  // namespace

int main(int argc, char** argv) {
  const char* fault = std::getenv("REGISTRY_FAULT");
  const std::string_view chosen = fault != nullptr ? fault : "";
  if (chosen == "empty") {
    return quorbel::harness::test_main(argc, argv,
                                       static_cast<const quorbel::harness::TestEntry*>(nullptr), 0);
  }
  if (chosen == "control_name") {
    static constexpr quorbel::harness::TestEntry registry[] = {
        {.name = "line\nbreak\x1b[31m", .source_file = "registry_faults.cpp"}};
    return quorbel::harness::test_main(argc, argv, registry);
  }
  if (chosen == "bad_name") {
    static char name[] = "made_at_run_time_x";
    name[sizeof name - 2] = static_cast<char>(0xff);
    const quorbel::harness::TestEntry registry[] = {
        {.name = name, .source_file = "registry_faults.cpp", .function = [] {
           return quorbel::harness::TestResult{};
         }}};
    return quorbel::harness::test_main(argc, argv, registry);
  }
  return quorbel::harness::test_main(argc, argv);
}
