/*
 * Writes a run as JSON objects, one to a line, each flushed as soon as it is written, so that a
 * reader can follow the run live. The event methods build a JsonLine and write it through emit, or
 * directly for a finished test. Where an event alters the tally, the line goes out in the same
 * change scope, which keeps the counts an abrupt end closes with in step with the lines before it.
 * The last line comes from one template, fed by the runner's summary at a normal end and by the
 * tally at an abrupt one. run_started must come first, since test_finished reads the limits it
 * stores.
 */
#include "reporters/json_reporter.hpp"

#include <chrono>

#include "abrupt/safe_text.hpp"
#include "checks/tags.hpp"
#include "reporters/endings.hpp"
#include "reporters/report_text.hpp"
#include "writers/json_writer.hpp"

namespace quorbel::harness {
namespace {

// The json format's last line.
template <class Text>
void write_json_ending(Text& text, const RunSummary& summary) {
  // The event follows success(), not the failed count: an interrupted or abandoned run says
  // "failed" even with "failed": 0.
  text << R"({ "type": "suite", "event": ")" << (summary.success() ? "ok" : "failed")
       << R"(", "passed": )";
  text.number(summary.passed) << R"(, "failed": )";
  text.number(summary.failed);
  // Flaky, slow, not_run and errors appear only when there are some; the other counts are written
  // even at 0.
  if (summary.flaky > 0) (text << R"(, "flaky": )").number(summary.flaky);
  if (summary.slow > 0) (text << R"(, "slow": )").number(summary.slow);
  text << R"(, "ignored": )";
  // "measured": benchmarks, of which the harness runs none.
  text.number(summary.ignored) << R"(, "measured": 0, "filtered_out": )";
  text.number(summary.filtered_out);
  if (summary.not_run > 0) (text << R"(, "not_run": )").number(summary.not_run);
  if (!summary.faults.empty()) {
    text << R"(, "errors": [)";
    for (std::size_t i = 0; i < summary.faults.size(); ++i) {
      // The separator belongs to the opening of each object after the first, so the array never
      // ends in a comma.
      text << (i == 0 ? R"({ "name": ")" : R"(, { "name": ")");
      text.json(summary.faults[i].name) << R"(", "message": ")";
      text.json(summary.faults[i].message) << R"(" })";
    }
    text << ']';
  }
  text << R"(, "exec_time": )";
  text.json_seconds(exec_ns(summary)) << " }\n";
}

double in_seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

void JsonReporter::emit(std::string line) {
  line += '\n';
  out_ << line;
  out_.flush();
}

void JsonReporter::run_started(const RunStarted& event) {
  // The run's limits, which a test's own replace (no abrupt end reads them).
  timeout_ = event.timeout;
  retries_ = event.retries;
  JsonLine line;
  line.field("type", "suite")
      .field("event", "started")
      .field("test_count", std::uint64_t{event.test_count});
  // Presence decides, not the value: a seed of 0 is still written.
  if (event.shuffle_seed) {
    line.field("shuffle_seed", *event.shuffle_seed);
  }
  tally_.change([&](Tally& tally) {
    tally.started(event);
    emit(line.finish());
  });
}

void JsonReporter::test_started(const TestEntry& entry) {
  emit(JsonLine{}
           .field("type", "test")
           .field("event", "started")
           .field("name", entry.name)
           .finish());
}

void JsonReporter::test_finished(const TestFinished& event) {
  // The line is made before the change scope (a large message takes time to
  // escape, and a handler that ends the process waits only so long).
  JsonLine line;
  line.field("type", "test").field("name", event.entry.name);
  switch (event.outcome.status) {
    case TestOutcome::Status::passed:
      line.field("event", "ok");
      break;
    case TestOutcome::Status::failed:
      line.field("event", "failed");
      break;
    case TestOutcome::Status::ignored:
      line.field("event", "ignored");
      break;
  }
  const TestOutcome& outcome = event.outcome;
  if (event.exec_time) {
    line.seconds("exec_time", in_seconds(*event.exec_time));
  }
  if (outcome.flaky()) {
    // The deciding try is not in failed_tries, hence the 1: two failures and then a pass give
    // "tries": 3.
    line.field("flaky", true).field("tries", std::uint64_t{outcome.failed_tries.size() + 1});
  }
  // The limits that applied to a test that ran: its own, else the run's.
  if (event.exec_time) {
    if (const auto timeout = test_timeout(event.entry, timeout_)) {
      line.seconds("timeout", std::chrono::duration<double>(*timeout).count());
    }
    // A test's own count stores 1 + its retries, so an own value of 1 means no retries and hides a
    // run's 3: the field is then left out. Only a stored 0 falls back to the run's.
    if (const std::uint32_t retries = test_retries(event.entry, retries_); retries > 0) {
      line.field("retries", std::uint64_t{retries});
    }
  }
  if (outcome.leaky) line.field("leaky", true);
  if (!outcome.message.empty()) {
    line.field("message", outcome.message);
  }
  if (!outcome.notes.empty()) {
    std::string notes = "[";
    for (const TestNote& note : outcome.notes.list()) {
      // The string starts as "[", so a size above 1 means a note is already in it and a comma is
      // due.
      if (notes.size() > 1) notes += ", ";
      notes += "{ \"at\": ";
      append_json_string(notes, note.position);
      notes += ", \"text\": ";
      append_json_string(notes, note.text);
      notes += " }";
    }
    line.value("notes", notes + ']');
  }
  // A failed test's output is written whatever the setting; that of other tests needs
  // show_output_.
  if (outcome.status == TestOutcome::Status::failed || show_output_) {
    if (!outcome.captured_stdout.empty()) line.field("stdout", outcome.captured_stdout);
    if (!outcome.captured_stderr.empty()) line.field("stderr", outcome.captured_stderr);
  }
  std::string text = line.finish();
  text += '\n';
  tally_.change([&](Tally& tally) {
    tally.finished(event);
    out_ << text;
    out_.flush();
  });
}

