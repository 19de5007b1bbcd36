// BLOB buffers: a BLOB of kind 4 used as a byte buffer by the Buf
// functions. Layout (little-endian): "BM", a 2-byte buffer id, the XOR and
// the AND of the id's bytes, "@#", a 4-byte reference count n, n entries of
// (4-byte slot offset, 4-byte block size), then the data area, whose first
// byte is position 1 of the Buf functions.
//
// A reference slot of the data area stands for a block that the buffer
// owns. The bytes of a buffer never hold an address (the slot holds zeros):
// the blocks live in a side table keyed by the buffer's data block and the
// slot offset, so data read from a table, a file or a client can never make
// the engine free or follow an address. The table is copied and released
// with the BLOB through the blob layer's cell services (buf_blob_services).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/core/blob.h"

inline constexpr int32_t BUF_HEADER_FIXED = 12;
inline constexpr int32_t BUF_REF_ENTRY = 8;
inline constexpr int32_t BUF_SLOT_SIZE = 4;

// Data of at least 12 bytes, "BM" and "@#", the two check bytes, and a
// reference table that fits the data.
int buf_is_buffer(const BLOB_TYPE* blob);
// Makes the BLOB an empty buffer (its data and references released).
void buf_init(BLOB_TYPE* blob);
uint32_t buf_ref_count(const BLOB_TYPE* blob);
int64_t buf_header_size(const BLOB_TYPE* blob);
// The data area's length (0 for a BLOB that is not a buffer).
int64_t buf_data_size(const BLOB_TYPE* blob);
// A 0-based offset inside the data area.
bool buf_pos_valid(const BLOB_TYPE* blob, int64_t offset);
// The data byte at a 0-based offset (none when outside).
uint8_t* buf_ptr_at(BLOB_TYPE* blob, int64_t offset);
// Makes the data area at least offset + n bytes long; the new bytes are 0.
// False when the buffer would pass 2 GB.
bool buf_grow(BLOB_TYPE* blob, int64_t offset, int64_t n);
// Grows, releases every reference whose slot overlaps the bytes, then
// copies them (bytes null: zeros).
bool buf_write(BLOB_TYPE* blob, const void* bytes, int64_t offset, int64_t n);
// Releases the references whose 4-byte slot overlaps [offset, offset + n).
void buf_release_overlaps(BLOB_TYPE* blob, int64_t offset, int64_t n);
// Writes a reference at a slot: the slot's bytes become zeros, an entry
// (offset, size) is added at the end of the table and the block is kept.
bool buf_add_ref(BLOB_TYPE* blob, int64_t offset, const void* block, uint32_t size);
// The block of the reference at a slot offset; none when the table has no
// entry there or the buffer holds no block for it.
const std::vector<uint8_t>* buf_ref_block(const BLOB_TYPE* blob, int64_t offset);
// The reference entries (slot offset, size); false when not a buffer.
bool buf_refs_list(const BLOB_TYPE* blob, std::vector<std::pair<uint32_t, uint32_t>>* out);
// Copies the data area out of (n bytes at most) or into a buffer; nothing
// for a BLOB that is not a buffer. Return the bytes copied.
int64_t buf_data_copy_out(const BLOB_TYPE* blob, void* out, int64_t room);
int64_t buf_data_copy_in(BLOB_TYPE* blob, const void* bytes, int64_t n);

// The temporary copy of a buffer's data area handed to a user procedure.
// Only there do reference slots hold real addresses: each slot receives the
// 4-byte address of a copy of its block, and the copies live in memory
// below 4 GB (plat::low_map) so that the address fits the slot. The copies
// belong to this object and are released with it (or by release), after
// the call.
class BUF_MARSHAL {
 public:
  BUF_MARSHAL() = default;
  ~BUF_MARSHAL() { release(); }
  BUF_MARSHAL(const BUF_MARSHAL&) = delete;
  BUF_MARSHAL& operator=(const BUF_MARSHAL&) = delete;

  void release();
  // The block copy of a slot, or none (valid until release).
  const uint8_t* block_at(uint32_t slot) const;

 private:
  friend bool buf_data_marshal(const BLOB_TYPE* blob, uint8_t* out, int64_t n, BUF_MARSHAL& blocks);
  uint8_t* area_ = nullptr;
  std::size_t area_size_ = 0;
  std::vector<std::pair<uint32_t, std::size_t>> slots_;  // slot offset, offset of its copy in the area
};

// Copies n bytes of the data area into out (bytes past its end are zeros)
// and gives every reference slot inside those n bytes the address of a
// copy of its block (a slot without a block gets 0, whatever its bytes). A BLOB that is not a
// buffer fills out with n bytes '0' (0x30). False, out then holding the
// bytes with zero slots and no copies kept, when no memory below 4 GB is left.
bool buf_data_marshal(const BLOB_TYPE* blob, uint8_t* out, int64_t n, BUF_MARSHAL& blocks);

// The blob layer's cell services for buffers (the side table copied with
// blob_copy and released with blob_free_data). Start-up installs them.
BLOB_CELL_SERVICES buf_blob_services();
