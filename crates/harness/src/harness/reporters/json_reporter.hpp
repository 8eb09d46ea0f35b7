// The machine-readable line format: one JSON object per line and event.
// Streams as events arrive.
#pragma once

#include "harness/events.hpp"
#include "harness/writers/output.hpp"

namespace quorbel::harness {

class JsonReporter final : public Reporter {
 public:
  // With `show_output`, passing tests' captured output is written too.
  JsonReporter(Output& out, bool show_output) : out_(out), show_output_(show_output) {}

  void run_started(const RunStarted& event) override;
  void test_started(const TestEntry& entry) override;
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;

 private:
  void emit(std::string line);
  Output& out_;
  bool show_output_;
};

}  // namespace quorbel::harness
