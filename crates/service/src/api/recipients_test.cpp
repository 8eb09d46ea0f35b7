/*
 * Checks recipient_snapshot and the ApiError it returns by filling a fresh Repository through
 * upserts, taking the snapshot and comparing its fields. The cases that store their recipient as
 * "r" read it back through snapshot_of, which unwraps the result, while the unknown-id case keeps
 * the result to inspect the error. The bundle's order is arbitrary, so cases with several packages
 * either expect what holds in every order or, in the random test, work out the expected values
 * from recipient_bundle.
 */
#include "quorbel/service/api/recipients.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/harness.hpp"
#include "support/records.hpp"

namespace {

using quorbel::api::ApiError;
using quorbel::api::ApiErrorKind;
using quorbel::api::recipient_snapshot;
using quorbel::api::RecipientSnapshot;
using quorbel::db::Repository;
using quorbel::debug_text::debug_string;
using quorbel::testing::item;
using quorbel::testing::package;
using quorbel::testing::recipient;
using Texts = std::vector<std::string>;
using Optional = std::optional<std::string>;

QB_TEST_CASE(recipients_errors_carry_kind_and_message_and_print_escaped) {
  const ApiError error(ApiErrorKind::Conflict, "say \"hi\"\nnow");
  QB_ASSERT(error.kind() == ApiErrorKind::Conflict);
  QB_ASSERT_EQ(error.message(), "say \"hi\"\nnow");  // stored unescaped
  QB_ASSERT_EQ(debug_string(error), R"(Conflict("say \"hi\"\nnow"))");
  QB_ASSERT_EQ(debug_string(ApiError(ApiErrorKind::Unavailable, "")), R"(Unavailable(""))");
  QB_ASSERT_EQ(debug_string(ApiError(ApiErrorKind::NotFound, "tab\t\x01")),
               R"(NotFound("tab\t\u{1}"))");
}

QB_TEST_CASE(recipients_unknown_ids_are_not_found) {
  // The only recipient is uuid-recipient-2. The package names "nobody" as its recipient, and the
  // first case shows that this does not bring a recipient of that id into being.
  Repository repository;
  (void)repository.upsert_recipient(recipient("uuid-recipient-2"), 0);
  (void)repository.upsert_package(package("p", "nobody"), 0);
  // Ids match byte for byte, so a change of case or a trailing blank misses. The message carries
  // the id as passed: the empty id leaves two blanks in a row, so does the trailing blank, and
  // quotes stay unescaped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"nobody", "recipient nobody not found"},
      {"", "recipient  not found"},
      {"UUID-RECIPIENT-2", "recipient UUID-RECIPIENT-2 not found"},
      {"uuid-recipient-2 ", "recipient uuid-recipient-2  not found"},
      {"say \"x\"", "recipient say \"x\" not found"},
  };
  for (const auto& [id, message] : cases) {
    const auto result = recipient_snapshot(repository, id);
    QB_ASSERT(!result.has_value());
    QB_ASSERT(result.error().kind() == ApiErrorKind::NotFound);
    QB_ASSERT_EQ(result.error().message(), message);
  }
  QB_ASSERT_EQ(debug_string(recipient_snapshot(repository, "nobody").error()),
               R"(NotFound("recipient nobody not found"))");
}

QB_TEST_CASE(recipients_smoke_data_gives_every_field) {
  Repository repository;
  // The data flag is one other than "stale", so partial_data is true below while stale stays
  // false.
  auto stored = recipient("uuid-recipient-2", std::string("smoke_user"), {"shopify_customer_id"});
  stored.reference_number = "9988";
  (void)repository.upsert_recipient(std::move(stored), 0);
  (void)repository.upsert_package(package("uuid-package-2", "uuid-recipient-2", "Not Shipped"), 0);
  (void)repository.upsert_item(item("uuid-item-2", "uuid-package-2", "Smoke Item"), 0);

  const RecipientSnapshot snap =
      recipient_snapshot(repository, "uuid-recipient-2") | QB_EXPECT("snapshot");
  QB_ASSERT_EQ(snap.recipient_id, "uuid-recipient-2");
  QB_ASSERT_EQ(snap.display_name, "smoke_user");
  QB_ASSERT_EQ(snap.username, Optional("smoke_user"));
  QB_ASSERT_EQ(snap.reference_number, Optional("9988"));
  QB_ASSERT_EQ(snap.profile_text_1, Optional());
  QB_ASSERT_EQ(snap.profile_text_2, Optional());
  QB_ASSERT_EQ(snap.reserved_text_1, Optional());
  QB_ASSERT_EQ(snap.reserved_text_2, Optional());
  QB_ASSERT_EQ(snap.package_status, Optional("Not Shipped"));
  QB_ASSERT_EQ(snap.current_package_status, Optional("Not Shipped"));
  // The only package has a status, so it is current and its id is given. Its one item therefore
  // appears in all three name lists.
  QB_ASSERT_EQ(snap.current_package_id, Optional("uuid-package-2"));
  QB_ASSERT_EQ(snap.current_package_items, Texts{"Smoke Item"});
  QB_ASSERT_EQ(snap.item_names, Texts{"Smoke Item"});
  QB_ASSERT_EQ(snap.bundle_item_names, Texts{"Smoke Item"});
  QB_ASSERT_EQ(snap.package_count, 1);
  QB_ASSERT_EQ(snap.item_count, 1);
  QB_ASSERT(snap.notes.empty());
  QB_ASSERT(!snap.stale);
  QB_ASSERT(snap.partial_data);
  QB_ASSERT(!snap.flagged);
  QB_ASSERT_EQ(snap.flag_text, Optional());
  QB_ASSERT_EQ(snap.data_flags, Texts{"shopify_customer_id"});
}

