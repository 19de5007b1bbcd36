// Decimal arithmetic: fast paths, the four operations against a plain
// base-100 long-hand model, remainder, rounding, truncation, and the range
// of results.
#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <memory>
#include <random>

#include "base/value/num.h"
#include "support/settings_rig.h"
#include "support/num_text.h"

namespace {

// Every digit byte below 100.
bool digits_valid(const NUM_TYPE& n) {
  for (int k = 1; k < NUM_SIZE; ++k)
    if (n.b[k] > 99) return false;
  return true;
}

// ---- a digit-by-digit model of the operations on expanded numbers ----

struct MODEL {
  // Number of base-100 digit bytes that count, 9 or 19, which is 18 or 38 decimal digits. The
  // model works on expanded numbers whose first digit byte is not zero, and on operands already
  // cut to this length.
  int prec;

  // Byte 0 is the sign bit and an exponent with 64 added; the digit bytes follow as a fraction.
  // 123.45 is 42 01 17 2D: exponent 0x42 - 0x40 = 2 digit bytes before the point, 1 and 23, then
  // 45.
  static int exp_of(const NUM_TYPE& n) { return n.b[0] & 0x7F; }
  static bool neg_of(const NUM_TYPE& n) { return (n.b[0] & 0x80) != 0; }
  // Trailing zero bytes are left out so that mul and divide loop over the digits that matter; a
  // number with no digits gives 0.
  int last_digit(const NUM_TYPE& n) const {
    int l = prec;
    while (l > 0 && n.b[l] == 0) --l;
    return l;
  }
  // |a| >= |b|
  bool mag_ge(const NUM_TYPE& a, const NUM_TYPE& b) const {
    // The exponent alone decides when it differs, which holds because the first digit byte is not
    // zero. Equal magnitudes count as greater or equal, so add then keeps its first operand as x.
    if (exp_of(a) != exp_of(b)) return exp_of(a) > exp_of(b);
    for (int k = 1; k <= prec; ++k)
      if (a.b[k] != b.b[k]) return a.b[k] > b.b[k];
    return true;
  }
  // Adds y, moved right by d digit bytes, to the larger x. Bytes of y that land beyond prec are
  // dropped without rounding, and with d at prec or more the result is x itself.
  void mag_sum(NUM_TYPE& r, const NUM_TYPE& x, const NUM_TYPE& y, int d) const {
    r = NUM_TYPE{};
    for (int k = 1; k <= prec; ++k) r.b[k] = x.b[k];
    int e = exp_of(x);
    if (y.b[0] != 0 && d < prec) {
      int carry = 0;
      for (int pos = prec; pos >= 1; --pos) {
        int s = x.b[pos] + carry + (pos - d >= 1 ? y.b[pos - d] : 0);
        carry = s >= 100;
        r.b[pos] = static_cast<uint8_t>(s - 100 * carry);
      }
      // A carry out of the top moves all digits one place right and loses the last one: 99 + 1
      // gives a zero byte with carry 1, then 1 with exponent 0x42.
      if (carry) {
        for (int pos = prec; pos >= 2; --pos) r.b[pos] = r.b[pos - 1];
        r.b[1] = 1;
        ++e;
      }
    }
    r.b[0] = static_cast<uint8_t>(e);
  }
  // x must not be smaller than y, or the last borrow would be lost. As in mag_sum, the bytes of y
  // beyond prec fall away before the subtraction.
  void mag_diff(NUM_TYPE& r, const NUM_TYPE& x, const NUM_TYPE& y, int d) const {
    r = NUM_TYPE{};
    for (int k = 1; k <= prec; ++k) r.b[k] = x.b[k];
    int e = exp_of(x);
    if (y.b[0] != 0 && d < prec) {
      int borrow = 0;
      for (int pos = prec; pos >= 1; --pos) {
        int s = x.b[pos] - borrow - (pos - d >= 1 ? y.b[pos - d] : 0);
        borrow = s < 0;
        r.b[pos] = static_cast<uint8_t>(s + 100 * borrow);
      }
      // Leading zero bytes are squeezed out and the exponent lowered to match. 100 - 0.01 leaves
      // 0, 99, 99 at exponent 0x42, so z is 1 and the result 41 63 63.
      int z = 0;
      while (z < prec && r.b[z + 1] == 0) ++z;
      // Full cancellation must clear the exponent too, because zero is recognised by byte 0 alone.
      if (z == prec) {
        r = NUM_TYPE{};
        return;
      }
      for (int pos = 1; pos <= prec; ++pos) r.b[pos] = pos + z <= prec ? r.b[pos + z] : 0;
      e -= z;
    }
    r.b[0] = static_cast<uint8_t>(e);
  }
  // Turns signed operands into one sum or difference of magnitudes. The larger one becomes x, so
  // mag_diff never runs below zero, and the sign is worked out apart from the digits.
  NUM_TYPE add(const NUM_TYPE& a, const NUM_TYPE& b, bool subtract) const {
    const bool ge = mag_ge(a, b);
    const NUM_TYPE& x = ge ? a : b;
    const NUM_TYPE& y = ge ? b : a;
    const int d = exp_of(x) - exp_of(y);
    const bool same = neg_of(a) == neg_of(b);
    NUM_TYPE r;
    bool neg;
    if (!subtract) {
      if (same) mag_sum(r, x, y, d);
      else mag_diff(r, x, y, d);
      neg = neg_of(x);
    } else if (ge) {
      if (same) mag_diff(r, x, y, d);
      else mag_sum(r, x, y, d);
      neg = neg_of(a);
    } else {
      if (same) {
        mag_diff(r, x, y, d);
        // With equal signs and |a| below |b| the result has the opposite sign of a: 5 - 7 is -(7 -
        // 5).
        neg = !neg_of(a);
      } else {
        mag_sum(r, x, y, d);
        neg = neg_of(a);
      }
    }
    if (r.b[0] != 0 && neg) r.b[0] |= 0x80;
    return r;
  }
  NUM_TYPE mul(const NUM_TYPE& a, const NUM_TYPE& b) const {
    NUM_TYPE r{};
    // Products and quotients give zero in the short form, "FF", while sums and differences of
    // expanded operands give "00".
    if (a.b[0] == 0 || b.b[0] == 0) return num_int(0);
    const int la = last_digit(a), lb = last_digit(b);
    int buf[40] = {};
    // Long multiplication from the last digits: row i adds into places i - 1 to i + lb - 1. Place
    // i - 1 is untouched by earlier rows, so the final carry can simply be stored there.
    for (int i = la; i >= 1; --i) {
      int carry = 0;
      for (int j = lb; j >= 1; --j) {
        int t = buf[i + j - 1] + a.b[i] * b.b[j] + carry;
        buf[i + j - 1] = t % 100;
        carry = t / 100;
      }
      buf[i - 1] = carry;
    }
    int e = exp_of(a) + exp_of(b) - 64, start = 0;
    // Two leading digits may multiply to less than 100, leaving the first place empty. For 123.45
    // * -0.2 the places are 0, 24, 69, 0, so the digits start one later and the exponent drops
    // from 0x42 to 0x41.
    if (buf[0] == 0) {
      start = 1;
      --e;
    }
    for (int k = 1; k <= prec; ++k) r.b[k] = static_cast<uint8_t>(buf[start + k - 1]);
    r.b[0] = static_cast<uint8_t>(e | (neg_of(a) != neg_of(b) ? 0x80 : 0));
    return r;
  }
  NUM_TYPE divide(const NUM_TYPE& a, const NUM_TYPE& b) const {
    if (a.b[0] == 0 || b.b[0] == 0) return num_int(0);
    const int la = last_digit(a), lb = last_digit(b);
    // shift is 1 when the digits of a, read as a fraction, are not below those of b; the quotient
    // then has one more digit byte before the point. 7 / 7 gives 1 and exponent 0x41; 1 / 3 gives
    // 0 and 0x40.
    int shift = 1;
    for (int k = 1; k <= lb; ++k)
      if (a.b[k] != b.b[k]) {
        shift = a.b[k] > b.b[k];
        break;
      }
    int buf[40] = {}, dv[20] = {};
    for (int k = 0; k < la; ++k) buf[shift + k] = a.b[k + 1];
    for (int k = 0; k < lb; ++k) dv[k] = b.b[k + 1];
    NUM_TYPE r{};
    r.b[0] = static_cast<uint8_t>((64 + exp_of(a) + shift - exp_of(b)) | (neg_of(a) != neg_of(b) ? 0x80 : 0));
    // Scaling both numbers by f leaves the quotient alone and brings the leading divisor digit to
    // 50 or more, which keeps the estimates below close. For 1 / 3, f is 25, the divisor 75, and
    // the first digit 2500 / 75 = 33.
    const int f = 100 / (dv[0] + 1);
    if (f > 1) {
      int c = 0;
      for (int k = lb - 1; k >= 0; --k) {
        int t = dv[k] * f + c;
        dv[k] = t % 100;
        c = t / 100;
      }
      c = 0;
      for (int k = la + shift - 1; k >= 0; --k) {
        int t = buf[k] * f + c;
        buf[k] = t % 100;
        c = t / 100;
      }
    }
    for (int i = 1; i <= prec; ++i) {
      // The estimate looks at the leading divisor digit alone, so it can be too high but not too
      // low.
      int q = (buf[i - 1] * 100 + buf[i]) / dv[0];
      if (q > 99) q = 99;
      if (q > 0) {
        int borrow = 0;
        for (int k = lb - 1; k >= 0; --k) {
          int t = buf[i + k] - q * dv[k] - borrow;
          borrow = 0;
          while (t < 0) {
            t += 100;
            ++borrow;
          }
          buf[i + k] = t;
        }
        buf[i - 1] -= borrow;
        // A negative leading place shows that q was too high; the divisor is added back and q
        // lowered until the remainder is not negative.
        while (buf[i - 1] < 0) {
          --q;
          int c = 0;
          for (int k = lb - 1; k >= 0; --k) {
            int t = buf[i + k] + dv[k] + c;
            c = t >= 100;
            buf[i + k] = t - 100 * c;
          }
          buf[i - 1] += c;
        }
      }
      r.b[i] = static_cast<uint8_t>(q);
    }
    return r;
  }
};

// ---- fixture: one context per precision ----

class NumArith : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses the precision: false leaves 9 digit bytes, true asks for 19. ctx_ is
  // already built when SetUp runs, so the setting has to take effect on an existing context.
  void SetUp() override {
    if (GetParam()) env_.rec.k.xxl_numeric_size = 1;
  }
  bool xxl() const { return GetParam(); }
  // The operations may expand their operands in place, so the helpers take copies and leave the
  // caller's numbers as they were.
  NUM_TYPE add(NUM_TYPE a, NUM_TYPE b) { NUM_TYPE r; ctx_.add(r, a, b); return r; }
  NUM_TYPE sub(NUM_TYPE a, NUM_TYPE b) { NUM_TYPE r; ctx_.sub(r, a, b); return r; }
  NUM_TYPE mul(NUM_TYPE a, NUM_TYPE b) { NUM_TYPE r; ctx_.mul(r, a, b); return r; }
  NUM_TYPE div(NUM_TYPE a, NUM_TYPE b) { NUM_TYPE r; ctx_.divide(r, a, b); return r; }
  NUM_TYPE mod(NUM_TYPE a, NUM_TYPE b) { NUM_TYPE r; ctx_.mod(r, a, b); return r; }
  // Only the digit bytes in the precision count: the model gets its operands cut.
  NUM_TYPE cut(NUM_TYPE n) {
    for (int k = ctx_.prec() + 1; k < NUM_SIZE; ++k) n.b[k] = 0;
    return n;
  }

