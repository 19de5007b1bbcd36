/*
 * Builds the fixed-width row keys by which a record's rows are found, the key bounds of a whole
 * set, and the short big-endian keys of the section readers.
 */
#include "repository/ctl/ctl_key.h"

#include <cstring>

#include "base/core/byte_codec.h"

int ktf_key_encode(uint8_t out[KTF_ROW_KEY_LEN], uint8_t kind, const uint8_t* key, uint16_t segment) {
  const int32_t len = ktf_key_len(key);
  if (len > KTF_KEY_MAX) return 0;
  std::memset(out, 0x01, KTF_ROW_KEY_LEN);
  out[0] = kind;
  // An odd last byte has no partner: it reads as the high byte of a value
  // whose low byte is 0, as the stored keys were written.
  for (int32_t i = 1; i <= len; i += 2) {
    const uint32_t hi = key[i];
    const uint32_t lo = i + 1 <= len ? key[i + 1] : 0;
    const uint32_t v = (hi << 8) | lo;
    out[i] = static_cast<uint8_t>(v % 255 + 1);
    // For v = 258 (bytes 1, 2) the pair is 4, 2. For v = 65280 the quotient 256 wraps round to 1
    // and the pair is 1, 1, as for v = 0.
    out[i + 1] = static_cast<uint8_t>((v / 255 + 1) & 0xFF);
  }
  bytes::put_be16(out + 10, segment);
  return 1;
}

void ktf_key_range_all(uint8_t low[KTF_ROW_KEY_LEN], uint8_t high[KTF_ROW_KEY_LEN]) {
  // The low bound has to be 0x00 and not 0x01: values from 65025 to 65279 encode their second byte
  // as 0.
  std::memset(low, 0x00, KTF_ROW_KEY_LEN);
  std::memset(high, 0xFF, KTF_ROW_KEY_LEN);
  low[0] = KTF_KIND_SET;
  high[0] = KTF_KIND_SET;
}

int ktf_keys_collide(const uint8_t* a, const uint8_t* b) {
  uint8_t ka[KTF_ROW_KEY_LEN], kb[KTF_ROW_KEY_LEN];
  if (!ktf_key_encode(ka, 0, a, 1) || !ktf_key_encode(kb, 0, b, 1)) return 0;
  return std::memcmp(ka, kb, KTF_ROW_KEY_LEN) == 0;
}

void key_pack4(uint8_t key[5], uint32_t value) {
  key[0] = 4;
  bytes::put_be32(key + 1, value);
}

void key_pack8(uint8_t key[9], uint32_t first, uint32_t second) {
  key[0] = 8;
  bytes::put_be32(key + 1, first);
  bytes::put_be32(key + 5, second);
}

void key_unpack(const uint8_t* key, uint32_t* first, uint32_t* second) {
  if (!key) return;
  if (key[0] == 4) {
    *first = bytes::get_be32(key + 1);
  } else if (key[0] == 8) {
    *second = bytes::get_be32(key + 5);
    *first = bytes::get_be32(key + 1);
  }
}
