// The human-readable pieces that the pretty and terse formats share: the
// header, the failures section, the result line and the listing.
//
// Thread-safety: not thread-safe; one reporter uses one instance.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/events.hpp"
#include "harness/writers/output.hpp"

namespace quorbel::harness {

enum class Paint { green, red, yellow };

// Writes `text` to `out`, in `paint` when `color` is set.
void write_painted(Output& out, std::string_view text, Paint paint, bool color);

// Collects the failure reports of a run and writes the closing part of a
// human-readable report.
class TextReport {
 public:
  // With `show_output`, passing tests' captured output is shown too.
  TextReport(Output& out, bool color, bool show_output = false)
      : out_(out), color_(color), show_output_(show_output) {}

  // "\nrunning N tests" with the shuffle seed when there is one.
  void write_header(const RunStarted& event);

  // Writes the result word of `event` ("ok", "FAILED", "ignored[, reason]").
  void write_result_word(const TestFinished& event);
  // Remembers a failure, or with show_output a pass with captured output,
  // for the closing sections.
  void remember(const TestFinished& event);

  // The successes section (with show_output), the failures section (in
  // completion order, then the sorted names) and the result line.
  void write_closing(const RunSummary& summary);

  // "NAME: test" per test and, unless `terse`, the count line.
  void write_listing(std::span<const PlannedTest> tests, bool terse);

  [[nodiscard]] Output& out() { return out_; }
  [[nodiscard]] bool color() const { return color_; }

 private:
  struct Block {
    std::string_view name;
    std::string text;
  };
  void write_section(std::string_view title, std::vector<Block>& blocks);

  Output& out_;
  bool color_;
  bool show_output_;
  std::vector<Block> successes_;
  std::vector<Block> failures_;
};

// "test" or "tests" after `count`.
[[nodiscard]] std::string count_of_tests(std::size_t count);

}  // namespace quorbel::harness
