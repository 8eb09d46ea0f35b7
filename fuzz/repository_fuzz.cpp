// Fuzz target: bytes decode into repository operations (upserts of the three
// kinds with any expected version, bundle and snapshot reads) over a small id
// space; each runs on a Repository and on the reference model, and any
// difference in an outcome, a read or the whole contents aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorbel/service/db/repository.hpp"
#include "support/records.hpp"
#include "support/reference_model.hpp"

namespace {

using quorbel::testing::Operation;

std::string id(FuzzedDataProvider& data, char kind) {
  return std::string(1, kind) + std::to_string(data.ConsumeIntegralInRange<int>(0, 5));
}

std::optional<std::string> maybe_text(FuzzedDataProvider& data) {
  if (data.ConsumeBool()) return std::nullopt;
  return data.ConsumeRandomLengthString(8);
}

Operation next_operation(FuzzedDataProvider& data, const quorbel::testing::ReferenceModel& model) {
  const auto kind = data.ConsumeIntegralInRange<int>(0, 4);
  const auto expected = [&](auto stored) -> std::int64_t {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return stored.value_or(0);
      case 1:
        return stored.value_or(0) - 1;
      case 2:
        return stored.value_or(0) + 1;
      default:
        return data.ConsumeIntegral<std::int64_t>();
    }
  };
  switch (kind) {
    case 0: {
      auto record = quorbel::testing::recipient(id(data, 'r'), maybe_text(data));
      const auto flags = data.ConsumeIntegralInRange<int>(0, 2);
      for (int i = 0; i < flags; ++i) {
        record.data_flags.push_back(data.ConsumeBool() ? "stale"
                                                       : data.ConsumeRandomLengthString(6));
      }
      record.flag_mark = {.flagged = data.ConsumeBool(), .text = maybe_text(data)};
      const auto version = model.version_of<quorbel::domain::Recipient>(record.id);
      return {std::move(record), expected(version)};
    }
    case 1: {
      auto record = quorbel::testing::package(id(data, 'p'), id(data, 'r'), maybe_text(data),
                                              maybe_text(data));
      const auto version = model.version_of<quorbel::domain::Package>(record.id);
      return {std::move(record), expected(version)};
    }
    case 2: {
      auto record = quorbel::testing::item(id(data, 'i'), id(data, 'p'),
                                           data.ConsumeRandomLengthString(6), data.ConsumeBool());
      const auto version = model.version_of<quorbel::domain::Item>(record.id);
      return {std::move(record), expected(version)};
    }
    default:
      return {Operation::Read{id(data, 'r'), kind == 4}, 0};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  quorbel::db::Repository repository;
  quorbel::testing::ReferenceModel model;
  while (data.remaining_bytes() > 0) {
    const Operation operation = next_operation(data, model);
    std::optional<std::string> mismatch;
    try {
      mismatch = quorbel::testing::apply_and_compare(operation, repository, model);
    } catch (const std::overflow_error&) {
      // Both sides refuse an update past the largest version; the contents
      // are compared with the next operation.
    }
    if (mismatch) {
      std::fprintf(stderr, "%s: %s\n", mismatch->c_str(),
                   quorbel::testing::describe(operation).c_str());
      std::abort();
    }
  }
  return 0;
}
