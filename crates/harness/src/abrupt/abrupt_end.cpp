/*
 * Turns the record of an abrupt end into the words that reports and stderr show, for one test cut
 * short or for the run itself. Both wordings branch on the cause, then on the details that cause
 * fills in, and share one lookup for signal names. Text goes piece by piece into the caller's
 * SafeText, and a reason ends without a newline, so the caller closes the line.
 */
#include "abrupt/abrupt_end.hpp"

#include <signal.h>

#include <cstdint>

#include "abrupt/safe_text.hpp"

namespace quorbel::harness {

void write_abrupt_reason(SafeText& text, std::string_view name, const AbruptEnd& end) noexcept {
  text << "test " << name;
  switch (end.cause) {
    case AbruptEnd::Cause::exited:
      // Compared by name: the other running tests are told who ended the run, while the culprit
      // itself, or a test when no culprit is known, gets the wording below.
      if (end.culprit != nullptr && end.culprit->name != name) {
        text << " did not finish: the run ended when test " << end.culprit->name
             << " ended the process";
        return;
      }
      text << " ended the process";
      // quick_exit passes its handler no status, so the clause is then left out. A known status
      // arrives masked to eight bits: exit(259) reads "exit status 3".
      if (end.code_known) {
        text << " (exit status ";
        text.number(static_cast<std::uint64_t>(end.code)) << ')';
      }
      text << " before it finished";
      return;
    case AbruptEnd::Cause::crashed:
      if (end.culprit != nullptr && end.culprit->name != name) {
        text << " did not finish: the run ended when test " << end.culprit->name << " crashed";
        return;
      }
      // A sanitizer's death comes without a signal and leaves `code` at 0, so this case must
      // return before the signal number is written.
      if (end.sanitizer != nullptr) {
        text << " crashed: " << std::string_view(end.sanitizer);
        return;
      }
      text << " crashed: signal ";
      break;
    case AbruptEnd::Cause::interrupted:
      text << " was interrupted by signal ";
      break;
    case AbruptEnd::Cause::escaped_check:
      text << (end.code != 0
                   ? " did not finish: a failed check could not leave its test's thread"
                   : " did not finish: a check failed on a thread that belongs to no running test");
      return;
  }
  // Reached by the cases that break, where `code` is a signal number; elsewhere it is an exit
  // status or a 0/1 flag.
  text.number(static_cast<std::uint64_t>(end.code));
  if (const char* signal = signal_name(end.code)) text << " (" << signal << ')';
}

void write_abrupt_report(SafeText& text, const EndedTest& test, const AbruptEnd& end) noexcept {
  if (test.failures != nullptr) {
    test.failures->for_each(
        [&](const std::string& failure) { text << std::string_view(failure) << "\n\n"; });
  }
  // Unlike `failures`, `entry` must not be null here.
  write_abrupt_reason(text, test.entry->name, end);
}

const char* run_end_name(const AbruptEnd& end) noexcept {
  switch (end.cause) {
    case AbruptEnd::Cause::exited:
      return "(process ended)";
    case AbruptEnd::Cause::crashed:
      return "(crashed)";
    case AbruptEnd::Cause::interrupted:
      return "(interrupted)";
    case AbruptEnd::Cause::escaped_check:
      return end.code != 0 ? "(check that could not leave its thread)"
                           : "(check on a thread of no test)";
  }
  // Reached only when `cause` holds a value outside its enumerators, as each case above returns.
  return "(run ended)";
}

void write_run_end_reason(SafeText& text, const AbruptEnd& end) noexcept {
  // Writes at the current position, so each case puts its lead-in text first.
  const auto signal = [&] {
    text.number(static_cast<std::uint64_t>(end.code));
    if (const char* name = signal_name(end.code)) text << " (" << name << ')';
  };
  switch (end.cause) {
    case AbruptEnd::Cause::exited:
      text << "the process ended";
      if (end.code_known) {
        text << " (exit status ";
        text.number(static_cast<std::uint64_t>(end.code)) << ')';
      }
      text << " before the run finished";
      return;
    case AbruptEnd::Cause::crashed:
      if (end.sanitizer != nullptr) {
        text << "the process crashed: " << std::string_view(end.sanitizer);
        return;
      }
      text << "the process crashed: signal ";
      signal();
      return;
    case AbruptEnd::Cause::interrupted:
      text << "the run was interrupted by signal ";
      signal();
      return;
    case AbruptEnd::Cause::escaped_check:
      text << (end.code != 0 ? "a failed check could not leave its test's thread"
                             : "a check failed on a thread that belongs to no running test");
      return;
  }
}

// Matches the platform's constants, as numbers differ between systems (SIGBUS is 7 on x86 Linux,
// 10 on macOS). The literals stay valid for the life of the process; on nullptr the callers above
// write the number alone.
const char* signal_name(int signal) noexcept {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGHUP:
      return "SIGHUP";
    case SIGILL:
      return "SIGILL";
    case SIGINT:
      return "SIGINT";
    case SIGKILL:
      return "SIGKILL";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

}  // namespace quorbel::harness
