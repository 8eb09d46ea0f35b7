/*
 * Turns a failed check into a message, and the message into either a thrown CheckFailure or an
 * entry in a list. The fail_ functions build the text and hand it to raise, which adds the lines
 * of the open context scopes and picks the outcome by the mode and by whether a recorder is open.
 * Context scopes and recorders are both kept as per-thread stacks, so they must close on the
 * thread that opened them, the last opened first.
 */
#include "harness/check.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "harness/recorded_failures.hpp"

namespace quorbel::harness {
namespace {

// This thread's innermost context scope, and where its recording checks go.
thread_local const ContextNode* innermost_context = nullptr;
// Null while no RecordedFailures is open on this thread. A thread that a test starts itself begins
// with its own null pointer, so a record-mode check there throws.
thread_local RecordedFailures* recording = nullptr;

// Ends the body with the failure, or records it and returns.
void raise(CheckMode mode, std::source_location where, std::string message) {
  // The context goes in before the throw, because unwinding may close the very scopes whose lines
  // are added here.
  append_context_lines(message);
  // With no recorder open, record mode falls through to the throw, so the failure is not lost.
  if (mode == CheckMode::record && recording != nullptr) {
    recording->failures().emplace_back(where, std::move(message));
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

// The node is linked in place, not copied, so it must stay alive at the same address until
// leave_context takes it off.
void enter_context(ContextNode& node) noexcept {
  node.outer = innermost_context;
  innermost_context = &node;
}

// Restores the scope around this node without looking at what is innermost now; leaving out of
// order would bring back a scope that has already ended.
void leave_context(const ContextNode& node) noexcept {
  innermost_context = node.outer;
}

void append_context_lines(std::string& message) {
  std::vector<const ContextNode*> scopes;
  for (const ContextNode* node = innermost_context; node != nullptr; node = node->outer) {
    scopes.push_back(node);
  }
  // The list runs from the innermost scope outwards; reversed, the outermost context is printed
  // first.
  std::ranges::reverse(scopes);
  for (const ContextNode* node : scopes) {
    message += "\ncontext: ";
    ContextLine line(message);
    node->write(*node, line);
  }
}

// Recorders nest: the newest one takes the failures, and its destructor gives the place back to
// the one before.
RecordedFailures::RecordedFailures() noexcept : previous_(recording) {
  recording = this;
}

RecordedFailures::~RecordedFailures() {
  recording = previous_;
}

std::string harness_path(std::string_view path) {
  std::string converted(path);
  std::ranges::replace(converted, '/', '\\');
  return converted;
}

std::string CheckFailure::report(bool backslashes) const {
  const std::string_view file = where_.file_name();
  return "check failed at " + (backslashes ? harness_path(file) : std::string(file)) + ':' +
         std::to_string(where_.line()) + ':' + std::to_string(where_.column()) + ":\n" + message_;
}

void fail_relation(CheckMode mode, Relation relation, std::string left, std::string right,
                   std::source_location where) {
  raise(mode, where,
        "assertion `left " + std::string(relation_text(relation)) +
            " right` failed\n  left: " + std::move(left) + "\n right: " + std::move(right));
}

void fail_condition(CheckMode mode, std::string_view condition, std::source_location where) {
  raise(mode, where, "assertion failed: " + std::string(condition));
}

void fail_near(CheckMode mode, double actual, double expected, double tolerance,
               std::source_location where) {
  // The smaller value is taken from the larger, so the difference shown has no minus sign: 1.5
  // against 2 gives 0.5.
  const double difference = actual > expected ? actual - expected : expected - actual;
  raise(mode, where,
        "assertion `|left - right| <= tolerance` failed\n       left: " + shortest(actual) +
            "\n      right: " + shortest(expected) + "\n difference: " + shortest(difference) +
            "\n  tolerance: " + shortest(tolerance));
}

void fail_with(std::string message, std::source_location where) {
  raise(CheckMode::fatal, where, std::move(message));
  std::terminate();  // unreachable: a fatal failure throws
}

void fail_expectation(std::string_view message, std::string error, std::source_location where) {
  raise(CheckMode::fatal, where, std::string(message) + ": " + std::move(error));
  std::terminate();
}

void skip_test(std::string reason) {
  throw TestSkipped(std::move(reason));
}

// Must be called while an exception is being handled: the bare throw raises that exception again
// to learn its type, and with none in flight it ends the program.
Thrown describe_current_exception() {
  try {
    throw;
  } catch (const BodyExit&) {
    // BodyExit goes on to the caller; without this clause the catch-all below would turn it into a
    // description and the body would run on.
    throw;
  } catch (const std::exception& error) {
    return {Thrown::Kind::other, std::string("an exception: ") + error.what()};
  } catch (...) {
    return {Thrown::Kind::other, "an exception of unknown type"};
  }
}

// An empty type means that no exception was expected. For the type "std::out_of_range" and nothing
// thrown, the message reads "expected std::out_of_range, nothing was thrown".
void fail_throws(CheckMode mode, std::string_view type, const Thrown& thrown,
                 std::source_location where) {
  const std::string expected = type.empty() ? "no exception" : std::string(type);
  raise(mode, where,
        "expected " + expected + ", " +
            (thrown.kind == Thrown::Kind::nothing ? std::string("nothing was thrown")
                                                  : "threw " + thrown.description));
}

}  // namespace quorbel::harness