  SETTINGS_RIG env_;
  NUM_CTX ctx_;
};

TEST_P(NumArith, ShortFastPaths) {
  struct Case {
    char op;
    int32_t a, b;
    const char* want;
  } cases[] = {
      {'+', 1073741823, 1, "FF 00 00 00 40"},     // 1073741824, still short
      {'+', 1073741824, 1, "45 0A 49 4A 12 19"},  // 1073741825, expanded
      {'-', -1073741823, 1073741823, "FF 02 00 00 80"},
      {'-', 1, 1, "FF"},
      {'*', 45055, 45055, "FF 01 A0 FE 78"},      // 2029953025
      {'*', 45056, 2, "43 09 01 0C"},             // 90112, expanded
      {'*', -300, 7, "FF CC F7 FF FF"},
      {'+', std::numeric_limits<int32_t>::min(), 0, "C5 15 2F 30 24 30"},
  };
  // The size of the operands decides the path, not that of the result. Two values up to 1073741823
  // add up to at most 2147483646, which fits 32 bits, and 45055 squared is 2029953025, which fits
  // too. So 45056 * 2 takes the digit path although 90112 is small. Short forms are FF and then
  // the integer, lowest byte first.
  for (const auto& c : cases) {
    NUM_TYPE a = num_int(c.a), b = num_int(c.b), r;
    if (c.op == '+') ctx_.add(r, a, b);
    else if (c.op == '-') ctx_.sub(r, a, b);
    else ctx_.mul(r, a, b);
    EXPECT_EQ(num_hexs(r), c.want) << c.a << c.op << c.b;
  }
  // The fast paths leave their operands short.
  NUM_TYPE a = num_int(12), b = num_int(30), r;
  ctx_.add(r, a, b);
  ctx_.mul(r, a, b);
  EXPECT_TRUE(num_is_short(a));
  EXPECT_TRUE(num_is_short(b));
  EXPECT_EQ(num_hexs(r), "FF 68 01");
}

