// RANGE_PAIR: the evaluated from and to bounds of one field, shared by the
// instance's range and locate criteria and the data view's range records
// (RANGE_VAL). The blocks are memory blocks (base/core/memory.h).
#pragma once

#include <cstdint>

// The from and to bounds of one field; a null block sets no bound. `to`
// may be the `from` block, then owned once.
struct RANGE_PAIR {
  uint8_t* from = nullptr;
  uint8_t* to = nullptr;
  uint8_t to_null = 0;
  uint8_t to_off = 0;
  uint8_t from_null = 0;
  uint8_t from_off = 0;
};

// A new block of `size` bytes holding a copy of `src` (zeroed when null).
uint8_t* pair_block_new(int32_t size, const uint8_t* src = nullptr);
void pair_block_free(uint8_t* block);
// Frees the blocks (the shared one once); the bytes become 0.
void range_pair_clear(RANGE_PAIR& p);
// dst becomes a copy of src (blocks of `size`); dst is cleared first.
void range_pair_copy(RANGE_PAIR& dst, const RANGE_PAIR& src, int32_t size);
// part 1 the from parts, 2 the to parts, 0 both.
bool pair_equal(const RANGE_PAIR* a, const RANGE_PAIR* b, int32_t size, int part);
