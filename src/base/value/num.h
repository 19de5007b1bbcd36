// Decimal numbers: the 20-byte NUM_TYPE and its numeric working context.
//
// Layout (stored and exchanged byte for byte):
//   short form:    byte 0 = 0xFF, bytes 1-4 = signed 32-bit integer, little-endian.
//   expanded form: byte 0 = sign (bit 7) | exponent E (bits 0-6); bytes 1-19 are
//                  base-100 digits, most significant first; digit byte k is worth
//                  100^(E - 64 - k). Zero is twenty zero bytes; a non-zero number
//                  has a non-zero digit byte 1.
// Precision: 9 digit bytes (18 decimal digits), or 19 (38 digits) when the
// environment's "XXLNumericSize" is on. Digits below the precision are cut.
// The precision is read from the calling thread's context at every
// operation (num_precision), so one NUM_CTX serves contexts of either size.
//
// Results whose exponent falls below 1 become zero; results whose exponent
// would pass 126 become the overflow value of their sign (num_is_overflow),
// which formatters show as a field of "*" and the double conversions as an
// infinity. Arithmetic on an overflow operand gives the overflow value again,
// signed as the result would be.
//
// Nothing here allocates or throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/core/byte_codec.h"

class GCTX;
struct FLD_DEF;
struct PIC_INFO;

struct alignas(4) NUM_TYPE {
  uint8_t b[20];
};
static_assert(sizeof(NUM_TYPE) == 20);

constexpr int NUM_SIZE = 20;
constexpr int NUM_PREC_STD = 9;    // digit bytes without XXLNumericSize
constexpr int NUM_PREC_XXL = 19;   // digit bytes with it
constexpr uint8_t NUM_SHORT = 0xFF;
constexpr int NUM_EXP_MIN = 1;     // exponent range of produced numbers
constexpr int NUM_EXP_MAX = 126;

// ---- the short form ----

inline bool num_is_short(const NUM_TYPE& n) { return n.b[0] == NUM_SHORT; }
inline int32_t num_short_value(const NUM_TYPE& n) { return bytes::get_le32s(n.b + 1); }
namespace num_detail {
// A number's first sixteen bytes from two words, the rest zero, in the
// stores that a later copy of the whole number (sixteen bytes, then four)
// or a read of a part of it is served from: bytes stored apart stall them.
__attribute__((always_inline)) inline void store_words(NUM_TYPE& out, uint64_t lo, uint64_t hi) {
  bytes::put_le64x2(out.b, lo, hi);
  bytes::put_le32(out.b + 16, 0);
}
}  // namespace num_detail
// n = v in the short form (bytes 5-19 zero). The integer's bytes are staged
// in a word of their own and copied at once: stored one by one next to the
// marker, g++ merges them into stores that a later read of the integer
// cannot be served from.
inline NUM_TYPE& num_from_int(NUM_TYPE& n, int32_t v) {
  uint8_t word[4];
  bytes::put_le32(word, static_cast<uint32_t>(v));
  std::memset(n.b, 0, sizeof n.b);
  n.b[0] = NUM_SHORT;
  std::memcpy(n.b + 1, word, sizeof word);
  return n;
}

// ---- byte codec ----

// Reads a number from stored bytes; false (out cleared) when fewer than 20 bytes are given.
bool num_read(NUM_TYPE& out, const void* data, std::size_t len);
// Writes the 20 bytes; false when the room is smaller.
bool num_write(const NUM_TYPE& n, void* out, std::size_t room);

// ---- free functions ----

NUM_TYPE& num_clear(NUM_TYPE& n);
NUM_TYPE& num_copy(NUM_TYPE& dst, const NUM_TYPE& src);
namespace num_detail {
void expand_short(NUM_TYPE& n);  // n in the short form
}  // namespace num_detail
// The expanded form of a short number; other numbers are left as they are.
inline void num_expand(NUM_TYPE& n) {
  if (num_is_short(n)) num_detail::expand_short(n);
}
void num_from_uint(NUM_TYPE& n, uint32_t v);
uint32_t num_to_uint(const NUM_TYPE& n);
// prec: digit bytes in force (NUM_CTX::prec()).
int32_t num_to_long(const NUM_TYPE& n, int prec);
inline int num_is_negative(const NUM_TYPE& n) {
  if (num_is_short(n)) return num_short_value(n) < 0;
  return (n.b[0] & 0x80) != 0;
}
inline int num_is_zero(const NUM_TYPE& n) {
  if (num_is_short(n)) return num_short_value(n) == 0;
  return n.b[0] == 0;
}
void num_abs(NUM_TYPE& n);
void num_neg(NUM_TYPE& n);
int num_cmp(const NUM_TYPE& a, const NUM_TYPE& b, int prec);
void num_trunc(NUM_TYPE& n, int decimals, int prec);
void num_keep_int_digits(NUM_TYPE& n, int a, int prec);