// Reads the recipient that its callers store as "r". The upsert has to come first, since a
// NotFound result holds no snapshot to unwrap.
RecipientSnapshot snapshot_of(const Repository& repository) {
  return recipient_snapshot(repository, "r") | QB_EXPECT("snapshot");
}

QB_TEST_CASE(recipients_current_package_is_the_first_with_a_status_else_the_first) {
  {  // no packages
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.package_count, 0);
    QB_ASSERT_EQ(snap.item_count, 0);
    QB_ASSERT(snap.item_names.empty() && snap.bundle_item_names.empty());
    QB_ASSERT(snap.current_package_items.empty() && snap.notes.empty());
    QB_ASSERT_EQ(snap.package_status, Optional());
    QB_ASSERT_EQ(snap.current_package_status, Optional());
    QB_ASSERT_EQ(snap.current_package_id, Optional());
  }
  {  // one package without a status: current, but without an id
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    (void)repository.upsert_package(package("p", "r"), 0);
    (void)repository.upsert_item(item("i", "p", "thing"), 0);
    (void)repository.upsert_item(item("off", "p", "switched off", false), 0);
    const auto snap = snapshot_of(repository);
    // The package supplies its items although it has no status, so an absent current_package_id
    // does not mean that no package is current.
    QB_ASSERT_EQ(snap.current_package_items, Texts{"thing"});
    QB_ASSERT_EQ(snap.current_package_id, Optional());
    QB_ASSERT_EQ(snap.package_status, Optional());
    QB_ASSERT_EQ(snap.item_count, 1);  // the inactive item is neither named nor counted
    QB_ASSERT_EQ(snap.item_names, Texts{"thing"});
  }
  {  // two packages, one with a status: that one, whatever the order
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    (void)repository.upsert_package(package("plain", "r"), 0);
    (void)repository.upsert_package(package("sent", "r", "Shipped"), 0);
    (void)repository.upsert_item(item("a", "plain", "in plain"), 0);
    (void)repository.upsert_item(item("b", "sent", "in sent"), 0);
    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.current_package_id, Optional("sent"));
    QB_ASSERT_EQ(snap.package_status, Optional("Shipped"));
    QB_ASSERT_EQ(snap.current_package_status, Optional("Shipped"));
    // Item a belongs to the other package: it is part of item_names but must not show up here.
    QB_ASSERT_EQ(snap.current_package_items, Texts{"in sent"});
    QB_ASSERT_EQ(snap.package_count, 2);
    // The items of both packages are named in the bundle's arbitrary order, so the test fixes only
    // their number. The two lists must still agree element by element.
    QB_ASSERT_EQ(snap.item_names.size(), 2);
    QB_ASSERT(snap.item_names == snap.bundle_item_names);
  }
}

