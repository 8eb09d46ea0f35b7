// Random operations for model-based tests: a small id space, so that
// conflicts, moves between owners, active toggles and out-of-order stores
// are common. The stream is fixed by its seed on every platform
// (std::mt19937_64 is fully specified; no standard distribution is used).
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/records.hpp"
#include "support/reference_model.hpp"

namespace quorbel::testing {

class OperationSource {
 public:
  explicit OperationSource(std::uint64_t seed) : random_(seed) {}

  // The next operation; expected versions are chosen against `model`.
  Operation next(const ReferenceModel& model) {
    const auto kind = below(20);
    if (kind < 5) return upsert(recipient_record(), model);
    if (kind < 10) return upsert(package_record(), model);
    if (kind < 15) return upsert(item_record(), model);
    return {Operation::Read{recipient_id(true), kind >= 18}, 0};
  }

 private:
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
  template <class T>
  const T& pick(const std::vector<T>& choices) {
    return choices[below(choices.size())];
  }

  std::string recipient_id(bool maybe_unknown) {
    const auto n = below(maybe_unknown ? 6 : 5);
    return n == 5 ? "r-none" : "r" + std::to_string(n);
  }

  domain::Recipient recipient_record() {
    static const std::vector<std::optional<std::string>> usernames = {std::nullopt, "", "u1", "u2"};
    static const std::vector<std::vector<std::string>> flags = {
        {}, {"stale"}, {"x"}, {"x", "stale"}, {"Stale"}};
    auto record = recipient(recipient_id(false), pick(usernames), pick(flags));
    record.flag_mark.flagged = below(2) == 0;
    if (below(2) == 0) record.flag_mark.text = "flag" + std::to_string(below(3));
    if (below(3) == 0) record.reference_number = std::to_string(below(100));
    record.version = static_cast<std::int64_t>(below(5));  // never read by the store
    return record;
  }

  domain::Package package_record() {
    static const std::vector<std::optional<std::string>> statuses = {std::nullopt, "Shipped",
                                                                     "Not Shipped"};
    static const std::vector<std::optional<std::string>> notes = {std::nullopt, std::nullopt, "",
                                                                  "n1"};
    return package("p" + std::to_string(below(8)), recipient_id(true), pick(statuses), pick(notes));
  }

  domain::Item item_record() {
    const auto package_n = below(9);  // 8 is a package that is never stored
    return item("i" + std::to_string(below(12)), "p" + std::to_string(package_n),
                "name" + std::to_string(below(4)), below(4) != 0);
  }

  template <class Record>
  Operation upsert(Record record, const ReferenceModel& model) {
    const std::int64_t stored = model.version_of<Record>(record.id).value_or(0);
    std::int64_t expected = stored;  // the right version, most of the time
    switch (below(8)) {
      case 0:
        expected = stored - 1;
        break;  // stale
      case 1:
        expected = stored + 1 + static_cast<std::int64_t>(below(3));
        break;  // future
      case 2:
        expected = static_cast<std::int64_t>(below(11)) - 2;
        break;  // anything
      default:
        break;
    }
    return {std::move(record), expected};
  }

  std::mt19937_64 random_;
};

}  // namespace quorbel::testing
