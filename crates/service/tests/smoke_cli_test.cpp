// api_smoke_tests from the outside: what a user sees when running it.
#include <string>
#include <vector>

#include "child_process/golden.hpp"
#include "child_process/run.hpp"
#include "harness/harness.hpp"
#include "harness/writers/masking.hpp"

namespace {

using quorbel::child_process::Completed;

Completed smoke(const std::vector<std::string>& arguments) {
  return quorbel::child_process::run(SMOKE_PATH, arguments);
}

std::string golden(std::string_view name, std::string_view actual) {
  return quorbel::child_process::golden(GOLDEN_DIR, name, actual);
}

void smoke_cli_runs_all_three_and_passes() {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--test-threads", "1"},
                                                    {"--test-threads", "16"},
                                                    {"--isolate", "--test-threads", "2"}}) {
    const Completed run = smoke(arguments);
    QB_ASSERT_EQ(run.exit_status, 0);
    QB_ASSERT_EQ(run.err, "");
    const std::string out = quorbel::harness::mask_times(run.out);
    QB_ASSERT(out.starts_with("\nrunning 3 tests\n"));
    QB_ASSERT(out.find("test api_smoke_tests_health_endpoint ... ok\n") != std::string::npos);
    QB_ASSERT(out.find("test api_smoke_tests_recipient_snapshot ... ok\n") != std::string::npos);
    QB_ASSERT(out.find("test api_smoke_tests_service_runtime_status ... ok\n") !=
              std::string::npos);
    QB_ASSERT(
        out.ends_with("\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
                      "filtered out; finished in Xs\n\n"));
  }
  const Completed ordered = smoke({"--test-threads", "1"});
  QB_ASSERT(ordered.out.find("health_endpoint") < ordered.out.find("recipient_snapshot"));
  QB_ASSERT(ordered.out.find("recipient_snapshot") < ordered.out.find("service_runtime_status"));
}

void smoke_cli_lists_and_filters_by_name() {
  const Completed list = smoke({"--list"});
  QB_ASSERT_EQ(list.exit_status, 0);
  QB_ASSERT_EQ(list.out, golden("list.txt", list.out));

  const Completed one = smoke({"runtime_status"});
  QB_ASSERT_EQ(one.exit_status, 0);
  const std::string one_out = quorbel::harness::mask_times(one.out);
  QB_ASSERT_EQ(one_out, golden("runtime_status.txt", one_out));

  const Completed none = smoke({"nomatch"});
  QB_ASSERT_EQ(none.exit_status, 0);
  QB_ASSERT(none.out.find("0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out") !=
            std::string::npos);

  // A report that cannot be written is a failed run.
  const Completed full =
      quorbel::child_process::run(SMOKE_PATH, {"--format", "junit"}, {.stdout_path = "/dev/full"});
  QB_ASSERT_EQ(full.exit_status, 101);
  QB_ASSERT_EQ(full.err, "error: cannot write the report: No space left on device\n");

  const Completed bogus = smoke({"--bogus"});
  QB_ASSERT_EQ(bogus.exit_status, 101);
  QB_ASSERT_EQ(bogus.out, "");
  QB_ASSERT_EQ(bogus.err, "error: Unrecognized option: 'bogus'\n");
}

void smoke_cli_lists_the_registered_positions() {
  const Completed list = smoke({"--list", "--format", "json"});
  QB_ASSERT_EQ(list.exit_status, 0);
  QB_ASSERT_EQ(list.out, golden("list.json", list.out));
}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(smoke_cli_lists_and_filters_by_name),
    QB_TEST(smoke_cli_lists_the_registered_positions),
    QB_TEST(smoke_cli_runs_all_three_and_passes),
};

}  // namespace

QB_TEST_MAIN(kTests)