TEST_P(NumArith, OperandsAreExpandedInPlaceOnTheDigitPath) {
  NUM_TYPE a = num_int(7), b = num_dec("0.5"), r;
  // One expanded operand is enough for the digit path, and the short 7 passed in is rewritten as
  // 41 07. Division below expands both operands even though both are short.
  ctx_.add(r, a, b);
  EXPECT_EQ(num_hexs(a), "41 07");
  EXPECT_EQ(num_hexs(r), "41 07 32");
  NUM_TYPE c = num_int(6), d = num_int(3);
  ctx_.divide(r, c, d);
  EXPECT_EQ(num_hexs(c), "41 06");
  EXPECT_EQ(num_hexs(d), "41 03");
  EXPECT_EQ(num_hexs(r), "41 02");
}

TEST_P(NumArith, AddSubEdgeCases) {
  struct Case {
    NUM_TYPE a;
    char op;
    NUM_TYPE b;
    const char* want;
  } cases[] = {
      {num_dec("99"), '+', num_dec("1"), "42 01"},  // carry out of the top byte
      {num_int(99), '+', num_int(1), "FF 64"},
      {num_dec("1"), '-', num_dec("1"), "00"},
      {num_dec("-1"), '+', num_dec("1"), "00"},
      {num_dec("123.45"), '+', num_dec("0.005"), "42 01 17 2D 32"},
      {num_dec("0.005"), '-', num_dec("123.45"), "C2 01 17 2C 32"},  // -123.445
      {num_dec("-5"), '-', num_dec("-7"), "41 02"},
      {num_dec("-5"), '-', num_dec("7"), "C1 0C"},
      {num_dec("5"), '-', num_dec("-7"), "41 0C"},
      {num_dec("100"), '-', num_dec("0.01"), "41 63 63"},
      {num_dec("0"), '-', num_dec("3.5"), "C1 03 32"},
      {num_dec("3.5"), '+', num_dec("0"), "41 03 32"},
  };
  // The bytes are compared, so the form is checked as well as the value: expanded operands give 42
  // 01 for 100, short ones FF 64.
  for (const auto& c : cases) {
    const NUM_TYPE r = c.op == '+' ? add(c.a, c.b) : sub(c.a, c.b);
    EXPECT_EQ(num_hexs(r), c.want) << num_hexs(c.a) << c.op << num_hexs(c.b);
  }
}

TEST_P(NumArith, DigitsBelowThePrecisionAreCut) {
  // 1 + 10^-40: the small operand falls entirely below the precision.
  EXPECT_EQ(num_hexs(add(num_dec("1"), num_dec("0.0000000000000000000000000000000000000001"))), "41 01");
  // 1 - (10^-16 + 10^-18): the second digit byte of y falls below 9 digit bytes and
  // is dropped before subtracting.
  EXPECT_EQ(num_hexs(sub(num_dec("1"), num_hex("39 01 01"))),
            xxl() ? "40 63 63 63 63 63 63 63 62 63" : "40 63 63 63 63 63 63 63 63");
  // A carry shifts the last digit byte out.
  const NUM_TYPE all9 = xxl() ? num_dec("99999999999999999999999999999999999999")
                              : num_dec("999999999999999999");
  // The carry runs through all digit bytes, leaving 1 with the exponent one higher: 0x49 to 0x4A
  // for 9 bytes, 0x53 to 0x54 for 19.
  EXPECT_EQ(num_hexs(add(all9, num_dec("1"))), xxl() ? "54 01" : "4A 01");
}

TEST_P(NumArith, MulDivEdgeCases) {
  NUM_TYPE zero = num_dec("0");
  EXPECT_EQ(num_hexs(mul(zero, num_int(5))), "FF");
  // Division by zero is no error here; it gives zero.
  EXPECT_EQ(num_hexs(div(num_int(5), num_int(0))), "FF");
  EXPECT_EQ(num_hexs(div(num_int(0), num_int(5))), "FF");
  const NUM_TYPE third = div(num_int(1), num_int(3));
  EXPECT_EQ(num_hexs(third), xxl() ? "40 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21"
                                   : "40 21 21 21 21 21 21 21 21 21");
  const NUM_TYPE ten3 = div(num_int(10), num_int(3));
  EXPECT_EQ(ten3.b[0], 0x41);
  EXPECT_EQ(ten3.b[1], 3);
  for (int k = 2; k <= ctx_.prec(); ++k) EXPECT_EQ(ten3.b[k], 33) << k;
  for (int k = ctx_.prec() + 1; k < NUM_SIZE; ++k) EXPECT_EQ(ten3.b[k], 0) << k;
  EXPECT_EQ(num_hexs(mul(num_dec("123.45"), num_dec("-0.2"))), "C1 18 45");  // -24.69
  EXPECT_EQ(num_hexs(div(num_dec("-24.69"), num_dec("-0.2"))), "42 01 17 2D");
  EXPECT_EQ(num_hexs(div(num_dec("7"), num_dec("7"))), "41 01");
  EXPECT_EQ(num_hexs(mul(num_dec("0.01"), num_dec("0.01"))), "3F 01");
}

