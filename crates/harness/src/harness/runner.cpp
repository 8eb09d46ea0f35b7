#include "harness/runner.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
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

// Keeps every thread on the process's main malloc arena. A new thread would
// otherwise set up an arena of its own (mappings and protection changes that
// a multi-threaded process pays for on every CPU), which costs more than a
// typical unit test takes.
void share_one_allocation_arena() noexcept {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

Selection select_tests(std::span<const TestEntry> registry, const Options& options) {
  Selection selection;
  for (const TestEntry& entry : registry) {
    const bool wanted =
        (options.filters.empty() || matches_any(entry.name, options.filters, options.exact)) &&
        !matches_any(entry.name, options.skip, options.exact) &&
        (options.run_ignored != RunIgnored::only || entry.ignored);
    if (wanted) {
      selection.tests.push_back(&entry);
    } else {
      ++selection.filtered_out;
    }
  }
  return selection;
}

void shuffle_tests(std::vector<const TestEntry*>& tests, std::uint64_t seed) {
  std::uint64_t state = seed;
  const auto next = [&state] {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // Uniform in [0, bound) by rejection, so no index is favoured.
  const auto below = [&next](std::uint64_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t value = next();
    while (value >= limit) value = next();
    return value % bound;
  };
  for (std::size_t i = tests.size(); i > 1; --i) {
    std::swap(tests[i - 1], tests[below(i)]);
  }
}

TestOutcome run_test(const TestEntry& entry, bool run_ignored) noexcept {
  if (entry.compile_only || entry.no_run) {
    return {TestOutcome::Status::ignored, entry.compile_only ? "compile-only" : "no-run"};
  }
  if (entry.ignored && !run_ignored) {
    return {TestOutcome::Status::ignored, std::string(entry.ignore_reason.value_or(""))};
  }
  try {
    return judge(entry, call_body(entry));
  } catch (...) {  // only allocation failure while building a message gets here
    return {TestOutcome::Status::failed, {}};
  }
}

RunSummary run_tests(const Selection& selection, const RunConfig& config, Reporter& reporter) {
  using Clock = std::chrono::steady_clock;
  const auto run_start = Clock::now();
  const std::size_t workers =
      std::clamp<std::size_t>(config.threads, 1, std::max<std::size_t>(selection.tests.size(), 1));
  RunSummary summary;
  summary.filtered_out = selection.filtered_out;
  reporter.run_started({selection.tests.size(), workers, config.shuffle_seed});

  std::mutex mutex;  // guards next, summary and the reporter
  std::size_t next = 0;
  const auto work = [&] {
    for (;;) {
      const TestEntry* entry = nullptr;
      {
        const std::lock_guard lock(mutex);
        if (next == selection.tests.size() || (config.fail_fast && summary.failed > 0)) {
          return;
        }
        entry = selection.tests[next++];
        reporter.test_started(*entry);
      }
      const bool run_ignored = config.run_ignored != RunIgnored::no;
      const auto start = Clock::now();
      TestOutcome outcome = run_test(*entry, run_ignored);
      const auto elapsed = Clock::now() - start;
      const bool was_run = outcome.status != TestOutcome::Status::ignored;

      const std::lock_guard lock(mutex);
      switch (outcome.status) {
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
      reporter.test_finished(
          {*entry, std::move(outcome),
           was_run ? std::optional<std::chrono::nanoseconds>(elapsed) : std::nullopt});
    }
  };

  {
    // The calling thread is one of the workers: a single worker starts no
    // thread at all, and each further worker costs one.
    if (workers > 1) {
      share_one_allocation_arena();
    }
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(workers - 1);
      for (std::size_t i = 1; i < workers; ++i) {
        helpers.emplace_back(work);
      }
    } catch (const std::exception&) {
      // No more threads to be had: the workers started so far run the rest.
    }
    work();
  }  // joins the helpers
  summary.exec_time = Clock::now() - run_start;
  reporter.run_finished(summary);
  return summary;
}

}  // namespace quorbel::harness
