// The three smoke tests written for GoogleTest, for the start-up comparison
// only: the same bodies as api_smoke_tests, under another harness.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorbel/service/api/recipients.hpp"
#include "quorbel/service/runtime/startup.hpp"

namespace {

TEST(ApiSmokeTests, HealthEndpoint) {
  const quorbel::runtime::StatusReport report = quorbel::runtime::health();
  ASSERT_EQ(report.status, "ok");
}

TEST(ApiSmokeTests, RecipientSnapshot) {
  quorbel::db::Repository memory;
  // What an upsert with expected version 0 gives for an id the repository does not hold yet. The
  // three upserts compare their whole outcome with it, so another kind of outcome fails the test
  // as well as a wrong version.
  const quorbel::db::UpsertOutcome first_store = quorbel::db::Updated{.new_version = 1};
  // With neither profile text set, the snapshot below is expected to show the username as
  // display_name.
  quorbel::domain::Recipient recipient{.id = "uuid-recipient-2",
                                       .source_item_id = "gh-item-2",
                                       .profile_text_1 = std::nullopt,
                                       .profile_text_2 = std::nullopt,
                                       .username = "smoke_user",
                                       .reference_number = "9988",
                                       .data_flags = {"shopify_customer_id"},
                                       .flag_mark = {},
                                       .extra_block = {},
                                       .version = 0,
                                       .extra_text_1 = std::nullopt,
                                       .extra_text_2 = std::nullopt,
                                       .extra_text_3 = std::nullopt,
                                       .extra_list_1 = {},
                                       .extra_list_2 = {}};
  // recipient_id here and package_id in the item tie the three records together: the snapshot is
  // asked for by the recipient's id alone and must find the other two through them.
  quorbel::domain::Package package{.id = "uuid-package-2",
                                   .recipient_id = "uuid-recipient-2",
                                   .status = "Not Shipped",
                                   .note = std::nullopt,
                                   .extra_list = {},
                                   .version = 0};
  quorbel::domain::Item item{.id = "uuid-item-2",
                             .package_id = "uuid-package-2",
                             .name = "Smoke Item",
                             .extra_text_1 = std::nullopt,
                             .extra_text_2 = std::nullopt,
                             .active = true,
                             .version = 0};
  // The records are moved away, so don't rely on their fields after these lines; the checks below
  // repeat the literals instead.
  ASSERT_TRUE(memory.upsert_recipient(std::move(recipient), 0) == first_store);
  ASSERT_TRUE(memory.upsert_package(std::move(package), 0) == first_store);
  ASSERT_TRUE(memory.upsert_item(std::move(item), 0) == first_store);
  auto result = quorbel::api::recipient_snapshot(memory, "uuid-recipient-2");
  // Must come before *result: ASSERT_TRUE leaves the test on failure, so an empty result is never
  // dereferenced.
  ASSERT_TRUE(result.has_value());
  const auto& snap = *result;
  ASSERT_EQ(snap.display_name, "smoke_user");
  ASSERT_EQ(snap.package_count, 1U);
  ASSERT_EQ(snap.item_count, 1U);
  ASSERT_EQ(snap.username, std::optional<std::string>("smoke_user"));
  // One name only: a comma inside these braces would split the macro's arguments.
  ASSERT_EQ(snap.item_names, std::vector<std::string>{"Smoke Item"});
  ASSERT_TRUE(snap.notes.empty());
  ASSERT_FALSE(snap.stale);
  ASSERT_TRUE(snap.partial_data);
}

TEST(ApiSmokeTests, ServiceRuntimeStatus) {
  quorbel::runtime::ServiceRuntime runtime;
  // Read before mark_ready, since a new runtime is expected to report starting and to reach ok
  // through that call.
  ASSERT_EQ(runtime.status().status, "starting");
  runtime.mark_ready();
  ASSERT_EQ(runtime.status().status, "ok");
}

}  // namespace
