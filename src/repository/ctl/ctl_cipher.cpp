/*
 * Scrambles stored records in place and restores them, with a key made from the cipher word and
 * the record kind. The two range functions pick the bytes their form enciphers and pass them to
 * ktf_cipher, which builds the shared tables on first use. Deciphering needs the same word, kind
 * and range as enciphering.
 */
#include "repository/ctl/ctl_cipher.h"

#include <algorithm>
#include <cstring>

#include "base/core/block_scramble.h"
#include "base/core/byte_codec.h"
#include "base/core/init_counter.h"

namespace {

constexpr int32_t BLOCK = 16;
constexpr int32_t ROUNDS = 3;
constexpr uint32_t TEST_PATTERN = 0x5A3C96E1u;

INIT_COUNTER g_init;
uint8_t g_bits[16];
uint16_t g_perm[BLOCK];

// The key material, once per process: a bit table and a byte permutation
// drawn from a fixed linear congruential sequence.
void material_init() {
  if (!g_init.begin(false)) return;
  uint32_t s = 0x2F6B1D57u;
  auto next = [&s]() {
    s = s * 1103515245u + 12345u;
    return s >> 8;
  };
  for (int i = 0; i < 16; ++i) g_bits[i] = static_cast<uint8_t>(i);
  for (uint16_t i = 0; i < BLOCK; ++i) g_perm[i] = i;
  // Both shuffles draw from one sequence, so their order is part of the result: in another order
  // the tables would differ, and records enciphered earlier could not be read.
  for (int i = 15; i > 0; --i) std::swap(g_bits[i], g_bits[next() % static_cast<uint32_t>(i + 1)]);
  for (int i = BLOCK - 1; i > 0; --i) std::swap(g_perm[i], g_perm[next() % static_cast<uint32_t>(i + 1)]);
  g_init.unlock();
}

}  // namespace

void ktf_cipher(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word) {
  if (!data || length <= 0) return;
  material_init();
  uint8_t key[5];
  // The kind is mixed in so that records of different kinds get different keys under one word.
  bytes::put_le32(key, word ^ (0x9E3779B9u * (static_cast<uint32_t>(kind) + 1)));
  key[4] = static_cast<uint8_t>(kind ^ 0xA5);
  block_scramble(data, length, key, 5, g_bits, g_perm, BLOCK, ROUNDS, direction ? 1 : 0);
}

void ktf_cipher_stored(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word) {
  const int32_t end = std::min(length, kind == KTF_KIND_HEADER ? KTF_HEADER_LEN : 4 + BLOCK);
  if (end > 4) ktf_cipher(data + 4, end - 4, kind, direction, word);
}

void ktf_cipher_flat(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word) {
  if (length <= 1) return;
  if (kind == KTF_KIND_HEADER) {
    const int32_t end = std::min(length, KTF_HEADER_LEN);
    if (end > 4) ktf_cipher(data + 4, end - 4, kind, direction, word);
    return;
  }
  ktf_cipher(data, std::min(length, BLOCK), kind, direction, word);
}

int ktf_cipher_selftest_word(uint32_t word) {
  uint8_t test[904] = {};
  bytes::put_le32(test, TEST_PATTERN);
  uint8_t copy[904];
  std::memcpy(copy, test, sizeof test);
  ktf_cipher_stored(test, sizeof test, KTF_KIND_HEADER, 1, word);
  // A scramble that changed nothing would also pass the round trip, so the change is tested by
  // itself.
  const bool changed = std::memcmp(test, copy, sizeof test) != 0;
  ktf_cipher_stored(test, sizeof test, KTF_KIND_HEADER, 0, word);
  return changed && bytes::get_le32(test) == TEST_PATTERN && std::memcmp(test, copy, sizeof test) == 0;
}
