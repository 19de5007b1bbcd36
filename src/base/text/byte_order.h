// The byte order of two texts of one length (as memcmp orders them: bytes
// unsigned), as -1, 0 or 1: sixteen bytes at a time where the vector unit
// allows, else eight.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_order_detail {

inline uint64_t word_at(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;  // the first byte the highest
}

inline int word_order(const unsigned char* x, const unsigned char* y) {
  const uint64_t u = word_at(x);
  const uint64_t v = word_at(y);
  return u == v ? 0 : u < v ? -1 : 1;
}

#if defined(__SSE2__)
// 0xFFFF when the sixteen bytes are equal, else a bit clear at each differing one.
inline unsigned equal_mask(const unsigned char* x, const unsigned char* y) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

inline int first_differing(const unsigned char* x, const unsigned char* y, unsigned mask) {
  const int k = std::countr_zero(~mask);
  return x[k] < y[k] ? -1 : 1;
}
#endif

}  // namespace byte_order_detail

// length <= 0 orders the texts equal.
inline int bytes_order(const void* a, const void* b, int32_t length) {
  using namespace byte_order_detail;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
#if defined(__SSE2__)
  if (length >= 16) {
    int32_t i = 0;
    for (; i + 16 <= length; i += 16)
      if (const unsigned m = equal_mask(x + i, y + i); m != 0xFFFF) return first_differing(x + i, y + i, m);
    if (i == length) return 0;
    // The last sixteen bytes, overlapping equal ones before them.
    const int32_t j = length - 16;
    const unsigned m = equal_mask(x + j, y + j);
    return m == 0xFFFF ? 0 : first_differing(x + j, y + j, m);
  }
#endif
  if (length >= 8) {
    int32_t i = 0;
    for (; i + 8 <= length; i += 8)
      if (const int r = word_order(x + i, y + i)) return r;
    return i == length ? 0 : word_order(x + length - 8, y + length - 8);
  }
  for (int32_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