// The overflow value keeps its sign: digit byte 1 = 0xFF, which no number
// has, after the exponent byte 0x7F (positive, above every number) or 0xFE
// (the sign bit and exponent 126, below every number: 0xFF is the short
// form's marker). Both compare and test for their sign as numbers do.
constexpr uint8_t NUM_OVERFLOW_POS = 0x7F;
constexpr uint8_t NUM_OVERFLOW_NEG = 0xFE;
constexpr uint8_t NUM_OVERFLOW_DIGIT = 0xFF;
NUM_TYPE& num_set_overflow(NUM_TYPE& n, bool negative = false);
inline int num_is_overflow(const NUM_TYPE& n) {
  return (n.b[0] == NUM_OVERFLOW_POS || n.b[0] == NUM_OVERFLOW_NEG) && n.b[1] == NUM_OVERFLOW_DIGIT;
}

// ---- double conversion through the storage layer ----

// What the numbers ask of the data layer: the storage conversion of the
// 8-byte floating field. Installed whole at start-up by
// fm_lower_services_install, before threads start.
struct NUM_SERVICES {
  // Turns the NUM_TYPE at `in` into the 8 stored bytes at `out` (a numeric
  // context with a floating field; without one it converts directly,
  // correctly rounded to double).
  int (*to_storage)(const FLD_DEF* field, void* out, const void* in) = nullptr;
  // Turns the 8 bytes at `in` into the NUM_TYPE at `out` (likewise; directly:
  // the shortest exact text back).
  int (*from_storage)(const FLD_DEF* field, const void* in, void* out) = nullptr;
};
// Installs the table (copied); returns the previous one.
NUM_SERVICES num_services_set(const NUM_SERVICES& services);

// What the numbers ask of the settings layer: the precision. Installed
// whole at start-up by env_services_install, before threads start.
struct NUM_SETTINGS_SERVICES {
  // 1 when the environment record of the context that the calling thread
  // runs has "XXLNumericSize" on.
  int (*xxl_numeric)() = nullptr;
};
// Installs the table (copied); returns the previous one.
NUM_SETTINGS_SERVICES num_settings_services_set(const NUM_SETTINGS_SERVICES& services);

// ---- the precision ----

namespace num_detail {
extern NUM_SERVICES services;
extern NUM_SETTINGS_SERVICES settings_services;
// The digit-loop multiplication of expanded, non-overflow operands, without
// the shortcut for operands of few digits; prec: the digit bytes in force.
void mul_general(NUM_TYPE& res, const NUM_TYPE& a, const NUM_TYPE& b, int prec);
}  // namespace num_detail

// The digit bytes in force for the calling thread: NUM_PREC_XXL or NUM_PREC_STD.
inline int num_precision() {
  return num_detail::settings_services.xxl_numeric() ? NUM_PREC_XXL : NUM_PREC_STD;
}

// ---- lanes: numbers in binary for chains of arithmetic ----

// A number as a signed binary mantissa and a base-100 scale, value
// m * 100^-s, with the form the number has as a NUM_TYPE: short (s is 0 and
// m fits 32 bits) or expanded (m 0: the zero of twenty zero bytes). A chain
// of +, -, * and / converts its operands once, works on lanes and converts
// its result once. Lanes carry the numbers of at most nine digit bytes
// (|m| < 10^18), on which the operations give the same bytes at either
// precision, so they need none. Every lane operation gives exactly the
// number that the NUM_CTX operation gives on the NUM_TYPEs of its operands,
// form included, or false when it cannot be sure of that (a result of more
// than nine digit bytes, an inexact quotient, an exponent near the edges of
// the range): the caller then takes the NUM_CTX way.
enum NUM_LANE_FORM : uint8_t { NUM_LANE_SHORT, NUM_LANE_EXPANDED };

