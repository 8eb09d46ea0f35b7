// Which test a worker takes next, and whether the run takes any more: the
// next one in the selection's order, until the last is taken or the
// dispatcher ends the queue (the first failure of a --fail-fast run, an
// interrupt, a test that ran out of time).
//
// Tests of one serial group (TestEntry::serial_group) never run at the same
// time: a test whose group is running is put aside and taken, in order,
// once its group is free; the tests after it go on meanwhile. A worker that
// finds only such tests left takes none (can_take() is false) and leaves
// them to the workers running their groups.
//
// Thread-safety: under the run's lock (run_lock.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "run/run_lock.hpp"
#include "run/selection.hpp"

namespace quorbel::harness {

class WorkQueue {
 public:
  explicit WorkQueue(const std::vector<PlannedTest>& tests)
      : tests_(tests), grouped_(std::ranges::any_of(tests, [](const PlannedTest& test) {
          return test.entry->serial_group != 0;
        })) {}

  // Whether any test is left to take, now or once its group is free.
  [[nodiscard]] bool tests_remain(const Held&) const {
    return (next_ < tests_.size() || !put_aside_.empty()) && !ended_;
  }
  // Whether a test can be taken now.
  [[nodiscard]] bool can_take(const Held& held) const {
    if (!tests_remain(held)) return false;
    return next_ < tests_.size() || std::ranges::any_of(put_aside_, [&](std::size_t index) {
             return !running(group_of(index));
           });
  }
  // The selection's index of the next test that can run now, if any; only
  // while tests_remain.
  [[nodiscard]] std::optional<std::size_t> take(const Held&) {
    ++taken_;
    if (!grouped_) return next_++;
    for (auto it = put_aside_.begin(); it != put_aside_.end(); ++it) {
      const std::size_t index = *it;
      if (running(group_of(index))) continue;
      put_aside_.erase(it);
      return start(index);
    }
    while (next_ < tests_.size()) {
      const std::size_t index = next_++;
      if (!running(group_of(index))) return start(index);
      put_aside_.push_back(index);
    }
    --taken_;
    return std::nullopt;
  }
  // How many tests were taken so far.
  [[nodiscard]] std::size_t taken(const Held&) const { return taken_; }
  // The test at `index` finished: its group is free. Returns whether a test
  // put aside for that group waits: the worker that ran it takes that one
  // next, whatever else it would weigh, since no other worker may look.
  bool finished(const Held&, std::size_t index) {
    if (!grouped_) return false;
    const std::uint32_t group = group_of(index);
    if (group == 0) return false;
    std::erase(running_, group);
    return std::ranges::any_of(put_aside_,
                               [&](std::size_t waiting) { return group_of(waiting) == group; });
  }
  // No test is taken any more.
  void end(const Held&) { ended_ = true; }

 private:
  [[nodiscard]] std::uint32_t group_of(std::size_t index) const {
    return tests_[index].entry->serial_group;
  }
  [[nodiscard]] bool running(std::uint32_t group) const {
    return group != 0 && std::ranges::find(running_, group) != running_.end();
  }
  std::size_t start(std::size_t index) {
    if (const std::uint32_t group = group_of(index); group != 0) running_.push_back(group);
    return index;
  }

  const std::vector<PlannedTest>& tests_;
  const bool grouped_;  // some test has a serial group
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::vector<std::size_t> put_aside_;  // in order; their groups were running
  std::vector<std::uint32_t> running_;  // the groups of running tests
  bool ended_ = false;
};

}  // namespace quorbel::harness
