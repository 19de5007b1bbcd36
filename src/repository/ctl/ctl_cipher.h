// The record cipher of control files: a reversible scramble of a few bytes
// of every stored record, keyed by the table's 32-bit cipher word and the
// record kind (the foundation's block scrambler).
#pragma once

#include <cstdint>

inline constexpr uint8_t KTF_KIND_HEADER = 1;  // the application header record
inline constexpr int32_t KTF_HEADER_LEN = 804;
inline constexpr uint8_t KTF_KIND_INDEX = 20;  // the flat file's lookup tables

// Enciphers (direction 1) or deciphers (direction 0) length bytes in place.
void ktf_cipher(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word);

// The table form's ranges: kind 1 bytes 4..803, other kinds the 16 bytes
// from offset 4; data is the work area of length bytes (at least one row,
// so a short record is padded), cut to what is there.
void ktf_cipher_stored(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word);
// The flat form's ranges: kind 1 bytes 4..803, other kinds the first 16
// bytes; a record of one byte or less passes unchanged.
void ktf_cipher_flat(uint8_t* data, int32_t length, uint8_t kind, int direction, uint32_t word);

// 1 when a 904-byte kind-1 test record with a fixed first word enciphers and
// deciphers back to its first word under word.
int ktf_cipher_selftest_word(uint32_t word);