TEST_P(NumArith, Remainder) {
  struct Case {
    NUM_TYPE a, b;
    const char* want;
  } cases[] = {
      {num_int(7), num_int(0), "FF"},
      {num_int(-7), num_int(3), "C1 01"},
      {num_int(7), num_int(-3), "41 01"},
      {num_int(9), num_int(3), "00"},
      {num_dec("7.5"), num_dec("2"), "41 01 32"},
      {num_dec("-7.5"), num_dec("0.4"), "C0 1E"},  // -0.3
  };
  // The remainder takes the sign of the dividend: -7 mod 3 is -1 and 7 mod -3 is 1. 7.5 holds 0.4
  // eighteen times, which leaves 0.3. An exact division leaves "00", while a zero divisor gives
  // the short "FF".
  for (const auto& c : cases) EXPECT_EQ(num_hexs(mod(c.a, c.b)), c.want) << num_hexs(c.a) << " mod " << num_hexs(c.b);
}

TEST_P(NumArith, Rounding) {
  struct Case {
    const char* in;
    int decimals;
    const char* want;
  } cases[] = {
      {"2.5", 0, "3"},        {"-2.5", 0, "-3"},    {"2.45", 1, "2.5"},   {"1234.5", -2, "1200"},
      {"2.449", 2, "2.45"},   {"2.444", 2, "2.44"}, {"0.005", 2, "0.01"}, {"-0.004", 2, "0"},
      {"1250", -2, "1300"},   {"99.95", 1, "100"},  {"7", 3, "7"},        {"0.05", 0, "0"},
  };
  // Halves go away from zero, and negative counts round before the point: 1250 to -2 becomes 1300.
  // The comparison is by value, so the byte form of the result is left open.
  for (const auto& c : cases) {
    NUM_TYPE n = num_dec(c.in);
    ctx_.round(n, c.decimals);
    EXPECT_EQ(num_cmp(n, num_dec(c.want), ctx_.prec()), 0)
        << c.in << " to " << c.decimals << " gives " << num_hexs(n);
    // -0.004 rounds to zero, which must lose its sign.
    EXPECT_FALSE(num_is_zero(n) && num_is_negative(n)) << c.in;
  }
  NUM_TYPE s = num_int(17);
  ctx_.round(s, -1);
  EXPECT_EQ(num_hexs(s), "FF 11");  // short forms are left alone
  NUM_TYPE big = num_dec("1234.5");
  ctx_.round(big, -300);  // a power of ten above the format
  EXPECT_EQ(num_hexs(big), "00");
}

TEST_P(NumArith, RoundingToPowersOfTen) {
  struct Case {
    NUM_TYPE in;
    int a;
    const char* want;
  } cases[] = {
      {num_dec("40"), 2, "00"},          {num_dec("49"), 1, "41 32"},
      {num_int(49), 1, "41 32"},         {num_dec("-1250"), 2, "C2 0D"},
      {num_dec("1234.5"), 3, "42 0A"},   {num_dec("123456"), 3, "43 0C 1E"},
      {num_dec("0.4"), 1, "00"},
  };
  // Unlike round, round_int also works on the short form: 49 to tens becomes 50, expanded. -1250
  // to hundreds is -1300, which is C2 0D: the byte 13 followed by a zero byte.
  for (const auto& c : cases) {
    NUM_TYPE n = c.in;
    ctx_.round_int(n, c.a);
    EXPECT_EQ(num_hexs(n), c.want) << num_hexs(c.in) << " to 10^" << c.a;
  }
}

TEST_P(NumArith, Truncation) {
  struct Case {
    NUM_TYPE in;
    int decimals;
    const char* want;
  } cases[] = {
      {num_dec("0.0105"), 1, "FF"},      {num_dec("0.0105"), 3, "40 01"},
      {num_dec("123.456"), 0, "42 01 17"}, {num_dec("123.456"), 1, "42 01 17 28"},
      {num_dec("-123.456"), 2, "C2 01 17 2D"}, {num_dec("1234.5"), -2, "42 0C"},
      {num_dec("1234.5"), -1, "42 0C 1E"}, {num_dec("5"), 4, "41 05"},
      {num_int(5), 0, "FF 05"},          {num_dec("0.5"), 0, "FF"},
  };
  // Cuts towards zero. An odd number of decimals splits a digit byte: 123.456 to 1 keeps 40 out of
  // 45. A result with no digits left turns into the short zero.
  for (const auto& c : cases) {
    NUM_TYPE n = c.in;
    num_trunc(n, c.decimals, ctx_.prec());
    EXPECT_EQ(num_hexs(n), c.want) << num_hexs(c.in) << " to " << c.decimals;
  }
}

TEST_P(NumArith, KeepIntegerDigits) {
  struct Case {
    NUM_TYPE in;
    int a;
    const char* want;
  } cases[] = {
      {num_dec("12345.67"), 3, "42 03 2D 43"},  // 345.67
      {num_dec("12345.67"), 2, "41 2D 43"},     // 45.67
      {num_dec("12345.67"), 9, "43 01 17 2D 43"},
      {num_int(12345), 1, "41 05"},
      {num_dec("100.05"), 1, "40 05"},          // 0.05
      {num_dec("1000"), 2, "FF"},
      {num_dec("-98765"), 4, "C2 57 41"},
  };
  // The integer part loses its leading digits and the decimals stay. Keeping 3 of 12345.67 splits
  // the byte 23 and leaves 3. For 100.05 the whole integer part goes, and the exponent falls to
  // 0x40 as the zero bytes are removed.
  for (const auto& c : cases) {
    NUM_TYPE n = c.in;
    num_keep_int_digits(n, c.a, ctx_.prec());
    EXPECT_EQ(num_hexs(n), c.want) << num_hexs(c.in) << " keep " << c.a;
  }
}

