/*
 * Exercises the record store through its upserts and bundle reads, building a new repository in
 * each test case so that none depends on another. Records go in under an expected version, the
 * outcome is compared with Updated or Conflict, and recipient_bundle then shows what was really
 * kept. Because an upsert's answer depends on the version already stored, the order of writes
 * within a case is part of what it checks. Only the overflow case goes behind the public
 * interface, to plant a version that ordinary writes could not reach.
 */
#include "quorbel/service/db/repository.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"
#include "support/records.hpp"
#include "support/repository_peer.hpp"

namespace {

using quorbel::db::Conflict;
using quorbel::db::Repository;
using quorbel::db::Updated;
using quorbel::db::UpsertOutcome;
using quorbel::testing::item;
using quorbel::testing::package;
using quorbel::testing::recipient;

// Sorted because a bundle's order is arbitrary: expected lists must be written in ascending byte
// order to compare equal.
std::vector<std::string> package_ids(const quorbel::db::RecipientBundle& bundle) {
  std::vector<std::string> ids;
  for (const auto& stored : bundle.packages) ids.push_back(stored.id);
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::string> item_ids(const quorbel::db::RecipientBundle& bundle) {
  std::vector<std::string> ids;
  for (const auto& stored : bundle.items) ids.push_back(stored.id);
  std::ranges::sort(ids);
  return ids;
}

// The steps run against one id in one repository, so each expected outcome rests on the version
// left by the steps before it. Reordering or inserting a step changes the later ones.
QB_TEST_CASE(repository_versions_count_successful_writes_and_conflicts_change_nothing) {
  Repository repository;
  struct Step {
    std::string username;
    std::int64_t expected;
    UpsertOutcome outcome;
  };
  const Step steps[] = {
      {"first", 7, Updated{1}},   // a new id ignores the expected version
      {"second", 1, Updated{2}},  // the right version
      {"stale", 1, Conflict{.expected = 1, .actual = 2}},
      {"future", 5, Conflict{.expected = 5, .actual = 2}},
      {"negative", -1, Conflict{.expected = -1, .actual = 2}},
      {"third", 2, Updated{3}},
  };
  for (const Step& step : steps) {
    auto record = recipient("r", step.username);
    record.version = 42;  // never read
    QB_ASSERT_EQ(repository.upsert_recipient(std::move(record), step.expected), step.outcome);
  }
  // Three of the six steps succeed, so the version is 3 and the text is the last successful one. A
  // conflict that had stored its record would show its own username here or raise the count.
  const auto bundle = repository.recipient_bundle("r");
  QB_ASSERT(bundle.has_value());
  QB_ASSERT_EQ(bundle->recipient.username, std::optional<std::string>("third"));
  QB_ASSERT_EQ(bundle->recipient.version, 3);

  Repository fresh;
  QB_ASSERT_EQ(fresh.upsert_recipient(recipient("n"), -1), UpsertOutcome(Updated{1}));
}

// The package goes in first and names a recipient not yet stored, which leaves a recipient entry
// at version 0. The later recipient upsert must still count as new and answer version 1, not a
// conflict.
QB_TEST_CASE(repository_the_three_kinds_are_separate_key_spaces) {
  Repository repository;
  QB_ASSERT_EQ(repository.upsert_package(package("same", "same"), 0), UpsertOutcome(Updated{1}));
  QB_ASSERT_EQ(repository.upsert_item(item("same", "same", "thing"), 0), UpsertOutcome(Updated{1}));
  QB_ASSERT_EQ(repository.upsert_recipient(recipient("same"), 0), UpsertOutcome(Updated{1}));
  // Only the item is written twice. If the kinds shared keys, the package's version, checked
  // below, would move along with the item's.
  QB_ASSERT_EQ(repository.upsert_item(item("same", "same", "thing"), 1), UpsertOutcome(Updated{2}));
  const auto bundle = repository.recipient_bundle("same");
  QB_ASSERT(bundle.has_value());
  QB_ASSERT_EQ(package_ids(*bundle), std::vector<std::string>{"same"});
  QB_ASSERT_EQ(bundle->items.at(0).version, 2);
  QB_ASSERT_EQ(bundle->packages.at(0).version, 1);
}

// Two recipients, packages of each and of nobody, items active and not, of
// stored and unstored packages.
Repository populated() {
  // Each id is written once, so the expected version 0 is ignored and the outcomes can be dropped.
  // Changing a record here means changing the expected lists of the bundle test too.
  Repository repository;
  (void)repository.upsert_package(package("p-orphan", "r-absent"), 0);  // stored before anything
  (void)repository.upsert_item(item("i-early", "p1", "early"), 0);      // before its package
  (void)repository.upsert_recipient(recipient("r1"), 0);
  (void)repository.upsert_recipient(recipient("r2"), 0);
  (void)repository.upsert_recipient(recipient("r-lonely"), 0);
  (void)repository.upsert_package(package("p1", "r1"), 0);
  (void)repository.upsert_package(package("p2", "r1"), 0);
  (void)repository.upsert_package(package("p3", "r2"), 0);
  (void)repository.upsert_item(item("i1", "p1", "one"), 0);
  (void)repository.upsert_item(item("i2", "p1", "inactive", false), 0);
  (void)repository.upsert_item(item("i3", "p2", "three"), 0);
  (void)repository.upsert_item(item("i4", "p3", "other recipient's"), 0);
  (void)repository.upsert_item(item("i5", "p-unstored", "unstored package"), 0);
  (void)repository.upsert_item(item("i6", "P1", "letter case"), 0);
  return repository;
}

QB_TEST_CASE(repository_bundle_holds_the_recipients_packages_and_their_active_items) {
  const Repository repository = populated();
  struct Case {
    std::string_view id;
    bool found;
    std::vector<std::string> packages;
    std::vector<std::string> items;
  };
  // For r1, p1 gives i-early and i1, and p2 gives i3; i2 is inactive, and i6 names "P1", a
  // different key. "i-early" sorts before "i1" because '-' is a smaller byte than '1'. The last
  // three ids check that lookup neither folds case nor trims.
  const Case cases[] = {
      {"r1", true, {"p1", "p2"}, {"i-early", "i1", "i3"}},
      {"r2", true, {"p3"}, {"i4"}},
      {"r-lonely", true, {}, {}},
      {"r-absent", false, {}, {}},  // a package names it, but no recipient has it
      {"R1", false, {}, {}},
      {"r1 ", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("recipient ", std::optional<std::string_view>(c.id));
    const auto bundle = repository.recipient_bundle(c.id);
    QB_ASSERT_EQ(bundle.has_value(), c.found);
    if (!bundle) continue;
    QB_ASSERT_EQ(bundle->recipient.id, c.id);
    QB_ASSERT_EQ(package_ids(*bundle), c.packages);
    QB_ASSERT_EQ(item_ids(*bundle), c.items);
    // Version 0 marks an id that is named but not stored, so a package carrying it would be a
    // placeholder that leaked into the bundle.
    for (const auto& stored : bundle->packages) QB_ASSERT(stored.version >= 1);
  }
}

QB_TEST_CASE(repository_bundles_are_copies_that_share_nothing_with_the_store) {
  Repository repository;
  auto stored = recipient("r", std::string(""), {"shopify_customer_id"});
  stored.flag_mark.text = "";
  (void)repository.upsert_recipient(std::move(stored), 0);
  (void)repository.upsert_package(package("p", "r", "Shipped"), 0);
  (void)repository.upsert_item(item("i", "p", "thing"), 0);

  auto bundle = repository.recipient_bundle("r");
  QB_ASSERT(bundle.has_value());
  // A present empty text stays present through the store and the copy.
  QB_ASSERT_EQ(bundle->recipient.username, std::optional<std::string>(""));
  QB_ASSERT_EQ(bundle->recipient.flag_mark.text, std::optional<std::string>(""));
  // One change per record kind, to a list, an optional and a plain string, so that sharing in any
  // of the three would show in the second read.
  bundle->recipient.data_flags.push_back("stale");
  bundle->packages.at(0).status.reset();
  bundle->items.at(0).name = "changed";

  const auto again = repository.recipient_bundle("r");
  QB_ASSERT_EQ(again->recipient.data_flags, std::vector<std::string>{"shopify_customer_id"});
  QB_ASSERT_EQ(again->packages.at(0).status, std::optional<std::string>("Shipped"));
  QB_ASSERT_EQ(again->items.at(0).name, "thing");
}

// A move hands the records over whole; the repository moved from reads as
// empty and stores again, from version 1.
QB_TEST_CASE(repository_moves_hand_over_the_records_and_leave_an_empty_store) {
  Repository source;
  (void)source.upsert_recipient(recipient("r"), 0);
  (void)source.upsert_package(package("p", "r", "Shipped"), 0);

  // The move passes on the pointer to the store, so the entries keep their addresses and the links
  // between package and recipient stay valid.
  Repository moved(std::move(source));
  QB_ASSERT_EQ(package_ids(*moved.recipient_bundle("r")), std::vector<std::string>{"p"});
  QB_ASSERT(!source.recipient_bundle("r").has_value());  // NOLINT: read after the move on purpose
  // This write makes the source a new store, where the id is unknown; hence version 1 although 7
  // was expected. The package again precedes its recipient, so the link must survive until the
  // recipient is stored.
  QB_ASSERT_EQ(source.upsert_package(package("p", "r", "Shipped"), 7), UpsertOutcome(Updated{1}));
  QB_ASSERT_EQ(source.upsert_recipient(recipient("r"), 7), UpsertOutcome(Updated{1}));
  QB_ASSERT_EQ(package_ids(*source.recipient_bundle("r")), std::vector<std::string>{"p"});

  // Assigns over a repository that still holds records: its old store is released and the source's
  // takes its place.
  moved = std::move(source);
  QB_ASSERT(moved.recipient_bundle("r").has_value());
}

QB_TEST_CASE(repository_an_update_past_the_largest_version_fails_and_changes_nothing) {
  Repository repository;
  (void)repository.upsert_recipient(recipient("r", std::string("kept")), 0);
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // Set directly, since counting up from 1 would take about 9.2 quintillion upserts.
  quorbel::db::RepositoryTestPeer::set_recipient_version(repository, "r", top);

  // Stays empty if nothing is thrown, so the comparison below also fails when the update wrongly
  // succeeds.
  std::string what;
  try {
    (void)repository.upsert_recipient(recipient("r", std::string("lost")), top);
  } catch (const std::overflow_error& error) {
    what = error.what();
  }
  QB_ASSERT_EQ(what, "attempt to add with overflow");
  const auto bundle = repository.recipient_bundle("r");
  // The overflow is raised before the new record is packed or assigned, so both the version and
  // the old text remain. The version comparison comes earlier still, which is why a mismatched
  // expected version yields a conflict and not the exception.
  QB_ASSERT_EQ(bundle->recipient.version, top);
  QB_ASSERT_EQ(bundle->recipient.username, std::optional<std::string>("kept"));
  // Any other expected version is still an ordinary conflict.
  QB_ASSERT_EQ(repository.upsert_recipient(recipient("r"), top - 1),
               UpsertOutcome(Conflict{.expected = top - 1, .actual = top}));
}

QB_TEST_CASE(repository_outcomes_have_their_text_forms) {
  using quorbel::debug_text::debug_string;
  QB_ASSERT_EQ(debug_string(UpsertOutcome(Updated{1})), "Updated { new_version: 1 }");
  QB_ASSERT_EQ(debug_string(UpsertOutcome(Conflict{.expected = 0, .actual = 2})),
               "Conflict { expected: 0, actual: 2 }");
  // Covers a negative number and the largest version, which must print in full.
  QB_ASSERT_EQ(debug_string(UpsertOutcome(Conflict{.expected = -5, .actual = 9223372036854775807})),
               "Conflict { expected: -5, actual: 9223372036854775807 }");
  // The numbers are all 1 on purpose: the outcomes differ by which alternative the variant holds,
  // not by value.
  QB_ASSERT(UpsertOutcome(Updated{1}) != UpsertOutcome(Conflict{1, 1}));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
