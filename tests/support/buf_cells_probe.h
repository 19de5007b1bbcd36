// Whether the built-in library's buffer layer keeps referenced blocks for a
// data block, asked through the blob layer's cell test with the data
// block's address alone (the block itself may be gone: it is never read).
#pragma once

#include "base/core/blob.h"

inline bool buf_holds_cells(const unsigned char* data) {
  BLOB_TYPE probe;
  probe.kind = BLOB_KIND_VECTOR;
  probe.data = const_cast<unsigned char*>(data);
  probe.capacity = 1;
  const bool held = blob_is_tagged_bitmap(&probe) == 1;
  probe.data = nullptr;
  return held;
}
