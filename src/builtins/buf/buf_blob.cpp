// BLOB buffers: layout, growth, writes and the side table of referenced blocks.
#include "builtins/buf/buf_blob.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "platform/low_memory.h"

namespace {

constexpr int64_t BUF_MAX = INT32_MAX - 1024;

// The referenced blocks of every buffer, by its data block, then by slot
// offset. Buffers belong to one context each, but blobs are copied and
// freed on every thread, so the table is guarded.
struct REF_TABLE {
  std::mutex lock;
  std::map<const unsigned char*, std::map<uint32_t, std::vector<uint8_t>>> blocks;
};
// How many buffers hold blocks: while none does, a blob is never looked up.
std::atomic<std::size_t> g_buffers_with_blocks{0};
void count_update(const REF_TABLE& t);

REF_TABLE& refs() {
  static REF_TABLE* t = new REF_TABLE;  // lives to the end: blobs are freed at exit too
  return *t;
}

void count_update(const REF_TABLE& t) { g_buffers_with_blocks.store(t.blocks.size(), std::memory_order_relaxed); }

bool has_blocks(const unsigned char* data) {
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  return t.blocks.count(data) != 0;
}
void drop_block(const unsigned char* data, uint32_t slot) {
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.blocks.find(data);
  if (it == t.blocks.end()) return;
  it->second.erase(slot);
  if (it->second.empty()) t.blocks.erase(it);
  count_update(t);
}
void move_blocks(const unsigned char* from, const unsigned char* to) {
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.blocks.find(from);
  if (it == t.blocks.end()) return;
  auto moved = std::move(it->second);
  t.blocks.erase(it);
  t.blocks[to] = std::move(moved);
  count_update(t);
}

// Only buffers (kind 4) hold blocks.
int svc_is_tagged(const BLOB_TYPE* blob) {
  if (blob->kind != BLOB_KIND_VECTOR || g_buffers_with_blocks.load(std::memory_order_relaxed) == 0) return 0;
  return blob->data && has_blocks(blob->data);
}
void svc_copy(BLOB_TYPE* dst, const BLOB_TYPE* src) {
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.blocks.find(src->data);
  if (it == t.blocks.end() || !dst->data) return;
  auto copy = it->second;
  t.blocks[dst->data] = std::move(copy);
  count_update(t);
}
void svc_free(BLOB_TYPE* blob) {
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  t.blocks.erase(blob->data);
  count_update(t);
}

uint32_t raw_count(const BLOB_TYPE* b) { return bytes::get_le32(b->data + 8); }

void write_header(BLOB_TYPE* b) {
  const uint16_t id = static_cast<uint16_t>(unique_id_from_tick() & 0xFFFF);
  const uint8_t lo = static_cast<uint8_t>(id & 0xFF), hi = static_cast<uint8_t>(id >> 8);
  b->data[0] = 'B';
  b->data[1] = 'M';
  b->data[2] = lo;
  b->data[3] = hi;
  b->data[4] = lo ^ hi;
  b->data[5] = lo & hi;
  b->data[6] = '@';
  b->data[7] = '#';
  bytes::put_le32(b->data + 8, 0);
}

// A new data block of `length` bytes with the old bytes kept; the side
// table follows the data.
// Sets the length; the bytes it adds are zero. A buffer that must move
// grows by half again its capacity (at least to the length), so that a run
// of appends copies its bytes a bounded number of times; the length, which
// is what BlobSize and the copies see, stays exact.
void resize(BLOB_TYPE* b, uint32_t length) {
  if (b->data && length <= b->capacity) {
    if (length > b->length) std::memset(b->data + b->length, 0, length - b->length);
    b->length = length;
    return;
  }
  uint64_t capacity = length;
  if (b->data) {
    const uint64_t grown = uint64_t{b->capacity} + b->capacity / 2;
    if (grown > capacity) capacity = std::min<uint64_t>(grown, BUF_MAX);
  }
  auto* fresh = static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(capacity)));
  const uint32_t keep = b->length < length ? b->length : length;
  if (b->data && keep) std::memcpy(fresh, b->data, keep);
  if (b->data) {
    move_blocks(b->data, fresh);
    mem_release(b->data);
  }
  b->data = fresh;
  b->capacity = static_cast<uint32_t>(capacity);
  b->length = length;
}

}  // namespace

BLOB_CELL_SERVICES buf_blob_services() {
  BLOB_CELL_SERVICES s;
  s.is_tagged_bitmap = svc_is_tagged;
  s.cells_copy = svc_copy;
  s.cells_free = svc_free;
  return s;
}

