#include "base/value/num.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/core/byte_codec.h"

namespace {

// The codec's word stores kept out of line: inlined next to a number's
// exponent byte, g++ 12 merges their byte stores with that byte's and builds
// every word with shifts; on their own they are one store (and one swap).
[[gnu::noinline]] void put_be64(uint8_t* p, uint64_t v) { bytes::put_be64(p, v); }
[[gnu::noinline]] void put_le64(uint8_t* p, uint64_t v) { bytes::put_le64(p, v); }

// Multiplication and division take the digit bytes apart into top-aligned
// limbs of four digit bytes each (base 10^8): limb 0 holds digit bytes 1-4,
// limb 1 bytes 5-8 and so on; the pairs after the precision are zero. 9 digit
// bytes use 3 limbs, 19 use 5.
constexpr uint32_t LB = 100000000u;
constexpr uint32_t P100[5] = {1u, 100u, 10000u, 1000000u, 100000000u};
constexpr uint32_t TOP_PAIR = 1000000u;  // a limb below this has a zero first pair

template <int P>
constexpr int limbs() { return P / 4 + 1; }

// Four digit bytes, the first one lowest in the word, into their value.
inline uint32_t limb_load(const uint8_t* p) {
  uint32_t x = bytes::get_le32(p);
  x = (x & 0x00FF00FFu) * 100u + ((x >> 8) & 0x00FF00FFu);
  return (x & 0xFFFFu) * 10000u + (x >> 16);
}

// A limb below 10^8 into its four digit bytes, two pairs at a time. A
// larger value (from damaged digits) is cut pair by pair as it always was.
inline void limb_store(uint8_t* p, uint32_t v) {
  if (v >= LB) [[unlikely]] {
    const uint32_t hi = v / 10000u, lo = v - hi * 10000u;
    p[0] = static_cast<uint8_t>(hi / 100u);
    p[1] = static_cast<uint8_t>(hi % 100u);
    p[2] = static_cast<uint8_t>(lo / 100u);
    p[3] = static_cast<uint8_t>(lo % 100u);
    return;
  }
  bytes::put_le32(p, num_detail::lane_pairs4(v));
}

// Digit bytes 1..P into limbs.
template <int P>
inline void digits_load(const uint8_t* b, uint32_t* l) {
  constexpr int full = P / 4, rest = P % 4;
  for (int k = 0; k < full; ++k) l[k] = limb_load(b + 1 + 4 * k);
  uint32_t t = 0;
  for (int j = 0; j < 4; ++j) t = t * 100u + (j < rest ? b[1 + 4 * full + j] : 0u);
  l[full] = t;
}

// Limbs into digit bytes 1..P; bytes P+1..19 become 0.
template <int P>
inline void digits_store(uint8_t* b, const uint32_t* l) {
  constexpr int full = P / 4, rest = P % 4;
  for (int k = 0; k < full; ++k) limb_store(b + 1 + 4 * k, l[k]);
  uint8_t tail[4];
  limb_store(tail, l[full]);
  for (int j = 0; j < rest; ++j) b[1 + 4 * full + j] = tail[j];
  for (int j = 1 + P; j < NUM_SIZE; ++j) b[j] = 0;
}

// Clears the pairs after the precision.
template <int P>
inline void cut(uint32_t* l) {
  constexpr int pad = 4 * limbs<P>() - P;
  l[limbs<P>() - 1] -= l[limbs<P>() - 1] % P100[pad];
}

// Shift left by 4q + R pairs within N limbs, zero pairs coming in at the end.
template <int N, int R>
inline void shl_fixed(uint32_t* l, int q) {
  for (int k = 0; k < N; ++k) {
    const int s = k + q;
    uint32_t v = s < N ? (l[s] % P100[4 - R]) * P100[R] : 0u;
    if (R != 0 && s + 1 < N) v += l[s + 1] / P100[4 - R];
    l[k] = v;
  }
}
template <int N>
inline void shl_pairs(uint32_t* l, int z) {
  const int q = z >> 2;
  switch (z & 3) {
    case 0: shl_fixed<N, 0>(l, q); break;
    case 1: shl_fixed<N, 1>(l, q); break;
    case 2: shl_fixed<N, 2>(l, q); break;
    default: shl_fixed<N, 3>(l, q); break;
  }
}

// Leading zero pairs of a non-zero limb array.
template <int N>
inline int lead_zero_pairs(const uint32_t* l) {
  int k = 0;
  while (k < N - 1 && l[k] == 0) ++k;
  const uint32_t v = l[k];
  return 4 * k + (v < TOP_PAIR) + (v < 10000u) + (v < 100u);
}

template <int N>
inline bool all_zero(const uint32_t* l) {
  uint32_t o = 0;
  for (int k = 0; k < N; ++k) o |= l[k];
  return o == 0;
}

// -1/0/1 of two limb arrays.
template <int N>
inline int limbs_cmp(const uint32_t* x, const uint32_t* y) {
  for (int k = 0; k < N; ++k)
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  return 0;
}

// An expanded, non-zero operand taken apart.
template <int P>
struct WORK {
  uint32_t l[limbs<P>()];
  int e;
  bool neg;
};

// False when the number is zero. A number whose first digit byte is 0 is
// normalised here, so the digit routines always see a non-zero first pair.
template <int P>
inline bool load(const NUM_TYPE& n, WORK<P>& w) {
  if (n.b[0] == 0) return false;
  w.neg = (n.b[0] & 0x80) != 0;
  w.e = n.b[0] & 0x7F;
  digits_load<P>(n.b, w.l);
  if (w.l[0] < TOP_PAIR) [[unlikely]] {
    if (all_zero<limbs<P>()>(w.l)) return false;
    const int z = lead_zero_pairs<limbs<P>()>(w.l);
    shl_pairs<limbs<P>()>(w.l, z);
    w.e -= z;
  }
  return true;
}

inline void set_short_zero(NUM_TYPE& r) { num_from_int(r, 0); }

// Stores a normalised product; exponents out of range give the short zero
// (too small) or the overflow value (too large).
template <int P>
inline void store(NUM_TYPE& r, bool neg, int e, const uint32_t* l) {
  if (e < NUM_EXP_MIN) [[unlikely]] {
    set_short_zero(r);
    return;
  }
  if (e > NUM_EXP_MAX) [[unlikely]] {
    num_set_overflow(r, neg);
    return;
  }
  r.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  digits_store<P>(r.b, l);
}

// Addition and subtraction work on the digit bytes themselves, eight or
// sixteen at a time: the digit bytes are loaded most significant first into
// 128-bit words (9 digit bytes: one word, 19: two), so that a shift by d digit
// bytes is a shift by 8d bits and the binary carries run in digit order. A
// base-100 carry is a binary carry out of a byte once every byte of one
// operand is biased by 156 (256 - 100); the bytes that did not carry drop the
// bias again.
using u128 = unsigned __int128;

constexpr u128 bytes_rep(uint8_t v) {
  u128 r = 0;
  for (int i = 0; i < 16; ++i) r = r << 8 | v;
  return r;
}
constexpr u128 BIAS = bytes_rep(156);
constexpr u128 HIGH_BITS = bytes_rep(0x80);

using bytes::get_be64;

template <int P>
struct LANES {
  static constexpr int W = P > 16 ? 2 : 1;
  u128 w[W];  // w[0] most significant
};

template <int P>
inline void lanes_load(const uint8_t* b, LANES<P>& x) {
  const u128 top = static_cast<u128>(get_be64(b + 1)) << 64;
  if constexpr (P == NUM_PREC_STD) {
    x.w[0] = top | static_cast<u128>(static_cast<uint64_t>(b[9]) << 56);
  } else {
    x.w[0] = top | get_be64(b + 9);
    x.w[1] = static_cast<u128>(static_cast<uint64_t>(b[17]) << 56 | static_cast<uint64_t>(b[18]) << 48 |
                               static_cast<uint64_t>(b[19]) << 40) << 64;
  }
}

template <int P>
inline void lanes_store(uint8_t* b, const LANES<P>& x) {
  put_be64(b + 1, static_cast<uint64_t>(x.w[0] >> 64));
  if constexpr (P == NUM_PREC_STD) {
    const uint64_t low = static_cast<uint64_t>(x.w[0]);
    b[9] = static_cast<uint8_t>(low >> 56);
    std::memset(b + 10, 0, 10);
  } else {
    put_be64(b + 9, static_cast<uint64_t>(x.w[0]));
    const uint64_t t = static_cast<uint64_t>(x.w[1] >> 64);
    b[17] = static_cast<uint8_t>(t >> 56);
    b[18] = static_cast<uint8_t>(t >> 48);
    b[19] = static_cast<uint8_t>(t >> 40);
  }
}

// Keeps the first P digit bytes.
template <int P>
inline void lanes_cut(LANES<P>& x) {
  if constexpr (P == NUM_PREC_STD) x.w[0] &= ~static_cast<u128>(0) << 56;
  else x.w[1] &= ~static_cast<u128>(0) << 104;
}

template <int P>
inline bool lanes_zero(const LANES<P>& x) {
  u128 o = 0;
  for (int k = 0; k < LANES<P>::W; ++k) o |= x.w[k];
  return o == 0;
}

template <int P>
inline int lanes_cmp(const LANES<P>& x, const LANES<P>& y) {
  for (int k = 0; k < LANES<P>::W; ++k)
    if (x.w[k] != y.w[k]) return x.w[k] < y.w[k] ? -1 : 1;
  return 0;
}

inline int clz128(u128 v) {
  const auto hi = static_cast<uint64_t>(v >> 64);
  return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

// Leading zero bytes of a non-zero value.
template <int P>
inline int lanes_lead_zero(const LANES<P>& x) {
  int n = 0;
  for (int k = 0; k < LANES<P>::W; ++k) {
    if (x.w[k] != 0) return n + clz128(x.w[k]) / 8;
    n += 16;
  }
  return n;
}

template <int P>
inline void lanes_shr(LANES<P>& x, int nbytes) {
  constexpr int W = LANES<P>::W;
  const int bits = 8 * nbytes, q = bits / 128, r = bits % 128;
  for (int k = W - 1; k >= 0; --k) {
    const int s = k - q;
    u128 v = s >= 0 ? x.w[s] >> r : 0;
    if (r != 0 && s >= 1) v |= x.w[s - 1] << (128 - r);
    x.w[k] = v;
  }
}

template <int P>
inline void lanes_shl(LANES<P>& x, int nbytes) {
  constexpr int W = LANES<P>::W;
  const int bits = 8 * nbytes, q = bits / 128, r = bits % 128;
  for (int k = 0; k < W; ++k) {
    const int s = k + q;
    u128 v = s < W ? x.w[s] << r : 0;
    if (r != 0 && s + 1 < W) v |= x.w[s + 1] >> (128 - r);
    x.w[k] = v;
  }
}

// r = x + y in base 100 per byte; returns the carry out of the first byte.
template <int P>
inline bool lanes_add(LANES<P>& r, const LANES<P>& x, const LANES<P>& y) {
  bool carry = false;
  for (int k = LANES<P>::W - 1; k >= 0; --k) {
    const u128 t = x.w[k] + BIAS;
    u128 s;
    bool c = __builtin_add_overflow(t, y.w[k], &s);
    c |= __builtin_add_overflow(s, static_cast<u128>(carry), &s);
    const u128 carried = ((t & y.w[k]) | ((t | y.w[k]) & ~s)) & HIGH_BITS;
    r.w[k] = s - ((~carried & HIGH_BITS) >> 7) * 156;
    carry = c;
  }
  return carry;
}

// r = x - y in base 100 per byte (x >= y).
template <int P>
inline void lanes_sub(LANES<P>& r, const LANES<P>& x, const LANES<P>& y) {
  bool borrow = false;
  for (int k = LANES<P>::W - 1; k >= 0; --k) {
    u128 d;
    bool b = __builtin_sub_overflow(x.w[k], y.w[k], &d);
    b |= __builtin_sub_overflow(d, static_cast<u128>(borrow), &d);
    const u128 borrowed = ((~x.w[k] & y.w[k]) | ((~x.w[k] | y.w[k]) & d)) & HIGH_BITS;
    r.w[k] = d - (borrowed >> 7) * 156;
    borrow = b;
  }
}

template <int P>
struct SUMMAND {
  LANES<P> m;
  int e;
  bool neg;
};

// False when the number is zero; a first digit byte of 0 is normalised away.
template <int P>
inline bool summand_load(const NUM_TYPE& n, SUMMAND<P>& x) {
  if (n.b[0] == 0) return false;
  x.neg = (n.b[0] & 0x80) != 0;
  x.e = n.b[0] & 0x7F;
  lanes_load<P>(n.b, x.m);
  if (n.b[1] == 0) [[unlikely]] {
    if (lanes_zero<P>(x.m)) return false;
    const int z = lanes_lead_zero<P>(x.m);
    lanes_shl<P>(x.m, z);
    x.e -= z;
  }
  return true;
}

template <int P>
inline void summand_store(NUM_TYPE& r, bool neg, int e, const LANES<P>& m) {
  if (e < NUM_EXP_MIN) [[unlikely]] {
    num_clear(r);
    return;
  }
  if (e > NUM_EXP_MAX) [[unlikely]] {
    num_set_overflow(r, neg);
    return;
  }
  r.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  lanes_store<P>(r.b, m);
}

// Addition at the standard precision of operands of at most eight digit
// bytes (byte 9 zero in both, normalised, not zero) that align without a
// digit moving into byte 9: the lanes' byte arithmetic on one 64-bit word,
// the lanes' low halves staying zero. Gives the bytes of addsub_digits;
// false when the operands do not qualify.
inline bool addsub_words(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b, bool subtract) {
  if (a.b[0] == 0 || b.b[0] == 0 || a.b[1] == 0 || b.b[1] == 0 || (a.b[9] | b.b[9]) != 0) return false;
  constexpr uint64_t bias = static_cast<uint64_t>(BIAS), high = static_cast<uint64_t>(HIGH_BITS);
  uint64_t x = get_be64(a.b + 1), y = get_be64(b.b + 1);
  int ex = a.b[0] & 0x7F, ey = b.b[0] & 0x7F;
  bool nx = (a.b[0] & 0x80) != 0, ny = ((b.b[0] & 0x80) != 0) != subtract;
  if (ex < ey || (ex == ey && x < y)) {
    std::swap(x, y);
    std::swap(ex, ey);
    std::swap(nx, ny);
  }
  const int d = ex - ey;
  if (d > 0) {
    if (d >= 8 || (y << (64 - 8 * d)) != 0) return false;
    y >>= 8 * d;
  }
  uint64_t r;
  uint8_t ninth = 0;
  int e = ex;
  if (nx == ny) {
    const uint64_t t = x + bias;
    uint64_t sum;
    const bool carry = __builtin_add_overflow(t, y, &sum);
    const uint64_t carried = ((t & y) | ((t | y) & ~sum)) & high;
    r = sum - ((~carried & high) >> 7) * 156;
    if (carry) {
      ninth = static_cast<uint8_t>(r);
      r = r >> 8 | uint64_t{1} << 56;
      ++e;
    }
  } else {
    const uint64_t diff = x - y;
    const uint64_t borrowed = ((~x & y) | ((~x | y) & diff)) & high;
    r = diff - (borrowed >> 7) * 156;
    if (r == 0) {
      num_clear(res);
      return true;
    }
    const int z = __builtin_clzll(r) / 8;
    r <<= 8 * z;
    e -= z;
  }
  LANES<NUM_PREC_STD> m;
  m.w[0] = static_cast<u128>(r) << 64 | static_cast<u128>(ninth) << 56;
  summand_store<NUM_PREC_STD>(res, nx, e, m);
  return true;
}

// Signed addition of expanded operands; b's sign is flipped for subtraction.
template <int P>
void addsub_digits(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b, bool subtract) {
  if constexpr (P == NUM_PREC_STD) {
    if (addsub_words(res, a, b, subtract)) return;
  }
  SUMMAND<P> x, y;
  const bool za = !summand_load<P>(a, x);
  const bool zb = !summand_load<P>(b, y);
  if (zb) {
    if (za) num_clear(res);
    else summand_store<P>(res, x.neg, x.e, x.m);
    return;
  }
  y.neg ^= subtract;
  if (za) {
    summand_store<P>(res, y.neg, y.e, y.m);
    return;
  }
  // Larger magnitude first.
  if (x.e < y.e || (x.e == y.e && lanes_cmp<P>(x.m, y.m) < 0)) std::swap(x, y);
  const int d = x.e - y.e;
  if (d >= P) {
    summand_store<P>(res, x.neg, x.e, x.m);
    return;
  }
  if (d > 0) {
    lanes_shr<P>(y.m, d);
    lanes_cut<P>(y.m);
  }
  LANES<P> r;
  int e = x.e;
  if (x.neg == y.neg) {
    if (lanes_add<P>(r, x.m, y.m)) {
      lanes_shr<P>(r, 1);
      r.w[0] |= static_cast<u128>(1) << 120;
      lanes_cut<P>(r);
      ++e;
    }
  } else {
    lanes_sub<P>(r, x.m, y.m);
    if (lanes_zero<P>(r)) {
      num_clear(res);
      return;
    }
    const int z = lanes_lead_zero<P>(r);
    if (z != 0) {
      lanes_shl<P>(r, z);
      e -= z;
    }
  }
  summand_store<P>(res, x.neg, e, r);
}

// Division works on the digits as binary integers: the dividend's digits
// times a power of 100 divided by the divisor's digits, in 64-bit limbs. The
// quotient is exactly the one that base-100 long division gives.

// (hi:lo) / d for hi < d; a violated precondition (damaged digits) gives an
// all-ones quotient instead of a fault.
inline uint64_t div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
  if (hi >= d) [[unlikely]] {
    *rem = 0;
    return ~uint64_t{0};
  }
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  const u128 n = static_cast<u128>(hi) << 64 | lo;
  *rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

constexpr uint64_t E8 = 100000000ull;
constexpr uint64_t E16 = 10000000000000000ull;
constexpr uint64_t E18 = 1000000000000000000ull;
constexpr uint64_t E19 = 10000000000000000000ull;

// An integer below 10^18 as 9 digit bytes.
inline void pairs9_store(uint8_t* p, uint64_t v) {
  const uint64_t top = v / E16, rest = v % E16;
  p[0] = static_cast<uint8_t>(top);
  limb_store(p + 1, static_cast<uint32_t>(rest / E8));
  limb_store(p + 5, static_cast<uint32_t>(rest % E8));
}

// The digit bytes of a loaded operand as an integer of P pairs.
template <int P>
inline auto digits_value(const uint32_t* l) {
  const uint64_t head = static_cast<uint64_t>(l[0]) * E8 + l[1];
  if constexpr (P == NUM_PREC_STD) {
    return head * 100u + l[2] / TOP_PAIR;
  } else {
    const uint64_t mid = static_cast<uint64_t>(l[2]) * E8 + l[3];
    return static_cast<u128>(head) * (static_cast<u128>(E16) * 1000000u) + static_cast<u128>(mid) * 1000000u +
           l[4] / 100u;
  }
}

// q = u / v: u of 4 limbs, v of 2 limbs, least significant first; q gets 3 limbs.
inline void div256by128(const uint64_t* u, uint64_t v_lo, uint64_t v_hi, uint64_t* q) {
  if (v_hi == 0) {
    uint64_t r = 0;
    q[2] = 0;
    for (int j = 3; j >= 0; --j) {
      const uint64_t qj = div128(r, u[j], v_lo, &r);
      if (j < 3) q[j] = qj;
    }
    return;
  }
  const int s = __builtin_clzll(v_hi);
  const uint64_t vn1 = s ? v_hi << s | v_lo >> (64 - s) : v_hi;
  const uint64_t vn0 = v_lo << s;
  uint64_t un[5];
  un[4] = s ? u[3] >> (64 - s) : 0;
  for (int i = 3; i >= 1; --i) un[i] = s ? u[i] << s | u[i - 1] >> (64 - s) : u[i];
  un[0] = u[0] << s;
  // A quotient below 2^128 leaves the top limb 0 and needs two steps only.
  q[2] = 0;
  for (int j = un[4] != 0 ? 2 : 1; j >= 0; --j) {
    uint64_t qhat, rhat;
    bool rhat_big = false;
    if (un[j + 2] >= vn1) {
      qhat = ~uint64_t{0};
      const u128 r = (static_cast<u128>(un[j + 2]) << 64 | un[j + 1]) - static_cast<u128>(qhat) * vn1;
      rhat_big = (r >> 64) != 0;
      rhat = static_cast<uint64_t>(r);
    } else {
      qhat = div128(un[j + 2], un[j + 1], vn1, &rhat);
    }
    for (int tries = 0; tries < 2 && !rhat_big; ++tries) {
      if (static_cast<u128>(qhat) * vn0 <= (static_cast<u128>(rhat) << 64 | un[j])) break;
      --qhat;
      const uint64_t old = rhat;
      rhat += vn1;
      rhat_big = rhat < old;
    }
    // un[j..j+2] -= qhat * (vn1:vn0)
    const u128 p0 = static_cast<u128>(qhat) * vn0;
    const u128 p1 = static_cast<u128>(qhat) * vn1 + static_cast<uint64_t>(p0 >> 64);
    uint64_t borrow = un[j] < static_cast<uint64_t>(p0);
    un[j] -= static_cast<uint64_t>(p0);
    const uint64_t p1lo = static_cast<uint64_t>(p1);
    const uint64_t t1 = un[j + 1] - p1lo;
    uint64_t b1 = un[j + 1] < p1lo;
    b1 += t1 < borrow;
    un[j + 1] = t1 - borrow;
    const uint64_t p1hi = static_cast<uint64_t>(p1 >> 64);
    const uint64_t t2 = un[j + 2] - p1hi;
    const bool negative = (un[j + 2] < p1hi) || (t2 < b1);
    un[j + 2] = t2 - b1;
    if (negative) {
      --qhat;
      const u128 s0 = static_cast<u128>(un[j]) + vn0;
      un[j] = static_cast<uint64_t>(s0);
      const u128 s1 = static_cast<u128>(un[j + 1]) + vn1 + static_cast<uint64_t>(s0 >> 64);
      un[j + 1] = static_cast<uint64_t>(s1);
      un[j + 2] += static_cast<uint64_t>(s1 >> 64);
    }
    q[j] = qhat;
  }
}

template <int P>
void div_digits(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b) {
  constexpr int N = limbs<P>();
  WORK<P> x, y;
  if (!load<P>(a, x) || !load<P>(b, y)) {
    set_short_zero(res);
    return;
  }
  // The quotient's first digit byte is the dividend's first pair over the
  // divisor's when the dividend's digits are not below the divisor's.
  const int shift = limbs_cmp<N>(x.l, y.l) >= 0 ? 1 : 0;
  const int e = 64 + x.e + shift - y.e;
  if (e < NUM_EXP_MIN || e > NUM_EXP_MAX) [[unlikely]] {
    if (e < NUM_EXP_MIN) set_short_zero(res);
    else num_set_overflow(res, x.neg != y.neg);
    return;
  }
  // The operands are taken apart by now: res may be one of them.
  uint8_t* digits = res.b;
  if constexpr (P == NUM_PREC_STD) {
    // q = A * 100^(9 - shift) / B, below 10^18.
    const uint64_t av = digits_value<P>(x.l), bv = digits_value<P>(y.l);
    const u128 n = static_cast<u128>(av) * (shift ? E16 : E18);
    uint64_t r;
    pairs9_store(digits + 1, div128(static_cast<uint64_t>(n >> 64), static_cast<uint64_t>(n), bv, &r));
    std::memset(digits + 10, 0, 10);
  } else {
    // q = A * 100^(19 - shift) / B, below 10^38.
    const u128 av = digits_value<P>(x.l), bv = digits_value<P>(y.l);
    const u128 scale = static_cast<u128>(E19) * (shift ? E19 / 100u : E19);
    const uint64_t a0 = static_cast<uint64_t>(av), a1 = static_cast<uint64_t>(av >> 64);
    const uint64_t s0 = static_cast<uint64_t>(scale), s1 = static_cast<uint64_t>(scale >> 64);
    const u128 m00 = static_cast<u128>(a0) * s0, m01 = static_cast<u128>(a0) * s1;
    const u128 m10 = static_cast<u128>(a1) * s0, m11 = static_cast<u128>(a1) * s1;
    uint64_t u[4];
    u[0] = static_cast<uint64_t>(m00);
    const u128 mid = (m00 >> 64) + static_cast<uint64_t>(m01) + static_cast<uint64_t>(m10);
    u[1] = static_cast<uint64_t>(mid);
    const u128 high = (mid >> 64) + (m01 >> 64) + (m10 >> 64) + m11;
    u[2] = static_cast<uint64_t>(high);
    u[3] = static_cast<uint64_t>(high >> 64);
    uint64_t q[3];
    div256by128(u, static_cast<uint64_t>(bv), static_cast<uint64_t>(bv >> 64), q);
    // 38 digits: the first 19 and the last 19, the pair between them split.
    uint64_t lo19;
    const uint64_t hi19 = div128(q[1], q[0], E19, &lo19);
    pairs9_store(digits + 1, hi19 / 10u);
    digits[10] = static_cast<uint8_t>(hi19 % 10u * 10u + lo19 / E18);
    pairs9_store(digits + 11, lo19 % E18);
  }
  digits[0] = static_cast<uint8_t>((x.neg != y.neg ? 0x80 : 0) | e);
}

template <int P>
void mul_limbs(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b) {
  constexpr int N = limbs<P>();
  WORK<P> x, y;
  if (!load<P>(a, x) || !load<P>(b, y)) {
    set_short_zero(res);
    return;
  }
  int e = x.e + y.e - 64;
  const bool neg = x.neg != y.neg;
  if constexpr (P == NUM_PREC_STD) {
    // 18 digits each: the 36-digit product in 128 bits; its first pair is 0
    // below 10^34, and then one more digit byte comes from below.
    const u128 p = static_cast<u128>(digits_value<P>(x.l)) * digits_value<P>(y.l);
    uint64_t scale = E18;
    if (p < static_cast<u128>(E18) * E16) {
      scale = E16;
      --e;
    }
    if (e < NUM_EXP_MIN || e > NUM_EXP_MAX) [[unlikely]] {
      if (e < NUM_EXP_MIN) set_short_zero(res);
      else num_set_overflow(res, neg);
      return;
    }
    uint64_t r;
    res.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
    pairs9_store(res.b + 1, div128(static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p), scale, &r));
    std::memset(res.b + 10, 0, 10);
    return;
  }
  int la = N, lb = N;
  while (x.l[la - 1] == 0) --la;
  while (y.l[lb - 1] == 0) --lb;
  // Product of the two fractions: limb k of acc is worth 10^(-8(k+1)).
  uint64_t acc[2 * N + 1] = {};
  for (int i = 0; i < la; ++i) {
    const uint64_t xi = x.l[i];
    for (int j = 0; j < lb; ++j) acc[i + j + 1] += xi * y.l[j];
  }
  // Carries: two passes in which every column divides independently (the
  // column sums stay below 6 * 10^16), then a chain of single carries.
  const int top = la + lb - 1;
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t c[2 * N + 1];
    for (int k = 1; k <= top; ++k) {
      c[k] = acc[k] / LB;
      acc[k] -= c[k] * LB;
    }
    for (int k = 1; k <= top; ++k) acc[k - 1] += c[k];
  }
  for (int k = top; k >= 1; --k) {
    if (acc[k] >= LB) {
      acc[k] -= LB;
      ++acc[k - 1];
    }
  }
  uint32_t r[N];
  if (acc[0] >= TOP_PAIR) {
    for (int k = 0; k < N; ++k) r[k] = static_cast<uint32_t>(acc[k]);
  } else {
    for (int k = 0; k < N; ++k)
      r[k] = static_cast<uint32_t>((acc[k] % TOP_PAIR) * 100u + acc[k + 1] / TOP_PAIR);
    --e;
  }
  cut<P>(r);
  store<P>(res, neg, e, r);
}