TEST_P(NumArith, ResultMayBeAnOperand) {
  NUM_TYPE a = num_dec("12.5"), b = num_dec("0.5");
  // The result is written over an operand, so the digits have to be read before they are
  // overwritten: 12.5 + 0.5 = 13, then 13 * 0.5 = 6.5.
  ctx_.add(a, a, b);
  EXPECT_EQ(num_hexs(a), "41 0D");
  ctx_.mul(b, a, b);
  EXPECT_EQ(num_hexs(b), "41 06 32");
  ctx_.divide(a, a, a);
  EXPECT_EQ(num_hexs(a), "41 01");
  ctx_.sub(b, b, b);
  EXPECT_EQ(num_hexs(b), "00");
}

TEST_P(NumArith, ResultsOutsideTheFormat) {
  // Largest exponent: 126, so 10^100 * 10^100 cannot be held.
  NUM_TYPE big = num_hex("7E 01");  // 100^61
  // The exponent would be 126 + 126 - 64 - 1 = 187, far above 126.
  NUM_TYPE over = mul(big, big);
  EXPECT_TRUE(num_is_overflow(over)) << num_hexs(over);
  EXPECT_TRUE(num_is_overflow(div(big, num_dec("0.0001"))));
  NUM_TYPE neg = mul(big, num_dec("-1000"));
  EXPECT_TRUE(num_is_overflow(neg));
  // Too small: zero.
  NUM_TYPE tiny = num_hex("02 01");  // 100^-63
  EXPECT_EQ(num_hexs(mul(tiny, tiny)), "FF");
  EXPECT_EQ(num_hexs(div(tiny, big)), "FF");
  // The difference leaves a leading zero byte; taking it out lowers the exponent from 1 to 0,
  // below the smallest one, so the result is zero.
  EXPECT_EQ(num_hexs(sub(num_hex("01 05"), num_hex("01 04 63"))), "00");
  // A carry past the largest exponent.
  NUM_TYPE top = num_hex("7E 63");
  EXPECT_TRUE(num_is_overflow(add(top, top)));
  // The largest results that still fit.
  EXPECT_EQ(num_hexs(mul(num_hex("7E 01"), num_hex("41 02"))), "7E 02");
  // Exponents 2 and 65 give 2 + 65 - 64 = 3, and the empty leading place of the product takes that
  // to 2. The range therefore has to be judged after this step, not before.
  EXPECT_EQ(num_hexs(mul(num_hex("02 01"), num_hex("41 02"))), "02 02");
  // Overflow is sticky through arithmetic and sign changes, and sorts above every number.
  NUM_TYPE r = add(over, num_int(1));
  EXPECT_TRUE(num_is_overflow(r));
  EXPECT_TRUE(num_is_overflow(mul(num_dec("0"), over)));
  EXPECT_TRUE(num_is_overflow(div(over, num_int(2))));
  EXPECT_TRUE(num_is_overflow(mod(num_int(2), over)));
  num_abs(r);
  EXPECT_TRUE(num_is_overflow(r));
  EXPECT_FALSE(num_is_negative(r));
  EXPECT_EQ(num_cmp(over, top, ctx_.prec()), 1);
  EXPECT_EQ(num_cmp(num_dec("-5"), over, ctx_.prec()), -1);
  EXPECT_EQ(num_to_long(over, ctx_.prec()), 0);
  EXPECT_EQ(num_to_uint(over), 0u);
  EXPECT_FALSE(num_is_overflow(top));
  EXPECT_FALSE(num_is_overflow(num_int(-1)));
}

TEST_P(NumArith, NegativeOverflowKeepsItsSign) {
  const int prec = ctx_.prec();
  NUM_TYPE big = num_hex("7E 01");
  NUM_TYPE neg = mul(big, num_dec("-1000"));
  ASSERT_TRUE(num_is_overflow(neg)) << num_hexs(neg);
  EXPECT_TRUE(num_is_negative(neg));
  EXPECT_FALSE(num_is_zero(neg));
  // Below every number: the largest negative ones, -1, 0 and every positive one.
  const NUM_TYPE others[] = {num_hex("FE 63 63"), num_hex("FE 01"), num_int(-2147483647 - 1), num_int(-1),
                             num_int(0), num_dec("0"), num_dec("0.5"), num_int(5), num_hex("7E 63")};
  for (const NUM_TYPE& o : others) {
    EXPECT_EQ(num_cmp(neg, o, prec), -1) << num_hexs(o);
    EXPECT_EQ(num_cmp(o, neg, prec), 1) << num_hexs(o);
  }
  NUM_TYPE over = mul(big, big);
  EXPECT_EQ(num_cmp(neg, over, prec), -1);
  EXPECT_EQ(num_cmp(over, neg, prec), 1);
  EXPECT_EQ(num_cmp(neg, mul(big, num_dec("-100")), prec), 0);

  // Every road to an overflow keeps the sign of its result.
  struct {
    const char* what;
    NUM_TYPE n;
    bool negative;
  } cases[] = {
      {"negative product", mul(num_dec("-100"), big), true},
      {"product of two negatives", mul(num_hex("FE 01"), num_hex("FE 01")), false},
      {"quotient", div(num_hex("FE 01"), num_dec("0.0001")), true},
      {"sum", add(num_hex("FE 63"), num_hex("FE 63")), true},
      {"difference", sub(num_hex("FE 63"), num_hex("7E 63")), true},
      {"negative overflow plus one", add(neg, num_int(1)), true},
      {"one minus the negative overflow", sub(num_int(1), neg), false},
      {"one minus the overflow", sub(num_int(1), over), true},
      {"negative overflow times -2", mul(neg, num_int(-2)), false},
      {"negative overflow over 3", div(neg, num_int(3)), true},
      {"remainder of the negative overflow", mod(neg, num_int(3)), true},
      {"remainder by the negative overflow", mod(num_int(3), neg), false},
  };
  // An overflow behaves like a signed infinity here: one minus the negative one is positive, and a
  // remainder follows the dividend, so 3 mod the negative overflow is positive.
  for (const auto& c : cases) {
    EXPECT_TRUE(num_is_overflow(c.n)) << c.what << ": " << num_hexs(c.n);
    EXPECT_EQ(num_is_negative(c.n) != 0, c.negative) << c.what;
  }

  // Sign changes.
  NUM_TYPE n = neg;
  num_neg(n);
  EXPECT_TRUE(num_is_overflow(n));
  EXPECT_FALSE(num_is_negative(n));
  EXPECT_EQ(num_hexs(n), num_hexs(over));
  num_neg(n);
  EXPECT_EQ(num_hexs(n), num_hexs(neg));
  num_abs(n);
  EXPECT_EQ(num_hexs(n), num_hexs(over));
  // A positive number with exponent 127 has no negative form: its negation overflows.
  NUM_TYPE e127 = num_hex("7F 01");
  num_neg(e127);
  EXPECT_TRUE(num_is_overflow(e127));
  EXPECT_TRUE(num_is_negative(e127));
  EXPECT_EQ(num_to_long(neg, prec), 0);
  EXPECT_EQ(num_to_uint(neg), 0u);
  // Rounding and truncation leave it as it is.
  n = neg;
  ctx_.round(n, 2);
  EXPECT_EQ(num_hexs(n), num_hexs(neg));
  num_trunc(n, 0, prec);
  EXPECT_EQ(num_hexs(n), num_hexs(neg));

  // The double conversions.
  double d = 0;
  ctx_.to_double(&d, neg);
  EXPECT_TRUE(std::isinf(d) && d < 0);
  ctx_.to_double_exact(&d, neg);
  EXPECT_TRUE(std::isinf(d) && d < 0);
  ctx_.from_double(n, -HUGE_VAL);
  EXPECT_EQ(num_hexs(n), num_hexs(neg));
  // Finite as a double, but far beyond the 10^124 where the format ends.
  ctx_.from_double(n, -1e300);
  EXPECT_EQ(num_hexs(n), num_hexs(neg));
  ctx_.from_double(n, HUGE_VAL);
  EXPECT_EQ(num_hexs(n), num_hexs(over));
}

