// One shard of a selection, for spreading a suite over several machines.
//
// count:K/N takes the selected tests whose position i (0-based, in name
// order) has i mod N == K - 1; hash:K/N those whose name_hash mod N is
// K - 1, so that a test keeps its shard when others are added. Every test
// is in exactly one of the N shards.
//
// Thread-safety: values and pure functions.
#pragma once

#include <cstdint>

#include "quorbel/debug_text/text_view.hpp"

namespace quorbel::harness {

struct Partition {
  enum class Kind { count, hash };
  Kind kind = Kind::count;
  std::uint64_t index = 0;  // K - 1
  std::uint64_t count = 1;  // N, at least 1
};

// The 64-bit FNV-1a hash of the name's bytes: the same on every platform
// and in every release, since shards depend on it.
[[nodiscard]] constexpr std::uint64_t name_hash(debug_text::TextView name) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < name.size(); ++i) {
    hash ^= static_cast<unsigned char>(name[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Whether the test named `name`, at `position` among the selected tests,
// is in `partition`.
[[nodiscard]] constexpr bool in_partition(const Partition& partition, std::uint64_t position,
                                          debug_text::TextView name) noexcept {
  const std::uint64_t key = partition.kind == Partition::Kind::count ? position : name_hash(name);
  return key % partition.count == partition.index;
}

}  // namespace quorbel::harness