// Operands of at most four digit bytes each (the rest zero), normalised and
// with valid digits: their digits as integers multiply within 64 bits, and
// the product of at most eight digit bytes needs no cut at either precision.
// Gives the bytes mul_limbs gives; false when the operands do not qualify.
inline bool mul_small(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b) {
  if (a.b[1] == 0 || b.b[1] == 0) return false;
  const uint32_t da = bytes::get_le32(a.b + 1), db = bytes::get_le32(b.b + 1);
  // A byte of 100 or more has bit 7 set itself or after adding 28.
  constexpr uint32_t k28 = 0x1C1C1C1Cu, high = 0x80808080u;
  if ((da | (da + k28) | db | (db + k28)) & high) return false;
  // Bytes 5 to 19 of both: two overlapping words each.
  if ((bytes::get_le64(a.b + 5) | bytes::get_le64(a.b + 12) | bytes::get_le64(b.b + 5) |
       bytes::get_le64(b.b + 12)) != 0)
    return false;
  // Each factor is in [10^6, 10^8): the product in [10^12, 10^16).
  uint64_t p = static_cast<uint64_t>(limb_load(a.b + 1)) * limb_load(b.b + 1);
  int e = (a.b[0] & 0x7F) + (b.b[0] & 0x7F) - 64;
  const bool neg = ((a.b[0] ^ b.b[0]) & 0x80) != 0;
  if (p < 100000000000000ull) {  // first pair zero: one digit byte more from below
    p *= 100u;
    --e;
  }
  if (e < NUM_EXP_MIN || e > NUM_EXP_MAX) [[unlikely]] {
    if (e < NUM_EXP_MIN) set_short_zero(res);
    else num_set_overflow(res, neg);
    return true;
  }
  res.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  limb_store(res.b + 1, static_cast<uint32_t>(p / E8));
  limb_store(res.b + 5, static_cast<uint32_t>(p % E8));
  std::memset(res.b + 9, 0, NUM_SIZE - 9);
  return true;
}

