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
  TextReport(Output& out, bool color) : out_(out), color_(color) {}

  // "\nrunning N tests" with the shuffle seed when there is one.
  void write_header(const RunStarted& event);

  // Writes the result word of `event` ("ok", "FAILED", "ignored[, reason]")
  // and remembers a failure for the closing section.
  void write_result_word(const TestFinished& event);
  void remember(const TestFinished& event);

  // The failures section (in completion order, then the sorted names) and
  // the result line.
  void write_closing(const RunSummary& summary);

  // "NAME: test" per test and, unless `terse`, the count line.
  void write_listing(std::span<const PlannedTest> tests, bool terse);

  [[nodiscard]] Output& out() { return out_; }
  [[nodiscard]] bool color() const { return color_; }

 private:
  struct Failure {
    std::string_view name;
    std::string report;
  };

  Output& out_;
  bool color_;
  std::vector<Failure> failures_;
};

// "test" or "tests" after `count`.
[[nodiscard]] std::string count_of_tests(std::size_t count);

}  // namespace quorbel::harness
