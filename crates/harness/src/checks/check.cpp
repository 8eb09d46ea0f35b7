#include "quorbel/harness/check.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "checks/failure_log.hpp"
#include "checks/recorded_failures.hpp"
#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {

// One test's recorded failures, shared by its thread and those it started
// (which may outlive it: the last holder frees it).
struct TestLink::Shared {
  std::atomic<std::size_t> holders{1};
  std::mutex mutex;
  std::vector<CheckFailure> failures;
  std::vector<RecordedNote> notes;
  bool open = true;
  FailureLog* log = nullptr;  // where a handler finds the failures, if anywhere
};

namespace {

// The log of the tests this thread starts (see LogFailuresTo).
thread_local FailureLog* failure_log = nullptr;
// The fixture's stage this thread's checks run in, if any (FixtureStage).
thread_local const char* fixture_stage = nullptr;

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void FailureLog::add(std::string text) {
  if (stream_fd_ >= 0) {
    const std::string record = 'r' + std::to_string(text.size()) + '\n' + text;
    write_all(stream_fd_, record);
  }
  nodes_.push_back(std::make_unique<Node>(std::move(text)));
  Node* node = nodes_.back().get();
  if (last_ == nullptr) {
    first_.store(node, std::memory_order_release);
  } else {
    last_->next.store(node, std::memory_order_release);
  }
  last_ = node;
}

LogFailuresTo::LogFailuresTo(FailureLog* log) noexcept : previous_(failure_log) {
  failure_log = log;
}

LogFailuresTo::~LogFailuresTo() {
  failure_log = previous_;
}

namespace {

// This thread's innermost context scope; the test body it runs, if any; the
// test that in_test linked it to, if any (which comes first).
thread_local const ContextNode* innermost_context = nullptr;
thread_local RecordedFailures* running_body = nullptr;
thread_local TestLink::Shared* linked = nullptr;
// The test of every thread without a link (an isolated test's process).
std::atomic<TestLink::Shared*> every_thread_link{nullptr};
std::atomic<bool> unowned_failure{false};

// Failures on threads that no test owns. While the process runs one test at
// a time (strays_to_the_next_test) they are kept for the test that ends
// next, as that test's; otherwise each is said at once and kept as the
// run's, with the names of the tests that were running.
std::atomic<bool> strays_to_next_test{false};
std::atomic<bool> strays_pending{false};
std::mutex strays_mutex;
std::vector<CheckFailure> stray_failures;  // under strays_mutex
std::vector<std::string> unowned_reports;  // under strays_mutex
RunningNames running_names = nullptr;      // under strays_mutex
void* running_names_context = nullptr;     // under strays_mutex

}  // namespace

// A body's shared record is made only when something needs it (a failure, a
// thread it links), so that a passing test costs no allocation and no lock.
TestLink::Shared* RecordedFailures::shared() {
  if (shared_ == nullptr) {
    shared_ = new TestLink::Shared;
    shared_->log = failure_log;
  }
  return shared_;
}

namespace {

TestLink::Shared* link_of_this_thread() {
  if (linked != nullptr) return linked;
  if (running_body != nullptr) return running_body->shared();
  return every_thread_link.load(std::memory_order_acquire);
}

void hold(TestLink::Shared* shared) noexcept {
  if (shared != nullptr) shared->holders.fetch_add(1, std::memory_order_relaxed);
}

void let_go(TestLink::Shared* shared) noexcept {
  if (shared != nullptr && shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete shared;
  }
}

// Adds the failure to the test's; false once the test has ended.
bool record(TestLink::Shared& link, const CheckFailure& failure) {
  const std::lock_guard lock(link.mutex);
  if (!link.open) return false;
  link.failures.push_back(failure);
  if (link.log != nullptr) link.log->add(failure.report());
  return true;
}

// Moves the note into the test's; false (the note left as it is) once the
// test has ended.
bool record(TestLink::Shared& link, RecordedNote& note) {
  const std::lock_guard lock(link.mutex);
  if (!link.open) return false;
  link.notes.push_back(std::move(note));
  return true;
}

// A failure that no running test can take: kept for the next test to end
// while tests run one at a time; else said on stderr and kept as the run's,
// and the run fails.
void report_unowned(const CheckFailure& failure) noexcept {
  try {
    const std::lock_guard lock(strays_mutex);
    if (strays_to_next_test.load(std::memory_order_relaxed)) {
      stray_failures.push_back(failure);
      strays_pending.store(true, std::memory_order_release);
      return;
    }
  } catch (...) {  // no memory to keep it: said as the run's below
  }
  unowned_failure.store(true);
  try {
    std::string report = failure.report();
    write_all(STDERR_FILENO,
              "error: a check failed on a thread that belongs to no running test "
              "(start the threads of a test with quorbel::harness::in_test)\n" +
                  report + '\n');
    const std::lock_guard lock(strays_mutex);
    if (running_names != nullptr) {
      std::string names;
      running_names(running_names_context, names);
      report += "\ntests running: " + (names.empty() ? std::string("none") : names);
    }
    unowned_reports.push_back(std::move(report));
  } catch (...) {  // no memory for the message: the run still fails
  }
}

// The failures kept for the next test to end, taken.
std::vector<CheckFailure> take_strays() {
  const std::lock_guard lock(strays_mutex);
  strays_pending.store(false, std::memory_order_relaxed);
  return std::exchange(stray_failures, {});
}

// Records the failure for the test of `link`; without one, or once that
// test has ended, reports it as no test's.
void keep(TestLink::Shared* link, const CheckFailure& failure) noexcept {
  try {
    if (link != nullptr && record(*link, failure)) return;
  } catch (...) {  // no memory to keep it: said as no test's, and the run fails
  }
  report_unowned(failure);
}

// The exception being handled, as the failure that ended a thread's work;
// nothing when it is not the harness's (or was recorded already).
std::optional<CheckFailure> ending_failure() {
  // None where std::terminate came before any handler took the exception
  // (a noexcept region the compiler inlined).
  const std::exception_ptr current = std::current_exception();
  if (current == nullptr) return std::nullopt;
  try {
    std::rethrow_exception(current);
  } catch (const CheckFailure& failure) {
    return failure;
  } catch (const TestSkipped& skip) {
    return CheckFailure(skip.where(),
                        "QB_SKIP on a thread that the test started, which only the test's own "
                        "thread can do: " +
                            skip.reason());
  } catch (...) {
    return std::nullopt;
  }
}

// Ends the body with the failure, or records it and returns. A recording
// check on a thread of no test reports it and returns too.
void raise(CheckMode mode, SourceLocation where, std::string message) {
  append_context_lines(message);
  if (mode == CheckMode::record) {
    const CheckFailure failure(where, std::move(message), fixture_stage);
    TestLink::Shared* link = nullptr;
    try {
      link = link_of_this_thread();
    } catch (...) {  // no memory for the test's record: kept as no test's
    }
    keep(link, failure);
    return;
  }
  throw CheckFailure(where, std::move(message));
}

std::string_view relation_text(Relation relation) {
  switch (relation) {
    case Relation::eq:
      return "==";
    case Relation::ne:
      return "!=";
    case Relation::lt:
      return "<";
    case Relation::le:
      return "<=";
    case Relation::gt:
      return ">";
    case Relation::ge:
      return ">=";
  }
  return "?";
}

std::string shortest(double value) {
  std::string text;
  debug_text::append_floating(text, value);
  return text;
}

}  // namespace

void enter_context(ContextNode& node) noexcept {
  node.outer = innermost_context;
  innermost_context = &node;
}

void leave_context(const ContextNode& node) noexcept {
  innermost_context = node.outer;
}

void append_context_lines(std::string& message) {
  std::vector<const ContextNode*> scopes;
  for (const ContextNode* node = innermost_context; node != nullptr; node = node->outer) {
    scopes.push_back(node);
  }
  std::ranges::reverse(scopes);
  for (const ContextNode* node : scopes) {
    message += "\ncontext at ";
    message += node->where.file_name();
    message += ':' + std::to_string(node->where.line()) + ':' +
               std::to_string(node->where.column()) + ": ";
    ContextLine line(message);
    node->write(*node, line);
  }
}

TestLink TestLink::current() {
  TestLink::Shared* shared = link_of_this_thread();
  hold(shared);
  return TestLink(shared);
}

TestLink::TestLink(const TestLink& other) noexcept : shared_(other.shared_) {
  hold(shared_);
}

TestLink& TestLink::operator=(const TestLink& other) noexcept {
  hold(other.shared_);
  let_go(shared_);
  shared_ = other.shared_;
  return *this;
}

TestLink::~TestLink() {
  let_go(shared_);
}

TestLink::Scope::Scope(const TestLink& link) noexcept : previous_(linked) {
  linked = link.shared_;
}

TestLink::Scope::~Scope() {
  linked = previous_;
}

void TestLink::record_ending() const noexcept {
  try {
    if (const std::optional<CheckFailure> failure = ending_failure()) keep(shared_, *failure);
  } catch (...) {  // no memory to keep it: the run still fails
    unowned_failure.store(true);
  }
}

RecordedFailures::RecordedFailures(bool every_thread)
    : previous_(running_body), every_thread_(every_thread) {
  running_body = this;
  if (every_thread_) every_thread_link.store(shared(), std::memory_order_release);
}

RecordedFailures::~RecordedFailures() {
  if (every_thread_) every_thread_link.store(nullptr, std::memory_order_release);
  running_body = previous_;
  if (shared_ != nullptr) {
    static_cast<void>(close());
    let_go(shared_);
  }
}

Recorded RecordedFailures::close() {
  Recorded recorded;
  if (shared_ != nullptr) {
    const std::lock_guard lock(shared_->mutex);
    shared_->open = false;
    recorded = {std::move(shared_->failures), std::move(shared_->notes)};
  }
  // A thread of no test failed while this one ran alone: its failure is this
  // test's, after its own.
  if (strays_pending.load(std::memory_order_acquire)) {
    for (CheckFailure& failure : take_strays()) recorded.failures.push_back(std::move(failure));
  }
  return recorded;
}

bool unowned_check_failed() noexcept {
  return unowned_failure.load();
}

void give_strays_to_next_test(bool sole) noexcept {
  const std::lock_guard lock(strays_mutex);
  strays_to_next_test.store(sole, std::memory_order_relaxed);
}

void name_running_tests_with(RunningNames names, void* context) noexcept {
  const std::lock_guard lock(strays_mutex);
  running_names = names;
  running_names_context = context;
}

std::vector<std::string> take_unowned_reports() {
  std::vector<CheckFailure> left = take_strays();
  const std::lock_guard lock(strays_mutex);
  std::vector<std::string> reports = std::exchange(unowned_reports, {});
  if (!left.empty()) unowned_failure.store(true);
  for (const CheckFailure& failure : left) {
    reports.push_back(failure.report() + "\ntests running: none (it failed after the last test)");
  }
  return reports;
}

std::optional<EscapedCheck> record_escaped_check() noexcept {
  try {
    const std::optional<CheckFailure> failure = ending_failure();
    if (!failure) return std::nullopt;
    TestLink::Shared* link = link_of_this_thread();
    if (link != nullptr) static_cast<void>(record(*link, *failure));
    return EscapedCheck{failure->report(), link != nullptr};
  } catch (...) {
    return std::nullopt;
  }
}

std::string every_thread_report(bool backslashes) {
  TestLink::Shared* link = every_thread_link.load(std::memory_order_acquire);
  if (link == nullptr) return {};
  const std::lock_guard lock(link->mutex);
  return failures_report(link->failures, backslashes);
}

std::vector<RecordedNote> every_thread_notes() {
  TestLink::Shared* link = every_thread_link.load(std::memory_order_acquire);
  if (link == nullptr) return {};
  const std::lock_guard lock(link->mutex);
  return link->notes;
}

std::string failures_report(const std::vector<CheckFailure>& failures, bool backslashes) {
  std::string report;
  for (const CheckFailure& failure : failures) {
    if (!report.empty()) report += "\n\n";
    report += failure.report(backslashes);
  }
  return report;
}

std::string harness_path(TextView path) {
  std::string converted(path);
  std::ranges::replace(converted, '/', '\\');
  return converted;
}

namespace {

std::string position_text(SourceLocation where, bool backslashes) {
  const std::string_view file = where.file_name();
  return (backslashes ? harness_path(file) : std::string(file)) + ':' +
         std::to_string(where.line()) + ':' + std::to_string(where.column());
}

}  // namespace

std::string CheckFailure::report(bool backslashes) const {
  std::string report = stage_ != nullptr ? std::string(stage_) + " failed: " : std::string();
  return report + "check failed at " + position_text(where_, backslashes) + ":\n" + message_;
}

detail::FixtureStage::FixtureStage(const char* stage) noexcept : previous_(fixture_stage) {
  fixture_stage = stage;
}

detail::FixtureStage::~FixtureStage() {
  fixture_stage = previous_;
}

std::string RecordedNote::position(bool backslashes) const {
  return position_text(where, backslashes);
}

namespace {

// The form of a value that a failure shows.
std::string form_of(Shown value) {
  std::string out;
  value.append(out, value.value);
  return out;
}

// A check's message values, one after another.
std::string message_of(ShownValues message) {
  std::string out;
  for (std::size_t i = 0; i < message.count; ++i) {
    message.values[i].append(out, message.values[i].value);
  }
  return out;
}

}  // namespace

void add_note(ShownValues values, SourceLocation where) {
  RecordedNote note{where, message_of(values)};
  TestLink::Shared* link = link_of_this_thread();
  if (link != nullptr && record(*link, note)) return;
  // No test to show it with: said where a reader of the run still sees it.
  write_all(STDERR_FILENO, "note at " + note.position() + ": " + note.text + '\n');
}

namespace {

// `text` and, when there is one, the check's message on a line of its own.
std::string with_message(std::string text, const std::string& message) {
  if (!message.empty()) text += "\n  message: " + message;
  return text;
}

// Where the commas of `written` stand outside brackets and literals.
std::vector<std::size_t> top_level_commas(std::string_view written) {
  std::vector<std::size_t> commas;
  int depth = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    const bool digit_separator =
        c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(written[i - 1])) != 0;
    if ((c == '"' || c == '\'') && !digit_separator) {
      for (++i; i < written.size() && written[i] != c; ++i) {
        if (written[i] == '\\') ++i;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      commas.push_back(i);
    }
  }
  return commas;
}

// A condition as written without the `count` message values after it: the
// text up to the count-th top-level comma from the end. (A message value
// with a comma of its own outside brackets, as in a template's arguments,
// is written in parentheses.)
std::string_view without_message_values(std::string_view written, std::size_t count) {
  if (count == 0) return written;
  const std::vector<std::size_t> commas = top_level_commas(written);
  if (commas.size() < count) return written;
  return written.substr(0, commas[commas.size() - count]);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether `text` is one literal: a number, a character or a text (with
// its prefix), true, false or nullptr.
bool is_literal(std::string_view text) {
  if (text == "true" || text == "false" || text == "nullptr") return true;
  const std::size_t quote = text.find_first_of("'\"");
  if (quote != std::string_view::npos && quote <= 3 && text.size() > quote + 1 &&
      text.back() == text[quote] &&
      text.substr(0, quote).find_first_not_of("uUL8R") == std::string_view::npos) {
    for (std::size_t i = quote + 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == text[quote]) {
        return false;  // two literals, or a literal and more
      }
    }
    return true;
  }
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) == 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool exponent_sign = (c == '+' || c == '-') && i > 0 &&
                               std::string_view("eEpP").find(text[i - 1]) != std::string_view::npos;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '\'' &&
        !exponent_sign) {
      return false;
    }
  }
  return true;
}