int buf_is_buffer(const BLOB_TYPE* b) {
  if (!b || !b->data || b->length < BUF_HEADER_FIXED || b->length > b->capacity) return 0;
  const uint8_t* d = b->data;
  if (d[0] != 'B' || d[1] != 'M' || d[6] != '@' || d[7] != '#') return 0;
  if (d[4] != (d[2] ^ d[3]) || d[5] != (d[2] & d[3])) return 0;
  return BUF_HEADER_FIXED + static_cast<int64_t>(raw_count(b)) * BUF_REF_ENTRY <= b->length;
}

void buf_init(BLOB_TYPE* b) {
  blob_free_data(b, 1);
  b->length = BUF_HEADER_FIXED;
  blob_alloc_data(b);
  b->kind = BLOB_KIND_VECTOR;
  write_header(b);
}

uint32_t buf_ref_count(const BLOB_TYPE* b) { return buf_is_buffer(b) ? raw_count(b) : 0; }

int64_t buf_header_size(const BLOB_TYPE* b) { return BUF_HEADER_FIXED + static_cast<int64_t>(buf_ref_count(b)) * BUF_REF_ENTRY; }

int64_t buf_data_size(const BLOB_TYPE* b) { return buf_is_buffer(b) ? b->length - buf_header_size(b) : 0; }

bool buf_pos_valid(const BLOB_TYPE* b, int64_t offset) { return offset >= 0 && offset <= buf_data_size(b) - 1; }

uint8_t* buf_ptr_at(BLOB_TYPE* b, int64_t offset) {
  if (!buf_pos_valid(b, offset)) return nullptr;
  return b->data + buf_header_size(b) + offset;
}

bool buf_grow(BLOB_TYPE* b, int64_t offset, int64_t n) {
  if (!buf_is_buffer(b) || offset < 0 || n < 0) return false;
  const int64_t need = buf_header_size(b) + offset + n;
  if (need > BUF_MAX) return false;
  if (need > b->length) resize(b, static_cast<uint32_t>(need));
  return true;
}

void buf_release_overlaps(BLOB_TYPE* b, int64_t offset, int64_t n) {
  if (!buf_is_buffer(b) || n <= 0) return;
  uint32_t count = raw_count(b);
  for (uint32_t i = 0; i < count;) {
    uint8_t* e = b->data + BUF_HEADER_FIXED + static_cast<std::size_t>(i) * BUF_REF_ENTRY;
    const uint32_t slot = bytes::get_le32(e);
    if (static_cast<int64_t>(slot) + BUF_SLOT_SIZE > offset && static_cast<int64_t>(slot) < offset + n) {
      drop_block(b->data, slot);
      // The entry goes; the table and the data after it move down by 8.
      std::memmove(e, e + BUF_REF_ENTRY, b->length - (e - b->data) - BUF_REF_ENTRY);
      b->length -= BUF_REF_ENTRY;
      --count;
      bytes::put_le32(b->data + 8, count);
      std::memset(b->data + b->length, 0, BUF_REF_ENTRY);
    } else {
      ++i;
    }
  }
}

bool buf_write(BLOB_TYPE* b, const void* src, int64_t offset, int64_t n) {
  if (!buf_grow(b, offset, n)) return false;
  buf_release_overlaps(b, offset, n);
  uint8_t* at = b->data + buf_header_size(b) + offset;
  if (src)
    std::memcpy(at, src, static_cast<std::size_t>(n));
  else
    std::memset(at, 0, static_cast<std::size_t>(n));
  return true;
}

bool buf_add_ref(BLOB_TYPE* b, int64_t offset, const void* block, uint32_t size) {
  if (!buf_write(b, nullptr, offset, BUF_SLOT_SIZE)) return false;
  if (b->length + static_cast<int64_t>(BUF_REF_ENTRY) > BUF_MAX) return false;
  const int64_t table_end = buf_header_size(b);
  const uint32_t old_len = b->length;
  resize(b, old_len + BUF_REF_ENTRY);
  std::memmove(b->data + table_end + BUF_REF_ENTRY, b->data + table_end, old_len - static_cast<std::size_t>(table_end));
  bytes::put_le32(b->data + table_end, static_cast<uint32_t>(offset));
  bytes::put_le32(b->data + table_end + 4, size);
  bytes::put_le32(b->data + 8, raw_count(b) + 1);
  const auto* p = static_cast<const uint8_t*>(block);
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  t.blocks[b->data][static_cast<uint32_t>(offset)] = std::vector<uint8_t>(p, p + size);
  count_update(t);
  return true;
}

