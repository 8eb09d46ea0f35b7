#include "quorbel/service/db/member_list.hpp"

#include <new>
#include <vector>

#include "quorbel/harness.hpp"
#include "support/counting_allocator.hpp"

namespace {

using quorbel::db::MemberList;

std::vector<int*> members_of(const MemberList<int>& list) {
  return {list.begin(), list.end()};
}

// In place up to two, then on the heap, in order throughout; a member
// removed by moving the last into its slot, as the index does.
QB_TEST_CASE(member_list_keeps_order_in_place_and_on_the_heap) {
  int values[9] = {};
  MemberList<int> list;
  QB_ASSERT(list.empty());
  std::vector<int*> expected;
  for (int& value : values) {
    list.push_back(&value);
    expected.push_back(&value);
    QB_ASSERT_EQ(members_of(list), expected);
    QB_ASSERT(list.back() == &value);
  }
  list[2] = list.back();  // remove the third
  list.pop_back();
  expected[2] = expected.back();
  expected.pop_back();
  QB_ASSERT_EQ(members_of(list), expected);
  while (!list.empty()) list.pop_back();
  list.push_back(&values[0]);
  QB_ASSERT_EQ(members_of(list), std::vector<int*>{&values[0]});
}

// A failed allocation while growing leaves the list as it was.
QB_TEST_CASE(member_list_push_back_changes_nothing_when_allocation_fails) {
  int values[3] = {};
  MemberList<int> list;
  list.push_back(&values[0]);
  list.push_back(&values[1]);
  bool threw = false;
  quorbel::testing::fail_allocation_after(0);
  try {
    list.push_back(&values[2]);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  quorbel::testing::fail_allocation_after(-1);
  QB_ASSERT(threw);
  QB_ASSERT_EQ(members_of(list), (std::vector<int*>{&values[0], &values[1]}));
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