// "\n  written: LEFT OP RIGHT", the two expressions as the check wrote them;
// nothing when each is a literal or written as its value shows
// (`QB_ASSERT_EQ(1, 2)`, `QB_ASSERT_NE('a', 97)`), or when the arguments do
// not split into the two and the message values (a template's arguments
// with a bare comma).
std::string written_line(const Written& written, Relation relation, std::string_view left,
                         std::string_view right) {
  const std::string_view text(written.text);
  if (text.empty()) return {};
  const std::vector<std::size_t> commas = top_level_commas(text);
  if (commas.size() != written.message_values + 1) return {};
  const std::string_view left_written = trimmed(text.substr(0, commas[0]));
  const std::string_view right_written = trimmed(
      text.substr(commas[0] + 1, (commas.size() > 1 ? commas[1] : text.size()) - commas[0] - 1));
  const auto says_no_more = [](std::string_view written_text, std::string_view form) {
    return written_text == form || is_literal(written_text);
  };
  if (says_no_more(left_written, left) && says_no_more(right_written, right)) return {};
  return "\n  written: " + std::string(left_written) + ' ' + std::string(relation_text(relation)) +
         ' ' + std::string(right_written);
}

}  // namespace

void fail_relation(CheckMode mode, Relation relation, Shown left_value, Shown right_value,
                   ShownValues message, SourceLocation where, Written written) {
  std::string left = form_of(left_value);
  std::string right = form_of(right_value);
  std::string shown = written_line(written, relation, left, right);
  raise(mode, where,
        with_message("assertion `left " + std::string(relation_text(relation)) +
                         " right` failed\n  left: " + std::move(left) +
                         "\n right: " + std::move(right) + std::move(shown),
                     message_of(message)));
}