struct NUM_LANE {
  int64_t m;
  int32_t s;
  uint8_t form;
};
// A lane copied as its fields are written, one by one: a copy that loads
// them at once, just after they were stored apart, waits for the stores.
__attribute__((always_inline)) inline void num_lane_copy(NUM_LANE& to, const NUM_LANE& from) {
  to.m = from.m;
  to.s = from.s;
  to.form = from.form;
}

namespace num_detail {
constexpr int64_t LANE_LIMIT = 1000000000000000000;  // 10^18: nine digit bytes
// 100^k for k = 0..9.
constexpr int64_t lane_pow100[10] = {1,
                                     100,
                                     10000,
                                     1000000,
                                     100000000,
                                     10000000000,
                                     1000000000000,
                                     100000000000000,
                                     10000000000000000,
                                     1000000000000000000};
// |v| < 2^30 and |v| < 45056: the sums and products that stay in 32 bits.
inline bool fits_add(int64_t v) { return static_cast<uint64_t>(v) + 0x3FFFFFFFu < 0x7FFFFFFFu; }
inline bool fits_mul(int64_t v) { return static_cast<uint64_t>(v) + 45055u < 90111u; }
inline uint64_t lane_abs(int64_t m) { return m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m); }
inline void lane_set(NUM_LANE& r, int64_t m, int32_t s, uint8_t form) {
  r.m = m;
  r.s = s;
  r.form = form;
}
// The scales at which a nonzero lane's exponent (64 + digit bytes - s) is
// in the range of produced numbers whatever its digit count (1 to 9).
inline bool lane_scale_ok(int32_t s) { return s <= 64 && s >= 9 - 62; }
// Eight digit bytes, the first one lowest in the word, into their value.
__attribute__((always_inline)) inline uint64_t pairs8_value(uint64_t w) {
  w = (w & 0x00FF00FF00FF00FFull) * 100u + ((w >> 8) & 0x00FF00FF00FF00FFull);
  w = (w & 0x0000FFFF0000FFFFull) * 10000u + ((w >> 16) & 0x0000FFFF0000FFFFull);
  return (w & 0xFFFFFFFFull) * 100000000u + (w >> 32);
}
bool lane_load_zero(NUM_LANE& out, const NUM_TYPE& n);
// The two digit bytes of each value below 10^4, the first one low: v / 100
// | v % 100 << 8.
extern const std::array<uint16_t, 10000> pair_bytes;
// A value below 10^8 as four digit bytes, the first one lowest in the word.
__attribute__((always_inline)) inline uint32_t lane_pairs4(uint32_t v) {
  const uint32_t hi = v / 10000u;
  return pair_bytes[hi] | static_cast<uint32_t>(pair_bytes[v - hi * 10000u]) << 16;
}
// The expanded NUM_TYPE of a lane (x.form NUM_LANE_EXPANDED).
__attribute__((always_inline)) inline void lane_store_expanded(NUM_TYPE& out, const NUM_LANE& x) {
  constexpr uint64_t E8 = 100000000u, E16 = 10000000000000000u;
  uint64_t v = lane_abs(x.m);
  const uint32_t sign = x.m < 0 ? 0x80u : 0u;
  if (v - 1 < E8 - 1) {
    // Four digit bytes or fewer, their leading zero bytes shifted out:
    // with the head byte in one word, the rest of the number zero.
    const uint32_t p = lane_pairs4(static_cast<uint32_t>(v));
    const int lead = __builtin_ctz(p) >> 3;
    const uint64_t head = sign | static_cast<uint32_t>(64 + 4 - lead - x.s);
    store_words(out, head | static_cast<uint64_t>(p >> (8 * lead)) << 8, 0);
    return;
  }
  if (v == 0) {
    std::memset(out.b, 0, sizeof out.b);
    return;
  }
  // Nine digit bytes: the last one apart, the first eight in one word,
  // first digit byte lowest; fewer: their leading zero bytes shifted out.
  uint8_t ninth = 0;
  int32_t digits = 8;
  if (v >= E16) {
    ninth = static_cast<uint8_t>(v % 100u);
    v /= 100u;
    digits = 9;
  }
  const uint64_t hi = v / E8;
  const uint32_t lo = static_cast<uint32_t>(v - hi * E8);
  uint64_t w = lane_pairs4(static_cast<uint32_t>(hi)) | static_cast<uint64_t>(lane_pairs4(lo)) << 32;
  if (digits == 8) {
    const int lead = __builtin_ctzll(w) >> 3;
    w >>= 8 * lead;
    digits -= lead;
  }
  const uint64_t head = sign | static_cast<uint32_t>(64 + digits - x.s);
  store_words(out, head | w << 8, w >> 56 | static_cast<uint64_t>(ninth) << 8);
}
// For a divisor below 128 that divides 100^j (j at most 4, the least such):
// 100^j / divisor, j, and the dividends below which the product stays
// within nine digit bytes; all 0 for the other divisors.
struct LANE_RECIP {
  uint64_t below;
  uint32_t mul;
  uint8_t pairs;
};
extern const std::array<LANE_RECIP, 128> lane_recips;
// The long division of x / y: an exact quotient of at most nine digit
// bytes, or false.
bool lane_div_long(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y);
}  // namespace num_detail

