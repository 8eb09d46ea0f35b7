#include "run/selection.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::PlannedTest;
using quorbel::harness::SelectionQuery;
using quorbel::harness::TestEntry;

// Names that hold the filters' own characters, beside names their
// wildcards would match; in name order, as a registry array is.
constexpr TestEntry kRegistry[] = {
    {.name = "a\\\\b"}, {.name = "a\\b"}, {.name = "q?"},   {.name = "q?!"},
    {.name = "qx"},     {.name = "w*"},   {.name = "wide"},
};

std::vector<std::string_view> selected(const SelectionQuery& query) {
  std::vector<std::string_view> names;
  for (const PlannedTest& test : quorbel::harness::select_tests(kRegistry, query).tests) {
    names.push_back(test.entry->name);
  }
  return names;
}

// `\*`, `\?` and `\\` stand for the characters themselves, with --exact and
// without, in filters and skip filters, so that any name can be picked
// alone; `*` and `?` are still wildcards, and a `\` before anything else is
// itself.
QB_TEST_CASE(selection_reads_escapes_in_filters) {
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {{"q\\?"}, {}, true, {"q?"}},
      {{"q?"}, {}, true, {"q?", "qx"}},
      {{"w\\*"}, {}, true, {"w*"}},
      {{"w*"}, {}, true, {"w*", "wide"}},
      {{"q\\?", "w\\*"}, {}, true, {"q?", "w*"}},
      {{"q\\?"}, {}, false, {"q?", "q?!"}},
      {{"q\\?*"}, {}, true, {"q?", "q?!"}},
      {{"*\\?"}, {}, true, {"q?"}},
      {{"\\\\"}, {}, false, {"a\\\\b", "a\\b"}},
      {{"a\\\\\\\\b"}, {}, true, {"a\\\\b"}},
      {{"a\\b"}, {}, true, {"a\\b"}},
      {{"a\\\\b"}, {}, true, {"a\\b"}},
      {{}, {"w\\*"}, true, {"a\\\\b", "a\\b", "q?", "q?!", "qx", "wide"}},
      {{}, {"q?", "\\\\"}, false, {"w*", "wide"}},
      {{"x\\"}, {}, false, {}},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("filters ", c.filters, ", skip ", c.skip, ", exact ", c.exact);
    QB_ASSERT_EQ(selected({.filters = c.filters, .skip = c.skip, .exact = c.exact}), c.expected);
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
