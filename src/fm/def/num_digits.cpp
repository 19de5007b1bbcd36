// Exact digit work on decimal numbers.
#include "fm/def/num_digits.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using u128 = unsigned __int128;

// ---- a small unsigned big integer: 32-bit limbs, least significant first ----

struct BIG {
  static constexpr int LIMBS = 64;  // 2048 bits: enough for every decimal number at every scale
  uint32_t w[LIMBS];  // limbs past n are undefined
  int n = 0;          // limbs in use (no leading zero limb)

  BIG() = default;
  BIG(const BIG& o) : n(o.n) { std::memcpy(w, o.w, sizeof(uint32_t) * static_cast<std::size_t>(o.n)); }
  BIG& operator=(const BIG& o) {
    n = o.n;
    std::memcpy(w, o.w, sizeof(uint32_t) * static_cast<std::size_t>(o.n));
    return *this;
  }
  explicit BIG(u128 v) {
    while (v != 0) {
      w[n++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  bool zero() const { return n == 0; }
  void trim() {
    while (n > 0 && w[n - 1] == 0) --n;
  }
  int bits() const {
    if (n == 0) return 0;
    return 32 * (n - 1) + (32 - __builtin_clz(w[n - 1]));
  }
  bool bit(int i) const { return i >= 0 && i / 32 < n && ((w[i / 32] >> (i % 32)) & 1u); }
  void mul_small(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t v = static_cast<uint64_t>(w[i]) * f + carry;
      w[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry && n < LIMBS) w[n++] = static_cast<uint32_t>(carry);
  }
  void mul_u64(uint64_t f) {
    u128 carry = 0;
    for (int i = 0; i < n; ++i) {
      const u128 v = static_cast<u128>(w[i]) * f + carry;
      w[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    while (carry && n < LIMBS) {
      w[n++] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    trim();
  }
  void add_small(uint32_t a) {
    uint64_t carry = a;
    for (int i = 0; i < LIMBS && carry; ++i) {
      if (i >= n) {
        w[i] = 0;
        n = i + 1;
      }
      const uint64_t v = static_cast<uint64_t>(w[i]) + carry;
      w[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  void shl(int s) {
    if (s <= 0 || n == 0) return;
    const int limbs = s / 32, r = s % 32;
    int m = std::min(n + limbs + 1, LIMBS);
    for (int i = m - 1; i >= 0; --i) {
      const int src = i - limbs;
      uint32_t v = 0;
      if (src >= 0 && src < n) v = w[src] << r;
      if (r && src - 1 >= 0 && src - 1 < n) v |= w[src - 1] >> (32 - r);
      w[i] = v;
    }
    n = m;
    trim();
  }
  void shr(int s) {
    if (s <= 0 || n == 0) return;
    const int limbs = s / 32, r = s % 32;
    for (int i = 0; i < n; ++i) {
      const int src = i + limbs;
      uint32_t v = 0;
      if (src < n) v = w[src] >> r;
      if (r && src + 1 < n) v |= w[src + 1] << (32 - r);
      w[i] = v;
    }
    n -= limbs;
    if (n < 0) n = 0;
    trim();
  }
  int cmp(const BIG& o) const {
    if (n != o.n) return n < o.n ? -1 : 1;
    for (int i = n - 1; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
    return 0;
  }
  void sub(const BIG& o) {  // *this >= o
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      int64_t v = static_cast<int64_t>(w[i]) - (i < o.n ? o.w[i] : 0) - borrow;
      borrow = v < 0;
      if (v < 0) v += int64_t{1} << 32;
      w[i] = static_cast<uint32_t>(v);
    }
    trim();
  }
  uint32_t divmod_small(uint32_t d) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      const uint64_t v = (rem << 32) | w[i];
      w[i] = static_cast<uint32_t>(v / d);
      rem = v % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
  void mul_pow10(int k) {
    while (k >= 9) {
      mul_small(1000000000u);
      k -= 9;
    }
    static constexpr uint32_t P[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (k > 0) mul_small(P[k]);
  }
  u128 low128() const {
    u128 v = 0;
    for (int i = std::min(n, 4) - 1; i >= 0; --i) v = (v << 32) | w[i];
    return v;
  }
  // The decimal digits (no leading zeros; "" for zero).
  std::string decimal() const {
    BIG t = *this;
    std::string out;
    while (!t.zero()) {
      uint32_t chunk = t.divmod_small(1000000000u);
      for (int i = 0; i < 9; ++i) {
        out.push_back(static_cast<char>('0' + chunk % 10));
        chunk /= 10;
      }
    }
    while (!out.empty() && out.back() == '0') out.pop_back();
    std::reverse(out.begin(), out.end());
    return out;
  }
};

int bits128(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  if (hi) return 128 - __builtin_clzll(hi);
  const uint64_t lo = static_cast<uint64_t>(v);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// The decimal digits of v into buf (no leading zeros; none for zero); their count.
int decimal128(u128 v, char* buf) {
  if (v == 0) return 0;
  // Two 64-bit halves of at most 19 digits each do the digit work.
  constexpr uint64_t P19 = 10000000000000000000ull;
  char tmp[48];
  int p = 48;
  auto put = [&](uint64_t x, bool pad) {
    int k = 0;
    while (x != 0 || (pad && k < 19)) {
      tmp[--p] = static_cast<char>('0' + x % 10);
      x /= 10;
      ++k;
    }
  };
  if (v >> 64) {
    const u128 hi = v / P19;
    put(static_cast<uint64_t>(v % P19), true);
    if (hi >> 64) {
      put(static_cast<uint64_t>(hi % P19), true);
      put(static_cast<uint64_t>(hi / P19), false);
    } else {
      put(static_cast<uint64_t>(hi), false);
    }
  } else {
    put(static_cast<uint64_t>(v), false);
  }
  while (p < 48 && tmp[p] == '0') ++p;
  const int n = 48 - p;
  std::memcpy(buf, tmp + p, static_cast<std::size_t>(n));
  return n;
}

// floor(x / y) for a quotient below 2^64, one bit at a time (x, y big; y
// not zero).
uint64_t quotient_bits(BIG x, BIG y) {
  int shift = x.bits() - y.bits();
  if (shift < 0) return 0;
  if (shift > 63) shift = 63;
  y.shl(shift);
  uint64_t q = 0;
  for (int i = shift; i >= 0; --i) {
    if (x.cmp(y) >= 0) {
      x.sub(y);
      q |= uint64_t{1} << i;
    }
    y.shr(1);
  }
  return q;
}

// The value of bits [s, s + 128) of a big integer.
u128 bits_from(const BIG& v, int s) {
  const int first = s / 32, r = s % 32;
  auto limb = [&](int i) -> uint64_t { return i < v.n ? v.w[i] : 0u; };
  u128 out = 0;
  for (int j = 0; j < 4; ++j) {
    const uint64_t two = limb(first + j) | limb(first + j + 1) << 32;
    out |= static_cast<u128>(static_cast<uint32_t>(two >> r)) << (32 * j);
  }
  return out;
}

// floor(x / y) for a quotient below 2^64 (x, y big; y not zero): the
// quotient of the leading 128 and 64 bits, then mended by the few units
// it can be off, checked exactly.
uint64_t quotient(const BIG& x, const BIG& y) {
  if (x.cmp(y) < 0) return 0;
  const int s = std::max(0, y.bits() - 64);
  if (x.bits() - s > 128) return quotient_bits(x, y);
  const uint64_t yh = static_cast<uint64_t>(bits_from(y, s));
  u128 qe = bits_from(x, s) / yh;
  if (qe > UINT64_MAX) qe = UINT64_MAX;
  uint64_t q = static_cast<uint64_t>(qe);
  BIG p = y;
  p.mul_u64(q);
  while (p.cmp(x) > 0) {
    --q;
    p.sub(y);
  }
  BIG rest = x;
  rest.sub(p);
  while (rest.cmp(y) >= 0) {
    ++q;
    rest.sub(y);
  }
  return q;
}

// The digit bytes of an expanded magnitude: D (base 100) and its scale s
// (value = D x 100^s).
struct DEC_PARTS {
  uint8_t bytes[NUM_SIZE];
  int len = 0;  // digit bytes up to the last non-zero one
  int scale = 0;
};

bool dec_parts(const NUM_TYPE& in, DEC_PARTS* p) {
  NUM_TYPE x = in;
  num_expand(x);
  if (num_is_overflow(x) || num_is_zero(x)) return false;
  const int e = (x.b[0] & 0x7F) - 64;
  int last = NUM_SIZE - 1;
  while (last > 0 && x.b[last] == 0) --last;
  if (last == 0) return false;
  p->len = last;
  for (int k = 1; k <= last; ++k) p->bytes[k - 1] = x.b[k];
  p->scale = e - last;
  return true;
}

}  // namespace

int num_digit10(const NUM_TYPE& x, int j) {
  const int e = (x.b[0] & 0x7F) - 64;
  const int q = j >= 0 ? j / 2 : -((-j + 1) / 2);
  const int k = e - q;
  if (k < 1 || k > NUM_SIZE - 1) return 0;
  const int pair = x.b[k];
  return (j - 2 * q) == 1 ? pair / 10 : pair % 10;
}

bool num_fixed_digits(NUM_CTX& num, const NUM_TYPE& in, int whole, int dec, char* out, bool* negative) {
  *negative = false;
  if (num_is_short(in) && dec >= 0) {
    // An integer: its digits, the decimals zero.
    const int32_t v = num_short_value(in);
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    *negative = v < 0;
    std::memset(out, '0', static_cast<std::size_t>(whole + dec));
    for (int p = whole - 1; mag != 0; --p) {
      if (p < 0) return false;
      out[p] = static_cast<char>('0' + mag % 10);
      mag /= 10;
    }
    return true;
  }
  NUM_TYPE x = in;
  num_expand(x);
  // Rounding is needed only with digits beyond the decimals.
  if (!num_is_zero(x) && !num_is_overflow(x)) {
    int last = NUM_SIZE - 1;
    while (last > 0 && x.b[last] == 0) --last;
    const int e = (x.b[0] & 0x7F) - 64;
    const int decimals = 2 * (last - e) - (x.b[last] % 10 == 0 ? 1 : 0);
    if (decimals > dec) {
      num.round(x, dec);
      num_expand(x);
    }
  }
  if (num_is_overflow(x)) return false;
  if (!num_is_zero(x)) {
    const int e = (x.b[0] & 0x7F) - 64;
    for (int j = whole; j <= 2 * e + 1; ++j)
      if (num_digit10(x, j) != 0) return false;
    *negative = num_is_negative(x) != 0;
  }
  int p = 0;
  for (int j = whole - 1; j >= -dec; --j) out[p++] = static_cast<char>('0' + num_digit10(x, j));
  return true;
}

void num_from_digit_text(NUM_TYPE& out, const char* whole, int32_t whole_len, const char* frac, int32_t frac_len,
                         bool negative, int prec) {
  num_clear(out);
  // The significant digits (as many as the precision can use) and the
  // decimal exponent: value = 0.d1d2... x 10^exp10.
  constexpr int CAP = 2 * NUM_SIZE + 2;
  char sig[CAP + 1];
  int ns = 0;
  int64_t whole_digits = 0, lead_zeros = 0;
  bool started = false;
  for (int32_t i = 0; i < whole_len; ++i) {
    const char c = whole[i];
    if (c < '0' || c > '9' || (!started && c == '0')) continue;
    started = true;
    if (ns < CAP) sig[ns++] = c;
    ++whole_digits;
  }
  for (int32_t i = 0; i < frac_len; ++i) {
    const char c = frac[i];
    if (c < '0' || c > '9') continue;
    if (!started && c == '0') {
      ++lead_zeros;
      continue;
    }
    started = true;
    if (ns < CAP) sig[ns++] = c;
  }
  if (!started) return;
  int64_t exp10 = whole_digits > 0 ? whole_digits : -lead_zeros;
  // Pairs start at even powers: an odd exponent takes a leading zero digit.
  char digits[CAP + 2];
  int nd = 0;
  if (exp10 % 2 != 0) {
    digits[nd++] = '0';
    ++exp10;
  }
  std::memcpy(digits + nd, sig, static_cast<std::size_t>(ns));
  nd += ns;
  if (nd % 2) digits[nd++] = '0';
  const int64_t e = 64 + exp10 / 2;
  if (e > NUM_EXP_MAX) {
    num_set_overflow(out, negative);
    return;
  }
  if (e < NUM_EXP_MIN) return;
  int np = std::min(nd / 2, prec);
  for (int k = 0; k < np; ++k) out.b[1 + k] = static_cast<uint8_t>((digits[2 * k] - '0') * 10 + (digits[2 * k + 1] - '0'));
  while (np > 0 && out.b[np] == 0) --np;
  if (np == 0) {
    num_clear(out);
    return;
  }
  out.b[0] = static_cast<uint8_t>(e | (negative ? 0x80 : 0));
}

bool num_to_binary(const NUM_TYPE& in, int b, uint64_t* m, int* e) {
  DEC_PARTS p;
  if (!dec_parts(in, &p)) return false;
  // D as a 128-bit integer when it fits (up to 19 digit bytes: below 10^38).
  u128 d = 0;
  for (int k = 0; k < p.len; ++k) d = d * 100u + p.bytes[k];
  const uint64_t top = uint64_t{1} << b;
  const uint64_t half = uint64_t{1} << (b - 1);
  // Fast road: N and Q within 128 and 64 bits.
  if (p.scale >= -9 && p.scale <= 9) {
    u128 n = d, q = 1;
    bool fits = true;
    if (p.scale >= 0) {
      for (int i = 0; i < p.scale && fits; ++i) {
        if (bits128(n) > 119) fits = false;
        n *= 100u;
      }
    } else {
      for (int i = 0; i < -p.scale; ++i) q *= 100u;
    }
    if (fits && bits128(n) <= 126) {
      const int nb = bits128(n), qb = bits128(q);
      for (int ex = nb - qb + 1; ex >= nb - qb; --ex) {
        const int k = b - ex;
        u128 x = n, y = q;
        if (k >= 0) {
          if (bits128(x) + k > 127) break;
          x <<= k;
        } else {
          if (bits128(y) - k > 127) break;
          y <<= -k;
        }
        const u128 r = x / y;
        if (r >= half && r < top) {
          *m = static_cast<uint64_t>(r);
          *e = ex;
          return true;
        }
      }
    }
  }
  // General road.
  BIG n(d), q(1);
  if (p.scale >= 0)
    n.mul_pow10(2 * p.scale);
  else
    q.mul_pow10(-2 * p.scale);
  // N / Q lies in (2^(ex - 1), 2^(ex + 1)) for ex = nb - qb: the quotient
  // scaled to b bits has b or b + 1 bits, and halving the latter gives the
  // one for ex + 1.
  const int ex = n.bits() - q.bits();
  const int k = b - ex;
  if (k >= 0)
    n.shl(k);
  else
    q.shl(-k);
  uint64_t r = quotient(n, q);
  int ex_r = ex;
  if (r >= top) {
    r >>= 1;
    ++ex_r;
  }
  if (r < half || r >= top) return false;
  *m = r;
  *e = ex_r;
  return true;
}

namespace {

using num_binary_detail::P10;

// num_from_binary past the lanes: through the decimal digits of the value.
[[gnu::noinline]] void from_binary_digits(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative, int prec) {
  num_clear(out);
  if (m == 0) return;
  if (dec < 0) dec = 0;
  // Decimals beyond every digit a number holds change nothing: its
  // smallest exponent puts 2 x (64 - NUM_EXP_MIN) zero digits after the
  // point, then its digit bytes.
  constexpr int DEC_MAX = 2 * (64 - NUM_EXP_MIN) + 2 * NUM_PREC_XXL;
  if (dec > DEC_MAX) dec = DEC_MAX;
  char small[48];
  std::string large;
  const char* digits = small;
  int32_t len = 0;
  if (k >= 0) {
    if (bits128(m) + k <= 127) {
      len = decimal128(static_cast<u128>(m) << k, small);
    } else {
      BIG v(m);
      v.shl(k);
      large = v.decimal();
      digits = large.data();
      len = static_cast<int32_t>(large.size());
    }
    num_from_digit_text(out, digits, len, nullptr, 0, negative, prec);
    return;
  }
  const int s = -k;
  // r = round(m x 10^dec / 2^s), half away from zero.
  if (dec <= 19 && s <= 127) {
    const u128 t = static_cast<u128>(m) * P10[dec];  // below 2^64 x 10^19 < 2^128
    u128 r = t >> s;
    if ((t >> (s - 1)) & 1u) ++r;
    if (r == 0) return;
    len = decimal128(r, small);
  } else {
    BIG t(m);
    t.mul_pow10(dec);
    const bool up = t.bit(s - 1);
    t.shr(s);
    if (up) t.add_small(1);
    large = t.decimal();
    digits = large.data();
    len = static_cast<int32_t>(large.size());
  }
  if (len == 0) return;
  if (len >= dec) {
    num_from_digit_text(out, digits, len - dec, digits + len - dec, dec, negative, prec);
    return;
  }
  // Fewer digits than decimals: zeros lead the fraction.
  char frac[DEC_MAX + 2];
  const int32_t zeros = dec - len;
  std::memset(frac, '0', static_cast<std::size_t>(zeros));
  std::memcpy(frac + zeros, digits, static_cast<std::size_t>(len));
  num_from_digit_text(out, nullptr, 0, frac, dec, negative, prec);
}

}  // namespace

// The values of at most nine digit bytes are built here straight from their
// binary value (all of out written), every other by from_binary_digits.
void num_from_binary(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative, int prec) {
  if (num_from_binary_lane(out, m, k, dec, negative, prec)) return;
  from_binary_digits(out, m, k, dec, negative, prec);
}
