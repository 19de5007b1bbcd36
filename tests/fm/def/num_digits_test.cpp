// The binary scaling of decimal numbers against an exact check: for every
// result m, e of num_to_binary, m x 2^(e - b) <= |v| < (m + 1) x 2^(e - b)
// with 2^(b-1) <= m < 2^b, over random numbers of every length, exponent
// and sign, at the mantissa widths of the float forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/value/num.h"
#include "fm/def/num_digits.h"

namespace {

using u128 = unsigned __int128;

// A plain unsigned big integer, 32-bit limbs, least significant first.
struct NAT {
  std::vector<uint32_t> w;
  explicit NAT(uint64_t v = 0) {
    while (v) {
      w.push_back(static_cast<uint32_t>(v));
      v >>= 32;
    }
  }
  void trim() {
    while (!w.empty() && w.back() == 0) w.pop_back();
  }
  void mul(uint64_t f) {
    u128 carry = 0;
    for (uint32_t& x : w) {
      const u128 v = static_cast<u128>(x) * f + carry;
      x = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    while (carry) {
      w.push_back(static_cast<uint32_t>(carry));
      carry >>= 32;
    }
    trim();
  }
  void add(uint32_t a) {
    uint64_t carry = a;
    for (std::size_t i = 0; carry; ++i) {
      if (i == w.size()) w.push_back(0);
      const uint64_t v = static_cast<uint64_t>(w[i]) + carry;
      w[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  void shl(int s) {
    for (; s >= 32; s -= 32) w.insert(w.begin(), 0u);
    if (s) mul(uint64_t{1} << s);
    trim();
  }
  void pow100(int k) {
    for (int i = 0; i < k; ++i) mul(100);
  }
};

int cmp(const NAT& a, const NAT& b) {
  if (a.w.size() != b.w.size()) return a.w.size() < b.w.size() ? -1 : 1;
  for (std::size_t i = a.w.size(); i-- > 0;)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// Checks the result for a number in the expanded form (exponent byte and
// digit pairs); a message on a fault, empty when it holds.
std::string check(const NUM_TYPE& x, int b) {
  uint64_t m = 0;
  int e = 0;
  if (!num_to_binary(x, b, &m, &e)) return "no result";
  if (m < (uint64_t{1} << (b - 1)) || m >= (uint64_t{1} << b)) return "mantissa out of range";
  NUM_TYPE y = x;
  num_expand(y);
  int last = NUM_SIZE - 1;
  while (last > 0 && y.b[last] == 0) --last;
  // |v| = D x 100^scale = A / B.
  NAT a;
  for (int k = 1; k <= last; ++k) {
    a.mul(100);
    a.add(y.b[k]);
  }
  const int scale = (y.b[0] & 0x7F) - 64 - last;
  NAT bq(1);
  if (scale >= 0)
    a.pow100(scale);
  else
    bq.pow100(-scale);
  // m x 2^t x B <= A < (m + 1) x 2^t x B, t = e - b.
  const int t = e - b;
  NAT lo = bq, hi = bq;
  lo.mul(m);
  hi.mul(m + 1);
  if (t >= 0) {
    lo.shl(t);
    hi.shl(t);
  } else {
    a.shl(-t);
  }
  if (cmp(lo, a) > 0) return "mantissa too large";
  if (cmp(a, hi) >= 0) return "mantissa too small";
  return "";
}

TEST(NumToBinary, MatchesTheExactBoundsOverRandomNumbers) {
  std::mt19937_64 rng(20261215);
  const int widths[3] = {24, 53, 56};
  int checked = 0;
  for (int i = 0; i < 30000; ++i) {
    NUM_TYPE x{};
    const int len = 1 + static_cast<int>(rng() % (NUM_SIZE - 1));
    for (int k = 1; k <= len; ++k) x.b[k] = static_cast<uint8_t>(rng() % 100);
    if (x.b[1] == 0) x.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    const int ex = NUM_EXP_MIN + static_cast<int>(rng() % (NUM_EXP_MAX - NUM_EXP_MIN + 1));
    x.b[0] = static_cast<uint8_t>(ex | (rng() & 1 ? 0x80 : 0));
    const int b = widths[i % 3];
    const std::string fault = check(x, b);
    ASSERT_EQ(fault, "") << "exponent " << ex << ", " << len << " digit bytes, b " << b;
    ++checked;
  }
  EXPECT_EQ(checked, 30000);
}

TEST(NumToBinary, ShortIntegersAndEdgeValues) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    NUM_TYPE x{};
    int32_t v = static_cast<int32_t>(rng());
    // Powers of two of both signs first (2^31 wraps to the lowest integer).
    if (i < 64) {
      const int64_t power = int64_t{1} << (i / 2);
      v = static_cast<int32_t>(i % 2 ? -power : power);
    }
    if (v == 0) v = 1;
    num_from_int(x, v);
    for (int b : {24, 53, 56}) ASSERT_EQ(check(x, b), "") << v;
  }
  // Every byte 0x20: a tiny number of nineteen digit bytes.
  NUM_TYPE blanks;
  std::memset(blanks.b, 0x20, sizeof blanks.b);
  for (int b : {24, 53, 56}) EXPECT_EQ(check(blanks, b), "");
  // Digits that are all 99 (a carry at every place) at both ends of the range.
  for (int ex : {NUM_EXP_MIN, 64, NUM_EXP_MAX}) {
    NUM_TYPE n{};
    n.b[0] = static_cast<uint8_t>(ex);
    for (int k = 1; k < NUM_SIZE; ++k) n.b[k] = 99;
    for (int b : {24, 53, 56}) EXPECT_EQ(check(n, b), "") << ex;
  }
  NUM_TYPE zero{};
  uint64_t m = 0;
  int e = 0;
  EXPECT_FALSE(num_to_binary(zero, 53, &m, &e));
}

}  // namespace

// ---- num_from_binary against the road through decimal digits ----

namespace {

// The decimal digits of v (none for zero), by division.
std::string digits_of(u128 v) {
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// m x 2^k rounded half away from zero to dec decimals, through the digit
// text of the rounded value; false where the value passes 128 bits.
bool text_road(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative, int prec) {
  num_clear(out);
  if (m == 0) return true;
  if (dec < 0) dec = 0;
  std::string d;
  if (k >= 0) {
    if (64 - __builtin_clzll(m) + k > 127) return false;
    d = digits_of(static_cast<u128>(m) << k);
    num_from_digit_text(out, d.data(), static_cast<int32_t>(d.size()), nullptr, 0, negative, prec);
    return true;
  }
  const int s = -k;
  if (dec > 19 || s > 127) return false;
  u128 t = m;
  for (int i = 0; i < dec; ++i) t *= 10u;
  u128 r = t >> s;
  if ((t >> (s - 1)) & 1u) ++r;
  d = digits_of(r);
  if (d.empty()) return true;
  if (static_cast<int>(d.size()) < dec) d.insert(0, static_cast<std::size_t>(dec) - d.size(), '0');
  const auto w = static_cast<int32_t>(d.size()) - dec;
  num_from_digit_text(out, d.data(), w, d.data() + w, dec, negative, prec);
  return true;
}

void expect_same(uint64_t m, int k, int dec, bool negative, int prec) {
  NUM_TYPE want;
  if (!text_road(want, m, k, dec, negative, prec)) return;
  NUM_TYPE got;
  std::memset(got.b, 0xA5, sizeof got.b);
  num_from_binary(got, m, k, dec, negative, prec);
  ASSERT_EQ(0, std::memcmp(got.b, want.b, NUM_SIZE))
      << "m=" << m << " k=" << k << " dec=" << dec << " neg=" << negative << " prec=" << prec;
}

// The mantissa widths of the float forms (IEEE single and double, the 56-bit
// form).
constexpr int kWidths[] = {24, 53, 56};

}  // namespace

TEST(NumFromBinary, DirectRoadMatchesTheDigitTextOverRandomValues) {
  std::mt19937_64 rng(39);
  for (int b : kWidths) {
    for (int i = 0; i < 200000; ++i) {
      const uint64_t m = (rng() >> (64 - b)) | uint64_t{1} << (b - 1);
      const int k = static_cast<int>(rng() % 200) - 130;
      const int dec = static_cast<int>(rng() % 24) - 2;
      expect_same(m, k, dec, (rng() & 1) != 0, (rng() & 1) ? NUM_PREC_STD : NUM_PREC_XXL);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(NumFromBinary, DirectRoadMatchesTheDigitTextAtItsEdges) {
  // Integers of every width near the powers of ten and of two, near 10^18
  // (the bound of nine digit bytes), and the halves that round up.
  std::vector<uint64_t> ints;
  for (uint64_t p = 1; p <= 10000000000000000000ull / 10; p *= 10)
    for (uint64_t d : {p - 1, p, p + 1, 10 * p - 1}) ints.push_back(d);
  for (int s = 0; s < 64; ++s) {
    ints.push_back(uint64_t{1} << s);
    ints.push_back((uint64_t{1} << s) - 1);
  }
  ints.push_back(999999999999999999ull);
  ints.push_back(1000000000000000000ull);
  ints.push_back(UINT64_MAX);
  for (bool neg : {false, true})
    for (int prec : {NUM_PREC_STD, NUM_PREC_XXL})
      for (uint64_t v : ints) {
        if (v == 0) continue;
        // v exactly (k = 0), v scaled up, and v shifted down with every
        // count of decimals.
        for (int k = 0; k < 8; ++k) expect_same(v, k, 0, neg, prec);
        for (int s = 1; s <= 64; ++s)
          for (int dec = -1; dec <= 21; ++dec) {
            expect_same(v, -s, dec, neg, prec);
            if (HasFatalFailure()) return;
          }
      }
  // Halves: m x 2^-s with the bit below the kept decimals set.
  for (int b : kWidths)
    for (int s = 1; s <= 60; ++s)
      for (int dec = 0; dec <= 19; ++dec) expect_same((uint64_t{1} << (b - 1)) | 1u, -s, dec, false, NUM_PREC_STD);
}

TEST(NumFromBinary, DirectRoadMatchesTheDigitTextOverDoubles) {
  // Doubles as a Float field holds them: zero, both signs, the extremes,
  // denormal mantissas, values beside the powers of ten (the bounds of the
  // digit bytes and of the precisions), integers up to 2^53, random bits.
  std::vector<double> ds = {0.0, 1.0, 0.5, 0.25, 0.1, 1e-300, 1e300, 4.9e-324, 2.2250738585072014e-308,
                            1.7976931348623157e308, 123456.789, 0.000123, 9007199254740991.0, 9007199254740992.0};
  for (double p = 1e-20; p < 1e21; p *= 10)
    for (double d : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p * 0.5, p * 0.999999}) ds.push_back(d);
  for (int s = 0; s <= 53; ++s) {
    const double two = std::ldexp(1.0, s);
    for (double d : {two - 1, two, two + 1, two * 1000 + 0.25}) ds.push_back(d);
  }
  std::mt19937_64 rng(53);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t w = rng();
    double d;
    std::memcpy(&d, &w, sizeof d);
    if (std::isfinite(d)) ds.push_back(d);
  }
  for (double d : ds) {
    uint64_t w;
    std::memcpy(&w, &d, sizeof w);
    const int stored = static_cast<int>((w >> 52) & 0x7FF);
    const uint64_t frac = w & ((uint64_t{1} << 52) - 1);
    // A normal value carries its leading bit; a denormal one does not.
    const uint64_t m = stored ? frac | uint64_t{1} << 52 : frac;
    const int k = (stored ? stored : 1) - 1075;
    for (bool neg : {false, true})
      for (int prec : {NUM_PREC_STD, NUM_PREC_XXL})
        for (int dec : {-1, 0, 1, 2, 3, 4, 9, 15, 18, 19, 20, 30}) {
          expect_same(m, k, dec, neg, prec);
          if (HasFatalFailure()) return;
        }
  }
}

// Doubles of few binary decimals (integers, halves, quarters, eighths...,
// as money and counts read back from a float column), at every count of
// decimals: the exact road of the lane and the rounded one agree with the
// digit text, at the edges of the 64-bit product and of nine digit bytes
// too.
TEST(NumFromBinary, ExactDoublesOfFewBinaryDecimalsMatchTheDigitText) {
  std::vector<double> ds;
  for (int64_t i : {1LL, 2LL, 3LL, 7LL, 10LL, 999LL, 1000LL, 123456LL, 999999999LL, 1000000000LL, 4503599627370495LL,
                    9007199254740991LL})
    for (int e = 0; e <= 8; ++e) ds.push_back(std::ldexp(static_cast<double>(i), -e));
  // Beside the bound of nine digit bytes at each count of decimals.
  for (int d = 0; d <= 19; ++d) {
    const double bound = std::pow(10.0, 18 - d);
    for (double x : {bound, std::nextafter(bound, 0.0), bound * 0.5, bound * 0.25, std::floor(bound / 3)}) ds.push_back(x);
  }
  std::mt19937_64 rng(2039);
  for (int i = 0; i < 8000; ++i) {
    const int bits = 1 + static_cast<int>(rng() % 53);
    const uint64_t v = (rng() >> (64 - bits)) | 1u;
    ds.push_back(std::ldexp(static_cast<double>(v), -static_cast<int>(rng() % 24)));
  }
  for (double x : ds) {
    uint64_t w;
    std::memcpy(&w, &x, sizeof w);
    const int stored = static_cast<int>((w >> 52) & 0x7FF);
    if (stored == 0) continue;  // zero: no mantissa to scale
    const uint64_t m = (w & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    for (bool neg : {false, true})
      for (int prec : {NUM_PREC_STD, NUM_PREC_XXL})
        for (int dec = -1; dec <= 20; ++dec) {
          expect_same(m, stored - 1075, dec, neg, prec);
          if (HasFatalFailure()) return;
        }
  }
}
