#include "base/core/blob.h"

#include <cstring>
#include <utility>

#include "base/core/memory.h"

namespace {

BLOB_CELL_SERVICES g_cell_services;

static_assert(BLOB_LENGTH_MAX == uint64_t{INT32_MAX} - MEM_HEADER_SIZE, "one BLOB is one memory block");

unsigned char* new_buffer(uint32_t length) {
  if (length > static_cast<uint32_t>(INT32_MAX) - MEM_HEADER_SIZE) {
    mem_out_of_memory();
  }
  return static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(length)));
}

}  // namespace

BLOB_CELL_SERVICES blob_cell_services_set(const BLOB_CELL_SERVICES& services) {
  return std::exchange(g_cell_services, services);
}

int blob_is_tagged_bitmap(const BLOB_TYPE* blob) {
  const BLOB_CELL_SERVICES& s = g_cell_services;
  if (!blob->data || blob->capacity == 0) return 0;
  return s.is_tagged_bitmap(blob) ? 1 : 0;
}

BLOB_TYPE* blob_alloc_data(BLOB_TYPE* blob) {
  if (blob->capacity < blob->length) {
    blob_free_data(blob, 0);
    blob->data = new_buffer(blob->length);
    blob->capacity = blob->length;
  }
  return blob;
}

uint32_t blob_grow_keep(BLOB_TYPE* blob, uint32_t keep) {
  if (blob->capacity >= blob->length) return blob->capacity;
  unsigned char* fresh = new_buffer(blob->length);
  const uint32_t old = blob->capacity;
  if (keep > old) keep = old;
  if (keep > blob->length) keep = blob->length;
  if (keep != 0 && blob->data) std::memcpy(fresh, blob->data, keep);
  if (keep == old && blob->data && blob_is_tagged_bitmap(blob)) {
    // Every byte kept, the cell table with them: the cells now belong to the
    // new buffer, so only the old buffer goes.
    BLOB_TYPE grown;
    grown.data = fresh;
    grown.capacity = blob->length;
    grown.length = blob->length;
    grown.kind = blob->kind;
    g_cell_services.cells_copy(&grown, blob);
    g_cell_services.cells_free(blob);
    mem_release(blob->data);
    blob->data = nullptr;
    blob->capacity = 0;
  } else {
    blob_free_data(blob, 0);
  }
  blob->data = fresh;
  blob->capacity = blob->length;
  return blob->capacity;
}

void blob_free_data(BLOB_TYPE* blob, int reset) {
  if (blob->data && blob_is_tagged_bitmap(blob)) g_cell_services.cells_free(blob);
  if (reset) {
    blob->kind = 0;
    blob->key1 = 0;
    blob->key2 = 0;
  }
  mem_release(blob->data);
  blob->data = nullptr;
  blob->capacity = 0;
}

void blob_copy(BLOB_TYPE* destination, const BLOB_TYPE* source, int attributes_only) {
  if (!attributes_only && destination != source) {
    // Cells of the destination's old data would be lost under the copy.
    if (destination->data && blob_is_tagged_bitmap(destination)) {
      g_cell_services.cells_free(destination);
      std::memset(destination->data, 0, destination->capacity);
    }
    destination->length = source->length;
    blob_alloc_data(destination);
    if (source->length != 0 && source->data) {
      std::memcpy(destination->data, source->data, source->length);
      if (source->kind == BLOB_KIND_VECTOR && blob_is_tagged_bitmap(source)) {
        g_cell_services.cells_copy(destination, source);
      }
    }
  }
  destination->kind = source->kind;
  destination->key1 = source->key1;
  destination->key2 = source->key2;
}

int32_t BLOB_TBL::find(const BLOB_TYPE& blob) const {
  const uint32_t n = count();
  const BLOB_TYPE* items = data();
  switch (blob.kind) {
    case BLOB_KIND_REF1:
    case BLOB_KIND_COUNTED:
      for (uint32_t i = 0; i < n; ++i) {
        if (items[i].key1 == blob.key1) return static_cast<int32_t>(i);
      }
      return -1;
    case BLOB_KIND_REF2:
      for (uint32_t i = 0; i < n; ++i) {
        if (items[i].key2 == blob.key2) return static_cast<int32_t>(i);
      }
      return -1;
    default:
      return -1;
  }
}

void BLOB_TBL::add(const BLOB_TYPE& blob) {
  if (blob.kind < BLOB_KIND_REF1 || blob.kind > BLOB_KIND_COUNTED) return;
  if (find(blob) >= 0) return;
  *append() = blob;
}

void BLOB_TBL::remove(const BLOB_TYPE& blob) {
  const int32_t i = find(blob);
  if (i >= 0) splice(static_cast<uint32_t>(i), 1, 0);
}
