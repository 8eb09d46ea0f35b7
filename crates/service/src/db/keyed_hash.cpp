/*
 * Hashes text with SipHash-2-4 and draws the keys for it. siphash_2_4 seeds four words from the
 * key, passes each full eight-byte block through compress, then a last block with the leftover
 * bytes and the length, and folds the state into 64 bits after four more rounds.
 */
#include "quorbel/service/db/keyed_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <random>

namespace quorbel::db {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t block) noexcept {
    v3 ^= block;
    round();
    round();
    v0 ^= block;
  }
};

// Built byte by byte, so the value is the same on any host byte order and the pointer needs no
// alignment.
std::uint64_t load_le64(const char* bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

}  // namespace

std::uint64_t siphash_2_4(SipKey key, std::string_view bytes) noexcept {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < full; at += 8) {
    s.compress(load_le64(bytes.data() + at));
  }
  // At most seven bytes are left over, so they never reach the length in the top byte. For 10
  // bytes, byte 8 goes to bits 0-7, byte 9 to bits 8-15 and the length 10 to bits 56-63.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - full));
  }
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipKey random_sip_key() {
  // getrandom(2) is one cheap system call; std::random_device, the fallback,
  // costs far more to construct on some virtual machines.
  std::uint64_t words[2];
  // A failure or a short read leads to the fallback, and partly filled words are not used.
  if (::getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
    return {words[0], words[1]};
  }
  std::random_device source;
  const auto word = [&source] {
    return (static_cast<std::uint64_t>(source()) << 32) | static_cast<std::uint64_t>(source());
  };
  const std::uint64_t k0 = word();
  return {k0, word()};
}

}  // namespace quorbel::db