// Whether digit bytes 1..prec of n are all below 100.
inline bool digits_valid(const NUM_TYPE& n, int prec) {
  // A byte of 100 or more has bit 7 set itself or after adding 28.
  constexpr uint64_t k28 = 0x1C1C1C1C1C1C1C1Cull, high = 0x8080808080808080ull;
  const uint64_t w0 = bytes::get_le64(n.b + 1);
  uint64_t bad = (w0 | (w0 + k28)) & high;
  if (prec == NUM_PREC_STD) {
    bad |= n.b[9] > 99;
  } else {
    const uint64_t w1 = bytes::get_le64(n.b + 9), w2 = bytes::get_le64(n.b + 12);
    bad |= (w1 | (w1 + k28) | w2 | (w2 + k28)) & high;
  }
  return bad == 0;
}

// The last non-zero digit byte up to prec of a number whose first digit
// byte is not zero.
inline int last_digit(const NUM_TYPE& n, int prec) {
  if (prec == NUM_PREC_XXL) {
    if (const uint64_t w = bytes::get_le64(n.b + 12)) return 12 + (63 - __builtin_clzll(w)) / 8;
    for (int k = 11; k >= 9; --k)
      if (n.b[k] != 0) return k;
  } else if (n.b[9] != 0) {
    return 9;
  }
  return 1 + (63 - __builtin_clzll(bytes::get_le64(n.b + 1))) / 8;
}

