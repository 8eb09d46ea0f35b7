// A plain reference model of the repository for tests: ordered maps and
// linear scans, written for clarity rather than speed. Model-based tests and
// the fuzz target run the same operations on it and on a Repository and
// compare every outcome, bundle, snapshot and the whole contents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "quorbel/service/api/recipients.hpp"
#include "quorbel/service/db/repository.hpp"
#include "support/record_forms.hpp"
#include "support/repository_peer.hpp"

namespace quorbel::testing {

// The model keeps three independent maps keyed by id. Links between records are plain id strings
// resolved at read time, so a package may arrive before its recipient and an item before its
// package, and each shows up once the missing record is stored.
class ReferenceModel {
 public:
  db::UpsertOutcome upsert_recipient(domain::Recipient r, std::int64_t e) {
    return upsert(recipients_, std::move(r), e);
  }
  db::UpsertOutcome upsert_package(domain::Package p, std::int64_t e) {
    return upsert(packages_, std::move(p), e);
  }
  db::UpsertOutcome upsert_item(domain::Item i, std::int64_t e) {
    return upsert(items_, std::move(i), e);
  }

  // The query in its first form: one lookup, a pass over every package and
  // a pass over every item.
  std::optional<db::RecipientBundle> recipient_bundle(std::string_view id) const {
    // Only a stored recipient yields a bundle. Packages that name an id without a record still
    // give nullopt.
    const auto found = recipients_.find(id);
    if (found == recipients_.end()) return std::nullopt;
    db::RecipientBundle bundle{found->second, {}, {}};
    for (const auto& [key, package] : packages_) {
      if (package.recipient_id == id) bundle.packages.push_back(package);
    }
    // An item reaches the recipient only through a package already collected above, so this pass
    // must come second. Moving a package to another recipient moves its items with it, without
    // touching them.
    for (const auto& [key, item] : items_) {
      const bool owned = std::ranges::any_of(
          bundle.packages, [&](const domain::Package& p) { return p.id == item.package_id; });
      if (owned && item.active) bundle.items.push_back(item);
    }
    return bundle;
  }

  // The stored version under `id` in the map of `Record`, or nothing.
  template <class Record>
  std::optional<std::int64_t> version_of(std::string_view id) const {
    // The caller must name Record explicitly, since it cannot be deduced from the id. Nothing is
    // returned for an unknown id, which the operation source treats as version 0.
    const auto& map = map_of<Record>();
    const auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second.version;
  }

  // Maps iterate in key order, so each vector comes out sorted by id. RepositoryTestPeer::contents
  // sorts the same way, and the comparison of the two depends on it.
  db::RepositoryContents contents() const {
    db::RepositoryContents contents;
    for (const auto& [key, r] : recipients_) contents.recipients.push_back(r);
    for (const auto& [key, p] : packages_) contents.packages.push_back(p);
    for (const auto& [key, i] : items_) contents.items.push_back(i);
    return contents;
  }

 private:
  // The transparent comparator lets find take a string_view without building a std::string.
  template <class Record>
  using Map = std::map<std::string, Record, std::less<>>;

  template <class Record>
  const Map<Record>& map_of() const {
    if constexpr (std::is_same_v<Record, domain::Recipient>)
      return recipients_;
    else if constexpr (std::is_same_v<Record, domain::Package>)
      return packages_;
    else
      return items_;
  }

  // The version rule shared by the three kinds of record. The version inside the incoming record
  // is ignored; only the stored version and the expected one decide.
  template <class Record>
  static db::UpsertOutcome upsert(Map<Record>& map, Record record, std::int64_t expected) {
    const auto found = map.find(record.id);
    // A new id is accepted whatever version was expected: expecting 7 for an unknown id still
    // stores version 1 and returns Updated{1}.
    if (found == map.end()) {
      record.version = 1;
      // The key is copied out before the record is moved, so it cannot depend on a moved-from
      // string.
      const std::string id = record.id;
      map.emplace(id, std::move(record));
      return db::Updated{1};
    }
    // A conflict leaves the stored record untouched. With version 3 stored and 2 expected, the
    // result is Conflict{2, 3}.
    if (found->second.version != expected) {
      return db::Conflict{expected, found->second.version};
    }
    // Signed overflow is undefined, so the limit is tested before adding and before anything is
    // changed. Coming after the version check, it is reached only when the stored version is
    // itself the maximum.
    if (expected == std::numeric_limits<std::int64_t>::max()) {
      throw std::overflow_error("attempt to add with overflow");
    }
    // The whole record is replaced, not merged, so a changed owner or active flag takes effect at
    // the next read.
    record.version = expected + 1;
    found->second = std::move(record);
    return db::Updated{expected + 1};
  }