// What a quotient needs of a divisor that divides a power of 100 (below
// 128): a / b is a * (100^j / b) at j more pairs of scale. limit: the
// nonzero dividends up to it keep the product within nine digit bytes
// (0 for the other divisors, which then take no such step); shift: the
// scale the quotient adds (j less the divisor's scale).
struct NUM_LANE_DIVISOR {
  uint64_t limit;
  uint32_t mul;
  int32_t shift;
  bool negative;
};
// The divisor data of the lane y, found once for a divisor used often.
inline NUM_LANE_DIVISOR num_lane_divisor(const NUM_LANE& y) {
  using namespace num_detail;
  const uint64_t b = lane_abs(y.m);
  if (b >= 128u || lane_recips[b].below == 0) return {};
  const LANE_RECIP& k = lane_recips[b];
  return {k.below - 1, k.mul, k.pairs - y.s, y.m < 0};
}

namespace num_detail {
// x / divisor by the divisor's factor; false where the product would pass
// nine digit bytes or the scale the range, and for a zero dividend.
__attribute__((always_inline)) inline bool lane_div_by_factor(NUM_LANE& r, const NUM_LANE& x,
                                                             const NUM_LANE_DIVISOR& k) {
  const uint64_t a = lane_abs(x.m);
  const int32_t s = x.s + k.shift;
  if (a - 1 >= k.limit || !lane_scale_ok(s)) return false;
  const auto m = static_cast<int64_t>(a * k.mul);
  lane_set(r, (x.m < 0) != k.negative ? -m : m, s, NUM_LANE_EXPANDED);
  return true;
}
}  // namespace num_detail

