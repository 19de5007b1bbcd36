// VAL_BUF: a value of fixed size with a null state and a tag word, carrying
// key values, record positions and field values between the task runtime,
// the data layer and the gateways. A value of 20 bytes or less is held
// inline; a larger one in a memory block of its size.
//
// A value leaves the engine as a position block (12 + size bytes,
// little-endian): null word (0), size (4), tag (8), then the data (12); the
// data of a null value are zero bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/core/blob.h"

inline constexpr uint32_t VAL_BUF_INLINE = 20;
inline constexpr uint32_t VAL_BUF_BLOCK_HEADER = 12;

struct VAL_BUF {
  union {
    uint8_t inline_data[VAL_BUF_INLINE];
    uint8_t* heap;  // size above 20
  } area;
  int32_t is_null;  // 1 = null; the position's valid word of the record operations
  uint32_t size;    // bytes of value data; 0 after release
  int32_t tag;      // equality needs equal tags; order compares tags first

  uint8_t* data() { return size > VAL_BUF_INLINE ? area.heap : area.inline_data; }
  const uint8_t* data() const { return size > VAL_BUF_INLINE ? area.heap : area.inline_data; }

  // Null, the size, tag 0, the data zeroed (inline up to 20 bytes, else a
  // zero-filled block). 1.
  static int setup(VAL_BUF* vb, uint32_t size);
  // Frees a block; size 0. 1.
  static int free(VAL_BUF* vb);
  // dst gets src's size (re-created when they differ); a null src makes dst
  // null with src's tag, its data left as it was; otherwise data, tag and
  // null 0. 1. Two inline values of one size are copied here; other
  // sizes and blocks through assign_other.
  static int assign(VAL_BUF* dst, const VAL_BUF* src) {
    if (dst->size != src->size || src->size > VAL_BUF_INLINE) return assign_other(dst, src);
    if (dst == src) return 1;
    // The inline area copied whole (the bytes past the size are no part of
    // the value).
    dst->tag = src->tag;
    if (src->is_null) {
      dst->is_null = 1;
      return 1;
    }
    std::memcpy(dst->area.inline_data, src->area.inline_data, VAL_BUF_INLINE);
    dst->is_null = 0;
    return 1;
  }
  // assign for sizes that differ, or a block.
  static int assign_other(VAL_BUF* dst, const VAL_BUF* src);
  // 1 when neither is null and size, tag and data are equal.
  static int equal(const VAL_BUF* a, const VAL_BUF* b);
  // 1 when neither is null, the sizes are equal and a's tag is greater, or
  // the tags are equal and a's data bytes compare greater unsigned.
  static int greater(const VAL_BUF* a, const VAL_BUF* b);
  // size data bytes to dst, or size zero bytes when null.
  static void get_raw(void* dst, const VAL_BUF* vb);
  // size bytes from src; null 0.
  static void set_raw(VAL_BUF* vb, const void* src);
  // The position block in a new data block of out (its old data released).
  static void to_blob(const VAL_BUF* vb, BLOB_TYPE* out);
  // Takes size, tag and data from a block of exactly size + 12 bytes (not
  // null); any other length makes vb null.
  static void from_blob(VAL_BUF* vb, const BLOB_TYPE* blob);
};
