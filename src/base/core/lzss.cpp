#include "base/core/lzss.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/fatal.h"
#include "base/core/memory.h"

static_assert(std::endian::native == std::endian::little, "the match compare loads little-endian words");

namespace {

constexpr int RING = LZSS::RING_SIZE;
constexpr int MASK = RING - 1;
constexpr int F = LZSS::MAX_MATCH;
constexpr int NIL = LZSS::NONE;
constexpr int THRESHOLD = LZSS::MIN_MATCH - 1;  // a match this long or shorter goes as a literal

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 18-byte string at r, from its second byte, as two big-endian words
// (so that comparing words compares bytes in order) and its last byte.
struct Key {
  uint64_t w1, w2;
  unsigned last;
  explicit Key(const unsigned char* a)
      : w1(__builtin_bswap64(load64(a + 1))), w2(__builtin_bswap64(load64(a + 9))), last(a[17]) {}
};

// Compares the key with the string at b from its second byte. Returns the
// number of equal leading bytes (18 when all are equal) and sets cmp to the
// sign of the first difference (0 when none).
inline int compare_strings(const Key& key, const unsigned char* b, int& cmp) {
  uint64_t y = __builtin_bswap64(load64(b + 1));
  if (key.w1 != y) {
    cmp = key.w1 > y ? 1 : -1;
    return 1 + std::countl_zero(key.w1 ^ y) / 8;
  }
  y = __builtin_bswap64(load64(b + 9));
  if (key.w2 != y) {
    cmp = key.w2 > y ? 1 : -1;
    return 9 + std::countl_zero(key.w2 ^ y) / 8;
  }
  cmp = static_cast<int>(key.last) - b[17];
  return cmp != 0 ? 17 : 18;
}

// Where packed bytes go. In place, the output moves to a block of its own
// before it would overwrite input not yet read (or run past the source).
struct PackOutput {
  unsigned char* pos;
  const unsigned char* const* unread;  // in place only: the packer's read position
  std::size_t input_length;
  unsigned char* start;
  unsigned char* block = nullptr;

  void put(const unsigned char* bytes, int count) {
    if (unread && !block && pos + count > *unread) move_out();
    std::memcpy(pos, bytes, static_cast<std::size_t>(count));
    pos += count;
  }

  void move_out() {
    // One and a half times the input, and never less than the worst case of
    // the whole output, so that one move is always the last.
    std::size_t size = std::max(input_length + input_length / 2, lzss_pack_bound(input_length));
    if (size > static_cast<std::size_t>(INT32_MAX)) {
      abnormal_termination("LZSS packing in place: input too long", 0, 1);
      std::abort();  // the fatal exit does not return with the end-context switch set
    }
    auto* b = static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(size)));
    std::size_t written = static_cast<std::size_t>(pos - start);
    if (written) std::memcpy(b, start, written);
    block = b;
    pos = b + written;
  }
};

}  // namespace

LZSS::LZSS() {
  std::memset(ring_, 0, sizeof ring_);
  for (auto& c : child_) c[0] = c[1] = NIL;
  for (auto& v : parent_) v = NIL;
}

void LZSS::insert_node(int r) {
  int cmp = 1;
  const Key key(&ring_[r]);
  int p = RING + 1 + ring_[r];
  child_[r][0] = child_[r][1] = NIL;
  match_length_ = 0;
  for (;;) {
    // Right when the last comparison was greater or equal, else left.
    const int side = cmp >= 0;
    const int next = child_[p][side];
    if (next == NIL) {
      child_[p][side] = r;
      parent_[r] = p;
      return;
    }
    p = next;
    int i = compare_strings(key, &ring_[p], cmp);
    if (i > match_length_) {
      match_position_ = p;
      match_length_ = i;
      if (i >= F) break;
    }
  }
  // Equal to node p in all 18 bytes: r takes p's place.
  parent_[r] = parent_[p];
  child_[r][0] = child_[p][0];
  child_[r][1] = child_[p][1];
  parent_[child_[p][0]] = r;
  parent_[child_[p][1]] = r;
  child_[parent_[p]][child_[parent_[p]][1] == p] = r;
  parent_[p] = NIL;
}

void LZSS::delete_node(int p) {
  if (parent_[p] == NIL) return;
  int q;
  if (child_[p][1] == NIL) {
    q = child_[p][0];
  } else if (child_[p][0] == NIL) {
    q = child_[p][1];
  } else {
    // The rightmost node of the left subtree takes p's place.
    q = child_[p][0];
    if (child_[q][1] != NIL) {
      do {
        q = child_[q][1];
      } while (child_[q][1] != NIL);
      child_[parent_[q]][1] = child_[q][0];
      parent_[child_[q][0]] = parent_[q];
      child_[q][0] = child_[p][0];
      parent_[child_[p][0]] = q;
    }
    child_[q][1] = child_[p][1];
    parent_[child_[p][1]] = q;
  }
  parent_[q] = parent_[p];
  child_[parent_[p]][child_[parent_[p]][1] == p] = q;
  parent_[p] = NIL;
}

