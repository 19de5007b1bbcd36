/*
 * Does decimal arithmetic on numbers held as a sign and exponent byte followed by base-100 digit
 * pairs, or as a short int32 form. The exponent counts pairs and is biased by 64: 12.5 is 65, 12,
 * 50, meaning 0.1250 times 100. NUM_CTX tries short integers first in add, sub and mul, otherwise
 * expands the operands, screens out overflow values and calls the digit templates for its
 * precision. Those load the pairs into limbs, compute, cut what lies past the precision and store.
 */
#include "base/num.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/env_access.h"

// limb_load reads four digit bytes as one integer; on a big-endian host the pairs would come out
// in the wrong order.
static_assert(std::endian::native == std::endian::little, "digit loads assume a little-endian host");

namespace {

// Digit work happens on top-aligned limbs of four digit bytes each (base 10^8):
// limb 0 holds digit bytes 1-4, limb 1 bytes 5-8 and so on; the pairs after
// the precision are zero. 9 digit bytes use 3 limbs, 19 use 5.
constexpr uint32_t LB = 100000000u;
constexpr uint32_t P100[5] = {1u, 100u, 10000u, 1000000u, 100000000u};
constexpr uint32_t TOP_PAIR = 1000000u;  // a limb below this has a zero first pair

template <int P>
constexpr int limbs() { return P / 4 + 1; }

// Joins the pairs two at a time inside one register. Bytes 12, 34, 56, 78 give 1234 in the low
// half and 5678 in the high half, then 12345678. A half stays below 65536, so nothing carries into
// the other.
inline uint32_t limb_load(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  x = (x & 0x00FF00FFu) * 100u + ((x >> 8) & 0x00FF00FFu);
  return (x & 0xFFFFu) * 10000u + (x >> 16);
}

inline void limb_store(uint8_t* p, uint32_t v) {
  const uint32_t hi = v / 10000u, lo = v % 10000u;
  p[0] = static_cast<uint8_t>(hi / 100u);
  p[1] = static_cast<uint8_t>(hi % 100u);
  p[2] = static_cast<uint8_t>(lo / 100u);
  p[3] = static_cast<uint8_t>(lo % 100u);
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
  // With P = 9, three limbs hold 12 pairs, so the last 3 are cleared; with P = 19 it is 1 of 20.
  // This truncates, it does not round.
  constexpr int pad = 4 * limbs<P>() - P;
  l[limbs<P>() - 1] -= l[limbs<P>() - 1] % P100[pad];
}

// Shift right by 4q + R pairs within N limbs (pairs falling off the end are lost).
template <int N, int R>
inline void shr_fixed(uint32_t* l, int q) {
  // Runs from the last limb down because each limb is built from itself and lower-numbered ones,
  // which must still be unshifted. For q = 0 and R = 1, 12345678 followed by 0 becomes 00123456
  // and 78000000.
  for (int k = N - 1; k >= 0; --k) {
    const int s = k - q;
    uint32_t v = s >= 0 ? l[s] / P100[R] : 0u;
    if (R != 0 && s >= 1) v += (l[s - 1] % P100[R]) * P100[4 - R];
    l[k] = v;
  }
}
template <int N>
inline void shr_pairs(uint32_t* l, int d) {
  const int q = d >> 2;
  switch (d & 3) {
    case 0: shr_fixed<N, 0>(l, q); break;
    case 1: shr_fixed<N, 1>(l, q); break;
    case 2: shr_fixed<N, 2>(l, q); break;
    default: shr_fixed<N, 3>(l, q); break;
  }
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
  // Expects the expanded form and no overflow value, since the bytes are taken as digit pairs;
  // callers expand and test first.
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

// Zero has two forms: this short integer 0 and the all-zero bytes of num_clear. Digit
// multiplication, division and truncation give the short one, digit addition and subtraction the
// cleared one.
inline void set_short_zero(NUM_TYPE& r) { num_from_int(r, 0); }

// Stores a normalised result; exponents out of range give zero (too small) or
// the overflow value (too large).
template <int P>
inline void store(NUM_TYPE& r, bool neg, int e, const uint32_t* l, bool short_zero) {
  // The range is checked while e is still an int; a value outside 0 to 127 would spill into the
  // sign bit.
  if (e < NUM_EXP_MIN) [[unlikely]] {
    if (short_zero) set_short_zero(r);
    else num_clear(r);
    return;
  }
  if (e > NUM_EXP_MAX) [[unlikely]] {
    num_set_overflow(r);
    return;
  }
  r.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  digits_store<P>(r.b, l);
}

// One unsigned comparison for -1073741823 to 1073741823: the sum or difference of two such values
// fits an int32.
inline bool fits30(int32_t v) { return static_cast<uint32_t>(v) + 0x3FFFFFFFu < 0x7FFFFFFFu; }
// Accepts -45055 to 45055; 45055 squared is 2029953025, still below 2^31.
inline bool fits_mul(int32_t v) { return static_cast<uint32_t>(v) + 45055u < 90111u; }

// Signed addition of expanded operands; b's sign is flipped for subtraction.
template <int P>
void addsub_digits(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b, bool subtract) {
  constexpr int N = limbs<P>();
  WORK<P> x, y;
  // Both operands are copied into work areas before the result is written, so res may be the same
  // object as a or b.
  const bool za = !load<P>(a, x);
  const bool zb = !load<P>(b, y);
  if (zb) {
    if (za) num_clear(res);
    else store<P>(res, x.neg, x.e, x.l, false);
    return;
  }
  // Flipping y's sign before the swap lets the sign follow the larger magnitude: 3 - 5 becomes -5
  // + 3, and the result takes the minus.
  y.neg ^= subtract;
  if (za) {
    store<P>(res, y.neg, y.e, y.l, false);
    return;
  }
  // Larger magnitude first.
  if (x.e < y.e || (x.e == y.e && limbs_cmp<N>(x.l, y.l) < 0)) std::swap(x, y);
  const int d = x.e - y.e;
  // All pairs of the smaller operand would fall behind the precision, so the larger one is the
  // result.
  if (d >= P) {
    store<P>(res, x.neg, x.e, x.l, false);
    return;
  }
  if (d > 0) {
    shr_pairs<N>(y.l, d);
    // Pairs shifted past the precision are dropped before the sum, so they neither round nor
    // borrow.
    cut<P>(y.l);
  }
  uint32_t r[N];
  int e = x.e;
  if (x.neg == y.neg) {
    uint32_t c = 0;
    for (int k = N - 1; k >= 0; --k) {
      uint32_t s = x.l[k] + y.l[k] + c;
      c = s >= LB;
      r[k] = s - (c ? LB : 0u);
    }
    // A carry out of limb 0 becomes a new leading pair 01: 99 + 1 leaves 00 and a carry, turns
    // into 01 00, and the exponent grows from 65 to 66.
    if (c) {
      shr_fixed<N, 1>(r, 0);
      r[0] += TOP_PAIR;
      cut<P>(r);
      ++e;
    }
  } else {
    uint32_t borrow = 0;
    for (int k = N - 1; k >= 0; --k) {
      const uint32_t sub = y.l[k] + borrow;
      borrow = x.l[k] < sub;
      r[k] = x.l[k] + (borrow ? LB : 0u) - sub;
    }
    if (all_zero<N>(r)) {
      num_clear(res);
      return;
    }
    // Close operands cancel leading pairs, and these are shifted out to keep the first pair
    // non-zero, which num_cmp relies on. 100 - 99 leaves 00 01 at exponent 66 and is stored as 01
    // at 65.
    if (r[0] < TOP_PAIR) {
      const int z = lead_zero_pairs<N>(r);
      shl_pairs<N>(r, z);
      e -= z;
    }
  }
  store<P>(res, x.neg, e, r, false);
}

template <int P>
void mul_digits(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b) {
  constexpr int N = limbs<P>();
  WORK<P> x, y;
  if (!load<P>(a, x) || !load<P>(b, y)) {
    set_short_zero(res);
    return;
  }
  int la = N, lb = N;
  while (x.l[la - 1] == 0) --la;
  while (y.l[lb - 1] == 0) --lb;
  // Product of the two fractions: limb k of acc is worth 10^(-8(k+1)).
  uint64_t acc[2 * N + 1] = {};
  for (int i = 0; i < la; ++i) {
    const uint64_t xi = x.l[i];
    // Each product is below 10^16 and at most five meet in one cell, so 64 bits hold the sum until
    // the carry pass.
    for (int j = 0; j < lb; ++j) acc[i + j + 1] += xi * y.l[j];
  }
  for (int k = la + lb - 1; k >= 1; --k) {
    acc[k - 1] += acc[k] / LB;
    acc[k] %= LB;
  }
  uint32_t r[N];
  int e = x.e + y.e - 64;
  // Two fractions of at least 0.01 give at least 0.0001, so at most one leading pair is zero. 2 *
  // 3 gives 0.0006 at exponent 66, moved up to 0.06 at 65.
  if (acc[0] >= TOP_PAIR) {
    for (int k = 0; k < N; ++k) r[k] = static_cast<uint32_t>(acc[k]);
  } else {
    for (int k = 0; k < N; ++k)
      r[k] = static_cast<uint32_t>((acc[k] % TOP_PAIR) * 100u + acc[k + 1] / TOP_PAIR);
    --e;
  }
  cut<P>(r);
  store<P>(res, x.neg != y.neg, e, r, true);
}

// q (lu - m + 1 limbs) = u (lu limbs) / v (m limbs, v[0] != 0), base 10^8,
// all most significant first.
template <int MAXU>
void limbs_div(const uint32_t* u_in, int lu, const uint32_t* v_in, int m, uint32_t* q) {
  if (m == 1) {
    const uint64_t v = v_in[0];
    uint64_t r = 0;
    for (int k = 0; k < lu; ++k) {
      r = r * LB + u_in[k];
      q[k] = static_cast<uint32_t>(r / v);
      r %= v;
    }
    return;
  }
  uint32_t u[MAXU + 1], v[MAXU];
  // Scales both numbers alike so that v[0] is at least about half the base, which keeps the
  // quotient estimate close. The quotient does not change. A v_in[0] of 1000000 gives f = 99.
  uint64_t f = LB / (static_cast<uint64_t>(v_in[0]) + 1);
  if (f == 0) f = 1;
  uint64_t c = 0;
  for (int i = m - 1; i >= 0; --i) {
    const uint64_t t = v_in[i] * f + c;
    v[i] = static_cast<uint32_t>(t % LB);
    c = t / LB;
  }
  c = 0;
  for (int i = lu - 1; i >= 0; --i) {
    const uint64_t t = u_in[i] * f + c;
    u[i + 1] = static_cast<uint32_t>(t % LB);
    c = t / LB;
  }
  u[0] = static_cast<uint32_t>(c);
  const uint64_t v0 = v[0], v1 = v[1];
  if (v0 == 0) {
    for (int j = 0; j <= lu - m; ++j) q[j] = 0;
    return;
  }
  for (int j = 0; j <= lu - m; ++j) {
    // Estimates a quotient limb from two limbs of u and one of v, then lowers it by up to two with
    // the help of v's second limb. Once rh reaches LB no further lowering is needed.
    const uint64_t num = static_cast<uint64_t>(u[j]) * LB + u[j + 1];
    uint64_t qh = num / v0, rh = num % v0;
    for (int tries = 0; tries < 2 && (qh >= LB || qh * v1 > rh * LB + u[j + 2]); ++tries) {
      --qh;
      rh += v0;
      if (rh >= LB) break;
    }
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (int i = m - 1; i >= 0; --i) {
      const uint64_t p = qh * v[i] + carry;
      carry = p / LB;
      int64_t t = static_cast<int64_t>(u[j + 1 + i]) - static_cast<int64_t>(p % LB) - borrow;
      borrow = t < 0;
      if (t < 0) t += LB;
      u[j + 1 + i] = static_cast<uint32_t>(t);
    }
    int64_t t = static_cast<int64_t>(u[j]) - static_cast<int64_t>(carry) - borrow;
    // The estimate was still one too high: v is added back once, and the carry out of that sum
    // cancels the negative top limb.
    if (t < 0) {
      --qh;
      uint32_t c2 = 0;
      for (int i = m - 1; i >= 0; --i) {
        const uint32_t s = u[j + 1 + i] + v[i] + c2;
        c2 = s >= LB;
        u[j + 1 + i] = s - (c2 ? LB : 0u);
      }
      t += c2;
    }
    u[j] = static_cast<uint32_t>(t);
    q[j] = static_cast<uint32_t>(qh);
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
  // Dividend digits at offset 1 when they are not below the divisor's.
  const int shift = limbs_cmp<N>(x.l, y.l) >= 0 ? 1 : 0;
  int m = N;
  while (y.l[m - 1] == 0) --m;
  uint32_t u[2 * N] = {};
  for (int k = 0; k < N; ++k) u[k] = x.l[k];
  for (int k = N; k < N + m; ++k) u[k] = 0;
  if (shift) shr_fixed<2 * N, 1>(u, 0);  // the last limb is 0, so nothing is lost
  uint32_t q[2 * N + 1];
  // The shift keeps the quotient below 1, so q[0] is 0 and the digits start at q + 1. 6 / 3
  // divides 0.0006 by 0.03, giving 0.02 at exponent 64 + 65 + 1 - 65 = 65, which is 2.
  limbs_div<2 * N>(u, N + m, y.l, m, q);
  cut<P>(q + 1);
  store<P>(res, x.neg != y.neg, 64 + x.e + shift - y.e, q + 1, true);
}

// 2^32, a constant of the 64-bit conversions.
constexpr NUM_TYPE NUM_2_32 = {{0x45, 42, 94, 96, 72, 96}};

std::atomic<num_fld_to_storage_fn> g_to_storage{nullptr};
std::atomic<num_fld_from_storage_fn> g_from_storage{nullptr};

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
  if (num_is_overflow(n)) return std::numeric_limits<double>::infinity();
  if (n.b[0] == 0) return 0.0;
  char text[96];
  const int len = exact_text(n, prec, text);
  double v = 0.0;
  std::from_chars(text, text + len, v);
  return v;
}

void direct_from_double(NUM_TYPE& out, double v, int prec) {
  if (!std::isfinite(v)) {
    num_set_overflow(out);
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
  // std::from_chars accepts a minus but not a plus, so the plus is stepped over.
  if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+'), res.ptr, x);
  // v = 0.digits * 10^(x + 1); make the exponent even by a leading 0.
  int e10 = x + 1;
  int off = 0;
  // A base-100 exponent needs an even power of ten. 5 is 0.5 * 10^1, taken as 0.05 * 10^2, so its
  // digit lands in the low half of the first pair; 12.5 is 0.125 * 10^2 and needs no offset.
  if (e10 & 1) {
    off = 1;
    ++e10;
  }
  const int e = 64 + e10 / 2;
  if (e < NUM_EXP_MIN) return;
  if (e > NUM_EXP_MAX) {
    num_set_overflow(out);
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

NUM_TYPE& num_set_overflow(NUM_TYPE& n) {
  num_clear(n);
  // The second byte 0xFF is above 99, so no digit pair can be mistaken for this mark.
  n.b[0] = 0x7F;
  n.b[1] = 0xFF;
  return n;
}

void num_from_uint(NUM_TYPE& n, uint32_t v) {
  num_clear(n);
  if (v == 0) return;
  // Ten decimal digits at most, so five pairs. They come out lowest first and are stored reversed:
  // 1234567 gives 67, 45, 23, 1 and is stored as 68, 1, 23, 45, 67.
  uint8_t pairs[5];
  int np = 0;
  while (v != 0) {
    pairs[np++] = static_cast<uint8_t>(v % 100u);
    v /= 100u;
  }
  n.b[0] = static_cast<uint8_t>(64 + np);
  for (int k = 0; k < np; ++k) n.b[1 + k] = pairs[np - 1 - k];
}

void num_expand(NUM_TYPE& n) {
  if (!num_is_short(n)) return;
  const int32_t i = num_short_value(n);
  // The magnitude is negated as unsigned, so that -2147483648 works too.
  const uint32_t mag = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  num_from_uint(n, mag);
  if (i < 0) n.b[0] |= 0x80;
}

uint32_t num_to_uint(const NUM_TYPE& n) {
  // Catches six or more integer pairs, and also a negative, short or overflow first byte, all of
  // which are 70 or above.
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
  // The exponent comes first and the pairs follow from the highest down, so a byte comparison
  // orders magnitudes. The limits are 2147483647 and 2147483648; a larger magnitude gives 0.
  if (std::memcmp(mag.b, lim, static_cast<std::size_t>(prec + 1)) > 0) return 0;
  const uint32_t u = num_to_uint(mag);
  return static_cast<int32_t>(neg ? 0u - u : u);
}

int num_is_negative(const NUM_TYPE& n) {
  if (num_is_short(n)) return num_short_value(n) < 0;
  return (n.b[0] & 0x80) != 0;
}

int num_is_zero(const NUM_TYPE& n) {
  if (num_is_short(n)) return num_short_value(n) == 0;
  return n.b[0] == 0;
}

void num_abs(NUM_TYPE& n) {
  if (num_is_short(n)) {
    const int32_t i = num_short_value(n);
    // 2147483648 does not fit the short form, so this one result is expanded.
    if (i == std::numeric_limits<int32_t>::min()) num_from_uint(n, 0x80000000u);
    else if (i < 0) num_from_int(n, -i);
    return;
  }
  if (!num_is_overflow(n)) n.b[0] &= 0x7F;
}

void num_neg(NUM_TYPE& n) {
  if (num_is_short(n)) {
    const int32_t i = num_short_value(n);
    if (i == std::numeric_limits<int32_t>::min()) num_from_uint(n, 0x80000000u);
    else num_from_int(n, -i);
    return;
  }
  // Zero keeps no sign, because b[0] == 0 is the test for an expanded zero.
  if (n.b[0] == 0 || num_is_overflow(n)) return;
  n.b[0] ^= 0x80;
  if (n.b[0] == NUM_SHORT) num_set_overflow(n);  // no negative number has exponent 127
}

int num_cmp(const NUM_TYPE& a, const NUM_TYPE& b, int prec) {
  if (num_is_short(a) && num_is_short(b)) {
    const int32_t x = num_short_value(a), y = num_short_value(b);
    return (x > y) - (x < y);
  }
  NUM_TYPE ca, cb;
  num_copy(ca, a);
  num_copy(cb, b);
  num_expand(ca);
  num_expand(cb);
  const bool na = (ca.b[0] & 0x80) != 0, nb = (cb.b[0] & 0x80) != 0;
  if (na != nb) return na ? -1 : 1;
  const int r = std::memcmp(ca.b, cb.b, static_cast<std::size_t>(prec + 1));
  // For negatives the larger magnitude is the smaller number: -5 against -3 compares as greater
  // and is turned into -1.
  const int s = (r > 0) - (r < 0);
  return na ? -s : s;
}

void num_trunc(NUM_TYPE& n, int decimals, int prec) {
  if (num_is_short(n) || num_is_overflow(n)) return;
  if (decimals > 1000) decimals = 1000;
  if (decimals < -1000) decimals = -1000;
  // keep is the number of pairs kept after the point, c the number cleared out of prec. 12.3456
  // with decimals 1 and prec 9 has keep 1 and c 7: pair 34 becomes 30 and pairs 3 to 9 are
  // cleared, giving 12.3.
  const int keep = (decimals + 1) >> 1;  // division rounding towards minus infinity
  const int e = n.b[0] & 0x7F;
  int c = prec - (e - 64) - keep;
  if (c < 0) return;
  if ((decimals & 1) && c < prec) {
    uint8_t& last = n.b[prec - c];
    last = static_cast<uint8_t>(last - last % 10);
    // When the first pair becomes 0 nothing is left: 0.05 cut to one decimal raises c to prec and
    // ends as the short zero.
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
  // i is the count of leading pairs to drop. 12345 with a = 3 drops one, reduces 23 to 3 and
  // leaves 3 45 at exponent 66, which is 345. Decimals are kept.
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

void num_storage_conv_set(num_fld_to_storage_fn to, num_fld_from_storage_fn from) {
  g_to_storage.store(to);
  g_from_storage.store(from);
}

// ---- NUM_CTX ----

NUM_CTX::NUM_CTX(GCTX* owner) : owner_(owner) { settings_load(); }

void NUM_CTX::settings_load() {
  const char* v = env_value("XXLNumericSize");
  // Only a leading capital Y selects NUM_PREC_XXL; a missing value means NUM_PREC_STD.
  prec_ = v != nullptr && v[0] == 'Y' ? NUM_PREC_XXL : NUM_PREC_STD;
}

void NUM_CTX::addsub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b, bool subtract) {
  // The caller's operands are expanded in place: their form changes, their value does not.
  num_expand(a);
  num_expand(b);
  ea_ = a.b[0] & 0x7F;
  eb_ = b.b[0] & 0x7F;
  ediff_ = ea_ - eb_;
  // Must come before the digit routines, which would take the overflow mark for digits.
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    num_set_overflow(res);
    return;
  }
  if (prec_ == NUM_PREC_XXL) addsub_digits<NUM_PREC_XXL>(res, a, b, subtract);
  else addsub_digits<NUM_PREC_STD>(res, a, b, subtract);
}

void NUM_CTX::add(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  if (num_is_short(a) && num_is_short(b)) {
    const int32_t x = num_short_value(a), y = num_short_value(b);
    if (fits30(x) && fits30(y)) {
      num_from_int(res, x + y);
      return;
    }
  }
  addsub(res, a, b, false);
}

void NUM_CTX::sub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  if (num_is_short(a) && num_is_short(b)) {
    const int32_t x = num_short_value(a), y = num_short_value(b);
    if (fits30(x) && fits30(y)) {
      num_from_int(res, x - y);
      return;
    }
  }
  addsub(res, a, b, true);
}

void NUM_CTX::mul(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  if (num_is_short(a) && num_is_short(b)) {
    const int32_t x = num_short_value(a), y = num_short_value(b);
    if (fits_mul(x) && fits_mul(y)) {
      num_from_int(res, x * y);
      return;
    }
  }
  num_expand(a);
  num_expand(b);
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    num_set_overflow(res);
    return;
  }
  if (prec_ == NUM_PREC_XXL) mul_digits<NUM_PREC_XXL>(res, a, b);
  else mul_digits<NUM_PREC_STD>(res, a, b);
}

void NUM_CTX::divide(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  num_expand(a);
  num_expand(b);
  // Tested before the digit routine looks for a zero divisor, so overflow / 0 is overflow while 5
  // / 0 is the short zero.
  if (num_is_overflow(a) || num_is_overflow(b)) [[unlikely]] {
    num_set_overflow(res);
    return;
  }
  if (prec_ == NUM_PREC_XXL) div_digits<NUM_PREC_XXL>(res, a, b);
  else div_digits<NUM_PREC_STD>(res, a, b);
}

void NUM_CTX::mod(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
  if (num_is_overflow(a) || num_is_overflow(b)) {
    num_set_overflow(res);
    return;
  }
  if (num_is_zero(b)) {
    set_short_zero(res);
    return;
  }
  NUM_TYPE q;
  divide(q, a, b);
  // Truncation goes towards zero, so the result takes the sign of a: -7 mod 3 has q = -2 and gives
  // -7 + 6 = -1.
  num_trunc(q, 0, prec_);
  mul(q, q, b);
  sub(res, a, q);
}

void NUM_CTX::round(NUM_TYPE& n, int decimals) {
  if (num_is_short(n) || num_is_overflow(n)) return;
  if (decimals > 1000) decimals = 1000;
  if (decimals < -1000) decimals = -1000;
  // h becomes half a unit of the last kept digit, with n's sign, so halves round away from zero.
  // decimals 2 gives exponent 63 and pair 50, which is 0.005: 2.345 becomes 2.350 and is cut to
  // 2.35.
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
  num_trunc(n, decimals, prec_);
}

void NUM_CTX::round_int(NUM_TYPE& n, int a) {
  // a counts the integer digits to round away; zero or less means decimals, so a = -2 rounds to
  // two decimals.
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
  // k is the number of whole pairs kept. 1250 with a = 3 has become 1750 by adding 500; k is 0,
  // pair 17 turns into 10 and the rest is cleared, giving 1000.
  const int k = (n.b[0] & 0x7F) - 64 - ((a + 1) >> 1);
  if (k < 0) {
    num_clear(n);
    return;
  }
  int first_cleared = k + 1;
  if ((a & 1) && k + 1 <= prec_) {
    n.b[k + 1] = static_cast<uint8_t>(n.b[k + 1] - n.b[k + 1] % 10);
    first_cleared = k + 2;
  }
  for (int j = first_cleared; j < NUM_SIZE; ++j) n.b[j] = 0;
  // With no digits left the exponent must go too: 12 with a = 3 becomes 512, pair 05 turns into 0,
  // and num_clear makes it a proper zero.
  bool any = false;
  for (int j = 1; j < NUM_SIZE; ++j) any |= n.b[j] != 0;
  if (!any) num_clear(n);
}

void NUM_CTX::from_int64(NUM_TYPE& out, uint32_t low, int32_t high) {
  NUM_TYPE lo, hi, c = NUM_2_32;
  if (low < 0x80000000u) num_from_int(lo, static_cast<int32_t>(low));
  else num_from_uint(lo, low);
  num_from_int(hi, high);
  // The value is high * 2^32 + low, with high signed and low unsigned: high -1 and low 4294967295
  // give -1.
  mul(hi, hi, c);
  add(out, hi, lo);
}

void NUM_CTX::to_int64(uint32_t* low, int32_t* high, const NUM_TYPE& n) {
  NUM_TYPE t, c = NUM_2_32, q;
  num_copy(t, n);
  num_trunc(t, 0, prec_);
  const bool neg = num_is_negative(t) != 0;
  divide(q, t, c);
  const int32_t hi = num_is_short(q) ? num_short_value(q) : num_to_long(q, prec_);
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
  // So far hi is rounded towards zero and lo is a magnitude; two's complement needs a low word
  // that adds upwards. -5000000000 has hi -1 and lo 705032704, and becomes high -2 and low
  // 3589934592.
  if (neg) {
    if (lo != 0) h32 = static_cast<int32_t>(static_cast<uint32_t>(h32) - 1u);
    lo = 0u - lo;
  }
  *low = lo;
  *high = h32;
}

void NUM_CTX::to_double(double* out, const NUM_TYPE& n) {
  const auto to = g_to_storage.load(std::memory_order_acquire);
  // The installed converter is used only when a float field is set; otherwise the conversion goes
  // through decimal text.
  if (to != nullptr && float_field_ != nullptr) {
    uint8_t stored[8] = {};
    to(float_field_, stored, &n);
    std::memcpy(out, stored, sizeof *out);
    return;
  }
  *out = direct_to_double(n, prec_);
}

void NUM_CTX::from_double(NUM_TYPE& out, double v) {
  const auto from = g_from_storage.load(std::memory_order_acquire);
  if (from != nullptr && float_field_ != nullptr) {
    uint8_t stored[8];
    std::memcpy(stored, &v, sizeof stored);
    NUM_TYPE r;
    num_clear(r);
    from(float_field_, stored, &r);
    num_copy(out, r);
    return;
  }
  direct_from_double(out, v, prec_);
}

void NUM_CTX::to_double_exact(double* out, const NUM_TYPE& n) {
  int whole = 0, decimals = 0;
  digit_counts(n, &whole, &decimals);
  // Numbers without decimals may go through the converter; those with decimals bypass it.
  if (decimals == 0 || num_is_overflow(n)) {
    to_double(out, n);
    return;
  }
  // The digits as decimal text with '.' as separator, read back correctly rounded.
  *out = direct_to_double(n, prec_);
}

void NUM_CTX::digit_counts(const NUM_TYPE& n, int* whole, int* decimals) const {
  *whole = 0;
  *decimals = 0;
  if (num_is_short(n) || n.b[0] == 0) return;
  const int p = (n.b[0] & 0x7F) - 64;
  if (p > 0) *whole = 2 * p - (n.b[1] < 10 ? 1 : 0);
  // For 12.5, p is 1 and the last non-zero pair is 50 at k = 2, giving 2 * 1 - 1 = 1 decimal.
  // 0.005 is pair 50 with p = -1, giving 2 * 2 - 1 = 3.
  const int first_frac = p >= 0 ? p + 1 : 1;
  for (int k = prec_; k >= first_frac; --k) {
    if (n.b[k] != 0) {
      *decimals = 2 * (k - p) - (n.b[k] % 10 == 0 ? 1 : 0);
      return;
    }
  }
}
