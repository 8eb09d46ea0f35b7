/*
 * Runs read_build_system against made-up environments and checks the request or the error that
 * comes back, leaving the process's real environment alone. Each step first points the shared
 * `environment` at a map and then passes fake_environment, which looks names up in that map, so
 * the pointer has to be set before every read. One test covers valid shard pairs, file paths and
 * the filter; the other compares the full text of each error.
 */
#include "run/build_system.hpp"

#include <map>
#include <string>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::Partition;

// The environment the reader sees in a case.
const std::map<std::string, std::string>* environment = nullptr;

// A plain function can capture nothing, hence the shared pointer. Like getenv it returns null for
// an unset name, while a variable set to nothing gives a pointer to an empty string. The text
// belongs to the map and lasts as long as its entry.
const char* fake_environment(const char* name) {
  const auto found = environment->find(name);
  return found == environment->end() ? nullptr : found->second.c_str();
}

QB_TEST_CASE(build_system_reads_shards_filters_and_files) {
  struct Case {
    std::map<std::string, std::string> variables;
    // A case sets both numbers or neither: only the presence of shard_count is compared, and
    // shard_index is then dereferenced on the strength of it.
    std::optional<std::uint64_t> shard_index;
    std::optional<std::uint64_t> shard_count;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1"}}, 1, 3},
      {{{"GTEST_TOTAL_SHARDS", "4"}, {"GTEST_SHARD_INDEX", "0"}}, 0, 4},
      // The build system's own pair wins over GoogleTest's.
      {{{"TEST_TOTAL_SHARDS", "2"},
        {"TEST_SHARD_INDEX", "1"},
        {"GTEST_TOTAL_SHARDS", "9"},
        {"GTEST_SHARD_INDEX", "8"}},
       1,
       2},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("environment ", c.variables);
    environment = &c.variables;
    const auto request =
        quorbel::harness::read_build_system(&fake_environment) | QB_EXPECT("valid environment");
    QB_ASSERT_EQ(request.shard.has_value(), c.shard_count.has_value());
    if (request.shard) {
      // The numbers are expected unshifted: a total of 3 with index 1 becomes count 3, index 1,
      // the second of three shards.
      QB_ASSERT(request.shard->kind == Partition::Kind::count);
      QB_ASSERT_EQ(request.shard->index, *c.shard_index);
      QB_ASSERT_EQ(request.shard->count, *c.shard_count);
    }
  }

  const std::map<std::string, std::string> files = {{"TEST_SHARD_STATUS_FILE", "/tmp/status"},
                                                    {"TESTBRIDGE_TEST_ONLY", "snapshot"},
                                                    {"XML_OUTPUT_FILE", "/tmp/test.xml"},
                                                    {"TEST_PREMATURE_EXIT_FILE", "/tmp/exit"}};
  environment = &files;
  const auto request =
      quorbel::harness::read_build_system(&fake_environment) | QB_EXPECT("files and filter");
  QB_ASSERT_EQ(request.shard_status_file, std::optional<std::string>("/tmp/status"));
  QB_ASSERT_EQ(request.test_filter, std::optional<std::string>("snapshot"));
  QB_ASSERT_EQ(request.premature_exit_file, std::optional<std::string>("/tmp/exit"));
  QB_ASSERT_EQ(request.xml_output_file, std::optional<std::string>("/tmp/test.xml"));

  // An empty filter is no filter.
  const std::map<std::string, std::string> empty_filter = {{"TESTBRIDGE_TEST_ONLY", ""}};
  // The lookup finds this variable and returns a non-null pointer, so the reader has to test for
  // empty text as well as for null.
  environment = &empty_filter;
  QB_ASSERT(!(quorbel::harness::read_build_system(&fake_environment) | QB_EXPECT("empty"))
                 .test_filter.has_value());
}

QB_TEST_CASE(build_system_rejects_malformed_shards_naming_the_variable) {
  // With a total of 3 the indexes run from 0 to 2, so 3 is the first one too high. A total of 0
  // leaves no valid index at all, and the error is expected to name the total. The line feed in
  // the last value is expected back as a backslash and an n, which keeps the message on one line.
  const std::pair<std::map<std::string, std::string>, std::string_view> cases[] = {
      {{{"TEST_TOTAL_SHARDS", "3"}},
       "the environment variable TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not"},
      {{{"GTEST_SHARD_INDEX", "0"}},
       "the environment variable GTEST_SHARD_INDEX is set but GTEST_TOTAL_SHARDS is not"},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
       "the environment variable TEST_SHARD_INDEX must be a number from 0 to 2 (was 3)"},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
       "the environment variable TEST_SHARD_INDEX must be a number from 0 to 2 (was -1)"},
      {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
       "the environment variable TEST_TOTAL_SHARDS must be a number greater than 0 (was 0)"},
      {{{"GTEST_TOTAL_SHARDS", "x\n"}, {"GTEST_SHARD_INDEX", "0"}},
       "the environment variable GTEST_TOTAL_SHARDS must be a number greater than 0 (was x\\n)"},
  };
  for (const auto& [variables, error] : cases) {
    QB_CONTEXT("environment ", variables);
    environment = &variables;
    const auto request = quorbel::harness::read_build_system(&fake_environment);
    QB_ASSERT(!request.has_value());
    QB_ASSERT_EQ(request.error(), error);
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
