// The reversible block scrambler shared by the users file and the control
// files. Callers bring their own key, bit table, byte permutation, block
// length and round count.
#pragma once

#include <cstdint>

inline constexpr int32_t BLOCK_SCRAMBLE_MAX_BLOCK = 1000;

// Scrambles (direction 1) or unscrambles (direction 0) length bytes in place.
// key: key_length bytes (at least 1); bit_table: a permutation of 0..15;
// permutation: block_length entries, a permutation of 0..block_length-1;
// block_length: even, at most 1000 (a longer one leaves the blocks alone).
// The data is also read as little-endian 16-bit words; a last odd byte
// belongs to no word.
void block_scramble(uint8_t* data, int32_t length, const uint8_t* key, int32_t key_length,
                    const uint8_t bit_table[16], const uint16_t* permutation, int32_t block_length,
                    int32_t rounds, int direction);
