// Blob values: the small record through which large values (binary or text
// data of any length, references to objects held elsewhere, vectors of
// values) travel between values, variables, fields and dictionaries, and the
// tables that record which objects are referenced.
//
// A blob's data buffer is a memory block (base/memory.h) owned by the record.
// Data in the vector-cell layout holds pointers to further blocks (its
// cells); that layout belongs to the built-in function library, which
// installs BLOB_CELL_SERVICES whole at start-up (buf_blob_services).
#pragma once

#include <cstdint>

#include "base/core/containers.h"

// Blob kinds.
constexpr uint8_t BLOB_KIND_DATA = 0;     // plain data
constexpr uint8_t BLOB_KIND_REF1 = 1;     // object reference, by first key
constexpr uint8_t BLOB_KIND_REF2 = 2;     // object reference, by second key
constexpr uint8_t BLOB_KIND_COUNTED = 3;  // object reference counted by the context's registry, by first key
constexpr uint8_t BLOB_KIND_VECTOR = 4;   // a vector of values held in the data

// The most data bytes one BLOB holds: what one memory block holds.
inline constexpr uint64_t BLOB_LENGTH_MAX = uint64_t{INT32_MAX} - 16;
// Whether n bytes fit one BLOB (check before narrowing a 64-bit length).
inline constexpr bool blob_length_fits(uint64_t n) { return n <= BLOB_LENGTH_MAX; }

struct BLOB_TYPE {
  uint32_t capacity;     // bytes of the data buffer; 0 when there is none
  uint32_t length;       // data bytes in use (may pass the capacity until blob_alloc_data)
  unsigned char* data;   // memory block or null, owned
  uint32_t key1;         // identifies the referenced object for kinds 1 and 3
  uint32_t key2;         // identifies the referenced object for kind 2
  uint8_t kind;
  uint8_t attr2;         // carried and kept, never interpreted here

  BLOB_TYPE() : capacity(0), length(0), data(nullptr), key1(0), key2(0), kind(0), attr2(0) {}
};

// Makes the buffer able to hold the current length. When the capacity is
// below the length, the data is released (as blob_free_data(blob, 0)) and a
// zero-filled buffer of exactly length bytes takes its place; the old
// contents are not kept. Otherwise nothing changes. Returns the blob.
BLOB_TYPE* blob_alloc_data(BLOB_TYPE* blob);

// The same growth, keeping the first `keep` bytes of the old data (no more
// than the old buffer held). Cells move with the data when every old byte
// is kept, and are released otherwise. Returns the capacity.
uint32_t blob_grow_keep(BLOB_TYPE* blob, uint32_t keep);

// Releases the data buffer, and first the cells it holds. The data pointer
// and the capacity become 0; with reset set, so do the kind and both keys.
// The length and the second attribute byte stay as they were.
void blob_free_data(BLOB_TYPE* blob, int reset);

// Copies the source into the destination: without attributes_only, its
// length, its data bytes (source->length bytes at source->data) and, for a
// kind-4 source holding cells, copies of the cells. Then (in both cases) the
// source's kind and keys. The destination's second attribute byte stays.
void blob_copy(BLOB_TYPE* destination, const BLOB_TYPE* source, int attributes_only);

// ---- cells of the vector layout, provided by the built-in library ----------

// The built-in library's vector cells (builtins/buf), installed together.
struct BLOB_CELL_SERVICES {
  // 1 when the blob's data is in the vector-cell layout. It may read at most
  // the smaller of the blob's capacity and length bytes of the data.
  int (*is_tagged_bitmap)(const BLOB_TYPE* blob) = nullptr;
  // Gives the destination (whose data is a byte copy of the source's) blocks
  // of its own for every cell of the source.
  void (*cells_copy)(BLOB_TYPE* destination, const BLOB_TYPE* source) = nullptr;
  // Releases every cell block of the blob; the data buffer itself stays.
  void (*cells_free)(BLOB_TYPE* blob) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start.
BLOB_CELL_SERVICES blob_cell_services_set(const BLOB_CELL_SERVICES& services);

// 1 when the blob has data in the vector-cell layout.
int blob_is_tagged_bitmap(const BLOB_TYPE* blob);

// ---- tables of object references ---------------------------------------------

// Records referenced objects by kind and key; entries are byte copies that
// share the data pointer of the blob they copy and never release it.
class BLOB_TBL : public VEC_TMPL<BLOB_TYPE> {
 public:
  BLOB_TBL() = default;

  // Kinds 1 and 3: the first entry with the blob's first key; kind 2: the
  // first entry with its second key; -1 when none, or for other kinds.
  int32_t find(const BLOB_TYPE& blob) const;
  // Appends a copy for kinds 1 to 3 unless find finds it; others are ignored.
  void add(const BLOB_TYPE& blob);
  // Removes the entry that find finds, if any.
  void remove(const BLOB_TYPE& blob);
};