// a / d for 1 <= d <= 99 by long division on the digit bytes, for an
// expanded, normalised, non-overflow a with valid digits: the same bytes as
// div_digits (the quotient cut after prec digit bytes). A remainder below
// 100 * d is divided through its reciprocal, exact for such remainders.
// False when a does not qualify.
inline bool div_small(NUM_TYPE& res, const NUM_TYPE& a, uint32_t d, bool neg_d, int prec) {
  if (a.b[0] == 0 || a.b[1] == 0 || !digits_valid(a, prec)) return false;
  const uint64_t m = ((uint64_t{1} << 32) + d - 1) / d;
  const int last = last_digit(a, prec);
  int e = a.b[0] & 0x7F;
  const bool neg = ((a.b[0] & 0x80) != 0) != neg_d;
  NUM_TYPE q{};
  uint32_t r = a.b[1];
  int k = 1, out = 1;
  if (r < d) {  // first quotient digit zero: one digit byte more from below
    --e;
    k = 2;
    r = r * 100u + (last >= 2 ? a.b[2] : 0u);
  }
  for (;;) {
    const auto qd = static_cast<uint32_t>((r * m) >> 32);
    q.b[out] = static_cast<uint8_t>(qd);
    r -= qd * d;
    if (++out > prec || (r == 0 && k >= last)) break;
    ++k;
    r = r * 100u + (k <= last ? a.b[k] : 0u);
  }
  if (e < NUM_EXP_MIN) [[unlikely]] {
    set_short_zero(res);
    return true;
  }
  q.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  res = q;
  return true;
}

}  // namespace

