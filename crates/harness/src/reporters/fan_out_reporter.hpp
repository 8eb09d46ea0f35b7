// Hands every event to several reporters in turn: the console report and
// the report files of one run.
#pragma once

#include <span>
#include <vector>

#include "reporters/events.hpp"

namespace quorbel::harness {

// Forwards in list order on the calling thread, so a slow reporter delays those after it. With an
// empty list each event is dropped and an abrupt end reports success.
class FanOutReporter final : public Reporter {
 public:
  // The reporters must outlive this one.
  explicit FanOutReporter(std::vector<Reporter*> reporters) : reporters_(std::move(reporters)) {}

  void run_started(const RunStarted& event) override {
    for (Reporter* reporter : reporters_) reporter->run_started(event);
  }
  void test_started(const TestEntry& entry) override {
    for (Reporter* reporter : reporters_) reporter->test_started(entry);
  }
  void test_finished(const TestFinished& event) override {
    for (Reporter* reporter : reporters_) reporter->test_finished(event);
  }
  // The base class ignores this event, as it does slow tests and heartbeats, so without these
  // overrides the reporters would silently miss them.
  void test_retrying(const TestRetrying& event) override {
    for (Reporter* reporter : reporters_) reporter->test_retrying(event);
  }
  void test_slow(const TestSlow& event) override {
    for (Reporter* reporter : reporters_) reporter->test_slow(event);
  }
  void run_finished(const RunSummary& summary) override {
    for (Reporter* reporter : reporters_) reporter->run_finished(summary);
  }
  void listed(std::span<const PlannedTest> tests) override {
    for (Reporter* reporter : reporters_) reporter->listed(tests);
  }
  void heartbeat() override {
    for (Reporter* reporter : reporters_) reporter->heartbeat();
  }
  void flush_abruptly() noexcept override {
    for (Reporter* reporter : reporters_) reporter->flush_abruptly();
  }
  bool end_abruptly(const AbruptEnd& end) noexcept override {
    bool whole = true;
    // The call stands left of the && so that it is made even after an earlier reporter returned
    // false; swapped, one failure would leave the remaining reports without an ending.
    for (Reporter* reporter : reporters_) whole = reporter->end_abruptly(end) && whole;
    return whole;
  }

 private:
  // Not owned, and dereferenced without a check, so no entry may be null.
  std::vector<Reporter*> reporters_;
};

}  // namespace quorbel::harness
