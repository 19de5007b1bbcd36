// Exact digit work on decimal numbers for the storage forms: digits of a
// number at fixed positions, numbers from digit texts, and the exact binary
// scaling of the floating forms.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/value/num.h"

// The decimal digit of place 10^j of an expanded number's magnitude (0
// outside its digits).
int num_digit10(const NUM_TYPE& x, int j);

// The number rounded to dec decimals as whole + dec digits, zero-filled,
// into out (no NUL); *negative for a number below zero after rounding.
// False when the integer part needs more than whole digits.
bool num_fixed_digits(NUM_CTX& num, const NUM_TYPE& in, int whole, int dec, char* out, bool* negative);

// A number from whole digits and fraction digits (characters other than
// digits are skipped), cut to the numeric context's precision.
void num_from_digit_text(NUM_TYPE& out, const char* whole, int32_t whole_len, const char* frac, int32_t frac_len,
                         bool negative, int prec);

// The magnitude of a number as a b-bit mantissa m (2^(b-1) <= m < 2^b,
// truncated) and exponent e, value = m x 2^(e - b). False for zero.
bool num_to_binary(const NUM_TYPE& in, int b, uint64_t* m, int* e);
// m x 2^k rounded half away from zero to dec decimals, with the sign.
void num_from_binary(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative, int prec);

namespace num_binary_detail {
// The powers of ten that a 64-bit word holds.
inline constexpr uint64_t P10[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull, 1000000000000000ull,
    10000000000000000ull, 100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
inline constexpr uint64_t LANE_MAX = 1000000000000000000ull;  // 10^18
// v x 100^-s (0 < v < 10^18, s within 0..39) in the expanded form.
[[gnu::always_inline]] inline void lane_number(NUM_TYPE& out, uint64_t v, int32_t s, bool negative) {
  const auto m = static_cast<int64_t>(v);
  num_lane_store(out, NUM_LANE{negative ? -m : m, s, NUM_LANE_EXPANDED});
}
}  // namespace num_binary_detail

// num_from_binary of the values of at most nine digit bytes, built
// straight from their binary value (all of out written), as the digit
// text of the same value would give them; false, out untouched, for every
// other. Inline, so that the readings of a stored float build most
// numbers without a call.
[[gnu::always_inline]] inline bool num_from_binary_lane(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative,
                                                        int prec) {
  using namespace num_binary_detail;
  using u128 = unsigned __int128;
  if (m == 0 || prec < 9) return false;
  if (k >= 0) {
    if (64 - __builtin_clzll(m) + k <= 63 && (m << k) < LANE_MAX) {
      lane_number(out, m << k, 0, negative);
      return true;
    }
    return false;
  }
  const int d = dec < 0 ? 0 : dec;
  const int s = -k;
  if (d > 19 || s > 127) return false;
  // A value of e <= d binary decimals (an integer, a half, a quarter...) is
  // exact at d decimals: r = m / 2^(s - e) x 10^d / 2^e, both quotients
  // exact, in one 64-bit product (one too large gives no lane either way;
  // the shift, at most m's trailing zeros, stays below 64).
  const int tz = __builtin_ctzll(m);
  const int e = s > tz ? s - tz : 0;
  if (e <= d) {
    uint64_t r;
    if (__builtin_mul_overflow(m >> (s - e), P10[d] >> e, &r) || r >= LANE_MAX) return false;
    if (d % 2 && (r *= 10u) >= LANE_MAX) return false;
    lane_number(out, r, (d + 1) / 2, negative);
    return true;
  }
  // r = round(m x 10^d / 2^s), half away from zero.
  const u128 t = static_cast<u128>(m) * P10[d];  // below 2^64 x 10^19 < 2^128
  // t >> (s - 1) is twice the quotient plus the rounding bit: one shift.
  const u128 r = ((t >> (s - 1)) + 1u) >> 1;
  // r x 10^-d as digit bytes: an odd count of decimals takes one more digit.
  const u128 lane_m = d % 2 ? r * 10u : r;
  if (r == 0 || lane_m >= LANE_MAX) return false;
  lane_number(out, static_cast<uint64_t>(lane_m), (d + 1) / 2, negative);
  return true;
}

// The number of an IEEE double's bits w at dec decimals where it is zero
// (a zero or denormal value) or num_from_binary_lane builds it; false, out
// untouched, for every other (Infinity, NaN, and the numbers of more
// digits).
[[gnu::always_inline]] inline bool ieee64_number_lane(NUM_TYPE& out, uint64_t w, int dec, int prec) {
  const int stored = static_cast<int>((w >> 52) & 0x7FF);
  if (stored == 0) {
    std::memset(out.b, 0, sizeof out.b);
    return true;
  }
  if (stored == 0x7FF) return false;
  const uint64_t m = (w & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
  return num_from_binary_lane(out, m, stored - 1075, dec, (w >> 63) != 0, prec);
}
