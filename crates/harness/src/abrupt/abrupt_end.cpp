#include "abrupt/abrupt_end.hpp"

#include <signal.h>

#include <cstdint>

#include "abrupt/safe_text.hpp"

namespace quorbel::harness {

void write_abrupt_reason(SafeText& text, std::string_view name, const AbruptEnd& end) noexcept {
  text << "test " << name;
  switch (end.cause) {
    case AbruptEnd::Cause::exited:
      if (end.culprit != nullptr && end.culprit->name != name) {
        text << " did not finish: the run ended when test " << end.culprit->name
             << " ended the process";
        return;
      }
      text << " ended the process";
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
  text.number(static_cast<std::uint64_t>(end.code));
  if (const char* signal = signal_name(end.code)) text << " (" << signal << ')';
}

void write_abrupt_report(SafeText& text, const EndedTest& test, const AbruptEnd& end) noexcept {
  if (test.failures != nullptr) {
    test.failures->for_each(
        [&](const std::string& failure) { text << std::string_view(failure) << "\n\n"; });
  }
  write_abrupt_reason(text, test.entry->name, end);
}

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