TEST_P(NumArith, NeverReadsPastTheNumber) {
  // Each operand is a separate heap object of exactly 20 bytes.
  auto a = std::make_unique<NUM_TYPE>(num_dec("-98765432109876543.21"));
  auto b = std::make_unique<NUM_TYPE>(num_dec("0.0000012345678901234567890123456789"));
  auto r = std::make_unique<NUM_TYPE>();
  // Zero bytes are filled so that the digits run to the last byte of the object; trailing zeros
  // could let loops stop early and hide a read beyond it.
  for (int k = 1; k < NUM_SIZE; ++k) {
    a->b[k] = static_cast<uint8_t>(a->b[k] ? a->b[k] : 99);
    b->b[k] = static_cast<uint8_t>(b->b[k] ? b->b[k] : 1);
  }
  ctx_.add(*r, *a, *b);
  ctx_.sub(*r, *a, *b);
  ctx_.mul(*r, *a, *b);
  ctx_.divide(*r, *a, *b);
  ctx_.divide(*r, *b, *a);
  ctx_.mod(*r, *a, *b);
  EXPECT_NE(num_cmp(*a, *b, ctx_.prec()), 0);
  int w, d;
  ctx_.digit_counts(*b, &w, &d);
  double v;
  ctx_.to_double_exact(&v, *b);
  num_trunc(*r, 3, ctx_.prec());
  num_keep_int_digits(*a, 5, ctx_.prec());
  ctx_.round(*b, 7);
  ctx_.round_int(*a, 3);
  // Damaged digit bytes give some value, never a fault.
  std::memset(a->b + 1, 0xFF, NUM_SIZE - 1);
  // Byte 0 gets a valid exponent, so the operands still pass as expanded numbers with digit bytes
  // far above 99. No result is checked.
  a->b[0] = 0x45;
  std::memset(b->b + 1, 0xEE, NUM_SIZE - 1);
  b->b[0] = 0x41;
  ctx_.add(*r, *a, *b);
  ctx_.mul(*r, *a, *b);
  ctx_.divide(*r, *a, *b);
  ctx_.divide(*r, *b, *a);
  // A zero leading digit under a valid exponent is the hard case for division, as an estimate
  // dividing by that digit would divide by zero.
  b->b[1] = 0;
  ctx_.divide(*r, *a, *b);
}

// Random operands of every length and a spread of exponents, against the model.
TEST_P(NumArith, AgreesWithTheLongHandModel) {
  const MODEL model{ctx_.prec()};
  // The seeds are fixed, so a failure repeats on the next run.
  std::mt19937 rng(GetParam() ? 1234 : 5678);
  auto random_num = [&](void) {
    NUM_TYPE n{};
    const int digits = 1 + static_cast<int>(rng() % NUM_PREC_XXL);
    for (int k = 1; k <= digits; ++k) n.b[k] = static_cast<uint8_t>(rng() % 100);
    if (rng() % 3 == 0) n.b[digits] = 99;
    if (n.b[1] == 0) n.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    if (rng() % 8 == 0) n.b[1] = 99;
    // Exponents 40 to 89 keep results in range, because the model has no overflow: a product
    // reaches 89 + 89 - 64 = 114 at most and 40 + 40 - 64 - 1 = 15 at least.
    const int e = 40 + static_cast<int>(rng() % 50);
    n.b[0] = static_cast<uint8_t>(e | (rng() % 2 ? 0x80 : 0));
    if (rng() % 20 == 0) n = NUM_TYPE{};
    return n;
  };
  for (int i = 0; i < 20000; ++i) {
    NUM_TYPE a = random_num(), b = random_num();
    if (i % 4 == 0 && a.b[0] != 0) {  // near-equal operands: long borrows and cancellation
      b = a;
      b.b[1 + rng() % ctx_.prec()] = static_cast<uint8_t>(rng() % 100);
      if (b.b[1] == 0) b.b[1] = 1;
    }
    const NUM_TYPE ca = cut(a), cb = cut(b);
    EXPECT_EQ(num_hexs(add(a, b)), num_hexs(model.add(ca, cb, false))) << num_hexs(a) << " + " << num_hexs(b);
    EXPECT_EQ(num_hexs(sub(a, b)), num_hexs(model.add(ca, cb, true))) << num_hexs(a) << " - " << num_hexs(b);
    EXPECT_EQ(num_hexs(mul(a, b)), num_hexs(model.mul(ca, cb))) << num_hexs(a) << " * " << num_hexs(b);
    EXPECT_EQ(num_hexs(div(a, b)), num_hexs(model.divide(ca, cb))) << num_hexs(a) << " / " << num_hexs(b);
    // Byte order is numeric order for two positive numbers, with the exponent first and the
    // highest digit next; for two negative ones it is reversed.
    const int want = [&] {
      const bool na = ca.b[0] & 0x80, nb = cb.b[0] & 0x80;
      if (na != nb) return na ? -1 : 1;
      const int r = std::memcmp(ca.b, cb.b, static_cast<std::size_t>(ctx_.prec() + 1));
      return na ? -((r > 0) - (r < 0)) : (r > 0) - (r < 0);
    }();
    EXPECT_EQ(num_cmp(a, b, ctx_.prec()), want) << num_hexs(a) << " <> " << num_hexs(b);
    // EXPECT does not end the loop, so this stops after the first bad pair instead of printing
    // thousands.
    if (HasFailure()) break;
  }
}