  Map<domain::Recipient> recipients_;
  Map<domain::Package> packages_;
  Map<domain::Item> items_;
};

// One step of a model run.
struct Operation {
  struct Read {
    std::string recipient_id;
    bool snapshot;  // recipient_snapshot, else recipient_bundle
  };
  // The alternative held selects the call to make. A Read does not use expected_version.
  std::variant<domain::Recipient, domain::Package, domain::Item, Read> what;
  std::int64_t expected_version = 0;
};

inline std::string describe(const Operation& operation) {
  std::ostringstream out;
  std::visit(
      [&](const auto& what) {
        using T = std::decay_t<decltype(what)>;
        // The branch is chosen at compile time because Read has no stream operator, so the upsert
        // branch would not compile for it.
        if constexpr (std::is_same_v<T, Operation::Read>) {
          out << (what.snapshot ? "recipient_snapshot(" : "recipient_bundle(");
          debug_text::write_debug(out, what.recipient_id);
          out << ')';
        } else {
          out << "upsert(" << what << ", " << operation.expected_version << ')';
        }
      },
      operation.what);
  return out.str();
}

// Bundles compare as multisets: the order of packages and items is arbitrary.
inline std::optional<db::RecipientBundle> canonical(std::optional<db::RecipientBundle> bundle) {
  // Ids are unique within a bundle, being map keys in the model, so sorting by id gives one
  // definite order. An absent bundle passes through unchanged.
  if (bundle) {
    std::ranges::sort(bundle->packages, {}, &domain::Package::id);
    std::ranges::sort(bundle->items, {}, &domain::Item::id);
  }
  return bundle;
}

// The vectors are compared in order, so both arguments should have gone through canonical first.
inline bool same_bundle(const std::optional<db::RecipientBundle>& a,
                        const std::optional<db::RecipientBundle>& b) {
  // After this test both are present or both absent, so checking a alone is enough below.
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->recipient == b->recipient && a->packages == b->packages && a->items == b->items);
}

inline std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::ranges::sort(texts);
  return texts;
}

