// SipHash-2-4, the keyed hash of the repository's maps.
//
// Each map draws its own random 128-bit key when it is created, and the key
// is an input of the hash itself, so no set of crafted ids collides under
// every key (an unkeyed hash with a seed mixed in afterwards would not give
// that).
//
// Thread-safety: KeyedTextHash is immutable after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorbel::db {

struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// SipHash-2-4 of `bytes` under `key` (k0 from key bytes 0-7, k1 from 8-15,
// little-endian), as in the reference implementation.
[[nodiscard]] std::uint64_t siphash_2_4(SipKey key, std::string_view bytes) noexcept;

// A fresh key from the operating system's random source.
[[nodiscard]] SipKey random_sip_key();

// The hash of a map keyed by text; looks up by std::string_view as well.
class KeyedTextHash {
 public:
  using is_transparent = void;

  KeyedTextHash() : key_(random_sip_key()) {}
  explicit KeyedTextHash(SipKey key) noexcept : key_(key) {}

  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(siphash_2_4(key_, text));
  }

 private:
  SipKey key_;
};

}  // namespace quorbel::db
