// api_smoke_tests from the outside: what a user sees when running it.
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "subprocess.hpp"

namespace {

using quorbel::test_process::Completed;

Completed smoke(const std::vector<std::string>& arguments) {
  return quorbel::test_process::run(SMOKE_PATH, arguments);
}

void runs_all_three_and_passes() {
  for (const std::string threads : {"1", "16"}) {
    const Completed run = smoke({"--test-threads", threads});
    QB_ASSERT_EQ(run.exit_status, 0);
    QB_ASSERT_EQ(run.err, "");
    const std::string out = quorbel::test_process::mask_times(run.out);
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

void lists_and_filters_by_name() {
  const Completed list = smoke({"--list"});
  QB_ASSERT_EQ(list.exit_status, 0);
  QB_ASSERT_EQ(list.out,
               "api_smoke_tests_health_endpoint: test\napi_smoke_tests_recipient_snapshot: test\n"
               "api_smoke_tests_service_runtime_status: test\n\n3 tests, 0 benchmarks\n");

  const Completed one = smoke({"runtime_status"});
  QB_ASSERT_EQ(one.exit_status, 0);
  QB_ASSERT_EQ(
      quorbel::test_process::mask_times(one.out),
      "\nrunning 1 test\ntest api_smoke_tests_service_runtime_status ... ok\n\ntest result: "
      "ok. 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in Xs\n\n");

  const Completed none = smoke({"nomatch"});
  QB_ASSERT_EQ(none.exit_status, 0);
  QB_ASSERT(none.out.find("0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out") !=
            std::string::npos);

  const Completed bogus = smoke({"--bogus"});
  QB_ASSERT_EQ(bogus.exit_status, 101);
  QB_ASSERT_EQ(bogus.out, "");
  QB_ASSERT_EQ(bogus.err, "error: Unrecognized option: 'bogus'\n");
}

void lists_the_registered_positions() {
  const Completed list = smoke({"--list", "--format", "json"});
  QB_ASSERT_EQ(list.exit_status, 0);
  const std::string common =
      R"(", "ignore": false, "ignore_message": "", "source_path": "crates\\service\\tests\\api_smoke_tests.cpp", )";
  QB_ASSERT_EQ(
      list.out,
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
      "\"api_smoke_tests_health_endpoint" +
          common +
          "\"start_line\": 10, \"start_col\": 4, \"end_line\": 10, \"end_col\": 35 }\n"
          "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
          "\"api_smoke_tests_recipient_snapshot" +
          common +
          "\"start_line\": 24, \"start_col\": 4, \"end_line\": 24, \"end_col\": 38 }\n"
          "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
          "\"api_smoke_tests_service_runtime_status" +
          common +
          "\"start_line\": 16, \"start_col\": 4, \"end_line\": 16, \"end_col\": 42 }\n"
          "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 0, "
          "\"total\": 3, \"ignored\": 0 }\n");
}

constexpr quorbel::harness::TestEntry kTests[] = {
    quorbel::harness::unit_test<lists_and_filters_by_name>("smoke_cli_lists_and_filters_by_name"),
    quorbel::harness::unit_test<lists_the_registered_positions>(
        "smoke_cli_lists_the_registered_positions"),
    quorbel::harness::unit_test<runs_all_three_and_passes>("smoke_cli_runs_all_three_and_passes"),
};
static_assert(quorbel::harness::names_strictly_ascending(kTests));

}  // namespace

int main(int argc, char** argv) {
  return quorbel::harness::test_main(argc, argv, kTests);
}
