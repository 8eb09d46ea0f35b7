// Death checks: a statement that must end its process. An opt-in header,
// so that test files without death checks compile none of it and a run
// without them pays nothing.
//
//   #include <quorbel/harness/death.hpp>
//
//   QB_ASSERT_DEATH(statement, stderr)   the statement ends the process: an
//                                        exit with a status other than 0, or
//                                        a signal
//   QB_ASSERT_EXIT(statement, end, stderr)
//                                        the statement ends the process as
//                                        `end` says: exited_with_code(N) or
//                                        killed_by_signal(SIGNAL)
//   QB_CHECK_DEATH, QB_CHECK_EXIT        the same, but the body goes on
//
// `stderr` is what the process wrote to its stderr: a regular expression
// (ECMAScript) found anywhere in it ("" matches any text), or a matcher
// (matchers.hpp), which sees the whole text:
//
//   QB_ASSERT_DEATH(std::abort(), "");
//   QB_ASSERT_EXIT(parse_or_exit("x"), exited_with_code(2), "bad input: x");
//   QB_CHECK_EXIT(raise(SIGTERM), killed_by_signal(SIGTERM), contains("stopping"));
//
// The statement runs in a child process; the test goes on in its own. The
// child is this executable started again (safe beside any number of running
// threads, as a fork is not): it runs the same test from its start, passes
// over the death checks before this one without running their statements,
// and runs this statement. So the child sees what the test builds before
// the check, built again, and nothing else of the parent's: not what other
// tests or earlier statements changed, nor a shared fixture's state (made
// again there). A statement that returns, throws or fails a fatal check
// fails the death check. A failure shows what was expected, what happened
// (the exit status, or the signal by name) and the stderr text, with the
// statement as written.
//
// Death checks count for the test whose thread runs them: one on a thread
// the test started fails. Each costs a start of the executable and of the
// test up to the statement (benchmarks/README.md).
//
// Thread-safety: as the other checks; each check owns its child.
#pragma once

#include <string_view>

#include "quorbel/harness/check.hpp"

namespace quorbel::harness {

// How the process of a death statement must end.
struct ProcessEnd {
  enum class Kind : unsigned char { any_death, exited, killed };
  Kind kind = Kind::any_death;
  int value = 0;  // the exit status or the signal
};

// The process exits with status `code` (as GoogleTest's ExitedWithCode).
[[nodiscard]] constexpr ProcessEnd exited_with_code(int code) noexcept {
  return {ProcessEnd::Kind::exited, code};
}
// The process is killed by `signal` (as GoogleTest's KilledBySignal).
[[nodiscard]] constexpr ProcessEnd killed_by_signal(int signal) noexcept {
  return {ProcessEnd::Kind::killed, signal};
}

// The statement, type-erased: `call(statement)` runs it.
struct DeathStatement {
  void* statement;
  void (*call)(void* statement);
};

// What the child's stderr must be: a regular expression found in it (when
// `match` is null), or a matcher.
struct StderrMatcher {
  TextView pattern;
  const void* matcher = nullptr;
  bool (*match)(const void* matcher, TextView text) = nullptr;
  Shown description{};
};

// Runs the statement in a child process and fails unless it ended as
// `expected` with stderr that `text` matches (out of line).
void check_death(CheckMode mode, SourceLocation where, TextView written, ProcessEnd expected,
                 DeathStatement statement, const StderrMatcher& text);

namespace detail {

template <class Run>
void call_statement(void* statement) {
  (*static_cast<Run*>(statement))();
}

template <class Matcher>
bool match_stderr(const void* matcher, TextView text) {
  return static_cast<bool>(static_cast<const Matcher*>(matcher)->match(std::string_view(text)));
}

template <class Matcher>
StderrMatcher stderr_matcher(const Matcher& matcher) {
  if constexpr (std::is_convertible_v<const Matcher&, TextView>) {
    return {TextView(matcher)};
  } else {
    return {{}, &matcher, &match_stderr<Matcher>, description_of(matcher)};
  }
}

}  // namespace detail

template <class Run, class Matcher>
struct DeathCheck {
  TextView written;
  ProcessEnd expected;
  Run run;
  const Matcher& text;
};

// (Made by a function: clang before 17 deduces no aggregate's arguments.)
template <class Run, class Matcher>
DeathCheck<Run, Matcher> death_check(TextView written, ProcessEnd expected, Run run,
                                     const Matcher& text) {
  return {written, expected, static_cast<Run&&>(run), text};
}

template <class Run, class Matcher>
void operator|(const CheckSite& site, DeathCheck<Run, Matcher>&& check) {
  check_death(site.mode, site.where, check.written, check.expected,
              {&check.run, &detail::call_statement<Run>}, detail::stderr_matcher(check.text));
}

}  // namespace quorbel::harness

#define QB_ASSERT_DEATH ::quorbel::harness::CheckSite{} | QB_DEATH_ANY_CHECK
#define QB_CHECK_DEATH QB_RECORDING_SITE | QB_DEATH_ANY_CHECK
#define QB_ASSERT_EXIT ::quorbel::harness::CheckSite{} | QB_DEATH_CHECK
#define QB_CHECK_EXIT QB_RECORDING_SITE | QB_DEATH_CHECK
#define QB_DEATH_ANY_CHECK(statement, text) \
  QB_DEATH_CHECK(statement, ::quorbel::harness::ProcessEnd{}, text)
#define QB_DEATH_CHECK(statement, end, text) \
  ::quorbel::harness::death_check(           \
      #statement, end, [&] { statement; }, text)
