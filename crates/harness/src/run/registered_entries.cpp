#include "run/registered_entries.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace quorbel::harness {
namespace {

// Entries in blocks that never grow past what they reserved, so that an
// entry never moves; each block as large as all before it, so that a run
// of every test allocates a few times. Reached from a static to the end,
// so that a leak checker counts it as held: tests may run until the
// process ends.
class KeptEntries {
 public:
  const TestEntry& keep(const TestEntry& entry) {
    const std::lock_guard lock(mutex_);
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(kept_ < 64 ? 64 : kept_);
    }
    ++kept_;
    return blocks_.back().emplace_back(entry);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<TestEntry>> blocks_;
  std::size_t kept_ = 0;
};

}  // namespace

TestEntry registered_entry(const RegisteredTests& registered, std::size_t at) {
  const detail::CompactRow& row = registered.rows[at];
  TestEntry entry;
  entry.name = registered_name(registered, at);
  entry.ignored = (row.flags & detail::CompactRow::kIgnored) != 0;
  entry.source_file = registered.source_file;
  entry.start_line = row.start_line;
  entry.start_col = row.start_col;
  entry.end_line = row.end_line;
  entry.end_col = row.end_col;
  entry.expected_failure.mode =
      static_cast<ExpectedFailure::Mode>(row.flags >> detail::CompactRow::kExpectedShift & 0xFF);
  entry.compile_only = (row.flags & detail::CompactRow::kCompileOnly) != 0;
  entry.no_run = (row.flags & detail::CompactRow::kNoRun) != 0;
  entry.kind = static_cast<TestKind>(row.flags >> detail::CompactRow::kKindShift & 0xFF);
  if ((row.flags & detail::CompactRow::kBody) != 0) {
    entry.body = registered.calls[at].body;
  } else {
    entry.function = registered.calls[at].function;
  }
  if (row.extra != 0) {
    const detail::CompactExtra& extra = registered.extras[row.extra - 1];
    entry.ignore_reason = extra.ignore_reason;
    entry.source_file = extra.source_file;
    entry.expected_failure.message = extra.expected_message;
    entry.tags = extra.tags;
    if (extra.function != nullptr) entry.function = extra.function;
    entry.own_limits = extra.own_limits;
    entry.serial_group = extra.serial_group;
  }
  return entry;
}

const TestEntry& keep_entry(const TestEntry& entry) {
  static KeptEntries* const kept = new KeptEntries;
  return kept->keep(entry);
}

}  // namespace quorbel::harness
