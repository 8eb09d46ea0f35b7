// An executable of tables made when it starts, one of whose rows
// ROW_FAULT chooses: "duplicate", a second row of one name; else rows of
// unique names. Its tests pass; a duplicate must stop it before it runs.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/harness/tables.hpp"

namespace {

struct Word {
  std::string name;
  std::string text;
};

std::vector<Word> words() {
  std::vector<Word> made = {{"one", "a"}, {"two", "bb"}};
  const char* fault = std::getenv("ROW_FAULT");
  if (fault != nullptr && std::string_view(fault) == "duplicate") made.push_back({"one", "ccc"});
  return made;
}

QB_TABLE_TEST(words_are_short, words(), word) {
  QB_ASSERT_LT(word.text.size(), 3);
}

QB_TEST_CASE(constant_test) {}

}  // namespace

QB_REGISTERED_TEST_MAIN()
