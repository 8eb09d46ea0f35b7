#include "run/death_child.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "checks/current_entry.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "run/in_process_try.hpp"

namespace quorbel::harness {
namespace {

std::atomic<unsigned> g_statement_to_run{0};

// The statement's number in "PARENT_PID:ORDINAL" when PARENT_PID is this
// process's parent; 0 otherwise.
unsigned ordinal_for_this_parent(std::string_view marker) {
  const std::size_t colon = marker.find(':');
  if (colon == std::string_view::npos || marker.substr(0, colon) != std::to_string(::getppid())) {
    return 0;
  }
  unsigned ordinal = 0;
  const std::string_view digits = marker.substr(colon + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    ordinal = ordinal * 10 + static_cast<unsigned>(c - '0');
  }
  return ordinal;
}

}  // namespace

std::optional<int> run_if_death_child(std::span<const RegistryPart> registry,
                                      std::string_view name) {
  const char* variable = std::getenv(kDeathChildVariable);
  if (variable == nullptr) return std::nullopt;
  const std::string marker = variable;
  const unsigned ordinal = ordinal_for_this_parent(marker);
  if (ordinal == 0) return std::nullopt;
  ::unsetenv(kDeathChildVariable);  // what the statement starts is no death child
#if defined(__linux__)
  // Ends with the test's process, even one that is killed; checked again
  // after, in case it ended before the request took effect.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (ordinal_for_this_parent(marker) != ordinal) return kFailureStatus;
#endif
  const TestEntry* entry = find_test(registry, name);
  if (entry == nullptr) entry = find_test(registry, without_repetition(name));
  if (entry == nullptr) return kFailureStatus;
  g_statement_to_run.store(ordinal);
  begin_forked_test_process();
  const TestOutcome outcome = run_test({entry, std::nullopt});
  // The test ended before the statement: said with its failure, if any.
  tell_death_parent(outcome.status == TestOutcome::Status::failed ? "n" + outcome.message
                                                                  : std::string("n"));
  return kFailureStatus;
}

unsigned death_statement_to_run() noexcept {
  return g_statement_to_run.load(std::memory_order_relaxed);
}

bool tell_death_parent(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(kDeathReportFd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace quorbel::harness
