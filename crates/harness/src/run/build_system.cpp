/*
 * Reads what a build system asks for through environment variables, and creates or removes the
 * files it names. read_build_system takes the lookup as a function and returns either a complete
 * request or the first error as text. Only the shard variables can fail, because they must agree
 * with each other; the rest are taken as they are. The two file functions return nothing on
 * success and a message otherwise.
 */
#include "run/build_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "writers/argument_text.hpp"

namespace quorbel::harness {
namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
  const auto number = parse_number<std::uint64_t>(text);
  return number ? std::optional(*number) : std::nullopt;
}

// The shard of one pair of variables, nothing when neither is set.
Expected<std::optional<Partition>, std::string> read_shard(GetEnvironment get_environment,
                                                           const char* total_name,
                                                           const char* index_name) {
  const char* total = get_environment(total_name);
  const char* index = get_environment(index_name);
  // Neither variable set means no sharding, which is a valid answer and differs from the error for
  // half a pair. The message below names the one that is set first, then the one that is absent.
  if (total == nullptr && index == nullptr) return std::nullopt;
  if (total == nullptr || index == nullptr) {
    return Unexpected(std::string("the environment variable ") +
                      (total == nullptr ? index_name : total_name) + " is set but " +
                      (total == nullptr ? total_name : index_name) + " is not");
  }
  const auto count = whole_number(total);
  // Zero is refused here, which also keeps `*count - 1` in the later message from wrapping around.
  if (!count || *count == 0) {
    return Unexpected(std::string("the environment variable ") + total_name +
                      " must be a number greater than 0 (was " + shown_argument(total) + ")");
  }
  const auto shard = whole_number(index);
  // Shards count from 0: with a total of 4, index 3 is the last one accepted and 4 gives "must be
  // a number from 0 to 3".
  if (!shard || *shard >= *count) {
    return Unexpected(std::string("the environment variable ") + index_name +
                      " must be a number from 0 to " + std::to_string(*count - 1) + " (was " +
                      shown_argument(index) + ")");
  }
  return Partition{.kind = Partition::Kind::count, .index = *shard, .count = *count};
}

}  // namespace

Expected<BuildSystemRequest, std::string> read_build_system(GetEnvironment get_environment) {
  BuildSystemRequest request;
  auto shard = read_shard(get_environment, "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX");
  if (!shard) return Unexpected(std::move(shard).error());
  // The second pair is consulted only when the first is wholly unset. A faulty first pair has
  // already returned its error, so the second cannot hide it.
  if (!*shard) {
    shard = read_shard(get_environment, "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX");
    if (!shard) return Unexpected(std::move(shard).error());
  }
  request.shard = *shard;
  // A variable set to an empty string counts as unset, here and for the three below.
  if (const char* path = get_environment("TEST_SHARD_STATUS_FILE"); path && *path) {
    request.shard_status_file = path;
  }
  if (const char* filter = get_environment("TESTBRIDGE_TEST_ONLY"); filter && *filter) {
    request.test_filter = filter;
  }
  if (const char* path = get_environment("XML_OUTPUT_FILE"); path && *path) {
    request.xml_output_file = path;
  }
  if (const char* path = get_environment("TEST_PREMATURE_EXIT_FILE"); path && *path) {
    request.premature_exit_file = path;
  }
  return request;
}

std::optional<std::string> touch_requested_file(const std::string& path,
                                                std::string_view variable) {
  // Never waits: a FIFO without a reader (ENXIO) or any other file that is
  // not a regular one is left as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // The open has no O_TRUNC, so a file that already exists keeps its content.
  if (fd < 0) {
    if (errno == ENXIO) return std::nullopt;
    return "cannot create " + std::string(variable) + ' ' + shown_argument(path) + ": " +
           std::strerror(errno);
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> remove_requested_file(const std::string& path,
                                                 std::string_view variable) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;  // gone already
  // lstat looks at the path itself and does not follow links, so a symbolic link is reported and
  // left in place even when it points to a regular file.
  if (!S_ISREG(status.st_mode)) {
    return std::string(variable) + ' ' + shown_argument(path) +
           " is not a regular file: left in place";
  }
  ::unlink(path.c_str());
  return std::nullopt;
}

}  // namespace quorbel::harness