void fail_condition(CheckMode mode, const char* written, std::size_t message_values,
                    ShownValues message, SourceLocation where) {
  raise(mode, where,
        with_message(
            "assertion failed: " + std::string(without_message_values(written, message_values)),
            message_of(message)));
}

void fail_comparison(CheckMode mode, const char* written, std::size_t message_values,
                     Relation relation, Shown left, Shown right, ShownValues message,
                     SourceLocation where) {
  raise(mode, where,
        with_message(
            "assertion failed: " + std::string(without_message_values(written, message_values)) +
                "\n  values: " + form_of(left) + ' ' + std::string(relation_text(relation)) + ' ' +
                form_of(right),
            message_of(message)));
}

void fail_near(CheckMode mode, double actual, double expected, double tolerance,
               ShownValues message, SourceLocation where) {
  const double difference = actual > expected ? actual - expected : expected - actual;
  raise(mode, where,
        with_message(
            "assertion `|left - right| <= tolerance` failed\n       left: " + shortest(actual) +
                "\n      right: " + shortest(expected) + "\n difference: " + shortest(difference) +
                "\n  tolerance: " + shortest(tolerance),
            message_of(message)));
}

namespace {

// Longer debug forms than this get a window around their first difference.
constexpr std::size_t kLongForm = 80;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// A line diff from the first differing line to the last, with up to three
// lines of context on each side; each line numbered on its own side.
std::string line_diff(std::string_view left, std::string_view right) {
  constexpr std::size_t kContext = 3;
  constexpr std::size_t kMostChanged = 12;  // shown of each side's changed lines
  const std::vector<std::string_view> a = lines_of(left);
  const std::vector<std::string_view> b = lines_of(right);
  std::size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  std::size_t common_end = 0;  // lines equal at the end, after `first`
  while (common_end < a.size() - first && common_end < b.size() - first &&
         a[a.size() - 1 - common_end] == b[b.size() - 1 - common_end]) {
    ++common_end;
  }
  std::string out =
      "\n diff (- left, + right), first difference at line " + std::to_string(first + 1) + ':';
  const auto line = [&](char marker, std::size_t number, std::string_view text) {
    std::string count = std::to_string(number + 1);
    out += "\n ";
    out += marker;
    out += std::string(count.size() < 4 ? 4 - count.size() : 0, ' ') + count + ' ' +
           debug_text::quoted(text);
  };
  const auto changed = [&](char marker, const std::vector<std::string_view>& side) {
    const std::size_t end = side.size() - common_end;
    for (std::size_t i = first; i < end && i < first + kMostChanged; ++i) line(marker, i, side[i]);
    if (end > first + kMostChanged) {
      out += "\n ";
      out += marker;
      out += "     ... " + std::to_string(end - first - kMostChanged) + " more lines";
    }
  };
  for (std::size_t i = first > kContext ? first - kContext : 0; i < first; ++i) line(' ', i, a[i]);
  changed('-', a);
  changed('+', b);
  const std::size_t after = a.size() - common_end;
  for (std::size_t i = after; i < a.size() && i < after + kContext; ++i) line(' ', i, a[i]);
  return out;
}

// About 20 bytes of `text` each side of `at`, cut at whole UTF-8 sequences,
// quoted, with "..." where text goes unshown.
std::string text_window(std::string_view text, std::size_t at) {
  constexpr std::size_t kAround = 20;
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t begin = at > kAround ? at - kAround : 0;
  while (begin > 0 && continuation(begin)) --begin;
  std::size_t end = std::min(text.size(), at + kAround);
  while (end < text.size() && continuation(end)) ++end;
  return (begin > 0 ? "..." : "") + debug_text::quoted(text.substr(begin, end - begin)) +
         (end < text.size() ? "..." : "");
}

}  // namespace