// Checks a snapshot against the model's bundle of the same recipient, field
// by field where the bundle order cannot matter, and by its rules where it can.
inline std::optional<std::string> check_snapshot(
    const std::expected<api::RecipientSnapshot, api::ApiError>& result,
    const std::optional<db::RecipientBundle>& bundle, std::string_view id) {
  // For an unknown recipient both the error kind and its exact message must match.
  if (!bundle) {
    if (result || result.error().kind() != api::ApiErrorKind::NotFound ||
        result.error().message() != "recipient " + std::string(id) + " not found") {
      return "expected NotFound";
    }
    return std::nullopt;
  }
  if (!result) return "unexpected error " + debug_text::debug_string(result.error());
  const api::RecipientSnapshot& s = *result;
  const domain::Recipient& r = bundle->recipient;
  std::vector<std::string> names;
  for (const auto& item : bundle->items) names.push_back(item.name);
  const bool any_status =
      std::ranges::any_of(bundle->packages, [](const auto& p) { return p.status.has_value(); });
  const bool any_note =
      std::ranges::any_of(bundle->packages, [](const auto& p) { return p.note.has_value(); });
  // Some rules are narrower than they look. An empty username is still the display name, as only
  // an absent one falls back to the id. The flag "Stale" sets partial_data but not stale, because
  // the match is case-sensitive. Item names are compared sorted, yet the snapshot's two name lists
  // must agree in order too.
  const bool ok =
      s.recipient_id == r.id && s.display_name == r.username.value_or(r.id) &&
      s.username == r.username && s.reference_number == r.reference_number &&
      s.profile_text_1 == r.profile_text_1 && s.profile_text_2 == r.profile_text_2 &&
      !s.reserved_text_1 && !s.reserved_text_2 && s.data_flags == r.data_flags &&
      s.partial_data == !r.data_flags.empty() &&
      s.stale == (std::ranges::find(r.data_flags, std::string("stale")) != r.data_flags.end()) &&
      s.flagged == r.flag_mark.flagged && s.flag_text == r.flag_mark.text &&
      s.package_count == bundle->packages.size() && s.item_count == bundle->items.size() &&
      sorted(s.item_names) == sorted(names) && s.item_names == s.bundle_item_names &&
      s.current_package_id.has_value() == any_status &&
      s.package_status == s.current_package_status && s.notes.size() == (any_note ? 1U : 0U);
  if (!ok) return "snapshot differs from the model";
  // The current package: one with a status when there is one, its items and status.
  if (!bundle->packages.empty()) {
    // When several packages have a status, any of them is accepted, so the snapshot's own choice
    // is looked up and then judged. Without a status, the first package merely stands in and the
    // field checks below are skipped.
    const auto current = std::ranges::find_if(bundle->packages, [&](const domain::Package& p) {
      return any_status ? p.id == s.current_package_id : true;
    });
    if (current == bundle->packages.end() || (any_status && !current->status))
      return "bad current package";
    // The bundle holds active items only, so inactive ones are not expected here either.
    std::vector<std::string> current_items;
    for (const auto& item : bundle->items) {
      if (item.package_id == current->id) current_items.push_back(item.name);
    }
    if (any_status && (s.package_status != current->status ||
                       sorted(s.current_package_items) != sorted(current_items))) {
      return "current package fields differ";
    }
  } else if (s.package_status || !s.current_package_items.empty()) {
    return "current package fields without a package";
  }
  return std::nullopt;
}

// Applies `operation` to both stores; returns what differed, if anything.
inline std::optional<std::string> apply_and_compare(const Operation& operation,
                                                    db::Repository& repository,
                                                    ReferenceModel& model) {
  const auto outcome_text = [](const db::UpsertOutcome& a, const db::UpsertOutcome& b) {
    return "outcome " + debug_text::debug_string(a) + ", model " + debug_text::debug_string(b);
  };
  std::optional<std::string> mismatch;
  std::visit(
      [&](const auto& what) {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, Operation::Read>) {
          // The model's side is sorted once and serves both kinds of read.
          const auto expected = canonical(model.recipient_bundle(what.recipient_id));
          if (what.snapshot) {
            mismatch = check_snapshot(api::recipient_snapshot(repository, what.recipient_id),
                                      expected, what.recipient_id);
          } else if (!same_bundle(canonical(repository.recipient_bundle(what.recipient_id)),
                                  expected)) {
            mismatch = "bundle differs from the model";
          }
        } else {
          // The same record and expected version go to both stores, so they stay in step for the
          // next operation. Outcomes are compared whole, including the versions they carry.
          db::UpsertOutcome got;
          db::UpsertOutcome want;
          if constexpr (std::is_same_v<T, domain::Recipient>) {
            got = repository.upsert_recipient(what, operation.expected_version);
            want = model.upsert_recipient(what, operation.expected_version);
          } else if constexpr (std::is_same_v<T, domain::Package>) {
            got = repository.upsert_package(what, operation.expected_version);
            want = model.upsert_package(what, operation.expected_version);
          } else {
            got = repository.upsert_item(what, operation.expected_version);
            want = model.upsert_item(what, operation.expected_version);
          }
          if (got != want) mismatch = outcome_text(got, want);
        }
      },
      operation.what);
  // Contents are compared after reads too, which would expose a read that changes the store. An
  // earlier mismatch is kept rather than overwritten. A broken invariant inside the repository
  // surfaces as a std::logic_error from the peer, not as a returned text.
  if (!mismatch && db::RepositoryTestPeer::contents(repository) != model.contents()) {
    mismatch = "contents differ from the model";
  }
  return mismatch;
}

}  // namespace quorbel::testing
