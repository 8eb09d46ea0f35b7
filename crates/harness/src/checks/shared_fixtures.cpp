#include "checks/shared_fixtures.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "checks/recorded_failures.hpp"
#include "checks/current_entry.hpp"
#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/harness/check.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {
namespace {

// Users named in a tear-down's report, at most: a fixture of thousands of
// tests names the first ones and counts the rest.
constexpr std::size_t kUsersNamed = 20;

struct Made {
  void (*tear_down)(void*);
  void* fixture;
  TextView type;                        // as the compiler spells it
  std::vector<const TestEntry*> users;  // the first kUsersNamed, in the order they came
  std::size_t more_users = 0;
};

std::mutex made_mutex;
std::vector<Made>& made_fixtures() {
  static std::vector<Made> made;  // never destroyed: no order to keep at exit
  return made;
}

std::string users_of(const Made& made) {
  std::string users;
  for (const TestEntry* user : made.users) {
    if (!users.empty()) users += ", ";
    users += std::string_view(user->name);
  }
  if (made.more_users > 0) users += " and " + std::to_string(made.more_users) + " more";
  return users.empty() ? std::string("no test") : users;
}

}  // namespace

void detail::at_run_end(void (*tear_down)(void* made), void* made, TextView type) {
  const std::lock_guard lock(made_mutex);
  made_fixtures().push_back({tear_down, made, type, {}, 0});
}

void detail::used_shared(const void* made) {
  const TestEntry* user = test_of_this_thread();
  if (user == nullptr) return;
  const std::lock_guard lock(made_mutex);
  for (Made& fixture : made_fixtures()) {
    if (fixture.fixture != made) continue;
    if (std::ranges::find(fixture.users, user) != fixture.users.end()) return;
    if (fixture.users.size() < kUsersNamed) {
      fixture.users.push_back(user);
    } else {
      ++fixture.more_users;  // a test counted twice here is rare, and only in the count
    }
    return;
  }
}

std::vector<FailedTearDown> tear_down_shared_fixtures() {
  std::vector<Made> made;
  {
    const std::lock_guard lock(made_mutex);
    made.swap(made_fixtures());
  }
  std::vector<FailedTearDown> failed;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    // The checks a destructor records are its tear-down's failures.
    RecordedFailures recorded;
    std::string ending;
    try {
      it->tear_down(it->fixture);
    } catch (...) {
      try {
        ending = detail::fixture_failure("tear-down").error();
      } catch (const BodyExit&) {  // a skip: no test to skip at the end of the run
        ending = "tear-down failed: it skipped, with no test to skip";
      }
    }
    const Recorded left = recorded.close();
    if (left.failures.empty() && ending.empty()) continue;
    std::string report;
    for (const CheckFailure& failure : left.failures) {
      if (!report.empty()) report += "\n\n";
      report += "tear-down failed: " + failure.report();
    }
    if (!ending.empty()) report += (report.empty() ? "" : "\n\n") + ending;
    std::string fixture;
    debug_text::append_type_name(fixture, it->type);  // the same on every compiler
    failed.push_back({std::move(fixture), users_of(*it), std::move(report)});
  }
  return failed;
}

}  // namespace quorbel::harness
