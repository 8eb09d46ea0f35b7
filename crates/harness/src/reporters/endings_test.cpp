// Each format's abrupt end against its normal end: a report cut short by a
// test that ends the process is the normal report of the tests that
// finished, with the tests the end cut short as failures with its reason
// (the json, tap and junit reports list them; the text reports leave their
// lines to the guard's stderr), run times aside.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "abrupt/safe_text.hpp"
#include "quorbel/harness.hpp"
#include "reporters/formats.hpp"
#include "test_support/masking.hpp"
#include "writers/output.hpp"

namespace {

using namespace quorbel::harness;

// A report written to a file of its own, read back whole.
struct ReportFile {
  int fd = ::memfd_create("report", 0);
  std::unique_ptr<Output> out = std::make_unique<Output>(fd);
  ~ReportFile() { ::close(fd); }
  std::string text() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr TestEntry kPasses{.name = "passes"};
constexpr TestEntry kFails{.name = "fails"};
constexpr TestEntry kEnds{.name = "ends_the_process"};

// The events both reports get: a pass and a failure of four tests.
void finish_two(Reporter& reporter) {
  reporter.run_started({.test_count = 4, .threads = 1, .filtered_out = 2});
  reporter.test_finished(
      {kPasses, {TestOutcome::Status::passed, ""}, std::chrono::milliseconds(1)});
  reporter.test_finished({kFails,
                          {TestOutcome::Status::failed, "check failed at f.cpp:1:1:\nboom"},
                          std::chrono::milliseconds(2)});
}

QB_TEST_CASE(endings_abrupt_report_is_the_normal_report_of_what_finished) {
  // Each format as the run makes it: through its row's factory.
  const ReportSettings settings{.program = "suite"};
  for (const ReportFormat& format : kReportFormats) {
    QB_CONTEXT("format ", format.name);
    ReportFile cut_file;
    const auto cut = format.make(*cut_file.out, settings);
    finish_two(*cut);
    const EndedTest ended[] = {{&kEnds, now_ns()}};
    const AbruptEnd end{.cause = AbruptEnd::Cause::exited,
                        .code = 3,
                        .code_known = true,
                        .tests = ended,
                        .now_ns = now_ns()};
    // As a handler ends it: in a process that ends right after (a report
    // taken over lets its keeper change nothing more).
    const pid_t child = ::fork();
    QB_ASSERT_NE(child, -1);
    if (child == 0) {
      cut->flush_abruptly();
      ::_exit(cut->end_abruptly(end) ? 0 : 1);
    }
    int status = 0;
    QB_ASSERT_EQ(::waitpid(child, &status, 0), child);
    QB_ASSERT(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ReportFile whole_file;
    const auto whole = format.make(*whole_file.out, settings);
    finish_two(*whole);
    if (format.cut_short == CutShortTests::listed) {
      TestOutcome outcome{TestOutcome::Status::failed,
                          "test ends_the_process ended the process (exit status 3) before it "
                          "finished"};
      outcome.interrupted = true;  // an error of the run's, not the test's own failure
      whole->test_finished({kEnds, std::move(outcome), std::chrono::milliseconds(3)});
    }
    RunSummary summary;
    summary.passed = 1;
    summary.failed = 2;
    summary.filtered_out = 2;
    summary.not_run = 1;
    summary.abandoned = true;  // a run that did not finish fails
    whole->run_finished(summary);
    whole_file.out->flush_now();

    QB_CHECK_EQ(quorbel::test_support::mask_times(cut_file.text()),
                quorbel::test_support::mask_times(whole_file.text()));
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
