// The stored forms of control-file records, shared by the table form, the
// flat form and the builder. Packed forms hold a u32 packed length (counting
// the length words) and an LZSS stream; numbers are little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/lzss.h"

inline constexpr uint8_t KTF_KIND_SIZED = 10;    // records whose first word is their length
inline constexpr int32_t KVF_PACK_OVER = 2000;   // flat records longer than this are packed
// The most bytes that stored bytes of a flat file can unpack to: a flag
// byte and eight 2-byte matches of 18 bytes (144 bytes from 17).
constexpr int64_t kvf_unpacked_bound(int64_t stored) { return stored / 17 * 144 + 144 + KVF_PACK_OVER; }
inline constexpr const char* KTF_UNPACK_ERROR = "ERROR - wrong Decompressed length !!!";

// Table form: the record is packed when packing is on, it is longer than a
// row (n bytes) and its kind is neither 1 nor 15.
bool ktf_packs(uint8_t kind, int32_t length, int32_t n, bool packing);
// Room the packed form of a record of length bytes needs.
inline int32_t ktf_work_len(uint8_t kind, int32_t length) {
  return length * 9 / 8 + 21 + (kind == KTF_KIND_SIZED ? 4 : 0);
}

// The packed stored form of a record (not enciphered) into out: kind 10 its
// length, the packed length and the stream of bytes 4 on; other kinds the
// packed length and the stream.
void ktf_pack(LZSS& coder, uint8_t kind, const uint8_t* record, int32_t length, std::vector<uint8_t>& out);
// Unpacks a packed stored form of stored_len bytes (deciphered) into record,
// which must come out exactly length bytes long; 1, or 0 when the form is
// damaged (its length words out of range, or another unpacked length).
int ktf_unpack(LZSS& coder, uint8_t kind, const uint8_t* stored, int32_t stored_len, uint8_t* record, int32_t length);
// The record length a kind-10 stored form names (its first word), or -1.
int32_t ktf_sized_length(const uint8_t* stored, int32_t stored_len);

// Flat form: the record as stored (packed when longer than 2000 bytes and
// of a kind other than 1; enciphered with the cipher word when enciphered).
void kvf_store(LZSS& coder, uint8_t kind, const uint8_t* record, int32_t length, bool enciphered, uint32_t word,
               std::vector<uint8_t>& out);
bool kvf_packs(uint8_t kind, int32_t length);
// Unpacks a flat packed record: stored holds at least the packed length word;
// 1 when exactly length bytes came out.
int kvf_unpack(LZSS& coder, const uint8_t* stored, int32_t stored_len, uint8_t* record, int32_t length);
