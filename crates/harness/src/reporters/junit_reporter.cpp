#include "reporters/junit_reporter.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "abrupt/safe_text.hpp"
#include "checks/tags.hpp"
#include "reporters/endings.hpp"
#include "reporters/report_text.hpp"
#include "reporters/text_report.hpp"
#include "writers/argument_text.hpp"
#include "writers/xml_writer.hpp"

namespace quorbel::harness {
namespace {

// The junit document around its test cases: `cases` (markup written as the
// tests finished), then what `more_cases(text)` writes.
struct JunitHead {
  std::string_view suite;
  std::uint64_t tests = 0;
  std::uint64_t failures = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t not_run = 0;
  std::int64_t exec_ns = 0;
  std::string_view timestamp;
  std::string_view hostname;
  // More properties of the suite, as markup (the tests' tags).
  std::string_view properties;
};
template <class Text, class MoreCases>
void write_junit_document(Text& text, const JunitHead& head, std::string_view cases,
                          MoreCases&& more_cases) {
  text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"";
  text.xml(head.suite) << "\" tests=\"";
  text.number(head.tests) << "\" failures=\"";
  text.number(head.failures) << "\" errors=\"";
  text.number(head.errors) << "\" skipped=\"";
  text.number(head.skipped) << "\" time=\"";
  // Three decimals: the Jenkins schema allows no more.
  text.seconds(head.exec_ns, 3) << "\" timestamp=\"";
  text.xml(head.timestamp) << "\" hostname=\"";
  text.xml(head.hostname) << "\" id=\"0\" package=\"";
  text.xml(head.suite) << "\">\n    <properties";
  if (head.not_run > 0 || !head.properties.empty()) {
    text << '>';
    if (head.not_run > 0) {
      text << "\n      <property name=\"not_run\" value=\"";
      text.number(head.not_run) << "\"/>";
    }
    text << head.properties << "\n    </properties>";
  } else {
    text << "/>";
  }
  text << cases;
  more_cases(text);
  text << "\n    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
}

// The host's name, or "localhost" when it has none to give.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The testcase of a finished test: its result (the failed tries of a flaky
// pass, a failure, an interrupt's error, a skip), its notes and, for a
// failure or with `show_output`, what it wrote.
std::string testcase_markup(const TestFinished& event, std::string_view suite, bool show_output) {
  XmlWriter xml(XmlWriter::Fragment{2});
  xml.open("testcase")
      .attribute("classname", suite)
      .attribute("name", event.entry.name)
      .attribute("time", seconds_text(event.exec_time.value_or(std::chrono::nanoseconds{}), 3));
  const TestOutcome& outcome = event.outcome;
  switch (outcome.status) {
    case TestOutcome::Status::passed:
      // The tries that failed before it passed: the convention CI
      // servers read for flaky tests.
      for (const std::string& try_report : outcome.failed_tries) {
        const std::string report = fitted_for_xml(try_report, kMaxXmlText);
        xml.open("flakyFailure")
            .attribute("message", report)
            .attribute("type", "failure")
            .text(report)
            .close();
      }
      break;
    case TestOutcome::Status::failed: {
      const std::string message = fitted_for_xml(outcome.message, kMaxXmlText);
      xml.open(outcome.interrupted ? "error" : "failure")
          .attribute("message", message)
          .attribute("type", outcome.interrupted ? "error" : "failure")
          .text(message)
          .close();
      break;
    }
    case TestOutcome::Status::ignored:
      xml.open("skipped");
      if (!outcome.message.empty()) {
        xml.attribute("message", outcome.message);
      }
      xml.close();
      break;
  }
  // The notes, then (for a failure, or with show_output) what the test wrote.
  const bool shows_output = outcome.status == TestOutcome::Status::failed || show_output;
  std::string system_out =
      outcome.notes.empty() ? std::string() : notes_text(outcome.notes.list()) + '\n';
  if (shows_output) system_out += outcome.captured_stdout;
  if (!system_out.empty()) {
    xml.open("system-out").text(fitted_for_xml(system_out, kMaxXmlText)).close();
  }
  if (shows_output && !outcome.captured_stderr.empty()) {
    xml.open("system-err").text(fitted_for_xml(outcome.captured_stderr, kMaxXmlText)).close();
  }
  return std::move(xml).finish();
}

// A test's properties of the suite: its tags, and its own limits, which
// applied in place of the run's.
std::string test_properties(const TestEntry& entry) {
  // Its tags, as a property of the suite: the one place both schemas give.
  std::string tags;
  if (entry.tags != nullptr) {
    XmlWriter property(XmlWriter::Fragment{3});
    property.open("property")
        .attribute("name", "tags:" + std::string(entry.name))
        .attribute("value", joined_tags(entry))
        .close();
    tags = std::move(property).finish();
  }
  if (entry.own_limits != 0) {
    XmlWriter property(XmlWriter::Fragment{3});
    if (own_timeout_ms(entry) != 0) {
      property.open("property")
          .attribute("name", "timeout:" + std::string(entry.name))
          .attribute("value", decimal_seconds(std::chrono::milliseconds(own_timeout_ms(entry))))
          .close();
    }
    if (own_tries(entry) != 0) {
      property.open("property")
          .attribute("name", "retries:" + std::string(entry.name))
          .attribute("value", std::to_string(own_tries(entry) - 1))
          .close();
    }
    tags += std::move(property).finish();
  }
  return tags;
}

}  // namespace

void JunitReporter::run_started(const RunStarted& event) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string host = host_name();
  // The run's limits, as properties of the suite; a test's own follow it.
  XmlWriter limits(XmlWriter::Fragment{3});
  if (event.timeout) {
    limits.open("property")
        .attribute("name", "timeout")
        .attribute("value", decimal_seconds(*event.timeout))
        .close();
  }
  if (event.retries > 0) {
    limits.open("property")
        .attribute("name", "retries")
        .attribute("value", std::to_string(event.retries))
        .close();
  }
  std::string properties = std::move(limits).finish();
  state_.change([&](State& state) {
    state.tally.started(event);
    state.timestamp = text;
    state.host = std::move(host);
    state.tags = std::move(properties);
  });
}

