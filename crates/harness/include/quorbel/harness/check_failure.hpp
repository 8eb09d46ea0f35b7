// What a failed check and QB_SKIP throw, for code that reads them: the
// runner, and tests of checks themselves. A test file needs neither (it
// sees them only as BodyExit), so check.hpp leaves them, and their
// std::string, to this header.
//
// Thread-safety: immutable values once thrown.
#pragma once

#include <string>
#include <utility>

#include "quorbel/harness/check.hpp"
#include "quorbel/harness/source_location.hpp"

namespace quorbel::harness {

// A failed check: where it failed and what it says (with the context lines
// in force, see context.hpp).
class CheckFailure : public BodyExit {
 public:
  // `stage`: the fixture's stage ("set-up", "tear-down") whose check
  // failed, or null for the body's.
  CheckFailure(SourceLocation where, std::string message, const char* stage = nullptr)
      : where_(where), message_(std::move(message)), stage_(stage) {}

  [[nodiscard]] SourceLocation where() const noexcept { return where_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // "check failed at FILE:LINE:COLUMN:" and the message on the next line,
  // after "STAGE failed: " for a fixture's. FILE is the compiler's path,
  // with backslash separators when `backslashes` is set (the form of
  // entries that give their file so).
  [[nodiscard]] std::string report(bool backslashes = false) const;

 private:
  SourceLocation where_;
  std::string message_;
  const char* stage_;
};

// QB_SKIP: the test ends, neither passed nor failed.
class TestSkipped : public BodyExit {
 public:
  explicit TestSkipped(std::string reason, SourceLocation where = {})
      : reason_(std::move(reason)), where_(where) {}
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  [[nodiscard]] SourceLocation where() const noexcept { return where_; }

 private:
  std::string reason_;
  SourceLocation where_;
};

}  // namespace quorbel::harness
