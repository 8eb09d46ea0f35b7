// Cost of the repository's operations and of the snapshot, for stores of
// 1,000 to 1,000,000 recipients with 2 packages and 3 active items each.
//
// Memory is the growth of the heap in use (malloc's own count, so that every
// allocation counts) while a store is filled; it is reported per recipient
// (itself, its 2 packages and 3 items: 6 records) and per record.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorbel/service/api/recipients.hpp"
#include "quorbel/service/db/repository.hpp"
#include "support/records.hpp"

namespace {

using quorbel::db::Repository;

// Bytes of heap in use, including large blocks that malloc maps directly.
std::uint64_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string recipient_id(std::int64_t n) {
  return "uuid-recipient-" + std::to_string(n);
}
std::string package_id(std::int64_t n, int k) {
  return "uuid-package-" + std::to_string(n) + "-" + std::to_string(k);
}

quorbel::domain::Recipient make_recipient(std::string id) {
  auto record = quorbel::testing::recipient(std::move(id), "user", {"shopify_customer_id"});
  record.source_item_id = "gh-item";
  record.reference_number = "9988";
  return record;
}

quorbel::domain::Package make_package(std::string id, std::string recipient) {
  return quorbel::testing::package(std::move(id), std::move(recipient), "Not Shipped");
}

quorbel::domain::Item make_item(std::string id, std::string package) {
  return quorbel::testing::item(std::move(id), std::move(package), "Item");
}

struct Store {
  Repository repository;
  std::int64_t recipients = 0;
  std::uint64_t bytes = 0;  // allocated while filling
};

// What a store is for: the inserting benchmark grows its own store, so that
// the others measure stores of exactly their nominal size.
enum class Use { shared, growing };

// One store per size and use, filled once.
Store& store_of(std::int64_t recipients, Use use = Use::shared) {
  // Static, so a store outlives the call that filled it and later calls with the same key reuse
  // it. The map holds pointers and erases nothing, so references handed out stay valid as other
  // stores are added.
  static std::map<std::pair<std::int64_t, Use>, std::unique_ptr<Store>> stores;
  auto& slot = stores[{recipients, use}];
  if (!slot) {
    // Read after the map's entry exists but before the Store is made, so the count covers the
    // Store object and what filling leaves in it, not the entry.
    const std::uint64_t before = heap_in_use();
    slot = std::make_unique<Store>();
    for (std::int64_t n = 0; n < recipients; ++n) {
      (void)slot->repository.upsert_recipient(make_recipient(recipient_id(n)), 0);
      for (int k = 0; k < 2; ++k) {
        (void)slot->repository.upsert_package(make_package(package_id(n, k), recipient_id(n)), 0);
      }
      // i % 2 spreads the three items over both packages: items 0 and 2 go to package 0, item 1 to
      // package 1.
      for (int i = 0; i < 3; ++i) {
        (void)slot->repository.upsert_item(
            make_item("uuid-item-" + std::to_string(n) + "-" + std::to_string(i),
                      package_id(n, i % 2)),
            0);
      }
    }
    slot->recipients = recipients;
    slot->bytes = heap_in_use() - before;
  }
  return *slot;
}

// Both counters rest on the fill alone: records that a benchmark adds or changes later alter
// neither bytes nor recipients.
void report_memory(benchmark::State& state, const Store& store) {
  state.counters["bytes_per_recipient"] =
      static_cast<double>(store.bytes) / static_cast<double>(store.recipients);
  state.counters["bytes_per_record"] =
      static_cast<double>(store.bytes) / static_cast<double>(store.recipients * 6);
}

// Times `operation` over batches of records built beforehand, so that only
// the upserts are measured, not building their records.
template <class Make, class Operation>
void time_batches(benchmark::State& state, Make make, Operation operation) {
  constexpr std::int64_t kBatch = 1'000;
  // Restarts at 0 on each call; make gets 0, then 1,000, then 2,000 as the first number of its
  // batch.
  std::int64_t next = 0;
  for (auto _ : state) {
    auto batch = make(next, kBatch);
    next += kBatch;
    // The clock starts after make has built the batch and is read again before the batch is
    // destroyed at the end of the iteration, so neither is counted.
    const auto start = std::chrono::steady_clock::now();
    for (auto& [record, expected] : batch) {
      // Moving hands the record over without a copy that would be timed too; DoNotOptimize keeps
      // the unused outcome, and the work behind it, from being dropped.
      benchmark::DoNotOptimize(operation(std::move(record), expected));
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void upsert_new(benchmark::State& state) {
  Store& store = store_of(state.range(0), Use::growing);
  const std::int64_t unseen = store.recipients * 10;  // ids that the store has not seen
  time_batches(
      state,
      [&](std::int64_t from, std::int64_t count) {
        std::vector<std::pair<quorbel::domain::Recipient, std::int64_t>> batch;
        // Filling used the numbers below recipients; these start at ten times that. With 1,000
        // recipients the first batch is 10,000 to 10,999 and the second 11,000 to 11,999.
        for (std::int64_t n = from; n < from + count; ++n)
          batch.emplace_back(make_recipient(recipient_id(unseen + n)), 0);
        return batch;
      },
      [&](quorbel::domain::Recipient record, std::int64_t expected) {
        return store.repository.upsert_recipient(std::move(record), expected);
      });
  report_memory(state, store);
}

// The versions the benchmarks' updates have reached, per store size.
std::vector<std::int64_t>& package_versions(const Store& store) {
  // Kept across calls like the stores, because the library may call a benchmark function several
  // times for one size: a list started afresh would expect version 1 of packages already updated
  // to 2.
  static std::map<std::int64_t, std::vector<std::int64_t>> versions;
  auto& known = versions[store.recipients];
  // 1 is the version that filling a store with expected version 0 leaves.
  if (known.empty()) known.assign(static_cast<std::size_t>(store.recipients), 1);
  return known;
}

void update_right_version(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  auto& versions = package_versions(store);
  std::mt19937_64 random(4);
  std::vector<std::int64_t> picked;
  time_batches(
      state,
      [&](std::int64_t, std::int64_t count) {
        std::vector<std::pair<quorbel::domain::Package, std::int64_t>> batch;
        picked.clear();
        for (std::int64_t i = 0; i < count; ++i) {
          const auto n =
              static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(store.recipients));
          if (std::ranges::find(picked, n) != picked.end()) continue;  // once per batch
          picked.push_back(n);
          // Sends the version the package has now and notes the one the upsert will give it: the
          // first update sends 1 and leaves 2 for the next batch that draws n. This holds only
          // while every record built is also upserted and nothing else writes package 0 of the
          // shared store.
          batch.emplace_back(make_package(package_id(n, 0), recipient_id(n)),
                             versions[static_cast<std::size_t>(n)]++);
        }
        return batch;
      },
      [&](quorbel::domain::Package record, std::int64_t expected) {
        return store.repository.upsert_package(std::move(record), expected);
      });
}

void conflict(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  std::mt19937_64 random(1);
  time_batches(
      state,
      [&](std::int64_t, std::int64_t count) {
        std::vector<std::pair<quorbel::domain::Item, std::int64_t>> batch;
        for (std::int64_t i = 0; i < count; ++i) {
          // The remainder lies in 0 to recipients - 1, so the item is one the store holds; this
          // needs a store with at least one recipient.
          const auto n =
              static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(store.recipients));
          // Item 0 was filed under package 0 when the store was filled, so only the version is at
          // odds: versions start at 1, and -5 matches none.
          batch.emplace_back(make_item("uuid-item-" + std::to_string(n) + "-0", package_id(n, 0)),
                             -5);
        }
        return batch;
      },
      [&](quorbel::domain::Item record, std::int64_t expected) {
        return store.repository.upsert_item(std::move(record), expected);
      });
}

void bundle(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  std::mt19937_64 random(2);
  for (auto _ : state) {
    const auto n =
        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(store.recipients));
    benchmark::DoNotOptimize(store.repository.recipient_bundle(recipient_id(n)));
  }
  report_memory(state, store);
}

void snapshot(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  std::mt19937_64 random(3);
  for (auto _ : state) {
    const auto n =
        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(store.recipients));
    benchmark::DoNotOptimize(quorbel::api::recipient_snapshot(store.repository, recipient_id(n)));
  }
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {1'000, 10'000, 100'000, 1'000'000}) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond);
}

// UseManualTime makes the library take the time that time_batches sets. One iteration is a whole
// batch, so 500 µs shown for upsert_new means 0.5 µs for one upsert.
BENCHMARK(upsert_new)->Apply(sizes)->UseManualTime();
BENCHMARK(update_right_version)->Apply(sizes)->UseManualTime();
BENCHMARK(conflict)->Apply(sizes)->UseManualTime();
// These two let the library time the whole loop body, so a figure is for a single read and
// includes drawing n and building the id string.
BENCHMARK(bundle)->Apply(sizes);
BENCHMARK(snapshot)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
