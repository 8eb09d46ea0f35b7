#include "quorbel/service/db/id_map.hpp"

#include <map>
#include <random>
#include <string>
#include <vector>

#include "quorbel/harness.hpp"

namespace {

using quorbel::db::IdMap;

QB_TEST_CASE(id_map_finds_what_was_inserted_and_nothing_else) {
  IdMap<int> map;
  QB_ASSERT(map.find("a") == nullptr);
  const auto [value, inserted] = map.try_emplace("a");
  QB_ASSERT(inserted);
  QB_ASSERT_EQ(*value, 0);  // value-initialised
  *value = 7;
  const auto [again, inserted_again] = map.try_emplace("a");
  QB_ASSERT(!inserted_again);
  QB_ASSERT(again == value);
  QB_ASSERT_EQ(*map.find("a"), 7);
  QB_ASSERT_EQ(IdMap<int>::key_of(*value), "a");  // the key, found from the value
  QB_ASSERT(map.find("A") == nullptr);
  QB_ASSERT(map.find("a ") == nullptr);
  QB_ASSERT(map.find("") == nullptr);
  *map.try_emplace("").first = 1;  // the empty id is a key like any other
  QB_ASSERT_EQ(*map.find(""), 1);
  QB_ASSERT_EQ(IdMap<int>::key_of(*map.find("")), "");
  QB_ASSERT_EQ(map.size(), 2);
  map.erase("missing");
  QB_ASSERT_EQ(map.size(), 2);
}

// Random inserts and erases over a small key space, so that probe runs
// collide and wrap, checked against std::map after every step; values
// never move while they are stored.
QB_TEST_CASE(id_map_agrees_with_an_ordered_map_and_never_moves_values) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 random(seed);
    IdMap<std::string> map;
    std::map<std::string, std::pair<std::string, const std::string*>> model;
    for (int step = 0; step < 4'000; ++step) {
      const std::string key = "key-" + std::to_string(random() % 300);
      if (random() % 3 == 0) {
        map.erase(key);
        model.erase(key);
      } else {
        const auto [value, inserted] = map.try_emplace(key);
        QB_ASSERT_EQ(inserted, !model.contains(key));
        if (inserted) {
          *value = "value of " + key + " from step " + std::to_string(step);
          model[key] = {*value, value};
        }
        QB_ASSERT(model[key].second == value);
      }
      QB_ASSERT_EQ(map.size(), model.size());
    }
    for (const auto& [key, expected] : model) {
      const std::string* found = map.find(key);
      QB_ASSERT(found == expected.second);
      QB_ASSERT_EQ(*found, expected.first);
    }
    std::map<std::string, std::string> visited;
    map.for_each(
        [&](std::string_view key, const std::string& value) { visited[std::string(key)] = value; });
    QB_ASSERT_EQ(visited.size(), model.size());
    for (const auto& [key, expected] : model) QB_ASSERT_EQ(visited.at(key), expected.first);
  }
}

QB_TEST_CASE(id_map_moving_keeps_the_values_in_place) {
  IdMap<std::vector<int>> map;
  std::vector<int>* value = map.try_emplace("x").first;
  value->push_back(1);
  IdMap<std::vector<int>> moved(std::move(map));
  QB_ASSERT(moved.find("x") == value);
  QB_ASSERT_EQ(map.size(), 0);  // NOLINT: a moved-from map is empty and usable
  QB_ASSERT(map.find("x") == nullptr);
  map.try_emplace("y");
  QB_ASSERT_EQ(map.size(), 1);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