void num_detail::mul_general(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b, int prec) {
  if (prec == NUM_PREC_XXL) mul_limbs<NUM_PREC_XXL>(res, a, b);
  else mul_limbs<NUM_PREC_STD>(res, a, b);
}

// ---- lanes ----

bool num_detail::lane_load_zero(NUM_LANE& out, const NUM_TYPE& n) {
  // Only the zero of twenty zero bytes: the routines read other bytes
  // after a zero head differently.
  if ((bytes::get_le64(n.b + 1) | bytes::get_le64(n.b + 9) | bytes::get_le32(n.b + 16)) != 0) return false;
  lane_set(out, 0, 0, NUM_LANE_EXPANDED);
  return true;
}

constinit const std::array<uint16_t, 10000> num_detail::pair_bytes = [] {
  std::array<uint16_t, 10000> t{};
  for (uint32_t v = 0; v < t.size(); ++v) t[v] = static_cast<uint16_t>(v / 100u | (v % 100u) << 8);
  return t;
}();

constinit const std::array<num_detail::LANE_RECIP, 128> num_detail::lane_recips = [] {
  std::array<LANE_RECIP, 128> t{};
  for (uint32_t b = 1; b < t.size(); ++b) {
    uint64_t p = 1;
    for (uint8_t j = 0; j <= 4; ++j, p *= 100u) {
      if (p % b == 0) {
        t[b] = {(E18 - 1) / (p / b) + 1, static_cast<uint32_t>(p / b), j};
        break;
      }
    }
  }
  return t;
}();

