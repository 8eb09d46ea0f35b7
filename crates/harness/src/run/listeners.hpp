// The listeners of one run (quorbel/harness/listener.hpp): those that
// QB_LISTENER registered in the executable and those that add_listener
// added, told of the run's steps by the runner.
//
// The runner calls test_started and test_finished on the worker that runs
// the test, around its tries, and run_started and run_finished while no
// worker runs; a mutex makes the calls one at a time. A listener that throws
// is removed from the run and becomes one of its faults (a RunFault in
// every report). A run without listeners has no RunListeners at all
// (RunConfig::listeners is null), so it pays for none of this.
//
// Thread-safety: every member may be called from any worker; calls are
// serialized.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness/listener.hpp"
#include "quorbel/harness/registration.hpp"
#include "reporters/events.hpp"

namespace quorbel::harness {

struct Selection;

class RunListeners {
 public:
  // The listeners of QB_LISTENER in the section from `begin` to `end` (as
  // RegisteredSections gives it) and those added; null when there are none.
  [[nodiscard]] static std::unique_ptr<RunListeners> gather(const char* begin, const char* end);

  void run_started(const std::vector<PlannedTest>& tests, std::size_t threads);
  void test_started(const TestEntry& entry);
  // Tells of the failed checks in `outcome` and of its end; a listener may
  // fail it.
  void test_finished(const TestEntry& entry, TestOutcome& outcome,
                     std::chrono::nanoseconds duration);
  void run_finished(const RunSummary& summary);

  // What listeners that threw left: a fault each, taken.
  [[nodiscard]] std::vector<RunFault> take_faults();

 private:
  struct Entry {
    Listener* listener;
    std::string name;
    bool removed = false;
  };
  explicit RunListeners(std::vector<Entry> listeners) : listeners_(std::move(listeners)) {}

  // Calls `call` on each listener still in the run; one that throws is
  // removed, its fault kept (`step`, of the test `of` if any: where it
  // threw; the text is made only then).
  template <class Call>
  void each(std::string_view step, const TestEntry* of, const Call& call);

  std::mutex mutex_;
  std::vector<Entry> listeners_;
  std::vector<RunFault> faults_;
};

// The failed checks of a report (each `check failed at FILE:LINE:COLUMN:`
// and the lines after it, up to an empty line), for `visit(file, line,
// column, message)`.
template <class Visit>
void for_each_failed_check(std::string_view report, Visit&& visit);

// The parts of one position line, "FILE:LINE:COLUMN"; false when it is
// not one.
bool split_position(std::string_view position, std::string_view& file, std::size_t& line,
                    std::size_t& column);

template <class Visit>
void for_each_failed_check(std::string_view report, Visit&& visit) {
  constexpr std::string_view kMark = "check failed at ";
  for (std::size_t at = report.find(kMark); at != std::string_view::npos;
       at = report.find(kMark, at)) {
    at += kMark.size();
    const std::size_t colon_line = report.find(":\n", at);
    const std::size_t line_end = report.find('\n', at);
    if (colon_line == std::string_view::npos || colon_line + 1 != line_end) continue;
    std::string_view file;
    std::size_t line = 0;
    std::size_t column = 0;
    if (!split_position(report.substr(at, colon_line - at), file, line, column)) continue;
    const std::size_t start = colon_line + 2;
    const std::size_t end = report.find("\n\n", start);
    const std::string_view message =
        report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    visit(file, line, column, message);
    at = start;
  }
}

}  // namespace quorbel::harness
