// Fuzz target of the LZSS unpacker.
//
// Input: two bytes (little-endian) of output limit, then the packed stream.
// Checks that the unpacker never writes past the limit (the output buffer is
// exactly the limit, so ASan sees any overrun), that it agrees byte for byte
// with a plain ring-buffer unpacker, and that what it unpacked packs and
// unpacks back to itself (up to 8 KB).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/core/lzss.h"

namespace {

// Straight from the packed-form rules: a 4096-byte zero ring, start 4078,
// every output byte written to the ring. Returns the output length, or -1
// when an item would pass the limit.
long reference_decode(const uint8_t* in, size_t n, uint8_t* out, size_t limit) {
  uint8_t ring[4096] = {};
  unsigned r = 4078;
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    if (i == n) return static_cast<long>(o);
    unsigned flags = in[i++];
    for (int k = 0; k < 8; ++k, flags >>= 1) {
      if (flags & 1) {
        if (i == n) return static_cast<long>(o);
        if (o == limit) return -1;
        uint8_t c = in[i++];
        out[o++] = c;
        ring[r] = c;
        r = (r + 1) & 4095;
      } else {
        if (n - i < 2) return static_cast<long>(o);
        unsigned p = in[i] | ((in[i + 1] & 0xF0u) << 4);
        unsigned len = (in[i + 1] & 0x0Fu) + 3;
        i += 2;
        if (limit - o < len) return -1;
        for (unsigned j = 0; j < len; ++j) {
          uint8_t c = ring[(p + j) & 4095];
          out[o++] = c;
          ring[r] = c;
          r = (r + 1) & 4095;
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t limit = data[0] | (static_cast<size_t>(data[1]) << 8);
  const uint8_t* packed = data + 2;
  const size_t packed_len = size - 2;

  // Exactly `limit` bytes: one byte more would hide an overrun from ASan.
  std::unique_ptr<uint8_t[]> out(new uint8_t[limit ? limit : 1]);
  std::vector<uint8_t> expect(limit ? limit : 1);

  static LZSS coder;
  unsigned char* end = coder.decode(packed, packed + packed_len, out.get(), out.get() + limit);
  long want = reference_decode(packed, packed_len, expect.data(), limit);
  if (want < 0) {
    if (end != nullptr) std::abort();
    return 0;
  }
  if (end == nullptr || end < out.get() || static_cast<size_t>(end - out.get()) != static_cast<size_t>(want)) {
    std::abort();
  }
  const size_t got = static_cast<size_t>(want);
  if (got && std::memcmp(out.get(), expect.data(), got) != 0) std::abort();

  // What came out packs and unpacks back to itself (small outputs only: the
  // packer is slow under the sanitizers, and the unpacker is the target).
  if (got > 8192) return 0;
  std::vector<unsigned char> repacked(lzss_pack_bound(got));
  unsigned char* pend = coder.encode(out.get(), out.get() + got, repacked.data());
  size_t plen = static_cast<size_t>(pend - repacked.data());
  if (plen > repacked.size()) std::abort();
  std::unique_ptr<uint8_t[]> back(new uint8_t[got ? got : 1]);
  unsigned char* bend = coder.decode(repacked.data(), pend, back.get(), back.get() + got);
  if (bend != back.get() + got) std::abort();
  if (got && std::memcmp(back.get(), out.get(), got) != 0) std::abort();
  return 0;
}