// Products of operands of few digits (taken without the digit loop) against
// the digit loop and the long-hand model: all signs, the largest and
// smallest digits of four bytes, one more digit byte, and exponents at both
// ends of the range.
TEST_P(NumArith, SmallProductsAgreeWithTheDigitLoop) {
  const MODEL model{ctx_.prec()};
  std::mt19937 rng(GetParam() ? 77 : 78);
  auto random_num = [&] {
    NUM_TYPE n{};
    const int digits = 1 + static_cast<int>(rng() % 5);  // now and then a fifth byte
    for (int k = 1; k <= digits; ++k) n.b[k] = static_cast<uint8_t>(rng() % 100);
    switch (rng() % 6) {
      case 0: for (int k = 1; k <= 4; ++k) n.b[k] = 99; break;
      case 1: n.b[1] = 1; for (int k = 2; k <= 4; ++k) n.b[k] = 0; break;
      case 2: if (rng() % 4 == 0) n.b[1 + rng() % 4] = static_cast<uint8_t>(100 + rng() % 156); break;  // damaged
      case 3: if (rng() % 4 == 0) n.b[10 + rng() % 10] = static_cast<uint8_t>(1 + rng() % 99); break;  // past the standard precision
      default: break;
    }
    if (rng() % 16 == 0) n.b[1] = 0;  // not normalised
    else if (n.b[1] == 0) n.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    int e;
    // Exponents 1 to 40 and 87 to 126 also lead to products below and above the range, which the
    // model cannot express; those are compared with the digit loop alone.
    switch (rng() % 4) {
      case 0: e = 1 + static_cast<int>(rng() % 40); break;
      case 1: e = 87 + static_cast<int>(rng() % 40); break;
      default: e = 54 + static_cast<int>(rng() % 20); break;
    }
    n.b[0] = static_cast<uint8_t>(e | (rng() % 2 ? 0x80 : 0));
    return n;
  };
  for (int i = 0; i < 50000; ++i) {
    NUM_TYPE a = random_num(), b = random_num();
    NUM_TYPE general;
    num_detail::mul_general(general, a, b, ctx_.prec());
    const NUM_TYPE got = mul(a, b);
    EXPECT_EQ(num_hexs(got), num_hexs(general)) << num_hexs(a) << " * " << num_hexs(b);
    // The model knows normalised, valid operands and products in range.
    if (digits_valid(a) && digits_valid(b) && a.b[1] != 0 && b.b[1] != 0 && !num_is_short(general) && !num_is_overflow(general)) {
      EXPECT_EQ(num_hexs(got), num_hexs(model.mul(cut(a), cut(b)))) << num_hexs(a) << " * " << num_hexs(b);
    }
    if (HasFailure()) break;
  }
  // The extremes of four digit bytes, both signs.
  const char* edges[] = {"99999999", "-99999999", "1000000", "-1000000", "0.00000001", "-999999.99"};
  for (const char* x : edges)
    for (const char* y : edges) {
      NUM_TYPE general;
      const NUM_TYPE a = num_dec(x), b = num_dec(y);
      num_detail::mul_general(general, a, b, ctx_.prec());
      EXPECT_EQ(num_hexs(mul(a, b)), num_hexs(general)) << x << " * " << y;
    }
}

// Sums and differences of operands of few digit bytes, aligned by every
// exponent difference up to the precision, against the long-hand model:
// carries out of the first byte, full cancellation, long borrows, digits
// moving past the eighth byte, and exponents near both ends of the range.
TEST_P(NumArith, ShortSumsAgreeWithTheLongHandModel) {
  const MODEL model{ctx_.prec()};
  std::mt19937 rng(GetParam() ? 41 : 42);
  auto random_num = [&](int e) {
    NUM_TYPE n{};
    const int digits = 1 + static_cast<int>(rng() % 9);
    for (int k = 1; k <= digits; ++k) n.b[k] = static_cast<uint8_t>(rng() % 4 == 0 ? 99 : rng() % 100);
    if (n.b[1] == 0) n.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    n.b[0] = static_cast<uint8_t>(e | (rng() % 2 ? 0x80 : 0));
    return n;
  };
  for (int i = 0; i < 40000; ++i) {
    int e;
    switch (rng() % 4) {
      case 0: e = 11 + static_cast<int>(rng() % 4); break;  // cancellation stays above exponent 1
      case 1: e = 116 + static_cast<int>(rng() % 10); break;  // a carry stays below 127
      default: e = 54 + static_cast<int>(rng() % 20); break;
    }
    const int d = static_cast<int>(rng() % 11);
    NUM_TYPE a = random_num(e), b = random_num(e - d < 1 ? 1 : e - d);
    if (rng() % 6 == 0) {  // equal magnitudes, or nearly
      b = a;
      if (rng() % 2) b.b[1 + rng() % 8] = static_cast<uint8_t>(rng() % 100);
      if (b.b[1] == 0) b.b[1] = 1;
    }
    // Swapping brings in the branch where the first operand is the smaller.
    if (rng() % 2) std::swap(a, b);
    const NUM_TYPE ca = cut(a), cb = cut(b);
    EXPECT_EQ(num_hexs(add(a, b)), num_hexs(model.add(ca, cb, false))) << num_hexs(a) << " + " << num_hexs(b);
    EXPECT_EQ(num_hexs(sub(a, b)), num_hexs(model.add(ca, cb, true))) << num_hexs(a) << " - " << num_hexs(b);
    if (HasFailure()) break;
  }
}