// The tally stays as it is: a failed try is not a result, and the test is counted when
// test_finished reports the deciding one.
void JsonReporter::test_retrying(const TestRetrying& event) {
  emit(JsonLine{}
           .field("type", "test")
           .field("name", event.entry.name)
           .field("event", "retry")
           .field("try", std::uint64_t{event.failed_try})
           .field("tries", std::uint64_t{event.tries})
           .field("message", event.failure)
           .finish());
}

void JsonReporter::test_slow(const TestSlow& event) {
  tally_.change([&](Tally& tally) {
    // Counted here for an abrupt end's summary; a normal end takes the number from the runner's.
    // The line is written even when console_shown is set, as that concerns the console formats
    // only.
    ++tally.slow;
    emit(JsonLine{}
             .field("type", "test")
             .field("name", event.entry.name)
             .field("event", "slow")
             .seconds("threshold", std::chrono::duration<double>(event.threshold).count())
             .finish());
  });
}

void JsonReporter::run_finished(const RunSummary& summary) {
  ReportText text(out_);
  write_json_ending(text, summary);
  out_.flush();
}

// Runs in a handler, so the text goes through SafeText straight to the descriptor and not through
// out_. False means that the output could not be taken over, with nothing written, or that writing
// failed.
bool JsonReporter::end_abruptly(const AbruptEnd& end) noexcept {
  if (!out_.abruptly_taken()) return false;
  if (end.reports_ended) return true;  // its own end is written
  SafeText text(out_.fd());
  for (const EndedTest& test : end.tests) {
    text << R"({ "type": "test", "name": ")";
    text.json(test.entry->name) << R"(", "event": "failed", "exec_time": )";
    // The time runs from the test's start to the end of the run: since_ns 1,000,000,000 and now_ns
    // 3,500,000,000 make 2.5 seconds.
    text.json_seconds(end.now_ns - test.since_ns) << R"(, "message": ")";
    // While this mode is on, what write_abrupt_report writes is escaped as the inside of a JSON
    // string. It must be off again before the closing quote, which would otherwise be escaped too
    // and leave the string open.
    text.escape(SafeText::Escape::json);
    write_abrupt_report(text, test, end);
    text.escape(SafeText::Escape::none);
    text << "\" }\n";
  }
  // With one failure counted and one test cut short, "failed" is 2. The summary is marked
  // abandoned, so the event is "failed" even when no test was cut short.
  write_json_ending(text, abrupt_summary(tally_.get(), end));
  text.flush();
  return text.ok();
}
// Answers --list with a discovery line, a line per test in run order and a closing line of totals.
// No test runs, so the tally is not touched.
void JsonReporter::listed(std::span<const PlannedTest> tests) {
  emit(JsonLine{}.field("type", "suite").field("event", "discovery").finish());
  std::uint64_t ignored = 0;
  for (const PlannedTest& test : tests) {
    const TestEntry* entry = test.entry;
    // Counts the entry's own flag, the same one the "ignore" field shows, and not the plan's
    // ignored_reason, so the total agrees with the lines.
    ignored += entry->ignored ? 1 : 0;
    JsonLine line;
    line.field("type", "test")
        .field("event", "discovered")
        .field("name", entry->name)
        .field("ignore", entry->ignored)
        .field("ignore_message", entry->ignore_reason.value_or(""))
        .field("source_path", entry->source_file)
        .field("start_line", std::uint64_t{entry->start_line})
        .field("start_col", std::uint64_t{entry->start_col})
        .field("end_line", std::uint64_t{entry->end_line})
        .field("end_col", std::uint64_t{entry->end_col});
    if (entry->tags != nullptr) {
      std::string tags = "[";
      for (const std::string_view tag : tags_of(*entry)) {
        if (tags.size() > 1) tags += ", ";
        append_json_string(tags, tag);
      }
      line.value("tags", tags + ']');
    }
    emit(line.finish());
  }
  // Ignored tests are part of both totals: five tests with two ignored give "tests": 5, "total":
  // 5, "ignored": 2.
  emit(JsonLine{}
           .field("type", "suite")
           .field("event", "completed")
           .field("tests", std::uint64_t{tests.size()})
           .field("benchmarks", std::uint64_t{0})
           .field("total", std::uint64_t{tests.size()})
           .field("ignored", ignored)
           .finish());
}

// Only show_output matters to this format. The reporter keeps a reference to `out`, which must
// outlive it.
std::unique_ptr<Reporter> make_json_reporter(Output& out, const ReportSettings& settings) {
  return std::make_unique<JsonReporter>(out, settings.show_output);
}

}  // namespace quorbel::harness
