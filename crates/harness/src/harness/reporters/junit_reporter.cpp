/*
 * Buffers each finished test and writes the whole XML document in one go when the run ends. The
 * start of the run fixes the timestamp, each finished test appends a case, and the end combines
 * those cases with the summary's counts. A listing bypasses all of this and is written as plain
 * text.
 */
#include "harness/reporters/junit_reporter.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "harness/reporters/text_report.hpp"
#include "harness/writers/xml_writer.hpp"

namespace quorbel::harness {
namespace {

// The host's name, or "localhost" when it has none to give.
std::string host_name() {
  // Zero-filled and passed one byte short, so the last byte stays a terminator even if a long name
  // is cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

void JunitReporter::run_started(const RunStarted&) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  // The format yields 19 characters for a four-digit year, so 32 bytes hold it with its
  // terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  timestamp_ = text;
}

void JunitReporter::test_finished(const TestFinished& event) {
  // The case keeps only a view of the name, so the entry's text must outlive the run. A test
  // without a measured time counts as zero.
  cases_.push_back(
      {event.entry.name, event.outcome, event.exec_time.value_or(std::chrono::nanoseconds{})});
}

void JunitReporter::run_finished(const RunSummary& summary) {
  XmlWriter xml;
  xml.open("testsuites");
  // This element and its parent are still open when finish() is called below; the cases nest
  // inside.
  xml.open("testsuite")
      .attribute("name", suite_)
      .attribute("tests", std::to_string(cases_.size()))
      .attribute("failures", std::to_string(summary.failed))
      .attribute("errors", "0")
      .attribute("skipped", std::to_string(summary.ignored))
      // Three decimals: the Jenkins schema allows no more.
      .attribute("time", seconds_text(summary.exec_time, 3))
      .attribute("timestamp", timestamp_)
      .attribute("hostname", host_name())
      .attribute("id", "0")
      .attribute("package", suite_);
  xml.open("properties").close();
  for (const Case& test : cases_) {
    xml.open("testcase")
        .attribute("classname", suite_)
        .attribute("name", test.name)
        .attribute("time", seconds_text(test.exec_time, 3));
    const TestOutcome& outcome = test.outcome;
    switch (outcome.status) {
      case TestOutcome::Status::passed:
        // The tries that failed before it passed: the convention CI
        // servers read for flaky tests.
        for (const std::string& report : outcome.failed_tries) {
          // One element per failed try: two failures before a pass give two.
          xml.open("flakyFailure")
              .attribute("message", report)
              .attribute("type", "failure")
              .text(report)
              .close();
        }
        break;
      case TestOutcome::Status::failed:
        xml.open("failure")
            .attribute("message", outcome.message)
            .attribute("type", "failure")
            .text(outcome.message)
            .close();
        break;
      case TestOutcome::Status::ignored:
        xml.open("skipped");
        if (!test.outcome.message.empty()) {
          xml.attribute("message", test.outcome.message);
        }
        xml.close();
        break;
    }
    // Ignored tests follow the same rule as passed ones here: their output appears only with
    // show_output_.
    if (outcome.status == TestOutcome::Status::failed || show_output_) {
      if (!outcome.captured_stdout.empty()) {
        xml.open("system-out").text(outcome.captured_stdout).close();
      }
      if (!outcome.captured_stderr.empty()) {
        xml.open("system-err").text(outcome.captured_stderr).close();
      }
    }
    xml.close();
  }
  // Suite-level output elements are written empty, after the last testcase; captured text stays
  // with its own case.
  xml.open("system-out").close();
  xml.open("system-err").close();
  out_ << std::move(xml).finish();
  out_.flush();
}

// The empty braces turn color off, and the false asks for the count line as well.
void JunitReporter::listed(std::span<const PlannedTest> tests) {
  // JUnit has no listing of its own; the plain one serves.
  TextReport(out_, {}).write_listing(tests, false);
}

}  // namespace quorbel::harness
