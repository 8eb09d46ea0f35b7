// Sections of a test body, as Catch2's SECTION and doctest's SUBCASE: each
// path from the body to a section that holds no other runs once, the body
// starting from the top each time, so that the code before and between
// sections (a set-up they share) runs afresh for every path.
//
//   #include <quorbel/harness/sections.hpp>
//
//   QB_TEST_CASE(vector_grows_and_shrinks) {
//     std::vector<int> values(5);                  // runs for each path
//     QB_SECTION("given a vector") {
//       QB_SECTION("when it grows") {
//         values.resize(10);
//         QB_CHECK_GE(values.capacity(), 10);
//       }
//       QB_SECTION("when it shrinks") {
//         values.resize(0);
//         QB_CHECK(values.empty());
//       }
//     }
//   }
//
// runs the body twice: once through "when it grows", once through "when it
// shrinks". Sections nest to any depth, any number to a level, in any test
// body (fixture and table tests too: a fixture is made for each run). A
// section's name is any text (a std::string made for it too); sections are
// known by their position and name, so one in a loop runs once.
//
// Sections are found only as the body runs: the test is one test for
// listing, filtering, CTest and every report. A failure inside a section
// names its path, as a context line under its message (`context at
// FILE:LINE:COLUMN: section given a vector > when it grows`, at the
// innermost section's position). A fatal check, or an exception, ends that
// run of the body only (the section it ended in counts as run); the other
// paths still run, and the test fails if any run failed, its report holding
// every run's failures in order. A QB_SKIP ends its run the same way; the
// test is skipped when no run failed and any skipped.
//
// Thread-safety: sections belong to the thread that runs the test's body; a
// QB_SECTION on any other thread (one started with in_test) fails, fatally,
// there.
#pragma once

#include "quorbel/debug_text/text_view.hpp"
#include "quorbel/harness/context.hpp"
#include "quorbel/harness/source_location.hpp"

namespace quorbel::harness {

// The engine's record of the sections of one call of a test body.
struct SectionNode;
struct SectionTree;

// Where a QB_SECTION stands: its first token, as a check's (see check.hpp).
struct SectionSite {
  SourceLocation where;
  constexpr SectionSite(CallerLocation at = QB_SOURCE_LOCATION_HERE) noexcept : where(at) {}
};

// One QB_SECTION: true when this run of the body enters it (the section is
// not run yet, and no other of its level ran in this run). Entering and
// leaving are out of line; while the outermost entered section lives, its
// context line shows the path of the innermost.
class Section : ContextNode {
 public:
  Section(SectionSite site, debug_text::TextView name);
  ~Section() {
    if (node_ != nullptr) leave();
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  explicit operator bool() const noexcept { return node_ != nullptr; }

 private:
  void leave() noexcept;
  static void write_path(const ContextNode& node, ContextLine& line);

  SectionNode* node_ = nullptr;
  SectionTree* tree_ = nullptr;
  SourceLocation shown_before_;  // the outermost's position, while this one shows its own
  int exceptions_ = 0;           // uncaught when it was entered
};

}  // namespace quorbel::harness

#define QB_SECTION_NAME2(counter) qb_section_##counter
#define QB_SECTION_NAME(counter) QB_SECTION_NAME2(counter)
#define QB_SECTION                                                     \
  if (const ::quorbel::harness::Section QB_SECTION_NAME(__COUNTER__) = \
          ::quorbel::harness::Section(::quorbel::harness::SectionSite{}, QB_SECTION_TEXT
#define QB_SECTION_TEXT(...) __VA_ARGS__))