bool num_detail::lane_div_long(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y) {
  const uint64_t a = lane_abs(x.m), b = lane_abs(y.m);
  const bool negative = (x.m < 0) != (y.m < 0);
  // Long division in base 100 until nothing remains: an exact quotient of
  // at most nine digit bytes, or false.
  if ((b >> 56) != 0) return false;
  uint64_t q = a / b, rest = a % b;
  int32_t k = 0;
  while (rest != 0) {
    if (q >= E16) return false;  // one more digit byte would pass nine
    rest *= 100u;
    q = q * 100u + rest / b;
    rest %= b;
    ++k;
  }
  const int32_t s = x.s - y.s + k;
  if (!lane_scale_ok(s)) return false;
  const auto m = static_cast<int64_t>(q);
  lane_set(r, negative ? -m : m, s, NUM_LANE_EXPANDED);
  return true;
}

namespace {

// 2^32, a constant of the 64-bit conversions.
constexpr NUM_TYPE NUM_2_32 = {{0x45, 42, 94, 96, 72, 96}};

// "-0.<digits>e<exponent>" of an expanded non-zero number; returns the length.
int exact_text(const NUM_TYPE& n, int prec, char* out) {
  char* p = out;
  if (n.b[0] & 0x80) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  int last = prec;
  while (last > 1 && n.b[last] == 0) --last;
  for (int k = 1; k <= last; ++k) {
    *p++ = static_cast<char>('0' + n.b[k] / 10 % 10);
    *p++ = static_cast<char>('0' + n.b[k] % 10);
  }
  *p++ = 'e';
  p = std::to_chars(p, out + 96, 2 * ((n.b[0] & 0x7F) - 64)).ptr;
  return static_cast<int>(p - out);
}

double direct_to_double(const NUM_TYPE& n, int prec) {
  if (num_is_short(n)) return static_cast<double>(num_short_value(n));
  if (num_is_overflow(n))
    return num_is_negative(n) ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (n.b[0] == 0) return 0.0;
  char text[96];
  const int len = exact_text(n, prec, text);
  double v = 0.0;
  std::from_chars(text, text + len, v);
  return v;
}

void direct_from_double(NUM_TYPE& out, double v, int prec) {
  if (!std::isfinite(v)) {
    num_set_overflow(out, std::isinf(v) && v < 0);
    return;
  }
  num_clear(out);
  if (v == 0.0) return;
  // Shortest text that reads back as v: d.ddddde[+-]x
  char text[64];
  const auto res = std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::scientific);
  char digits[40];
  int nd = 0;
  const char* p = text;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && nd < 38) digits[nd++] = *p;
  int x = 0;
  if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+'), res.ptr, x);
  // v = 0.digits * 10^(x + 1); make the exponent even by a leading 0.
  int e10 = x + 1;
  int off = 0;
  if (e10 & 1) {
    off = 1;
    ++e10;
  }
  const int e = 64 + e10 / 2;
  if (e < NUM_EXP_MIN) return;
  if (e > NUM_EXP_MAX) {
    num_set_overflow(out, v < 0);
    return;
  }
  out.b[0] = static_cast<uint8_t>((v < 0 ? 0x80 : 0) | e);
  for (int i = 0; i < nd; ++i) {
    const int pos = i + off;
    const int byte = 1 + pos / 2;
    if (byte > prec) break;
    const int dv = digits[i] - '0';
    out.b[byte] = static_cast<uint8_t>(out.b[byte] + (pos & 1 ? dv : dv * 10));
  }
}

}  // namespace

// ---- codec ----

bool num_read(NUM_TYPE& out, const void* data, std::size_t len) {
  if (data == nullptr || len < sizeof out.b) {
    num_clear(out);
    return false;
  }
  std::memcpy(out.b, data, sizeof out.b);
  return true;
}

bool num_write(const NUM_TYPE& n, void* out, std::size_t room) {
  if (out == nullptr || room < sizeof n.b) return false;
  std::memcpy(out, n.b, sizeof n.b);
  return true;
}

// ---- free functions ----

NUM_TYPE& num_clear(NUM_TYPE& n) {
  std::memset(n.b, 0, sizeof n.b);
  return n;
}

NUM_TYPE& num_copy(NUM_TYPE& dst, const NUM_TYPE& src) {
  std::memmove(dst.b, src.b, sizeof dst.b);
  return dst;
}

NUM_TYPE& num_set_overflow(NUM_TYPE& n, bool negative) {
  num_clear(n);
  n.b[0] = negative ? NUM_OVERFLOW_NEG : NUM_OVERFLOW_POS;
  n.b[1] = NUM_OVERFLOW_DIGIT;
  return n;
}

void num_from_uint(NUM_TYPE& n, uint32_t v) {
  num_clear(n);
  if (v == 0) return;
  // The pairs collected in one word, first digit byte lowest, stored at once:
  // digit bytes 1-8 are then one store that the digit loads are served from.
  uint64_t w = 0;
  int np = 0;
  while (v != 0) {
    w = w << 8 | v % 100u;
    v /= 100u;
    ++np;
  }
  n.b[0] = static_cast<uint8_t>(64 + np);
  put_le64(n.b + 1, w);
}

void num_detail::expand_short(NUM_TYPE& n) {
  const int32_t i = num_short_value(n);
  const uint32_t mag = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  num_from_uint(n, mag);
  if (i < 0) n.b[0] |= 0x80;
}

uint32_t num_to_uint(const NUM_TYPE& n) {
  if (n.b[0] >= 70) return 0;
  const int pairs = n.b[0] - 64;
  uint64_t v = 0;
  for (int k = 1; k <= pairs; ++k) v = v * 100u + n.b[k];
  return v > 0xFFFFFFFFu ? 0u : static_cast<uint32_t>(v);
}

int32_t num_to_long(const NUM_TYPE& n, int prec) {
  if (num_is_short(n)) return num_short_value(n);
  static constexpr uint8_t max_pos[NUM_SIZE] = {0x45, 0x15, 0x2F, 0x30, 0x24, 0x2F};
  static constexpr uint8_t max_neg[NUM_SIZE] = {0x45, 0x15, 0x2F, 0x30, 0x24, 0x30};
  const bool neg = (n.b[0] & 0x80) != 0;
  const uint8_t* lim = neg ? max_neg : max_pos;
  NUM_TYPE mag;
  num_copy(mag, n);
  mag.b[0] &= 0x7F;
  if (std::memcmp(mag.b, lim, static_cast<std::size_t>(prec + 1)) > 0) return 0;
  const uint32_t u = num_to_uint(mag);
  return static_cast<int32_t>(neg ? 0u - u : u);
}