// The lane of n; false for a number that the lanes do not carry (the
// overflow value, damaged or unnormalised digits, digits past the ninth
// byte, exponents outside the range of produced numbers).
__attribute__((always_inline)) inline bool num_lane_load(NUM_LANE& out, const NUM_TYPE& n) {
  using namespace num_detail;
  const uint8_t head = n.b[0];
  const uint32_t e = head & 0x7Fu;
  // The short form's marker and the zero's head are outside the exponents
  // of produced numbers, and tested only there.
  if (e - 1u >= 126u) {
    if (head == NUM_SHORT) {
      lane_set(out, num_short_value(n), 0, NUM_LANE_SHORT);
      return true;
    }
    return head == 0 && lane_load_zero(out, n);
  }
  const uint64_t w = bytes::get_le64(n.b + 1);
  const uint8_t ninth = n.b[9];
  // A byte of 100 or more has bit 7 set itself or after adding 28.
  constexpr uint64_t k28 = 0x1C1C1C1C1C1C1C1Cull, high = 0x8080808080808080ull;
  if ((w & 0xFFu) == 0 || ((w | (w + k28)) & high) != 0 || ninth > 99 ||
      (bytes::get_le64(n.b + 10) | bytes::get_le16(n.b + 18)) != 0)
    return false;
  int32_t digits;
  uint64_t v;
  if (ninth != 0) {
    digits = 9;
    v = pairs8_value(w) * 100u + ninth;
  } else {
    // The trailing zero bytes become leading ones; four digit bytes or
    // fewer in one 32-bit word.
    digits = 8 - (__builtin_clzll(w) >> 3);
    if (digits <= 4) {
      uint32_t h = static_cast<uint32_t>(w) << (32 - 8 * digits);
      h = (h & 0x00FF00FFu) * 100u + ((h >> 8) & 0x00FF00FFu);
      v = (h & 0xFFFFu) * 10000u + (h >> 16);
    } else {
      v = pairs8_value(w << (64 - 8 * digits));
    }
  }
  const auto m = static_cast<int64_t>(v);
  lane_set(out, (head & 0x80) ? -m : m, digits - (static_cast<int32_t>(e) - 64), NUM_LANE_EXPANDED);
  return true;
}
// The NUM_TYPE of a lane made by num_lane_load or a lane operation.
inline void num_lane_store(NUM_TYPE& out, const NUM_LANE& x) {
  if (x.form == NUM_LANE_SHORT) num_from_int(out, static_cast<int32_t>(x.m));
  else num_detail::lane_store_expanded(out, x);
}
// NUM_CTX::add and sub: r = x + y or x - y.
inline bool num_lane_addsub(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y, bool subtract) {
  using namespace num_detail;
  if (x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && fits_add(x.m) && fits_add(y.m)) {
    lane_set(r, subtract ? x.m - y.m : x.m + y.m, 0, NUM_LANE_SHORT);
    return true;
  }
  // Expanded operands: a zero one leaves the other as it is; else the
  // digits align on the finer scale, and the sum is exact when the aligned
  // operands and the sum stay within nine digit bytes.
  const int64_t a = x.m, b = subtract ? -y.m : y.m;
  int64_t sum;
  int32_t s;
  if (x.s == y.s) {
    sum = a + b;
    s = x.s;
  } else if (x.s > y.s) {
    const int32_t d = x.s - y.s;
    if (d >= 9 || lane_abs(b) >= static_cast<uint64_t>(lane_pow100[9 - d])) {
      if (b != 0) return false;
      lane_set(r, a, x.s, NUM_LANE_EXPANDED);
      return true;
    }
    sum = a + b * lane_pow100[d];
    s = x.s;
  } else {
    const int32_t d = y.s - x.s;
    if (d >= 9 || lane_abs(a) >= static_cast<uint64_t>(lane_pow100[9 - d])) {
      if (a != 0) return false;
      lane_set(r, b, y.s, NUM_LANE_EXPANDED);
      return true;
    }
    sum = a * lane_pow100[d] + b;
    s = y.s;
  }
  if (lane_abs(sum) >= static_cast<uint64_t>(LANE_LIMIT)) return false;
  if (sum == 0) {
    lane_set(r, 0, 0, NUM_LANE_EXPANDED);
    return true;
  }
  if (!lane_scale_ok(s)) return false;
  lane_set(r, sum, s, NUM_LANE_EXPANDED);
  return true;
}
// NUM_CTX::mul.
inline bool num_lane_mul(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y) {
  using namespace num_detail;
  if (x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && fits_mul(x.m) && fits_mul(y.m)) {
    lane_set(r, x.m * y.m, 0, NUM_LANE_SHORT);
    return true;
  }
  // A zero operand (the only way to a zero product) gives the short zero.
  int64_t p;
  if (__builtin_mul_overflow(x.m, y.m, &p)) return false;
  if (p == 0) {
    lane_set(r, 0, 0, NUM_LANE_SHORT);
    return true;
  }
  const int32_t s = x.s + y.s;
  if (lane_abs(p) >= static_cast<uint64_t>(LANE_LIMIT) || !lane_scale_ok(s)) return false;
  lane_set(r, p, s, NUM_LANE_EXPANDED);
  return true;
}
// The evaluator's division: a zero divisor (and a zero dividend) gives the
// short zero, short integers that divide exactly a short quotient, the rest
// NUM_CTX::divide.
inline bool num_lane_div(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y) {
  using namespace num_detail;
  if (y.m == 0 || x.m == 0) {
    lane_set(r, 0, 0, NUM_LANE_SHORT);
    return true;
  }
  if (x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && x.m % y.m == 0 &&
      x.m / y.m <= std::numeric_limits<int32_t>::max()) {
    lane_set(r, x.m / y.m, 0, NUM_LANE_SHORT);
    return true;
  }
  // A divisor that divides a power of 100 needs no divide. The mantissa
  // may then end in zero pairs, which the stored bytes do not show; where
  // it is too long or the scale too far, the long division decides.
  if (lane_div_by_factor(r, x, num_lane_divisor(y))) return true;
  return lane_div_long(r, x, y);
}
// num_lane_div with the divisor's data found beforehand (num_lane_divisor
// of y, or none: {}).
__attribute__((always_inline)) inline bool num_lane_div_by(NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y,
                                                          const NUM_LANE_DIVISOR& k) {
  // An expanded dividend has no short quotient to look for first.
  if (x.form == NUM_LANE_EXPANDED && num_detail::lane_div_by_factor(r, x, k)) return true;
  return num_lane_div(r, x, y);
}

