// A fake of the built-in library's vector-cell layout for foundation tests,
// installed as the blob cell services for the lifetime of the object.
//
// Layout of a tagged blob (all words little-endian, pointers native):
//   0  "BM", bytes 2 and 3 free, byte 4 = b2 ^ b3, byte 5 = b2 & b3, "@#"
//   8  cell count n (32-bit)
//   12 n pairs of 32-bit words: the offset of the cell's pointer slot in the
//      data and the cell's size; each slot holds a pointer to a memory block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/blob.h"

class FAKE_BLOB_CELLS {
 public:
  FAKE_BLOB_CELLS();
  ~FAKE_BLOB_CELLS();
  FAKE_BLOB_CELLS(const FAKE_BLOB_CELLS&) = delete;
  FAKE_BLOB_CELLS& operator=(const FAKE_BLOB_CELLS&) = delete;

  // Fills a blob (kind 4) with the layout and one cell block per text.
  static void make(BLOB_TYPE& blob, const std::vector<std::string>& cells, unsigned char b2 = 0x5A,
                   unsigned char b3 = 0x3C);
  // The cell pointer in slot i of the blob's data (null when released).
  static const unsigned char* cell(const BLOB_TYPE& blob, uint32_t i);
  static std::string cell_text(const BLOB_TYPE& blob, uint32_t i);

  int copies = 0;      // cells_copy calls
  int frees = 0;       // cells_free calls
  int tests = 0;       // is_tagged_bitmap calls
  static int live;     // cell blocks allocated and not yet released

 private:
  BLOB_CELL_SERVICES previous_;
};
