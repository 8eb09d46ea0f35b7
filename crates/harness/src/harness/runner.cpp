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

namespace {

using Clock = std::chrono::steady_clock;

// About what starting a thread costs on a virtual machine: a helper joins a
// run only once the run has gone on longer than this, so a run of quick
// tests starts no thread at all. Found by measuring; see the README.
constexpr auto kHelperDelay = std::chrono::microseconds(200);

// One run of a selection: the calling thread works and reports; helper
// threads join only while tests remain and the run has lasted long enough
// to pay for them. The first helper is started at once but waits out
// kHelperDelay, so that a long first test does not hold up the others;
// every helper that finds work starts the next one.
class Run {
 public:
  Run(const Selection& selection, const RunConfig& config, Reporter& reporter)
      : selection_(selection),
        config_(config),
        reporter_(reporter),
        workers_(std::clamp<std::size_t>(config.threads, 1,
                                         std::max<std::size_t>(selection.tests.size(), 1))) {}

  RunSummary run() {
    summary_.filtered_out = selection_.filtered_out;
    reporter_.run_started({selection_.tests.size(), workers_, selection_.shuffle_seed});
    helpers_.resize(workers_ - 1);
    if (workers_ > 1) start_helper();
    work(true);
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_.empty() || (running_ == 0 && starting_ == 0); });
        if (pending_.empty()) {
          over_ = true;
          break;
        }
      }
      deliver();
    }
    changed_.notify_all();  // a helper still waiting out the delay
    for (std::thread& helper : helpers_) {
      if (helper.joinable()) helper.join();
    }
    summary_.exec_time = Clock::now() - start_;
    reporter_.run_finished(summary_);
    return summary_;
  }

 private:
  // What a worker hands to the reporting thread: a test started or finished.
  struct Event {
    std::size_t index = 0;  // into the selection
    bool finished = false;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> exec_time;
  };

  bool tests_remain() const { return next_ < selection_.tests.size(); }

  // Starts the next helper thread, if a slot is free and tests remain.
  void start_helper() {
    std::size_t slot = 0;
    {
      const std::lock_guard lock(mutex_);
      if (next_helper_ == helpers_.size() || !tests_remain()) return;
      slot = next_helper_++;
      ++starting_;
    }
    try {
      helpers_[slot] = std::thread([this, slot] { helper(slot == 0); });
    } catch (const std::exception&) {
      // No more threads to be had: the workers started so far run the rest.
    }
    {
      const std::lock_guard lock(mutex_);
      --starting_;
    }
    changed_.notify_all();
  }

  void helper(bool first) {
    if (first) {
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, start_ + kHelperDelay, [&] { return over_ || !tests_remain(); });
      if (over_ || !tests_remain()) return;
    }
    {
      const std::lock_guard lock(mutex_);
      ++running_;
    }
    start_helper();
    work(false);
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }

  // Takes tests until none is left (or fail-fast stops the run). The
  // reporting worker delivers each event at once; the others wake it.
  void work(bool reporting) {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(mutex_);
        if (!tests_remain() || (config_.fail_fast && any_failed_)) return;
        index = next_++;
      }
      hand_over({.index = index}, reporting);
      const PlannedTest& test = selection_.tests[index];
      const auto started = Clock::now();
      TestOutcome outcome = run_test(test);
      const auto elapsed = Clock::now() - started;
      hand_over(
          {index, true, std::move(outcome),
           test.ignored_reason ? std::nullopt : std::optional<std::chrono::nanoseconds>(elapsed)},
          reporting);
    }
  }

  void hand_over(Event event, bool reporting) {
    {
      const std::lock_guard lock(mutex_);
      any_failed_ = any_failed_ || event.outcome.status == TestOutcome::Status::failed;
      pending_.push_back(std::move(event));
    }
    if (reporting) {
      deliver();
    } else {
      changed_.notify_all();
    }
  }

  // Reports what the workers handed over; on the calling thread only, and
  // outside the lock.
  void deliver() {
    {
      const std::lock_guard lock(mutex_);
      batch_.swap(pending_);
    }
    for (Event& event : batch_) {
      const TestEntry& entry = *selection_.tests[event.index].entry;
      if (!event.finished) {
        reporter_.test_started(entry);
        continue;
      }
      switch (event.outcome.status) {
        case TestOutcome::Status::passed:
          ++summary_.passed;
          break;
        case TestOutcome::Status::failed:
          ++summary_.failed;
          break;
        case TestOutcome::Status::ignored:
          ++summary_.ignored;
          break;
      }
      reporter_.test_finished({entry, std::move(event.outcome), event.exec_time});
    }
    batch_.clear();
  }

  const Selection& selection_;
  const RunConfig& config_;
  Reporter& reporter_;
  const std::size_t workers_;
  const Clock::time_point start_ = Clock::now();

  // Touched by the calling thread only.
  RunSummary summary_;
  std::vector<Event> batch_;

  std::mutex mutex_;  // guards the members below, and starting helpers
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the next test to take
  bool any_failed_ = false;
  bool over_ = false;
  std::vector<Event> pending_;
  std::vector<std::thread> helpers_;  // a slot per helper; sized before any starts
  std::size_t next_helper_ = 0;
  std::size_t starting_ = 0;  // helpers being started
  std::size_t running_ = 0;   // helpers past the delay, until they finish working
};

}  // namespace

RunSummary run_tests(const Selection& selection, const RunConfig& config, Reporter& reporter) {
  return Run(selection, config, reporter).run();
}

}  // namespace quorbel::harness
