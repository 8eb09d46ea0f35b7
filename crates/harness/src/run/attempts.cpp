/*
 * Runs a test until a try does not fail, the retries are used up or the run is interrupted. Each
 * try goes to a child process or stays in this one, depending on the configuration. Failure
 * reports pile up along the way and end either in the outcome's message or, after a later success,
 * in its failed_tries.
 */
#include "run/attempts.hpp"

#include <utility>

#include "run/in_process_try.hpp"
#include "run/isolation.hpp"

namespace quorbel::harness {
namespace {

// The report of a test whose tries failed, each of `tries`.
std::string every_try_failed(const std::vector<std::string>& reports, std::uint32_t tries) {
  std::string message;
  const std::string of = " of " + std::to_string(tries);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i > 0) message += "\n\n";
    // Numbered from 1 against the tries allowed, not those made: two failures before an interrupt,
    // with three allowed, read "try 1 of 3" and "try 2 of 3".
    message += "try " + std::to_string(i + 1) + of + " failed:\n" + reports[i];
  }
  return message;
}

}  // namespace

TestOutcome run_attempts(const PlannedTest& test, const RunConfig& config, TryLimits limits,
                         RunningTests::Slot& slot, RetryListener& listener) {
  // An isolated try's limit: the test's own timeout, or the run's.
  if (config.isolation && !limits.timeout) {
    limits.timeout = test_timeout(*test.entry, config.isolation->timeout);
  }
  // One try, the common case, returned as it comes.
  const std::uint32_t retries = test_retries(*test.entry, config.retries);
  // An ignored test goes to run_test even under isolation, so no child is started for it.
  if (retries == 0 || test.ignored_reason) {
    return config.isolation && !test.ignored_reason
               ? run_isolated(*test.entry, *config.isolation, limits, &slot.child)
               : run_test(test);
  }
  const std::uint32_t tries = retries + 1;
  std::vector<std::string> failed_reports;
  for (std::uint32_t attempt = 1;; ++attempt) {
    TestOutcome outcome = config.isolation
                              ? run_isolated(*test.entry, *config.isolation, limits, &slot.child)
                              : run_test(test);
    outcome.tries_allowed = tries;
    if (outcome.status != TestOutcome::Status::failed) {
      // A success keeps the earlier reports; the list is empty when the first try succeeded.
      outcome.failed_tries = std::move(failed_reports);
      return outcome;
    }
    failed_reports.push_back(std::move(outcome.message));
    if (attempt == tries || (limits.stop != nullptr && limits.stop->interrupted() != 0)) {
      // A single report stands without the "try 1 of N" heading.
      outcome.message = failed_reports.size() == 1 ? std::move(failed_reports.front())
                                                   : every_try_failed(failed_reports, tries);
      return outcome;
    }
    // Reached only when another try follows, so the last failure is not announced as a retry.
    listener.retrying(attempt, failed_reports);
  }
}

TestOutcome timed_out_outcome(std::vector<std::string> failed_reports,
                              std::chrono::microseconds timeout, std::uint32_t tries) {
  // The timeout counts as one more failed try and comes last in the list.
  failed_reports.push_back(timed_out_message(timeout));
  TestOutcome outcome{TestOutcome::Status::failed, failed_reports.size() == 1
                                                       ? std::move(failed_reports.front())
                                                       : every_try_failed(failed_reports, tries)};
  outcome.tries_allowed = tries;
  return outcome;
}

}  // namespace quorbel::harness
