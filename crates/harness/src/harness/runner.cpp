#include "harness/runner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "debug_text/escape.hpp"
#include "harness/check.hpp"

namespace quorbel::harness {
namespace {

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::ranges::any_of(
      filters, [&](const std::string& filter) { return matches(name, filter, exact); });
}

// The body's own result: success, or the failure report.
TestResult call_body(const TestEntry& entry) noexcept {
  try {
    return entry.function();
  } catch (const CheckFailure& failure) {
    return std::unexpected(failure.report());
  } catch (const std::exception& error) {
    return std::unexpected(std::string("test threw an exception: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("test threw an exception of unknown type"));
  }
}

TestOutcome failed(std::string message) {
  return {TestOutcome::Status::failed, std::move(message)};
}

// Applies the entry's expected-failure mode to what the body did.
TestOutcome judge(const TestEntry& entry, TestResult result) {
  const ExpectedFailure& expected = entry.expected_failure;
  if (expected.mode == ExpectedFailure::Mode::no) {
    return result ? TestOutcome{} : failed(std::move(result).error());
  }
  if (result) {
    return failed("test did not fail as expected");
  }
  const std::string& report = result.error();
  if (expected.mode == ExpectedFailure::Mode::yes_with_message &&
      report.find(expected.message) == std::string::npos) {
    return failed(
        "failure did not contain expected string\n      failure: " + debug_text::quoted(report) +
        "\n     expected: " + debug_text::quoted(expected.message));
  }
  return {};
}

// What a worker hands to the reporting thread: a test started or finished.
struct Event {
  std::size_t index = 0;  // into the selection
  bool finished = false;
  TestOutcome outcome;
  std::optional<std::chrono::nanoseconds> exec_time;
};

}  // namespace

std::optional<std::string_view> ignored_reason(const TestEntry& entry, IgnoredPolicy policy) {
  if (entry.compile_only) return "compile-only";
  if (entry.no_run) return "no-run";
  if (entry.ignored && policy == IgnoredPolicy::skip) return entry.ignore_reason.value_or("");
  return std::nullopt;
}

Selection select_tests(std::span<const TestEntry> registry, const SelectionSpec& spec) {
  Selection selection;
  for (const TestEntry& entry : registry) {
    const bool wanted =
        (spec.filters.empty() || matches_any(entry.name, spec.filters, spec.exact)) &&
        !matches_any(entry.name, spec.skip, spec.exact) &&
        (spec.ignored != IgnoredPolicy::only || entry.ignored);
    if (wanted) {
      selection.tests.push_back({&entry, ignored_reason(entry, spec.ignored)});
    } else {
      ++selection.filtered_out;
    }
  }
  if (spec.shuffle_seed) {
    shuffle_tests(selection.tests, *spec.shuffle_seed);
    selection.shuffle_seed = spec.shuffle_seed;
  }
  return selection;
}

std::uint64_t ShuffleSequence::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t ShuffleSequence::below(std::uint64_t bound) {
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t value = next();
  while (value >= limit) value = next();
  return value % bound;
}

TestOutcome run_test(const PlannedTest& test) noexcept {
  if (test.ignored_reason) {
    try {
      return {TestOutcome::Status::ignored, std::string(*test.ignored_reason)};
    } catch (...) {  // allocation failure while copying the reason
      return {TestOutcome::Status::ignored, {}};
    }
  }
  try {
    return judge(*test.entry, call_body(*test.entry));
  } catch (...) {  // only allocation failure while building a message gets here
    return {TestOutcome::Status::failed, {}};
  }
}

RunSummary run_tests(const Selection& selection, const RunConfig& config, Reporter& reporter) {
  using Clock = std::chrono::steady_clock;
  const auto run_start = Clock::now();
  const std::size_t count = selection.tests.size();
  const std::size_t workers =
      std::clamp<std::size_t>(config.threads, 1, std::max<std::size_t>(count, 1));
  RunSummary summary;
  summary.filtered_out = selection.filtered_out;
  reporter.run_started({count, workers, selection.shuffle_seed});

  // Workers hand their events over through `pending`; only the calling
  // thread reports, and never while it holds the lock.
  std::mutex mutex;  // guards the members below
  std::condition_variable arrived;
  std::size_t next = 0;
  bool any_failed = false;
  std::size_t helpers_running = 0;
  std::vector<Event> pending;

  std::vector<Event> batch;
  const auto deliver = [&] {
    {
      const std::lock_guard lock(mutex);
      batch.swap(pending);
    }
    for (Event& event : batch) {
      const TestEntry& entry = *selection.tests[event.index].entry;
      if (!event.finished) {
        reporter.test_started(entry);
        continue;
      }
      switch (event.outcome.status) {
        case TestOutcome::Status::passed:
          ++summary.passed;
          break;
        case TestOutcome::Status::failed:
          ++summary.failed;
          break;
        case TestOutcome::Status::ignored:
          ++summary.ignored;
          break;
      }
      reporter.test_finished({entry, std::move(event.outcome), event.exec_time});
    }
    batch.clear();
  };

  // Takes tests until none is left (or fail-fast stops the run). The
  // reporting worker delivers each event at once; the others wake it.
  const auto work = [&](bool reporting) {
    const auto hand_over = [&](Event event) {
      {
        const std::lock_guard lock(mutex);
        any_failed = any_failed || event.outcome.status == TestOutcome::Status::failed;
        pending.push_back(std::move(event));
      }
      if (reporting) {
        deliver();
      } else {
        arrived.notify_one();
      }
    };
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(mutex);
        if (next == count || (config.fail_fast && any_failed)) return;
        index = next++;
      }
      hand_over({.index = index});
      const PlannedTest& test = selection.tests[index];
      const auto start = Clock::now();
      TestOutcome outcome = run_test(test);
      const auto elapsed = Clock::now() - start;
      hand_over(
          {index, true, std::move(outcome),
           test.ignored_reason ? std::nullopt : std::optional<std::chrono::nanoseconds>(elapsed)});
    }
  };

  // The calling thread is one of the workers: a single worker starts no
  // thread at all, and each further worker costs one.
  std::vector<std::thread> helpers;
  const auto helper = [&] {
    work(false);
    {
      const std::lock_guard lock(mutex);
      --helpers_running;  // may pass below zero until the count below is in
    }
    arrived.notify_one();
  };
  try {
    helpers.reserve(workers - 1);
    while (helpers.size() + 1 < workers) {
      helpers.emplace_back(helper);
      const std::lock_guard lock(mutex);
      ++helpers_running;
    }
  } catch (const std::exception&) {
    // No more threads to be had: the workers started so far run the rest.
  }
  work(true);
  for (;;) {
    {
      std::unique_lock lock(mutex);
      arrived.wait(lock, [&] { return !pending.empty() || helpers_running == 0; });
      if (pending.empty()) break;
    }
    deliver();
  }
  for (std::thread& helper : helpers) helper.join();

  summary.exec_time = Clock::now() - run_start;
  reporter.run_finished(summary);
  return summary;
}

}  // namespace quorbel::harness