// The snapshot against its rules applied to the bundle it is read from, over
// seeded random stores: packages with and without a status or a note, items
// active or not, so that the current package is at any place in the order.
QB_TEST_CASE(recipients_snapshot_follows_the_bundle_in_its_order) {
  // The fixed seed gives the same sequence of numbers on each run, so a failing round can be met
  // again.
  std::mt19937 random(7);
  // Present or absent with even odds. Package p0 gets the status "sp0" and the note "np0", so a
  // value taken from the wrong package shows up as a mismatch.
  const auto maybe = [&](const std::string& text) {
    return random() % 2 == 0 ? Optional(text) : Optional();
  };
  for (int round = 0; round < 200; ++round) {
    QB_CONTEXT("round ", round);
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    // Zero to four packages, so a recipient without packages can come up too.
    const int packages = static_cast<int>(random() % 5);
    for (int p = 0; p < packages; ++p) {
      const std::string id = "p" + std::to_string(p);
      (void)repository.upsert_package(package(id, "r", maybe("s" + id), maybe("n" + id)), 0);
      // Counts down from a number drawn once, zero to three: a draw of 2 gives p0-2 and then p0-1.
      // About one item in four is stored as inactive.
      for (int i = static_cast<int>(random() % 4); i > 0; --i) {
        const std::string item_id = id + "-" + std::to_string(i);
        (void)repository.upsert_item(item(item_id, id, "in " + item_id, random() % 4 != 0), 0);
      }
    }
    // The expected values come from this separate read. Comparing lists in order relies on the
    // repository staying unchanged until the snapshot is taken, so that both see the same order.
    const auto bundle = repository.recipient_bundle("r");
    QB_ASSERT(bundle.has_value());
    const auto with_status = std::ranges::find_if(
        bundle->packages, [](const auto& stored) { return stored.status.has_value(); });
    // Points into bundle, which has to outlive it. It is null only when there are no packages at
    // all.
    const auto* current = with_status != bundle->packages.end() ? &*with_status
                          : bundle->packages.empty()            ? nullptr
                                                                : &bundle->packages.front();
    Texts names;
    Texts current_names;
    // The active mark is not tested here: the bundle holds active items only, so its list is
    // already the expected one.
    for (const auto& stored : bundle->items) {
      names.push_back(stored.name);
      if (current != nullptr && stored.package_id == current->id) {
        current_names.push_back(stored.name);
      }
    }
    // Searched apart from the status, because the note may come from a package that is not the
    // current one. If p0 has only a note and p1 only a status, the note is "np0" while p1 is
    // current.
    const auto noted = std::ranges::find_if(
        bundle->packages, [](const auto& stored) { return stored.note.has_value(); });

    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.package_count, bundle->packages.size());
    QB_ASSERT_EQ(snap.item_names, names);
    QB_ASSERT_EQ(snap.bundle_item_names, names);
    QB_ASSERT_EQ(snap.item_count, names.size());
    QB_ASSERT_EQ(snap.current_package_items, current_names);
    // Having no package and having a current package without a status both give an absent status
    // here, and the expected id below is absent with it.
    const Optional status = current != nullptr ? current->status : Optional();
    QB_ASSERT_EQ(snap.package_status, status);
    QB_ASSERT_EQ(snap.current_package_status, status);
    QB_ASSERT_EQ(snap.current_package_id, status ? Optional(current->id) : Optional());
    QB_ASSERT_EQ(snap.notes.size(), noted != bundle->packages.end() ? 1U : 0U);
    if (!snap.notes.empty()) QB_ASSERT_EQ(snap.notes[0].text, *noted->note);
  }
}

QB_TEST_CASE(recipients_display_name_and_flags_follow_the_recipient) {
  // The username and data flags are stored with the recipient; the other three members are what
  // the snapshot must make of them.
  struct Case {
    Optional username;
    Texts data_flags;
    std::string display_name;
    bool stale;
    bool partial_data;
  };
  // A missing username falls back to the id "r", while an empty one is kept as the name. Only the
  // exact text "stale" sets stale, at either place in the list; "Stale" and "stale " merely count
  // as data flags, which is enough for partial_data.
  const Case cases[] = {
      {std::nullopt, {}, "r", false, false},     {"", {}, "", false, false},
      {"name", {"stale"}, "name", true, true},   {"name", {"Stale"}, "name", false, true},
      {"name", {"stale "}, "name", false, true}, {"name", {"other", "stale"}, "name", true, true},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("username ", c.username, ", data flags ", c.data_flags);
    Repository repository;
    auto stored = recipient("r", c.username, c.data_flags);
    // The mark is the same for each case, which shows that flagged and flag_text depend on neither
    // the username nor the data flags.
    stored.flag_mark = {.flagged = true, .text = "check address"};
    (void)repository.upsert_recipient(std::move(stored), 0);
    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.display_name, c.display_name);
    QB_ASSERT_EQ(snap.username, c.username);
    QB_ASSERT_EQ(snap.stale, c.stale);
    QB_ASSERT_EQ(snap.partial_data, c.partial_data);
    QB_ASSERT_EQ(snap.data_flags, c.data_flags);
    QB_ASSERT(snap.flagged);
    QB_ASSERT_EQ(snap.flag_text, Optional("check address"));
  }
}

QB_TEST_CASE(recipients_notes_hold_only_the_first_packages_note) {
  {
    // A note that is present but empty still gives an entry: presence counts, not length.
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    (void)repository.upsert_package(package("p", "r", std::nullopt, std::string("")), 0);
    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.notes.size(), 1);
    QB_ASSERT_EQ(snap.notes[0].label, "");
    QB_ASSERT_EQ(snap.notes[0].text, "");
    QB_ASSERT_EQ(snap.notes[0].detail, Optional());
  }
  {
    // Either note may come first in the bundle, so both texts are accepted, but only one entry may
    // appear. Package p3 has no note and is passed over wherever it stands.
    Repository repository;
    (void)repository.upsert_recipient(recipient("r"), 0);
    (void)repository.upsert_package(package("p1", "r", std::nullopt, std::string("one")), 0);
    (void)repository.upsert_package(package("p2", "r", std::nullopt, std::string("two")), 0);
    (void)repository.upsert_package(package("p3", "r"), 0);
    const auto snap = snapshot_of(repository);
    QB_ASSERT_EQ(snap.notes.size(), 1);
    QB_ASSERT(snap.notes[0].text == "one" || snap.notes[0].text == "two");
  }
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
