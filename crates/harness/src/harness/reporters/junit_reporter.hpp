// The JUnit XML format: one document when the run ends (the format needs the
// counts up front, so it buffers every outcome until then). The document
// meets both the strict Ant schema and the Jenkins one; captured output per
// testcase and flaky tries are what only the Jenkins schema has room for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "harness/events.hpp"
#include "harness/writers/output.hpp"

namespace quorbel::harness {

class JunitReporter final : public Reporter {
 public:
  // `suite` names the test executable; it is every testcase's classname.
  // With `show_output`, passing tests' captured output is written too.
  JunitReporter(Output& out, std::string_view suite, bool show_output)
      : out_(out), suite_(suite), show_output_(show_output) {}

  void run_started(const RunStarted&) override;
  void test_started(const TestEntry&) override {}
  void test_finished(const TestFinished& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;

 private:
  struct Case {
    std::string_view name;
    TestOutcome outcome;
    std::chrono::nanoseconds exec_time;
  };

  Output& out_;
  std::string suite_;
  bool show_output_;
  std::string timestamp_;  // when the run started, in UTC
  std::vector<Case> cases_;
};

}  // namespace quorbel::harness
