/*
 * Checks siphash_2_4 against reference vectors and shows that the result depends on the key.
 * message builds each input, and little_endian turns an expected row into the number the hash
 * returns, so the two compare directly.
 */
#include "quorbel/service/db/keyed_hash.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "quorbel/harness.hpp"

namespace {

using quorbel::db::SipKey;

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 ..
// (n-1) for the first n bytes, output as little-endian bytes.
constexpr std::array<std::array<std::uint8_t, 8>, 16> kFirstVectors = {{
    {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72},
    {0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74},
    {0x5a, 0x4f, 0xa9, 0xd9, 0x09, 0x80, 0x6c, 0x0d},
    {0x2d, 0x7e, 0xfb, 0xd7, 0x96, 0x66, 0x67, 0x85},
    {0xb7, 0x87, 0x71, 0x27, 0xe0, 0x94, 0x27, 0xcf},
    {0x8d, 0xa6, 0x99, 0xcd, 0x64, 0x55, 0x76, 0x18},
    {0xce, 0xe3, 0xfe, 0x58, 0x6e, 0x46, 0xc9, 0xcb},
    {0x37, 0xd1, 0x01, 0x8b, 0xf5, 0x00, 0x02, 0xab},
    {0x62, 0x24, 0x93, 0x9a, 0x79, 0xf5, 0xf5, 0x93},
    {0xb0, 0xe4, 0xa9, 0x0b, 0xdf, 0x82, 0x00, 0x9e},
    {0xf3, 0xb9, 0xdd, 0x94, 0xc5, 0xbb, 0x5d, 0x7a},
    {0xa7, 0xad, 0x6b, 0x22, 0x46, 0x2f, 0xb3, 0xf4},
    {0xfb, 0xe5, 0x0e, 0x86, 0xbc, 0x8f, 0x1e, 0x75},
    {0x90, 0x3d, 0x84, 0xc0, 0x27, 0x56, 0xea, 0x14},
    {0xee, 0xf2, 0x7a, 0x8e, 0x90, 0xca, 0x23, 0xf7},
    {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1},
}};
// The 63-byte message has seven full blocks and the longest possible tail, seven bytes.
constexpr std::array<std::uint8_t, 8> kVector63 = {0x72, 0x45, 0x06, 0xeb, 0x4c, 0x32, 0x8a, 0x95};

// The key bytes read little-endian: byte 00 is the lowest of k0 and byte 08 the lowest of k1.
constexpr SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

// Starts at the last byte, so the first ends up lowest: the row for the empty message becomes
// 0x726fdb47dd0e0e31.
std::uint64_t little_endian(const std::array<std::uint8_t, 8>& bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
  return value;
}

// The first byte is zero, so the text has to travel with its length, as in std::string; read as a
// C string it would be empty.
std::string message(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Lengths 0 to 15 cover each tail of zero to seven bytes, both without and with a full block
// before it.
void keyed_hash_matches_the_reference_vectors() {
  for (std::size_t length = 0; length < kFirstVectors.size(); ++length) {
    QB_ASSERT_EQ(quorbel::db::siphash_2_4(kReferenceKey, message(length)),
                 little_endian(kFirstVectors[length]));
  }
  QB_ASSERT_EQ(quorbel::db::siphash_2_4(kReferenceKey, message(63)), little_endian(kVector63));
}

void keyed_hash_the_key_is_an_input_of_the_hash() {
  const quorbel::db::KeyedTextHash fixed(kReferenceKey);
  QB_ASSERT_EQ(fixed("uuid-recipient-2"), fixed(std::string("uuid-recipient-2")));
  QB_ASSERT(quorbel::db::siphash_2_4({1, 2}, "id") != quorbel::db::siphash_2_4({1, 3}, "id"));
  // Fresh hashers draw fresh keys: two of them agree on no common id.
  const quorbel::db::KeyedTextHash a;
  const quorbel::db::KeyedTextHash b;
  // One id could collide by chance under two different keys, so the check fails only if both ids
  // collide.
  QB_ASSERT(a("uuid-recipient-2") != b("uuid-recipient-2") || a("x") != b("x"));
}

// The tests above are plain functions that reach the test main through this table, so a new one
// needs an entry here.
constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(keyed_hash_matches_the_reference_vectors),
    QB_TEST(keyed_hash_the_key_is_an_input_of_the_hash),
};

}  // namespace

QB_TEST_MAIN(kTests)