unsigned char* LZSS::encode(const unsigned char* source, const unsigned char* source_end,
                            unsigned char* destination, unsigned char** moved_block) {
  if (moved_block) *moved_block = nullptr;
  if (source_end <= source) return destination;
  const bool in_place = destination == source;
  if (in_place && !moved_block) {
    abnormal_termination("LZSS packing in place needs a block out-parameter", 0, 1);
    std::abort();
  }

  const unsigned char* in = source;
  PackOutput out{destination, in_place ? &in : nullptr,
                 static_cast<std::size_t>(source_end - source), destination};

  for (int i = RING + 1; i <= RING + 256; ++i) child_[i][1] = NIL;
  for (int i = 0; i < RING; ++i) parent_[i] = NIL;
  std::memset(ring_, 0, sizeof ring_);

  int s = 0;
  int r = START_POS;
  int len = 0;
  while (len < F && in < source_end) ring_[r + len++] = *in++;

  for (int i = 1; i <= F; ++i) insert_node(r - i);
  insert_node(r);

  unsigned char group[1 + 8 * 2];
  group[0] = 0;
  int group_len = 1;
  unsigned mask = 1;
  do {
    if (match_length_ > len) match_length_ = len;
    if (match_length_ <= THRESHOLD) {
      match_length_ = 1;
      group[0] = static_cast<unsigned char>(group[0] | mask);
      group[group_len++] = ring_[r];
    } else {
      group[group_len++] = static_cast<unsigned char>(match_position_);
      group[group_len++] = static_cast<unsigned char>(((match_position_ >> 4) & 0xF0) |
                                                      (match_length_ - (THRESHOLD + 1)));
    }
    mask <<= 1;
    if (mask == 0x100) {
      out.put(group, group_len);
      group[0] = 0;
      group_len = 1;
      mask = 1;
    }
    const int consumed = match_length_;
    int i = 0;
    for (; i < consumed && in < source_end; ++i) {
      delete_node(s);
      unsigned char c = *in++;
      ring_[s] = c;
      if (s < F - 1) ring_[s + RING] = c;
      s = (s + 1) & MASK;
      r = (r + 1) & MASK;
      insert_node(r);
    }
    for (; i < consumed; ++i) {
      delete_node(s);
      s = (s + 1) & MASK;
      r = (r + 1) & MASK;
      if (--len) insert_node(r);
    }
  } while (len > 0);
  // The group as it stands, even without items (the extra flag byte 0).
  out.put(group, group_len);

  if (out.block) *moved_block = out.block;
  return out.pos;
}

namespace {

// Copies one reference of len bytes to out, whose ring distance back is d
// (1..4096); produced is the number of bytes unpacked before out. Bytes
// before the start of the output read as the zero-filled ring. With wide set,
// up to 32 bytes past out may be written (the caller has that room).
template <bool wide>
inline void copy_reference(unsigned char* out, std::size_t produced, std::size_t d, int len) {
  if (d > produced) {
    for (int j = 0; j < len; ++j) {
      std::size_t at = produced + static_cast<std::size_t>(j);
      out[j] = at >= d ? out[static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(d)] : 0;
    }
    return;
  }
  const unsigned char* from = out - d;
  if constexpr (wide) {
    if (d >= 16) {
      std::memcpy(out, from, 16);
      std::memcpy(out + 16, from + 16, 16);
      return;
    }
    if (d >= 8) {
      std::memcpy(out, from, 8);
      std::memcpy(out + 8, from + 8, 8);
      std::memcpy(out + 16, from + 16, 8);
      return;
    }
  }
  if (d == 1) {
    std::memset(out, *from, static_cast<std::size_t>(len));
    return;
  }
  for (int j = 0; j < len; ++j) out[j] = from[j];
}

inline std::size_t ring_distance(std::size_t produced, unsigned position) {
  unsigned current = static_cast<unsigned>((LZSS::START_POS + produced) & MASK);
  return ((current - position - 1) & MASK) + 1;
}

}  // namespace

