#include "checks/shared_fixtures.hpp"

#include <mutex>
#include <utility>

#include "quorbel/harness/check.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {
namespace {

struct Made {
  void (*tear_down)(void*);
  void* fixture;
};

std::mutex made_mutex;
std::vector<Made>& made_fixtures() {
  static std::vector<Made> made;  // never destroyed: no order to keep at exit
  return made;
}

}  // namespace

void detail::at_run_end(void (*tear_down)(void* made), void* made) {
  const std::lock_guard lock(made_mutex);
  made_fixtures().push_back({tear_down, made});
}

std::vector<std::string> tear_down_shared_fixtures() {
  std::vector<Made> made;
  {
    const std::lock_guard lock(made_mutex);
    made.swap(made_fixtures());
  }
  std::vector<std::string> failures;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    try {
      it->tear_down(it->fixture);
    } catch (...) {
      try {
        failures.push_back(detail::fixture_failure("tear-down").error());
      } catch (const BodyExit&) {  // a skip: no test to skip at the end of the run
        failures.emplace_back("tear-down failed: it skipped, with no test to skip");
      }
    }
  }
  return failures;
}

}  // namespace quorbel::harness