void fail_texts(CheckMode mode, TextView left_text, TextView right_text, ShownValues message,
                SourceLocation where, Written written) {
  const std::string_view left = left_text;
  const std::string_view right = right_text;
  const std::string left_form = debug_text::quoted(left);
  const std::string right_form = debug_text::quoted(right);
  std::string text = "assertion `left == right` failed\n  left: " + left_form +
                     "\n right: " + right_form +
                     written_line(written, Relation::eq, left_form, right_form);
  if (left.find('\n') != std::string_view::npos || right.find('\n') != std::string_view::npos) {
    text += line_diff(left, right);
  } else if (std::max(left.size(), right.size()) > kLongForm) {
    const std::size_t at =
        static_cast<std::size_t>(std::ranges::mismatch(left, right).in1 - left.begin());
    text += "\n first difference at offset " + std::to_string(at) +
            ":\n  left: " + text_window(left, at) + "\n right: " + text_window(right, at);
  }
  raise(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_ranges(CheckMode mode, Shown left_value, Shown right_value,
                 const RangeDifference& difference, ShownValues message, SourceLocation where,
                 Written written) {
  std::string left = form_of(left_value);
  std::string right = form_of(right_value);
  const bool long_forms = std::max(left.size(), right.size()) > kLongForm;
  std::string shown = written_line(written, Relation::eq, left, right);
  std::string text = "assertion `left == right` failed\n  left: " + std::move(left) +
                     "\n right: " + std::move(right) + std::move(shown) +
                     "\n first difference at [" + std::to_string(difference.index) +
                     "]; left has " + std::to_string(difference.left_size) + " elements, right " +
                     std::to_string(difference.right_size);
  if (long_forms) {
    const std::string from = '[' + std::to_string(difference.window_at) + "..]: ";
    text += "\n  left" + from;
    difference.left_window.append(text, difference.left_window.range, difference.window_at);
    text += "\n right" + from;
    difference.right_window.append(text, difference.right_window.range, difference.window_at);
  }
  raise(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_match(CheckMode mode, Shown description, Shown actual, Shown explanation,
                ShownValues message, SourceLocation where) {
  std::string text = "assertion `value matches` failed\n expected: " + form_of(description) +
                     "\n   actual: " + form_of(actual);
  const std::string details = form_of(explanation);
  if (!details.empty()) text += "\n  details: " + details;
  raise(mode, where, with_message(std::move(text), message_of(message)));
}

void fail_with(TextView message, SourceLocation where) {
  raise(CheckMode::fatal, where, std::string(message));
  std::terminate();  // unreachable: a fatal failure throws
}

void fail_expectation(TextView message, Shown error, SourceLocation where) {
  raise(CheckMode::fatal, where, std::string(message) + ": " + form_of(error));
  std::terminate();
}

void skip_test(TextView reason, SourceLocation where) {
  throw TestSkipped(std::string(reason), where);
}

TestResult detail::fixture_failure(TextView stage) {
  const std::string failed = std::string(stage) + " failed: ";
  try {
    throw;
  } catch (const CheckFailure& failure) {
    return TestResult::failure(failed + failure.report());
  } catch (const BodyExit&) {
    throw;  // a skip, or a failure a started thread recorded
  } catch (...) {
    return TestResult::failure(failed + "threw " + *describe_current_exception().description);
  }
}

namespace {

// A type's name as a reader writes it, from its mangled name.
std::string readable_type_name(const char* mangled) {
  int status = -1;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled != nullptr ? demangled.get() : mangled;
  debug_text::normalize_type_name(name);
  return name;
}

}  // namespace

Thrown describe_current_exception() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  try {
    throw;
  } catch (const BodyExit&) {
    throw;
  } catch (const std::exception& error) {
    return {Thrown::Kind::other, OwnedText((type != nullptr ? readable_type_name(type->name())
                                                            : std::string("std::exception")) +
                                           ": " + error.what())};
  } catch (...) {
    if (type == nullptr) return {Thrown::Kind::other, OwnedText("an exception of unknown type")};
    return {Thrown::Kind::other,
            OwnedText("an exception of type " + readable_type_name(type->name()))};
  }
}

CaughtWhat caught_what(const char* what) {
  Thrown thrown = describe_current_exception();
  thrown.kind = Thrown::Kind::expected;
  return {std::move(thrown), OwnedText(what)};
}

void append_is_text(std::string& out, const void* text) {
  out += "is ";
  debug_text::append_quoted(out, *static_cast<const TextView*>(text));
}

void fail_throws(CheckMode mode, TextView type, const Thrown& thrown, SourceLocation where) {
  const std::string expected = type.empty() ? "no exception" : std::string(type);
  raise(mode, where,
        "expected " + expected + ", " +
            (thrown.kind == Thrown::Kind::nothing ? std::string("nothing was thrown")
                                                  : "threw " + *thrown.description));
}

void fail_throws_with(CheckMode mode, TextView type, Shown expected, const Thrown& thrown,
                      SourceLocation where) {
  raise(mode, where,
        "expected " + std::string(type) + " whose what() " + form_of(expected) + ", threw " +
            *thrown.description);
}

void fail_catch(TextView type, const Thrown& thrown, SourceLocation where) {
  fail_throws(CheckMode::fatal, type, thrown, where);
  std::terminate();  // unreachable: a fatal failure throws
}

}  // namespace quorbel::harness
