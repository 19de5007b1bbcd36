/*
 * Resizes a block of fixed-size elements and keeps the caller's count in step. Appending is a
 * splice at the end; a splice works out the new byte size, gets a larger block when the capacity
 * falls short, shifts the tail and stores the new count last. The block may move, so element
 * pointers taken before a call must not be used after it.
 */
#include "base/core/counted_array.h"

#include <algorithm>
#include <cstring>

#include "base/core/memory.h"

namespace {

constexpr int64_t MAX_BLOCK = INT32_MAX - static_cast<int64_t>(MEM_HEADER_SIZE);


}  // namespace

void array_realloc(void*& array, int32_t elem_size, int32_t bytes) {
  // With 4-byte elements the first append asks for 4 + 40 = 44 bytes, enough for eleven elements;
  // the twelfth needs 48 and resizes again.
  int64_t want = static_cast<int64_t>(bytes) + array_headroom(elem_size);
  if (want > MAX_BLOCK) {
    mem_release(array);
    array = nullptr;
    mem_out_of_memory();
  }
  array = mem_block_resize(array, static_cast<int32_t>(want));
}

void* array_splice(void*& array, int32_t elem_size, int32_t& count, int32_t position, int32_t removed,
                   int32_t inserted) {
  const int64_t s = elem_size;
  const int64_t d = static_cast<int64_t>(inserted) - removed;
  const int64_t new_count = count + d;
  const int64_t new_size = new_count * s;
  if (new_size <= 0) {
    mem_release(array);
    array = nullptr;
    count = 0;
    return nullptr;
  }
  if (new_size > MAX_BLOCK) mem_out_of_memory();
  auto* base = static_cast<unsigned char*>(array);
  if (d != 0) {
    const int32_t capacity = array ? mem_block_len(array) : 0;
    if (capacity < new_size) {
      array_realloc(array, elem_size, static_cast<int32_t>(new_size));
      base = static_cast<unsigned char*>(array);
    }
    const int64_t gone = d < 0 ? -d : 0;
    // Removing 2 of 5 four-byte elements at position 1 leaves a tail of (5 - 1 - 2) * 4 = 8 bytes,
    // moved from offset 12 to 4.
    const int64_t tail = (count - position - gone) * s;
    const int64_t at = position * s;
    if (d > 0) {
      if (tail > 0) std::memmove(base + at + d * s, base + at, static_cast<std::size_t>(tail));
      std::memset(base + at, 0, static_cast<std::size_t>(d * s));
    } else {
      if (tail > 0) std::memmove(base + at, base + at + gone * s, static_cast<std::size_t>(tail));
      // The tail has to move first, or the smaller block could cut it off.
      array_realloc(array, elem_size, static_cast<int32_t>(new_size));
      base = static_cast<unsigned char*>(array);
    }
  }
  count = static_cast<int32_t>(new_count);
  return base + position * s;
}

void* array_append(void*& array, int32_t elem_size, int32_t& count) {
  return array_splice(array, elem_size, count, count, 0, 1);
}
