// Equality and a printed form of the records, for tests only: the service
// itself needs neither. Two records are equal when every field is.
#pragma once

#include <ostream>
#include <tuple>

#include "quorbel/debug_text/debug_string.hpp"
#include "quorbel/service/domain.hpp"

namespace quorbel::domain {

// The tuple holds references, so it copies nothing and must not outlive the record. Equality and
// printing both read this list: a field missing here would be ignored by comparisons and absent
// from failure messages.
inline auto fields(const Recipient& r) {
  return std::tie(r.id, r.source_item_id, r.profile_text_1, r.profile_text_2, r.username,
                  r.reference_number, r.data_flags, r.flag_mark.flagged, r.flag_mark.text,
                  r.extra_block.text, r.version, r.extra_text_1, r.extra_text_2, r.extra_text_3,
                  r.extra_list_1, r.extra_list_2);
}
inline auto fields(const Package& p) {
  return std::tie(p.id, p.recipient_id, p.status, p.note, p.extra_list, p.version);
}
inline auto fields(const Item& i) {
  return std::tie(i.id, i.package_id, i.name, i.extra_text_1, i.extra_text_2, i.active, i.version);
}

// Tuples compare element by element, so an absent username differs from an empty one, and
// data_flags must match in order as well as in content.
inline bool operator==(const Recipient& a, const Recipient& b) {
  return fields(a) == fields(b);
}
inline bool operator==(const Package& a, const Package& b) {
  return fields(a) == fields(b);
}
inline bool operator==(const Item& a, const Item& b) {
  return fields(a) == fields(b);
}

// Being in the records' own namespace, this operator is found by argument-dependent lookup when
// describe streams a record from quorbel::testing.
inline std::ostream& operator<<(std::ostream& out, const Recipient& r) {
  out << "Recipient";
  debug_text::write_debug(out, fields(r));
  return out;
}
inline std::ostream& operator<<(std::ostream& out, const Package& p) {
  out << "Package";
  debug_text::write_debug(out, fields(p));
  return out;
}
inline std::ostream& operator<<(std::ostream& out, const Item& i) {
  out << "Item";
  debug_text::write_debug(out, fields(i));
  return out;
}

}  // namespace quorbel::domain