void num_abs(NUM_TYPE& n) {
  if (num_is_short(n)) {
    const int32_t i = num_short_value(n);
    if (i == std::numeric_limits<int32_t>::min()) num_from_uint(n, 0x80000000u);
    else if (i < 0) num_from_int(n, -i);
    return;
  }
  if (num_is_overflow(n)) num_set_overflow(n, false);
  else n.b[0] &= 0x7F;
}

void num_neg(NUM_TYPE& n) {
  if (num_is_short(n)) {
    const int32_t i = num_short_value(n);
    if (i == std::numeric_limits<int32_t>::min()) num_from_uint(n, 0x80000000u);
    else num_from_int(n, -i);
    return;
  }
  if (n.b[0] == 0) return;
  if (num_is_overflow(n)) {
    num_set_overflow(n, !num_is_negative(n));
    return;
  }
  n.b[0] ^= 0x80;
  if (n.b[0] == NUM_SHORT) num_set_overflow(n, true);  // no negative number has exponent 127
}

namespace {

// Unsigned order of bytes 0..prec.
inline int head_cmp(const uint8_t* x, const uint8_t* y, int prec) {
  const uint64_t x0 = get_be64(x), y0 = get_be64(y);
  if (x0 != y0) return x0 < y0 ? -1 : 1;
  if (prec == NUM_PREC_STD) {
    const uint32_t x1 = bytes::get_be16(x + 8), y1 = bytes::get_be16(y + 8);
    return (x1 > y1) - (x1 < y1);
  }
  if (prec == NUM_PREC_XXL) {
    const uint64_t x1 = get_be64(x + 8), y1 = get_be64(y + 8);
    if (x1 != y1) return x1 < y1 ? -1 : 1;
    const uint32_t x2 = bytes::get_be32(x + 16), y2 = bytes::get_be32(y + 16);
    return (x2 > y2) - (x2 < y2);
  }
  const int r = std::memcmp(x + 8, y + 8, static_cast<std::size_t>(prec + 1 - 8));
  return (r > 0) - (r < 0);
}

}  // namespace

int num_cmp(const NUM_TYPE& a, const NUM_TYPE& b, int prec) {
  const bool sa = num_is_short(a), sb = num_is_short(b);
  if (sa && sb) {
    const int32_t x = num_short_value(a), y = num_short_value(b);
    return (x > y) - (x < y);
  }
  NUM_TYPE ta, tb;
  const NUM_TYPE* pa = &a;
  const NUM_TYPE* pb = &b;
  if (sa) {
    num_copy(ta, a);
    num_expand(ta);
    pa = &ta;
  }
  if (sb) {
    num_copy(tb, b);
    num_expand(tb);
    pb = &tb;
  }
  const bool na = (pa->b[0] & 0x80) != 0, nb = (pb->b[0] & 0x80) != 0;
  if (na != nb) return na ? -1 : 1;
  if (prec < 8) prec = 8;
  if (prec > NUM_PREC_XXL) prec = NUM_PREC_XXL;
  const int s = head_cmp(pa->b, pb->b, prec);
  return na ? -s : s;
}

void num_trunc(NUM_TYPE& n, int decimals, int prec) {
  if (num_is_short(n) || num_is_overflow(n)) return;
  if (decimals > 1000) decimals = 1000;
  if (decimals < -1000) decimals = -1000;
  const int keep = (decimals + 1) >> 1;  // division rounding towards minus infinity
  const int e = n.b[0] & 0x7F;
  int c = prec - (e - 64) - keep;
  if (c < 0) return;
  if ((decimals & 1) && c < prec) {
    uint8_t& last = n.b[prec - c];
    last = static_cast<uint8_t>(last - last % 10);
    if (last == 0) ++c;
  }
  if (c < prec) {
    for (int k = prec - c + 1; k <= prec; ++k) n.b[k] = 0;
  } else {
    set_short_zero(n);
  }
}

void num_keep_int_digits(NUM_TYPE& n, int a, int prec) {
  num_expand(n);
  if (num_is_overflow(n) || n.b[0] == 0) return;
  if (a < 0) a = 0;
  if (a > 1000) a = 1000;
  const int e = n.b[0] & 0x7F;
  int i = (e - 64) - ((a + 1) >> 1);
  if (i < 0) return;
  if (i < prec) {
    if (a & 1) n.b[i + 1] = static_cast<uint8_t>(n.b[i + 1] % 10);
    while (i < prec && n.b[i + 1] == 0) ++i;
  }
  if (i >= prec) {
    set_short_zero(n);
    return;
  }
  if (i == 0) return;
  for (int k = 1; k <= prec; ++k) n.b[k] = k + i <= prec ? n.b[k + i] : 0;
  n.b[0] = static_cast<uint8_t>((n.b[0] & 0x80) | (e - i));
}

// ---- NUM_CTX ----

NUM_SERVICES num_detail::services;
NUM_SETTINGS_SERVICES num_detail::settings_services;

NUM_SERVICES num_services_set(const NUM_SERVICES& services) {
  const NUM_SERVICES previous = num_detail::services;
  num_detail::services = services;
  return previous;
}

NUM_SETTINGS_SERVICES num_settings_services_set(const NUM_SETTINGS_SERVICES& services) {
  const NUM_SETTINGS_SERVICES previous = num_detail::settings_services;
  num_detail::settings_services = services;
  return previous;
}

NUM_CTX::NUM_CTX(GCTX* owner) : owner_(owner) {}

void NUM_CTX::addsub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b, bool subtract) {
  num_expand(a);
  num_expand(b);
  ea_ = a.b[0] & 0x7F;
  eb_ = b.b[0] & 0x7F;
  ediff_ = ea_ - eb_;
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    // The first overflowing operand gives the sign (b's as it is added).
    const bool neg = num_is_overflow(a) ? num_is_negative(a) != 0 : (num_is_negative(b) != 0) != subtract;
    num_set_overflow(res, neg);
    return;
  }
  if (num_precision() == NUM_PREC_XXL) addsub_digits<NUM_PREC_XXL>(res, a, b, subtract);
  else addsub_digits<NUM_PREC_STD>(res, a, b, subtract);
}

void NUM_CTX::mul_digits(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  num_expand(a);
  num_expand(b);
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    num_set_overflow(res, num_is_negative(a) != num_is_negative(b));
    return;
  }
  const int prec = num_precision();
  if (mul_small(res, a, b)) return;
  num_detail::mul_general(res, a, b, prec);
}

