#include "harness/check.hpp"

#include <algorithm>

namespace quorbel::harness {

std::string harness_path(std::string_view path) {
  std::string converted(path);
  std::ranges::replace(converted, '/', '\\');
  return converted;
}

CheckFailure::CheckFailure(std::source_location where, std::string message) {
  report_ = "check failed at " + harness_path(where.file_name()) + ':' +
            std::to_string(where.line()) + ':' + std::to_string(where.column()) + ":\n" +
            std::move(message);
}

void fail_equality(std::string left, std::string right, std::source_location where) {
  throw CheckFailure(where, "assertion `left == right` failed\n  left: " + std::move(left) +
                                "\n right: " + std::move(right));
}

void fail_condition(std::string_view condition, std::source_location where) {
  throw CheckFailure(where, "assertion failed: " + std::string(condition));
}

void fail_with(std::string message, std::source_location where) {
  throw CheckFailure(where, std::move(message));
}

void fail_expectation(std::string_view message, std::string error, std::source_location where) {
  throw CheckFailure(where, std::string(message) + ": " + std::move(error));
}

}  // namespace quorbel::harness
