// Value buffers and their position blocks.
#include "fm/def/val_buf.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"

// The size alone decides where a value's bytes live, inline up to 20 and in an owned memory block
// above that, and data() repeats that test on each access. Set-up overwrites the area without
// releasing anything, so a live value goes through free first, as assign_other does. The raw
// methods move bare bytes, while the blob methods put a 12-byte header before them.
int VAL_BUF::setup(VAL_BUF* vb, uint32_t size) {
  vb->is_null = 1;
  vb->size = size;
  vb->tag = 0;
  if (size <= VAL_BUF_INLINE)
    std::memset(vb->area.inline_data, 0, VAL_BUF_INLINE);
  else
    vb->area.heap = static_cast<uint8_t*>(mem_zalloc(static_cast<int32_t>(size)));
  return 1;
}

int VAL_BUF::free(VAL_BUF* vb) {
  if (vb->size > VAL_BUF_INLINE) mem_release(vb->area.heap);
  // The heap pointer shares this area and is cleared with it; with size 0 a second free releases
  // nothing.
  std::memset(vb->area.inline_data, 0, VAL_BUF_INLINE);
  vb->size = 0;
  return 1;
}

int VAL_BUF::assign_other(VAL_BUF* dst, const VAL_BUF* src) {
  if (dst == src) return 1;
  if (dst->size != src->size) {
    VAL_BUF::free(dst);
    VAL_BUF::setup(dst, src->size);
  }
  dst->tag = src->tag;
  if (src->is_null) {
    dst->is_null = 1;
    return 1;
  }
  std::memcpy(dst->data(), src->data(), src->size);
  dst->is_null = 0;
  return 1;
}

int VAL_BUF::equal(const VAL_BUF* a, const VAL_BUF* b) {
  if (a->is_null || b->is_null || a->size != b->size || a->tag != b->tag) return 0;
  return std::memcmp(a->data(), b->data(), a->size) == 0 ? 1 : 0;
}

int VAL_BUF::greater(const VAL_BUF* a, const VAL_BUF* b) {
  if (a->is_null || b->is_null || a->size != b->size) return 0;
  if (a->tag != b->tag) return a->tag > b->tag ? 1 : 0;
  // Bytes compare from the first one on, so little-endian 256 (00 01) ranks below 1 (01 00).
  return std::memcmp(a->data(), b->data(), a->size) > 0 ? 1 : 0;
}

void VAL_BUF::get_raw(void* dst, const VAL_BUF* vb) {
  if (vb->is_null)
    std::memset(dst, 0, vb->size);
  else
    std::memcpy(dst, vb->data(), vb->size);
}

void VAL_BUF::set_raw(VAL_BUF* vb, const void* src) {
  std::memcpy(vb->data(), src, vb->size);
  vb->is_null = 0;
}

void VAL_BUF::to_blob(const VAL_BUF* vb, BLOB_TYPE* out) {
  const uint32_t total = VAL_BUF_BLOCK_HEADER + vb->size;
  blob_free_data(out, 0);
  out->length = total;
  blob_alloc_data(out);
  bytes::put_le32(out->data + 0, static_cast<uint32_t>(vb->is_null));
  bytes::put_le32(out->data + 4, vb->size);
  bytes::put_le32(out->data + 8, static_cast<uint32_t>(vb->tag));
  // A null value's data are zero bytes (the block came zero-filled).
  if (!vb->is_null && vb->size) std::memcpy(out->data + VAL_BUF_BLOCK_HEADER, vb->data(), vb->size);
}

void VAL_BUF::from_blob(VAL_BUF* vb, const BLOB_TYPE* blob) {
  // The size vb already has is the measure: 8 accepts only a length of 20. A refused block leaves
  // tag and data as they were.
  if (!blob || !blob->data || blob->length != vb->size + VAL_BUF_BLOCK_HEADER) {
    vb->is_null = 1;
    return;
  }
  vb->tag = bytes::get_le32s(blob->data + 8);
  std::memcpy(vb->data(), blob->data + VAL_BUF_BLOCK_HEADER, vb->size);
  vb->is_null = 0;
}
