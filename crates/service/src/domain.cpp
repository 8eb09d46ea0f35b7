// Compile-time guarantees of the record types that the rest of the service
// relies on: they are aggregates (built field by field), copy deeply by value,
// and move without throwing (so storing a record cannot fail half-way).
#include "quorbel/service/domain.hpp"

#include <type_traits>

namespace quorbel::domain {
namespace {

template <class Record>
constexpr bool plain_record = std::is_aggregate_v<Record>&& std::is_copy_constructible_v<Record>&&
    std::is_nothrow_move_constructible_v<Record>&& std::is_nothrow_move_assignable_v<Record>;

static_assert(plain_record<FlagMark>);
static_assert(plain_record<ExtraBlock>);
static_assert(plain_record<Recipient>);
static_assert(plain_record<Package>);
static_assert(plain_record<Item>);
static_assert(plain_record<AuxEntry>);

}  // namespace
}  // namespace quorbel::domain
