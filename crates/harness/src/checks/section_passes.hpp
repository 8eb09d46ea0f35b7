// The runs of one test body that its sections ask for (QB_SECTION,
// quorbel/harness/sections.hpp): the caller of the body runs it again while
// a section is left to run, each run entering one path not run yet.
//
//   SectionPasses sections;  // for the calling thread, while it lives
//   do { run the body } while (sections.after_pass() == SectionPasses::Next::again);
//
// A body without sections makes no record of them (nothing is allocated):
// after_pass tests one member. The record is made by the first section
// entered, and holds what each run found: the sections met, which ran,
// and which are left.
//
// Thread-safety: one SectionPasses belongs to the thread that made it, and
// is the record of that thread's sections until it ends (a nested one, of
// a test run inside a test body, takes over until it ends).
#pragma once

#include <memory>

namespace quorbel::harness {

struct SectionTree;

class SectionPasses {
 public:
  SectionPasses() noexcept;
  ~SectionPasses();
  SectionPasses(const SectionPasses&) = delete;
  SectionPasses& operator=(const SectionPasses&) = delete;

  enum class Next : unsigned char {
    done,   // every section found has run (or there are none)
    again,  // run the body again: sections are left
    stuck,  // sections are left, but this run reached none of them: stop
  };

  // Called after each run of the body, however it ended.
  [[nodiscard]] Next after_pass() { return tree_ == nullptr ? Next::done : next(); }

  // After `stuck`: records, for the calling thread's test, a failure at the
  // first section left, saying that the body no longer reaches it.
  void record_unreached() const;

  // The record, made on first use (by the sections of this thread's body).
  [[nodiscard]] SectionTree& tree();

 private:
  [[nodiscard]] Next next();

  SectionPasses* previous_;
  std::unique_ptr<SectionTree> tree_;
};

}  // namespace quorbel::harness
