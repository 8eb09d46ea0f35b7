// What the service allocates: nothing for status reports, and for every
// allocation that a write or a read makes, a failure of exactly that
// allocation reaches the caller and leaves the repository as it was (run
// under AddressSanitizer, also without a leak).
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "quorbel/harness.hpp"
#include "quorbel/service/api/recipients.hpp"
#include "quorbel/service/db/repository.hpp"
#include "quorbel/service/runtime/startup.hpp"
#include "support/counting_allocator.hpp"
#include "support/records.hpp"
#include "support/repository_peer.hpp"

namespace {

using quorbel::db::Repository;
using quorbel::testing::item;
using quorbel::testing::package;
using quorbel::testing::recipient;

QB_TEST_CASE(allocation_status_reports_never_allocate) {
  quorbel::runtime::ServiceRuntime runtime;  // its one message text is allocated here
  const auto before = quorbel::testing::thread_allocations();
  std::size_t seen = 0;
  for (int i = 0; i < 10'000; ++i) {
    seen += quorbel::runtime::health().status.size();
    seen += runtime.status().service.size();
    if (i == 5'000) runtime.mark_ready();
  }
  const auto after = quorbel::testing::thread_allocations();
  QB_ASSERT_EQ(after.allocations - before.allocations, 0);
  QB_ASSERT_EQ(after.bytes - before.bytes, 0);
  QB_ASSERT(seen > 0);
}

// r1 with packages p1 and p2, r2 without; i1 in p1, i2 (inactive) in p2.
Repository populated() {
  Repository repository;
  (void)repository.upsert_recipient(recipient("r1", std::string("name"), {"flag"}), 0);
  (void)repository.upsert_recipient(recipient("r2"), 0);
  (void)repository.upsert_package(package("p1", "r1", std::string("Shipped")), 0);
  (void)repository.upsert_package(package("p2", "r1", std::nullopt, std::string("note")), 0);
  (void)repository.upsert_item(item("i1", "p1", "one"), 0);
  (void)repository.upsert_item(item("i2", "p2", "two", false), 0);
  return repository;
}

struct Case {
  std::string_view name;
  // Builds the operation, with its record made beforehand so that calling
  // it allocates only inside the repository.
  std::function<std::function<void(Repository&)>()> prepare;
};

template <class Record>
std::function<std::function<void(Repository&)>()> upsert(Record record, std::int64_t expected) {
  return [record, expected] {
    return [stored = record, expected](Repository& repository) mutable {
      if constexpr (std::is_same_v<Record, quorbel::domain::Recipient>) {
        (void)repository.upsert_recipient(std::move(stored), expected);
      } else if constexpr (std::is_same_v<Record, quorbel::domain::Package>) {
        (void)repository.upsert_package(std::move(stored), expected);
      } else {
        (void)repository.upsert_item(std::move(stored), expected);
      }
    };
  };
}

QB_TEST_CASE(allocation_every_failed_allocation_leaves_the_store_as_it_was) {
  const Case cases[] = {
      {"new recipient", upsert(recipient("r3", std::string("a long enough name to allocate")), 0)},
      {"new package, new owner", upsert(package("p3", "r2-with-a-long-id"), 0)},
      {"new package, known owner", upsert(package("p4", "r1"), 0)},
      {"new item, unstored package", upsert(item("i3", "p-unstored-with-a-long-id", "three"), 0)},
      {"new item, known package", upsert(item("i4", "p1", "four"), 0)},
      {"update recipient", upsert(recipient("r1", std::string("renamed to something long")), 1)},
      {"update package in place", upsert(package("p1", "r1", std::string("Delivered")), 1)},
      {"move package to a known owner", upsert(package("p1", "r2"), 1)},
      {"move package to a new owner", upsert(package("p2", "r9-with-a-long-id"), 1)},
      {"move item", upsert(item("i1", "p2", "one"), 1)},
      {"toggle item", upsert(item("i2", "p2", "two", true), 1)},
      {"conflicting recipient", upsert(recipient("r1"), 7)},
      {"conflicting item", upsert(item("i1", "p9", "x"), 0)},
      {"bundle",
       [] { return [](Repository& repository) { (void)repository.recipient_bundle("r1"); }; }},
      {"snapshot",
       [] {
         return [](Repository& repository) {
           (void)quorbel::api::recipient_snapshot(repository, "r1");
         };
       }},
  };
  for (const Case& c : cases) {
    bool completed = false;
    for (std::int64_t failing = 0; !completed; ++failing) {
      QB_CONTEXT(c.name, ", allocation ", failing + 1, " failing");
      Repository repository = populated();
      const auto before = quorbel::db::RepositoryTestPeer::contents(repository);
      auto operation = c.prepare();
      bool threw = false;
      quorbel::testing::fail_allocation_after(failing);
      try {
        operation(repository);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool injected = quorbel::testing::allocation_failed();
      quorbel::testing::fail_allocation_after(-1);
      QB_ASSERT_EQ(threw, injected);  // the failure reached the caller, and only it
      if (!threw) {
        completed = true;  // every allocation of the operation has failed once
        continue;
      }
      const auto after = quorbel::db::RepositoryTestPeer::contents(repository);
      if (!(after == before)) {
        QB_FAIL(std::string(c.name) + ": allocation " + std::to_string(failing) +
                " failed and changed the store");
      }
    }
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
