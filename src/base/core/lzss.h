// LZSS packing: the packed form of control-file records, saved window states,
// named-value dictionaries and data sent to browser clients.
//
// The packed form is fixed to the byte (files written with it must stay
// readable): groups of one flag byte and up to eight items, flag bit 0 first;
// a set bit is a literal byte, a clear bit a reference of two bytes A, B to
// ring position A + 256 * (B >> 4), length (B & 15) + 3. The ring holds 4096
// bytes, starts zero-filled, and the first output byte goes to position 4078.
// The last group's unused flag bits are 0; a stream whose item count is a
// multiple of eight ends with one more flag byte 0. Empty input packs to
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Room a separate destination of LZSS::encode needs for `length` input bytes.
constexpr std::size_t lzss_pack_bound(std::size_t length) { return length * 9 / 8 + 21; }

class LZSS {
 public:
  static constexpr int RING_SIZE = 4096;
  static constexpr int MAX_MATCH = 18;
  static constexpr int MIN_MATCH = 3;
  static constexpr int START_POS = RING_SIZE - MAX_MATCH;  // 4078
  static constexpr int NONE = RING_SIZE;                    // no node

  LZSS();

  // Packs [source, source_end) into destination and returns the end of the
  // packed output.
  //
  // The destination is either a separate buffer of lzss_pack_bound(length)
  // bytes, or the source itself (packing in place). In place, the output is
  // moved to a new memory block (mem_zalloc) as soon as it would overwrite
  // input not yet read or run past the source; then *moved_block receives that
  // block, which the caller owns (mem_release), and the returned end lies in
  // it. Otherwise *moved_block is set to null. moved_block must be given for
  // packing in place; it may be null for a separate destination.
  unsigned char* encode(const unsigned char* source, const unsigned char* source_end,
                        unsigned char* destination, unsigned char** moved_block = nullptr);

  // Unpacks [source, source_end) into [destination, destination_end) and
  // returns the end of the unpacked output. The input ends at a flag byte
  // boundary or at an item whose bytes are not all present. An item that would
  // write past destination_end makes the whole call fail: it returns null and
  // nothing is written past the limit. Callers compare the returned length
  // with the length their record format expects. destination must not be
  // null (null is the failure answer).
  unsigned char* decode(const unsigned char* source, const unsigned char* source_end,
                        unsigned char* destination, unsigned char* destination_end);

 private:
  void insert_node(int r);
  void delete_node(int p);

  unsigned char ring_[RING_SIZE + MAX_MATCH - 1];  // 17 mirror bytes of positions 0..16
  int match_position_ = 0;
  int match_length_ = 0;
  // Children of each node, [0] left and [1] right, side by side so that the
  // walk picks a side by index rather than by branch. Nodes 4097..4352 are the
  // 256 tree roots, one per first byte (only their right child is used).
  // Node numbers fit 16 bits, which keeps the trees in the first-level cache.
  uint16_t child_[RING_SIZE + 257][2];
  uint16_t parent_[RING_SIZE + 1];
};

// ---- run-length packing of short texts --------------------------------------
//
// A signed 16-bit header (most significant byte first): n > 0 packed bytes
// follow; -n: n bytes of the text itself follow. Packed items: a non-zero
// byte once; 0, c (1..250), b: c copies of b; 0, 0: one NUL byte.

constexpr int32_t TEXT_RLE_MAX = 32767;  // longest text a header can describe
// Writes the packed form of the text (at most TEXT_RLE_MAX bytes of it, the
// rest is cut) to the destination, which has room for length + 2 bytes.
// Returns the number of bytes written, header included.
int32_t text_rle_pack(void* destination, const char* text, int32_t length);
// Fills the destination's length bytes with blanks and expands the packed
// text into it; stops when the header's bytes are used up or the destination
// is full. A text stored unpacked (negative header) is copied as it is.
// Nothing is read beyond packed_size bytes of the packed form (header
// included): a header that claims more is cut, and a size below 2 leaves the
// blanks.
void text_rle_unpack(char* destination, int32_t length, const void* packed, int32_t packed_size);