// ---- the numeric working context ----

class NUM_CTX {
 public:
  explicit NUM_CTX(GCTX* owner = nullptr);

  // The digit bytes in force for the calling thread, read afresh (num_precision).
  int prec() const { return num_precision(); }
  GCTX* owner() const { return owner_; }
  // The 8-byte floating field record that the double conversions pass on.
  void float_field_set(const FLD_DEF* field) { float_field_ = field; }

  // The integer fast paths are inline; the digit work is not.
  void add(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
    if (num_is_short(a) && num_is_short(b)) {
      const int32_t x = num_short_value(a), y = num_short_value(b);
      if (fits_add(x) && fits_add(y)) {
        num_from_int(res, x + y);
        return;
      }
    }
    addsub(res, a, b, false);
  }
  void sub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
    if (num_is_short(a) && num_is_short(b)) {
      const int32_t x = num_short_value(a), y = num_short_value(b);
      if (fits_add(x) && fits_add(y)) {
        num_from_int(res, x - y);
        return;
      }
    }
    addsub(res, a, b, true);
  }
  void mul(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b) {
    if (num_is_short(a) && num_is_short(b)) {
      const int32_t x = num_short_value(a), y = num_short_value(b);
      if (fits_mul(x) && fits_mul(y)) {
        num_from_int(res, x * y);
        return;
      }
    }
    mul_digits(res, a, b);
  }
  void divide(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void mod(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void round(NUM_TYPE& n, int decimals);
  void round_int(NUM_TYPE& n, int a);

  void from_int64(NUM_TYPE& out, uint32_t low, int32_t high);
  void to_int64(uint32_t* low, int32_t* high, const NUM_TYPE& n);
  void to_double(double* out, const NUM_TYPE& n);
  void from_double(NUM_TYPE& out, double v);
  void to_double_exact(double* out, const NUM_TYPE& n);
  void digit_counts(const NUM_TYPE& n, int* whole, int* decimals) const;

  // ---- display text (valtext.cpp) ----
  // Formats n under the numeric picture text (NUL-terminated; null or
  // empty: dst_len digits), dst serving as its mask; returns the length used.
  int to_text(char* dst, int32_t dst_len, const NUM_TYPE& n, const char* picture);
  // Formats n through a parsed numeric picture; dst holds the picture's mask
  // when the picture has literal positions. A display longer than dst_len,
  // a number too wide for its digits and the overflow value give "*"; a zero
  // under "Z" the zero character. Positions of dst past the display become
  // blanks. Returns the display length (dst_len when it did not fit).
  int to_text_rec(char* dst, int32_t dst_len, const NUM_TYPE& n, const PIC_INFO& pic);
  // Formats n with a picture built from its digits ("0" for zero).
  int to_text_auto(const NUM_TYPE& n, char* dst, int32_t len);
  // Digits, the decimal separator and "-" (anywhere) of len bytes into an
  // expanded number; other characters are ignored. Returns its exponent byte.
  uint8_t from_digits(NUM_TYPE& out, const char* text, int32_t len);
  // Display text (len bytes) under a numeric picture (null or empty: every
  // character is read, no sign text looked for) into a number.
  void from_text(NUM_TYPE& out, const char* text, int32_t len, const char* picture);

 private:
  // |v| < 2^30 and |v| < 45056: the sums and products that stay in 32 bits.
  static bool fits_add(int32_t v) { return num_detail::fits_add(v); }
  static bool fits_mul(int32_t v) { return num_detail::fits_mul(v); }
  void addsub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b, bool subtract);
  void mul_digits(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);

  GCTX* owner_;
  uint8_t ea_ = 0;       // scratch of add and sub: operand exponents and their difference
  uint8_t eb_ = 0;
  int32_t ediff_ = 0;
  const FLD_DEF* float_field_ = nullptr;
};