// Divisors of one digit byte in the short form (divided digit by digit)
// against the same divisors expanded (the digit routine), over operands of
// every length, damaged, unnormalised or with digits past the precision,
// and exponents at both ends of the range; the divisor is left expanded.
TEST_P(NumArith, SmallDivisorsAgreeWithTheDigitRoutine) {
  const MODEL model{ctx_.prec()};
  std::mt19937 rng(GetParam() ? 31 : 32);
  auto random_num = [&] {
    NUM_TYPE n{};
    const int digits = 1 + static_cast<int>(rng() % NUM_PREC_XXL);
    for (int k = 1; k <= digits; ++k) n.b[k] = static_cast<uint8_t>(rng() % 100);
    switch (rng() % 6) {
      case 0: for (int k = 1; k <= digits; ++k) n.b[k] = 99; break;
      case 1: if (rng() % 4 == 0) n.b[1 + rng() % 19] = static_cast<uint8_t>(100 + rng() % 156); break;  // damaged
      case 2: if (rng() % 2 == 0) n.b[1 + rng() % 19] = 0; break;
      default: break;
    }
    if (rng() % 16 == 0) n.b[1] = 0;  // not normalised
    else if (n.b[1] == 0) n.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    int e;
    switch (rng() % 4) {
      case 0: e = 1 + static_cast<int>(rng() % 3); break;
      case 1: e = 124 + static_cast<int>(rng() % 3); break;
      default: e = 54 + static_cast<int>(rng() % 20); break;
    }
    n.b[0] = static_cast<uint8_t>(e | (rng() % 2 ? 0x80 : 0));
    if (rng() % 30 == 0) num_from_int(n, static_cast<int32_t>(rng()));
    if (rng() % 40 == 0) n = NUM_TYPE{};
    if (rng() % 60 == 0) num_set_overflow(n, rng() % 2 != 0);
    return n;
  };
  const int32_t edge_divisors[] = {1, -1, 2, 3, 4, 7, 9, 10, 11, 49, 50, 97, 98, 99, -99, 100, -100, 0};
  for (int i = 0; i < 40000; ++i) {
    const NUM_TYPE a = random_num();
    // The first 2000 rounds go through the 18 edge values about 111 times; after that, divisors
    // range from -99 to 99.
    const int32_t v = i < 2000 ? edge_divisors[i % std::size(edge_divisors)]
                               : static_cast<int32_t>(rng() % 199) - 99;
    NUM_TYPE short_b, expanded_b;
    num_from_int(short_b, v);
    num_from_int(expanded_b, v);
    // Expanding the divisor beforehand keeps this call away from the short-form path.
    num_expand(expanded_b);
    NUM_TYPE a1 = a, a2 = a, got, want;
    ctx_.divide(got, a1, short_b);
    ctx_.divide(want, a2, expanded_b);
    EXPECT_EQ(num_hexs(got), num_hexs(want)) << num_hexs(a) << " / " << v;
    EXPECT_EQ(num_hexs(short_b), num_hexs(expanded_b)) << v;
    EXPECT_EQ(num_hexs(a1), num_hexs(a2));
    if (v != 0 && digits_valid(a) && !num_is_short(a) && !num_is_overflow(a) && a.b[1] != 0 && !num_is_short(want)) {
      EXPECT_EQ(num_hexs(got), num_hexs(model.divide(cut(a), cut(expanded_b)))) << num_hexs(a) << " / " << v;
    }
    // The result may be the dividend or the divisor.
    NUM_TYPE in_place = a;
    num_from_int(short_b, v);
    ctx_.divide(in_place, in_place, short_b);
    EXPECT_EQ(num_hexs(in_place), num_hexs(want)) << num_hexs(a) << " / " << v;
    NUM_TYPE into_divisor;
    num_from_int(into_divisor, v);
    a1 = a;
    ctx_.divide(into_divisor, a1, into_divisor);
    EXPECT_EQ(num_hexs(into_divisor), num_hexs(want)) << num_hexs(a) << " / " << v;
    if (HasFailure()) break;
  }
}

// Division inverts multiplication up to the cut digits.
TEST_P(NumArith, DivisionUndoesMultiplication) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    NUM_TYPE a{}, b{};
    // Lengths of at most half the precision, 4 or 9 bytes, make a product of at most 8 or 18, so
    // nothing is cut and the quotient must be exactly a.
    const int la = 1 + static_cast<int>(rng() % (ctx_.prec() / 2)), lb = 1 + static_cast<int>(rng() % (ctx_.prec() / 2));
    for (int k = 1; k <= la; ++k) a.b[k] = static_cast<uint8_t>(rng() % 100);
    for (int k = 1; k <= lb; ++k) b.b[k] = static_cast<uint8_t>(rng() % 100);
    a.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    b.b[1] = static_cast<uint8_t>(1 + rng() % 99);
    a.b[0] = static_cast<uint8_t>(60 + rng() % 10);
    b.b[0] = static_cast<uint8_t>(60 + rng() % 10);
    const NUM_TYPE p = mul(a, b);
    EXPECT_EQ(num_hexs(div(p, b)), num_hexs(a)) << num_hexs(a) << " * " << num_hexs(b);
    if (HasFailure()) break;
  }
}

// Each TEST_P above runs twice, once for each precision, with names ending in Std or XXL.
INSTANTIATE_TEST_SUITE_P(Precision, NumArith, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XXL" : "Std"; });

}  // namespace