unsigned char* LZSS::decode(const unsigned char* source, const unsigned char* source_end,
                            unsigned char* destination, unsigned char* destination_end) {
  // The ring's contents are always the last 4096 bytes of the output (zeros
  // before its start), so references copy straight from the output.
  if (destination_end < destination) destination_end = destination;
  unsigned char* const base = destination;
  unsigned char* out = destination;
  const unsigned char* in = source;
  constexpr std::ptrdiff_t FULL_GROUP_IN = 1 + 8 * 2;
  constexpr std::ptrdiff_t FULL_GROUP_OUT = 8 * F + 16;  // room for the wide copies

  // Whole groups while the input holds a full group and the output room for one.
  while (source_end - in >= FULL_GROUP_IN && destination_end - out >= FULL_GROUP_OUT) {
    unsigned flags = *in++;
    if (flags == 0xFF) {
      std::memcpy(out, in, 8);
      out += 8;
      in += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k, flags >>= 1) {
      if (flags & 1) {
        *out++ = *in++;
      } else {
        unsigned a = in[0];
        unsigned b = in[1];
        in += 2;
        int len = static_cast<int>(b & 0x0F) + 3;
        std::size_t produced = static_cast<std::size_t>(out - base);
        copy_reference<true>(out, produced, ring_distance(produced, a | ((b & 0xF0) << 4)), len);
        out += len;
      }
    }
  }

  // The rest, checking every item against the bytes left on both sides.
  for (;;) {
    if (in == source_end) return out;
    unsigned flags = *in++;
    for (int k = 0; k < 8; ++k, flags >>= 1) {
      if (flags & 1) {
        if (in == source_end) return out;
        if (out == destination_end) return nullptr;
        *out++ = *in++;
      } else {
        if (source_end - in < 2) return out;
        unsigned a = in[0];
        unsigned b = in[1];
        in += 2;
        int len = static_cast<int>(b & 0x0F) + 3;
        if (destination_end - out < len) return nullptr;
        std::size_t produced = static_cast<std::size_t>(out - base);
        copy_reference<false>(out, produced, ring_distance(produced, a | ((b & 0xF0) << 4)), len);
        out += len;
      }
    }
  }
}

// ---- run-length packing of short texts ------------------------------------

int32_t text_rle_pack(void* destination, const char* text, int32_t length) {
  auto* out = static_cast<unsigned char*>(destination);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  if (length < 0) length = 0;
  if (length > TEXT_RLE_MAX) length = TEXT_RLE_MAX;
  // Packed bytes go after the header; give up as soon as they reach length.
  int32_t n = 0;
  bool gains = true;
  for (int32_t i = 0; i < length && gains;) {
    int32_t run = 1;
    while (i + run < length && run < 250 && in[i + run] == in[i]) ++run;
    if (run > 3) {
      if (n + 3 >= length) { gains = false; break; }
      out[2 + n++] = 0;
      out[2 + n++] = static_cast<unsigned char>(run);
      out[2 + n++] = in[i];
    } else {
      for (int32_t k = 0; k < run; ++k) {
        int32_t need = in[i] == 0 ? 2 : 1;
        if (n + need >= length) { gains = false; break; }
        if (in[i] == 0) out[2 + n++] = 0;
        out[2 + n++] = in[i];
      }
    }
    i += run;
  }
  if (length == 0) gains = false;
  const int32_t header = gains ? n : -length;
  bytes::put_be16(out, static_cast<uint16_t>(static_cast<int16_t>(header)));
  if (!gains) {
    if (length > 0) std::memmove(out + 2, in, static_cast<std::size_t>(length));
    return length + 2;
  }
  return n + 2;
}

void text_rle_unpack(char* destination, int32_t length, const void* packed, int32_t packed_size) {
  if (length <= 0) return;
  std::memset(destination, ' ', static_cast<std::size_t>(length));
  if (!packed || packed_size < 2) return;
  const auto* in = static_cast<const unsigned char*>(packed);
  const int16_t header = bytes::get_be16s(in);
  in += 2;
  const int32_t body = packed_size - 2;
  if (header < 0) {
    int32_t n = -static_cast<int32_t>(header);
    if (n > body) n = body;
    if (n > length) n = length;
    std::memcpy(destination, in, static_cast<std::size_t>(n));
    return;
  }
  const int32_t avail = header < body ? header : body;
  int32_t i = 0, o = 0;
  while (i < avail && o < length) {
    unsigned char c = in[i++];
    if (c != 0) {
      destination[o++] = static_cast<char>(c);
      continue;
    }
    if (i >= avail) break;
    unsigned char count = in[i++];
    if (count == 0) {
      destination[o++] = '\0';
      continue;
    }
    if (i >= avail) break;
    unsigned char b = in[i++];
    for (int32_t k = 0; k < count && o < length; ++k) destination[o++] = static_cast<char>(b);
  }
}
