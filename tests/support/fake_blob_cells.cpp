/*
 * Builds blobs in the tagged vector-cell layout and answers the blob cell services for them by
 * recognising the tag, duplicating the cell blocks and releasing them. make() writes the header,
 * the table and the slots, and the services and the readers find the slots again through that
 * table. The static live count rises with blocks made or copied and falls with blocks released,
 * whichever object is installed. The call counters belong to the installed object, which the
 * callbacks reach through g_active.
 */
#include "support/fake_blob_cells.h"

#include <cstring>

#include "base/core/memory.h"

int FAKE_BLOB_CELLS::live = 0;

namespace {

FAKE_BLOB_CELLS* g_active = nullptr;

// Assembled byte by byte, so the word may lie at an odd address and reads the same on a host of
// either byte order.
uint32_t rd32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void wr32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The smaller of the two bounds each read, so neither bytes outside the allocation nor stale bytes
// past the length are taken for layout.
uint32_t usable(const BLOB_TYPE* b) { return b->capacity < b->length ? b->capacity : b->length; }

int tagged(const BLOB_TYPE* b) {
  if (g_active) ++g_active->tests;
  if (!b->data || usable(b) < 8) return 0;
  const unsigned char* d = b->data;
  // With the default bytes 0x5A and 0x3C, byte 4 must be 0x66 and byte 5 must be 0x18.
  return d[0] == 'B' && d[1] == 'M' && d[6] == '@' && d[7] == '#' && d[4] == (d[2] ^ d[3]) &&
         d[5] == (d[2] & d[3]);
}

// Number of cells whose table entry and slot lie inside the data.
uint32_t cell_count(const BLOB_TYPE* b) {
  const uint32_t n = usable(b) >= 12 ? rd32(b->data + 8) : 0;
  uint32_t ok = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Computed in 64 bits, so a huge count or slot offset cannot wrap round and pass the bounds
    // checks. Counting stops at the first entry that does not fit, so the cells counted are a
    // leading run and can be indexed from 0.
    const uint64_t entry = 12 + 8ull * i;
    if (entry + 8 > usable(b)) break;
    const uint32_t slot = rd32(b->data + entry);
    if (static_cast<uint64_t>(slot) + sizeof(void*) > usable(b)) break;
    ++ok;
  }
  return ok;
}

// Writes only the pointer slots of dst, at the offsets src's table gives, so dst's data must
// already be as large as src's. Each block is duplicated, so that the two blobs do not release the
// same one.
void cells_copy(BLOB_TYPE* dst, const BLOB_TYPE* src) {
  if (g_active) ++g_active->copies;
  const uint32_t n = cell_count(src);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t slot = rd32(src->data + 12 + 8 * i);
    const uint32_t size = rd32(src->data + 16 + 8 * i);
    unsigned char* from;
    std::memcpy(&from, src->data + slot, sizeof from);
    void* to = nullptr;
    if (from) {
      to = mem_dup(static_cast<int32_t>(size), from);
      ++FAKE_BLOB_CELLS::live;
    }
    std::memcpy(dst->data + slot, &to, sizeof to);
  }
}

void cells_free(BLOB_TYPE* b) {
  if (g_active) ++g_active->frees;
  const uint32_t n = cell_count(b);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t slot = rd32(b->data + 12 + 8 * i);
    void* p;
    std::memcpy(&p, b->data + slot, sizeof p);
    if (p) {
      mem_release(p);
      --FAKE_BLOB_CELLS::live;
    }
    // The slot is cleared so that a second call finds null and neither releases the block again
    // nor lowers live twice.
    p = nullptr;
    std::memcpy(b->data + slot, &p, sizeof p);
  }
}

const BLOB_CELL_SERVICES k_services{tagged, cells_copy, cells_free};

}  // namespace

FAKE_BLOB_CELLS::FAKE_BLOB_CELLS() : previous_(blob_cell_services_set(k_services)) { g_active = this; }

FAKE_BLOB_CELLS::~FAKE_BLOB_CELLS() {
  blob_cell_services_set(previous_);
  g_active = nullptr;
}

void FAKE_BLOB_CELLS::make(BLOB_TYPE& blob, const std::vector<std::string>& cells, unsigned char b2,
                           unsigned char b3) {
  const uint32_t n = static_cast<uint32_t>(cells.size());
  // The slots follow the table: two cells with 8-byte pointers put them at 28 and 36, for a length
  // of 44.
  const uint32_t slots = 12 + 8 * n;
  blob_free_data(&blob, 1);
  blob.length = slots + n * static_cast<uint32_t>(sizeof(void*));
  blob_alloc_data(&blob);
  unsigned char* d = blob.data;
  d[0] = 'B';
  d[1] = 'M';
  d[2] = b2;
  d[3] = b3;
  d[4] = static_cast<unsigned char>(b2 ^ b3);
  d[5] = static_cast<unsigned char>(b2 & b3);
  d[6] = '@';
  d[7] = '#';
  wr32(d + 8, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t slot = slots + i * static_cast<uint32_t>(sizeof(void*));
    wr32(d + 12 + 8 * i, slot);
    wr32(d + 16 + 8 * i, static_cast<uint32_t>(cells[i].size()));
    void* p = mem_dup(static_cast<int32_t>(cells[i].size()), cells[i].data());
    if (p) ++live;
    std::memcpy(d + slot, &p, sizeof p);
  }
  blob.kind = BLOB_KIND_VECTOR;
}

const unsigned char* FAKE_BLOB_CELLS::cell(const BLOB_TYPE& blob, uint32_t i) {
  if (i >= cell_count(&blob)) return nullptr;
  const uint32_t slot = rd32(blob.data + 12 + 8 * i);
  const unsigned char* p;
  std::memcpy(&p, blob.data + slot, sizeof p);
  return p;
}

// The stored size sets the length, so zero bytes inside a cell are kept. A released cell or an
// index out of range gives an empty string.
std::string FAKE_BLOB_CELLS::cell_text(const BLOB_TYPE& blob, uint32_t i) {
  const unsigned char* p = cell(blob, i);
  if (!p || i >= cell_count(&blob)) return {};
  const uint32_t size = rd32(blob.data + 16 + 8 * i);
  return std::string(reinterpret_cast<const char*>(p), size);
}
