// clang-format off
// Each test name and check stands at the line and column that its registry entry and failure report give.
#include "quorbel/service/api/recipients.hpp"
#include "quorbel/harness.hpp"
#include "quorbel/service/runtime/startup.hpp"
namespace {
using quorbel::api::recipient_snapshot;
constexpr quorbel::db::UpsertOutcome first_store = quorbel::db::Updated{.new_version = 1};
void
   api_smoke_tests_health_endpoint() {
    const quorbel::runtime::StatusReport report = quorbel::runtime::health();
    QB_ASSERT_EQ(report.status, "ok");
}

void
   api_smoke_tests_service_runtime_status() {
    quorbel::runtime::ServiceRuntime runtime;
    QB_ASSERT_EQ(runtime.status().status, "starting");
    runtime.mark_ready();
    QB_ASSERT_EQ(runtime.status().status, "ok");
}

void
   api_smoke_tests_recipient_snapshot() {
    quorbel::db::Repository memory;
    quorbel::domain::Recipient recipient{
        .id = "uuid-recipient-2",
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
        .extra_list_2 = {},
    };
    // The package repeats the recipient's id, and the item below repeats the package's id. The
    // repository does not check these links, so a mistyped id would surface only later, in the
    // counts of the snapshot.
    quorbel::domain::Package package{
        .id = "uuid-package-2",
        .recipient_id = "uuid-recipient-2",
        .status = "Not Shipped",
        .note = std::nullopt,
        .extra_list = {},
        .version = 0,
    };
    quorbel::domain::Item item{
        .id = "uuid-item-2",
        .package_id = "uuid-package-2",
        .name = "Smoke Item",
        .extra_text_1 = std::nullopt,
        .extra_text_2 = std::nullopt,
        .active = true,
        .version = 0,
    };
    // The repository is empty, so each of the three writes stores a new id and yields version 1.
    // The records are moved in and must not be read afterwards.
    QB_ASSERT_EQ(
        memory.upsert_recipient(std::move(recipient), 0),
        first_store
    );
    QB_ASSERT_EQ(
        memory.upsert_package(std::move(package), 0),
        first_store
    );
    QB_ASSERT_EQ(
        memory.upsert_item(std::move(item), 0),
        first_store
    );

    auto snap = recipient_snapshot(memory, "uuid-recipient-2") | QB_EXPECT("snapshot");
    QB_ASSERT_EQ(snap.display_name, "smoke_user");
    QB_ASSERT_EQ(snap.package_count, 1);
    QB_ASSERT_EQ(snap.item_count, 1);
    QB_ASSERT_EQ(snap.username, std::optional<std::string>("smoke_user"));
    QB_ASSERT_EQ(snap.item_names, std::vector<std::string>{"Smoke Item"});
    QB_ASSERT(snap.notes.empty());
    QB_ASSERT(!snap.stale);
    // The recipient's one data flag is not "stale", so the data counts as partial but not as
    // stale.
    QB_ASSERT(snap.partial_data);
}

// An integration test of this file, with the position of its function name.
template <auto Body>
constexpr quorbel::harness::TestEntry smoke_test(std::string_view name, std::size_t line,
                                                 std::size_t end_col) {
    // The path is a fixed text with backslashes, so it reads the same on whatever platform builds
    // it. The start column is fixed too, so each test name must follow exactly three spaces on its
    // own line.
    return {
        .name = name,
        .ignored = false,
        .ignore_reason = std::nullopt,
        .source_file = "crates\\service\\tests\\api_smoke_tests.cpp",
        .start_line = line,
        .start_col = 4,
        .end_line = line,
        .end_col = end_col,
        .expected_failure = quorbel::harness::ExpectedFailure::none(),
        .compile_only = false,
        .no_run = false,
        .kind = quorbel::harness::TestKind::integration,
        .function = &quorbel::harness::wrap<Body>,
    };
}

constexpr quorbel::harness::TestEntry registry[] = {
    smoke_test<api_smoke_tests_health_endpoint>("api_smoke_tests_health_endpoint", 10, 35),
    smoke_test<api_smoke_tests_recipient_snapshot>("api_smoke_tests_recipient_snapshot", 24, 38),
    smoke_test<api_smoke_tests_service_runtime_status>("api_smoke_tests_service_runtime_status", 16, 42),
};
// Strict order also rules out two entries with one name; either mistake stops the build.
static_assert(quorbel::harness::names_strictly_ascending(registry));

}  // namespace

// Runs what the registry lists, so a new test function needs an entry there to be run.
int main(int argc, char** argv) { return quorbel::harness::test_main(argc, argv, registry); }