void NUM_CTX::divide(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  num_expand(a);
  // A short divisor of one digit byte: expanded in place as num_expand
  // would, and divided digit by digit.
  uint32_t small = 0;
  bool small_neg = false;
  if (num_is_short(b)) {
    const int32_t v = num_short_value(b);
    small_neg = v < 0;
    const uint32_t mag = small_neg ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (mag - 1u < 99u) {
      small = mag;
      b = NUM_TYPE{};
      b.b[0] = static_cast<uint8_t>((small_neg ? 0x80 : 0) | 65);
      b.b[1] = static_cast<uint8_t>(mag);
    }
  }
  num_expand(b);
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    num_set_overflow(res, num_is_negative(a) != num_is_negative(b));
    return;
  }
  const int prec = num_precision();
  if (small != 0 && div_small(res, a, small, small_neg, prec)) return;
  if (prec == NUM_PREC_XXL) div_digits<NUM_PREC_XXL>(res, a, b);
  else div_digits<NUM_PREC_STD>(res, a, b);
}

void NUM_CTX::mod(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  if (num_is_overflow(a) || num_is_overflow(b)) {
    num_set_overflow(res, num_is_negative(a) != 0);  // a remainder has the dividend's sign
    return;
  }
  if (num_is_zero(b)) {
    set_short_zero(res);
    return;
  }
  NUM_TYPE q;
  divide(q, a, b);
  num_trunc(q, 0, num_precision());
  mul(q, q, b);
  sub(res, a, q);
}

void NUM_CTX::round(NUM_TYPE& n, int decimals) {
  if (num_is_short(n) || num_is_overflow(n)) return;
  if (decimals > 1000) decimals = 1000;
  if (decimals < -1000) decimals = -1000;
  const int eh = 64 - (decimals >> 1);  // decimals div 2, rounding towards minus infinity
  if (eh > NUM_EXP_MAX) {  // a power of ten above every number: rounds to 0
    num_clear(n);
    return;
  }
  if (eh >= NUM_EXP_MIN) {
    NUM_TYPE h;
    num_clear(h);
    h.b[0] = static_cast<uint8_t>((n.b[0] & 0x80) | eh);
    h.b[1] = (decimals & 1) ? 5 : 50;
    add(n, n, h);
  }
  num_trunc(n, decimals, num_precision());
}

void NUM_CTX::round_int(NUM_TYPE& n, int a) {
  if (a < 1) {
    round(n, -a);
    return;
  }
  num_expand(n);
  if (num_is_overflow(n)) return;
  if (a > 1000) a = 1000;
  const int eh = 64 + ((a + 1) >> 1);
  if (eh > NUM_EXP_MAX) {
    num_clear(n);
    return;
  }
  NUM_TYPE h;
  num_clear(h);
  h.b[0] = static_cast<uint8_t>((n.b[0] & 0x80) | eh);
  h.b[1] = (a & 1) ? 5 : 50;
  add(n, n, h);
  if (num_is_overflow(n) || n.b[0] == 0) return;
  const int k = (n.b[0] & 0x7F) - 64 - ((a + 1) >> 1);
  if (k < 0) {
    num_clear(n);
    return;
  }
  int first_cleared = k + 1;
  if ((a & 1) && k + 1 <= num_precision()) {
    n.b[k + 1] = static_cast<uint8_t>(n.b[k + 1] - n.b[k + 1] % 10);
    first_cleared = k + 2;
  }
  for (int j = first_cleared; j < NUM_SIZE; ++j) n.b[j] = 0;
  bool any = false;
  for (int j = 1; j < NUM_SIZE; ++j) any |= n.b[j] != 0;
  if (!any) num_clear(n);
}

void NUM_CTX::from_int64(NUM_TYPE& out, uint32_t low, int32_t high) {
  NUM_TYPE lo, hi, c = NUM_2_32;
  if (low < 0x80000000u) num_from_int(lo, static_cast<int32_t>(low));
  else num_from_uint(lo, low);
  num_from_int(hi, high);
  mul(hi, hi, c);
  add(out, hi, lo);
}

void NUM_CTX::to_int64(uint32_t* low, int32_t* high, const NUM_TYPE& n) {
  const int prec = num_precision();
  NUM_TYPE t, c = NUM_2_32, q;
  num_copy(t, n);
  num_trunc(t, 0, prec);
  const bool neg = num_is_negative(t) != 0;
  divide(q, t, c);
  const int32_t hi = num_is_short(q) ? num_short_value(q) : num_to_long(q, prec);
  uint32_t lo;
  if (hi == 0) {
    num_abs(t);
    lo = num_is_short(t) ? static_cast<uint32_t>(num_short_value(t)) : num_to_uint(t);
  } else {
    NUM_TYPE h, r;
    num_from_int(h, hi);
    c = NUM_2_32;
    mul(h, h, c);
    sub(r, t, h);
    num_abs(r);
    lo = num_is_short(r) ? static_cast<uint32_t>(num_short_value(r)) : num_to_uint(r);
  }
  int32_t h32 = hi;
  if (neg) {
    if (lo != 0) h32 = static_cast<int32_t>(static_cast<uint32_t>(h32) - 1u);
    lo = 0u - lo;
  }
  *low = lo;
  *high = h32;
}

void NUM_CTX::to_double(double* out, const NUM_TYPE& n) {
  if (float_field_ != nullptr) {
    uint8_t stored[8] = {};
    num_detail::services.to_storage(float_field_, stored, &n);
    *out = std::bit_cast<double>(bytes::get_le64(stored));  // the field's little-endian double
    return;
  }
  *out = direct_to_double(n, num_precision());
}

void NUM_CTX::from_double(NUM_TYPE& out, double v) {
  if (float_field_ != nullptr) {
    uint8_t stored[8];
    bytes::put_le64(stored, std::bit_cast<uint64_t>(v));
    NUM_TYPE r;
    num_clear(r);
    num_detail::services.from_storage(float_field_, stored, &r);
    num_copy(out, r);
    return;
  }
  direct_from_double(out, v, num_precision());
}

void NUM_CTX::to_double_exact(double* out, const NUM_TYPE& n) {
  int whole = 0, decimals = 0;
  digit_counts(n, &whole, &decimals);
  if (decimals == 0 || num_is_overflow(n)) {
    to_double(out, n);
    return;
  }
  // The digits as decimal text with '.' as separator, read back correctly rounded.
  *out = direct_to_double(n, num_precision());
}

void NUM_CTX::digit_counts(const NUM_TYPE& n, int* whole, int* decimals) const {
  *whole = 0;
  *decimals = 0;
  if (num_is_short(n) || n.b[0] == 0) return;
  const int p = (n.b[0] & 0x7F) - 64;
  if (p > 0) *whole = 2 * p - (n.b[1] < 10 ? 1 : 0);
  const int first_frac = p >= 0 ? p + 1 : 1;
  for (int k = num_precision(); k >= first_frac; --k) {
    if (n.b[k] != 0) {
      *decimals = 2 * (k - p) - (n.b[k] % 10 == 0 ? 1 : 0);
      return;
    }
  }
}