void JunitReporter::test_finished(const TestFinished& event) {
  // The testcase is made before the change scope (a large message takes time to
  // escape, and a handler that ends the process waits only so long); only
  // the counts and the markup kept change under it.
  const bool interrupted =
      event.outcome.status == TestOutcome::Status::failed && event.outcome.interrupted;
  const std::string testcase = testcase_markup(event, suite_, show_output_);
  const std::string tags = test_properties(event.entry);
  state_.change([&](State& state) {
    state.tally.finished(event);
    ++state.case_count;
    if (interrupted) ++state.errors;
    state.cases += testcase;
    state.tags += tags;
  });
}

void JunitReporter::run_finished(const RunSummary& summary) {
  // What failed outside the tests: an error case each, so that no document
  // of a failed run reads as a pass.
  std::string faults;
  for (const RunFault& fault : summary.faults) {
    const std::string message = fitted_for_xml(fault.message, kMaxXmlText);
    XmlWriter xml(XmlWriter::Fragment{2});
    xml.open("testcase")
        .attribute("classname", suite_)
        .attribute("name", fault.name)
        .attribute("time", "0.000")
        .open("error")
        .attribute("message", message)
        .attribute("type", "error")
        .text(message)
        .close()
        .close();
    faults += std::move(xml).finish();
  }
  state_.change([&](State& state) {
    state.cases += faults;
    ReportText text(out_);
    write_junit_document(text,
                         {.suite = suite_,
                          .tests = state.case_count + summary.faults.size(),
                          .failures = summary.failed - state.errors,
                          .errors = state.errors + summary.faults.size(),
                          .skipped = summary.ignored,
                          .not_run = summary.not_run,
                          .exec_ns = std::chrono::nanoseconds(summary.exec_time).count(),
                          .timestamp = state.timestamp,
                          .hostname = state.host,
                          .properties = state.tags},
                         state.cases, [](ReportText&) {});
    out_.flush();
  });
}

// The document as run_finished would write it, from the markup kept so far
// and the tests that ended with the run, each an error.
bool JunitReporter::end_abruptly(const AbruptEnd& end) noexcept {
  if (!out_.abruptly_taken()) return false;
  if (end.reports_ended) return true;  // its own end is written
  SafeText text(out_.fd());
  // An end that cut no test short is the run's failure: an error case.
  const std::size_t run_case = end.tests.empty() ? 1 : 0;
  const State& state = state_.get();
  write_junit_document(text,
                       {.suite = suite_,
                        .tests = state.case_count + end.tests.size() + run_case,
                        .failures = state.tally.failed - state.errors,
                        .errors = state.errors + end.tests.size() + run_case,
                        .skipped = state.tally.ignored,
                        .not_run = state.tally.not_run(end),
                        .exec_ns = end.now_ns - state.tally.started_ns,
                        .timestamp = state.timestamp,
                        .hostname = state.host,
                        .properties = state.tags},
                       state.cases, [&](SafeText& more) {
                         for (const EndedTest& test : end.tests) {
                           more << "\n    <testcase classname=\"";
                           more.xml(suite_) << "\" name=\"";
                           more.xml(test.entry->name) << "\" time=\"";
                           more.seconds(end.now_ns - test.since_ns, 3)
                               << "\">\n      <error message=\"";
                           more.escape(SafeText::Escape::xml);
                           write_abrupt_report(more, test, end);
                           more.escape(SafeText::Escape::none);
                           more << "\" type=\"error\">";
                           more.escape(SafeText::Escape::xml);
                           write_abrupt_report(more, test, end);
                           more.escape(SafeText::Escape::none);
                           more << "</error>\n    </testcase>";
                         }
                         if (run_case == 0) return;
                         more << "\n    <testcase classname=\"";
                         more.xml(suite_) << "\" name=\"" << run_end_name(end)
                                          << "\" time=\"0.000\">\n      <error message=\"";
                         more.escape(SafeText::Escape::xml);
                         write_run_end_reason(more, end);
                         more.escape(SafeText::Escape::none);
                         more << "\" type=\"error\">";
                         more.escape(SafeText::Escape::xml);
                         write_run_end_reason(more, end);
                         more.escape(SafeText::Escape::none);
                         more << "</error>\n    </testcase>";
                       });
  text.flush();
  return text.ok();
}

void JunitReporter::listed(std::span<const PlannedTest> tests) {
  // JUnit has no listing of its own; the plain one serves.
  TextReport(out_, {}).write_listing(tests, false);
}

std::unique_ptr<Reporter> make_junit_reporter(Output& out, const ReportSettings& settings) {
  return std::make_unique<JunitReporter>(out, settings.program, settings.show_output);
}

}  // namespace quorbel::harness
