// Control-file record keys: the caller's key string (a length byte, then up
// to four 16-bit big-endian values), the 12-byte row key of the control
// tables, and the 4- and 8-byte record keys of the section readers.
#pragma once

#include <cstdint>

inline constexpr int32_t KTF_ROW_KEY_LEN = 12;
inline constexpr int32_t KTF_KEY_MAX = 8;   // longest key string (four values)
inline constexpr uint8_t KTF_KIND_SET = 15; // the kind read as a whole set

// The row key of (kind, key string, segment): bytes 1..9 filled with 0x01,
// then each 16-bit value v gives v mod 255 + 1 and (v div 255 + 1) mod 256;
// bytes 10 and 11 the segment, big-endian. key may be null (empty). A key
// string longer than eight bytes gives 0 and leaves out alone.
int ktf_key_encode(uint8_t out[KTF_ROW_KEY_LEN], uint8_t kind, const uint8_t* key, uint16_t segment);
// The whole range of a kind-15 set: (15, nine 0x00) to (15, nine 0xFF), the
// segment bytes 0x0000 and 0xFFFF.
void ktf_key_range_all(uint8_t low[KTF_ROW_KEY_LEN], uint8_t high[KTF_ROW_KEY_LEN]);
// 1 when two key strings of one kind share their row keys (values from 65280
// on encode like the values 65280 below them); 0 otherwise.
int ktf_keys_collide(const uint8_t* a, const uint8_t* b);
// The length of a key string (0 for null).
inline int32_t ktf_key_len(const uint8_t* key) { return key ? key[0] : 0; }

// Record keys of the section readers: a length byte of 4 and one 32-bit
// value, or 8 and two; each value most significant byte first.
void key_pack4(uint8_t key[5], uint32_t value);
void key_pack8(uint8_t key[9], uint32_t first, uint32_t second);
// A length byte of 4 sets first; 8 sets first and second; any other length
// leaves both unchanged.
void key_unpack(const uint8_t* key, uint32_t* first, uint32_t* second);
