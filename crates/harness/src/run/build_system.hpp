// The protocol by which build systems that distribute tests (Bazel and its
// remote executors, CI matrices) talk to a test executable: environment
// variables in, files out.
//
//   TEST_TOTAL_SHARDS, TEST_SHARD_INDEX  a count-style shard, index from 0
//                                        (else GTEST_TOTAL_SHARDS and
//                                        GTEST_SHARD_INDEX)
//   TEST_SHARD_STATUS_FILE               created, to say the executable shards
//   TESTBRIDGE_TEST_ONLY                 one more name filter, when not empty
//   XML_OUTPUT_FILE                      where the JUnit report goes
//   TEST_PREMATURE_EXIT_FILE             created before the first test and
//                                        removed when the run ends under the
//                                        harness's control, so that a file
//                                        left behind tells of an exit that
//                                        skipped the report (_exit in a test);
//                                        only a regular file is ever removed
//
// Thread-safety: read_build_system reads the environment through the given
// function; call it before threads that change the environment start.
#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "quorbel/harness/partition.hpp"

namespace quorbel::harness {

struct BuildSystemRequest {
  std::optional<Partition> shard;
  std::optional<std::string> shard_status_file;
  std::optional<std::string> test_filter;
  std::optional<std::string> xml_output_file;
  std::optional<std::string> premature_exit_file;
};

// How the environment is read: std::getenv, or a stand-in for tests.
using GetEnvironment = const char* (*)(const char* name);

// What the environment asks for, or the one-line error (without "error: ")
// for a malformed request: only one variable of a pair set, a value that is
// not a number, an index out of range.
[[nodiscard]] Expected<BuildSystemRequest, std::string> read_build_system(
    GetEnvironment get_environment);

// Creates (touches) `path`, as the variable `variable` (TEST_SHARD_STATUS_FILE,
// TEST_PREMATURE_EXIT_FILE) asks; the error text when it cannot. Never
// blocks: a FIFO without a reader, a device or any other file that is not
// regular is left as it is.
[[nodiscard]] std::optional<std::string> touch_requested_file(const std::string& path,
                                                              std::string_view variable);

// Removes `path` (TEST_PREMATURE_EXIT_FILE) when it is a regular file; a
// file of any other kind (a device, a FIFO, a socket, a symbolic link) is
// left in place, and the warning text (without "warning: ") says so.
[[nodiscard]] std::optional<std::string> remove_requested_file(const std::string& path,
                                                               std::string_view variable);

}  // namespace quorbel::harness
