#include "base/core/block_scramble.h"

#include "base/core/byte_codec.h"

namespace {

uint16_t remap_bits(uint16_t w, const uint16_t masks[16]) {
  uint16_t out = 0;
  for (int k = 0; k < 16; ++k)
    if (w & (1u << k)) out = static_cast<uint16_t>(out | masks[k]);
  return out;
}

void key_xor(uint8_t* data, int32_t length, const uint8_t* key, int32_t key_length) {
  for (int32_t i = 0; i < length; ++i) data[i] ^= key[i % key_length];
}

}  // namespace

void block_scramble(uint8_t* data, int32_t length, const uint8_t* key, int32_t key_length,
                    const uint8_t bit_table[16], const uint16_t* permutation, int32_t block_length,
                    int32_t rounds, int direction) {
  if (!data || length <= 0) return;
  const bool keyed = key && key_length > 0;
  const int32_t words = length / 2;
  const bool blocks = block_length > 0 && block_length <= BLOCK_SCRAMBLE_MAX_BLOCK &&
                      block_length % 2 == 0 && permutation && bit_table;
  uint8_t work[BLOCK_SCRAMBLE_MAX_BLOCK];
  uint16_t masks[16];

  if (direction) {
    if (keyed) key_xor(data, length, key, key_length);
    if (blocks) {
      for (int k = 0; k < 16; ++k) masks[k] = static_cast<uint16_t>(1u << (bit_table[k] & 15));
      for (int32_t b = 0; b + block_length <= length; b += block_length) {
        uint8_t* block = data + b;
        for (int32_t r = 0; r < rounds; ++r) {
          for (int32_t i = 0; i < block_length; ++i) work[permutation[i] % block_length] = block[i];
          for (int32_t j = 0; j < block_length; j += 2)
            bytes::put_le16(block + j, remap_bits(bytes::get_le16(work + j), masks));
        }
      }
    }
    for (int32_t k = 0; k + 1 < words; ++k) {
      uint16_t a = bytes::get_le16(data + 2 * k), b = bytes::get_le16(data + 2 * k + 2);
      bytes::put_le16(data + 2 * k, b);
      bytes::put_le16(data + 2 * k + 2, static_cast<uint16_t>(a ^ b));
    }
    return;
  }

  for (int32_t k = words - 2; k >= 0; --k) {
    uint16_t a = bytes::get_le16(data + 2 * k), b = bytes::get_le16(data + 2 * k + 2);
    bytes::put_le16(data + 2 * k, static_cast<uint16_t>(a ^ b));
    bytes::put_le16(data + 2 * k + 2, a);
  }
  if (blocks) {
    for (int k = 0; k < 16; ++k) masks[bit_table[k] & 15] = static_cast<uint16_t>(1u << k);
    for (int32_t b = 0; b + block_length <= length; b += block_length) {
      uint8_t* block = data + b;
      for (int32_t r = 0; r < rounds; ++r) {
        for (int32_t j = 0; j < block_length; j += 2)
          bytes::put_le16(work + j, remap_bits(bytes::get_le16(block + j), masks));
        for (int32_t i = 0; i < block_length; ++i) block[i] = work[permutation[i] % block_length];
      }
    }
  }
  if (keyed) key_xor(data, length, key, key_length);
}