const std::vector<uint8_t>* buf_ref_block(const BLOB_TYPE* b, int64_t offset) {
  if (!buf_is_buffer(b) || offset < 0) return nullptr;
  const uint32_t count = raw_count(b);
  bool listed = false;
  for (uint32_t i = 0; i < count && !listed; ++i)
    listed = bytes::get_le32(b->data + BUF_HEADER_FIXED + static_cast<std::size_t>(i) * BUF_REF_ENTRY) == offset;
  if (!listed) return nullptr;
  REF_TABLE& t = refs();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.blocks.find(b->data);
  if (it == t.blocks.end()) return nullptr;
  auto slot = it->second.find(static_cast<uint32_t>(offset));
  return slot == it->second.end() ? nullptr : &slot->second;
}

bool buf_refs_list(const BLOB_TYPE* b, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  if (!buf_is_buffer(b)) return false;
  out->clear();
  for (uint32_t i = 0; i < raw_count(b); ++i) {
    const uint8_t* e = b->data + BUF_HEADER_FIXED + static_cast<std::size_t>(i) * BUF_REF_ENTRY;
    out->emplace_back(bytes::get_le32(e), bytes::get_le32(e + 4));
  }
  return true;
}

int64_t buf_data_copy_out(const BLOB_TYPE* b, void* out, int64_t room) {
  if (!buf_is_buffer(b)) return 0;
  int64_t n = buf_data_size(b);
  if (n > room) n = room;
  if (n > 0) std::memcpy(out, b->data + buf_header_size(b), static_cast<std::size_t>(n));
  return n;
}

int64_t buf_data_copy_in(BLOB_TYPE* b, const void* src, int64_t n) {
  if (!buf_is_buffer(b) || n < 0) return 0;
  return buf_write(b, src, 0, n) ? n : 0;
}

// ---- the copy handed to a user procedure ------------------------------------------------------

void BUF_MARSHAL::release() {
  plat::low_unmap(area_, area_size_);
  area_ = nullptr;
  area_size_ = 0;
  slots_.clear();
}

const uint8_t* BUF_MARSHAL::block_at(uint32_t slot) const {
  for (const auto& [at, off] : slots_)
    if (at == slot) return area_ + off;
  return nullptr;
}

bool buf_data_marshal(const BLOB_TYPE* b, uint8_t* out, int64_t n, BUF_MARSHAL& blocks) {
  blocks.release();
  if (n <= 0) return true;
  if (!buf_is_buffer(b)) {
    std::memset(out, '0', static_cast<std::size_t>(n));
    return true;
  }
  const int64_t copied = buf_data_copy_out(b, out, n);
  std::memset(out + copied, 0, static_cast<std::size_t>(n - copied));
  // The slots inside the copy that have a block, and one low area for all
  // their copies, each at a 16-byte boundary.
  struct PLACED {
    uint32_t slot;
    std::vector<uint8_t> bytes;
    std::size_t off;
  };
  std::vector<PLACED> placed;
  std::size_t total = 0;
  {
    REF_TABLE& t = refs();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.blocks.find(b->data);
    const uint32_t count = raw_count(b);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t slot = bytes::get_le32(b->data + BUF_HEADER_FIXED + static_cast<std::size_t>(i) * BUF_REF_ENTRY);
      if (static_cast<int64_t>(slot) + BUF_SLOT_SIZE > n) continue;
      // A slot's bytes from outside never reach the procedure as an address.
      std::memset(out + slot, 0, BUF_SLOT_SIZE);
      if (it == t.blocks.end()) continue;
      auto blk = it->second.find(slot);
      if (blk == it->second.end()) continue;
      placed.push_back(PLACED{slot, blk->second, total});
      total += (blk->second.size() + 15) & ~std::size_t{15};
      if (blk->second.empty()) total += 16;  // an empty block still gets an address of its own
    }
  }
  if (placed.empty()) return true;
  auto* area = static_cast<uint8_t*>(plat::low_map(total));
  if (!area) return false;
  blocks.area_ = area;
  blocks.area_size_ = total;
  for (const PLACED& p : placed) {
    if (!p.bytes.empty()) std::memcpy(area + p.off, p.bytes.data(), p.bytes.size());
    const auto address = static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(area + p.off));
    bytes::put_le32(out + p.slot, address);
    blocks.slots_.emplace_back(p.slot, p.off);
  }
  return true;
}
