// The decimal number format: layouts, sign operations, comparison and the
// conversions to and from integers and doubles.
#include "base/value/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "base/hooks/env_access.h"
#include "fm/def/stor_conv.h"
#include "support/fm_fields.h"
#include "support/settings_rig.h"
#include "support/num_text.h"

namespace {

// num_int gives the short form, FF followed by the integer; num_expand rewrites it in place as an
// exponent byte and digit bytes.
NUM_TYPE expanded(int32_t v) {
  NUM_TYPE n = num_int(v);
  num_expand(n);
  return n;
}

// The first byte holds the sign in bit 0x80 and a power of 100 with 0x40 added; the bytes after it
// are base-100 digits read as a fraction. 123.45 is 0.012345 x 100^2, so 42 01 17 2D, and 0.005 is
// 0.50 x 100^-1, so 3F 32.
TEST(NumLayout, WorkedValues) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"1", "41 01"},         {"123.45", "42 01 17 2D"},
      {"0.05", "40 05"},      {"0.005", "3F 32"},
      {"-2", "C1 02"},        {"2147483647", "45 15 2F 30 24 2F"},
      {"2147483648", "45 15 2F 30 24 30"}, {"4294967296", "45 2A 5E 60 48 60"},
      {"100", "42 01"},       {"0", "00"},
  };
  for (const auto& c : cases) {
    // The hex text ends at the last byte that is not zero, so 100 shows as 42 01 and its two zeros
    // live in the exponent alone.
    EXPECT_EQ(num_hexs(num_dec(c.text)), c.hex) << c.text;
  }
  EXPECT_EQ(num_hexs(num_int(1)), "FF 01");
}

// num_from_uint writes the expanded form directly, for small values too, and covers the whole
// uint32 range: 4294967295 splits into 42 94 96 72 95, which is 2A 5E 60 48 5F.
TEST(NumLayout, FromUintAndExpand) {
  struct Case {
    uint32_t v;
    const char* hex;
  } cases[] = {
      {0, "00"}, {1, "41 01"}, {100, "42 01"}, {2147483647u, "45 15 2F 30 24 2F"},
      {2147483648u, "45 15 2F 30 24 30"}, {4294967295u, "45 2A 5E 60 48 5F"},
  };
  for (const auto& c : cases) {
    NUM_TYPE n;
    // The number starts full of garbage, so a digit byte that the conversion fails to clear shows
    // up in the hex text.
    std::memset(n.b, 0xAB, sizeof n.b);
    num_from_uint(n, c.v);
    EXPECT_EQ(num_hexs(n), c.hex) << c.v;
  }
  NUM_TYPE z;
  num_from_uint(z, 100);
  EXPECT_EQ(z.b[0], 0x42);
  for (int k = 2; k < NUM_SIZE; ++k) EXPECT_EQ(z.b[k], 0) << k;
  num_from_uint(z, 0);
  for (int k = 0; k < NUM_SIZE; ++k) EXPECT_EQ(z.b[k], 0);

  EXPECT_EQ(num_hexs(expanded(-2)), "C1 02");
  EXPECT_EQ(num_hexs(expanded(0)), "00");
  // The magnitude 2147483648 does not fit an int32, so the sign cannot simply be taken off the
  // integer before its digits are split.
  EXPECT_EQ(num_hexs(expanded(std::numeric_limits<int32_t>::min())), "C5 15 2F 30 24 30");
  NUM_TYPE e = num_dec("123.45");
  num_expand(e);  // an expanded number stays as it is
  EXPECT_EQ(num_hexs(e), "42 01 17 2D");
}

TEST(NumLayout, CodecChecksLength) {
  const NUM_TYPE n = num_dec("-123.45");
  // Exactly-sized buffers on the heap: a read or write past them would be caught.
  std::vector<uint8_t> out(NUM_SIZE);
  EXPECT_TRUE(num_write(n, out.data(), out.size()));
  EXPECT_FALSE(num_write(n, out.data(), out.size() - 1));
  NUM_TYPE back;
  EXPECT_TRUE(num_read(back, out.data(), out.size()));
  EXPECT_EQ(std::memcmp(back.b, n.b, NUM_SIZE), 0);
  std::vector<uint8_t> short_buf(out.begin(), out.begin() + 19);
  EXPECT_FALSE(num_read(back, short_buf.data(), short_buf.size()));
  // A refused read leaves zero in the target. It held -123.45 from the read before, so an
  // untouched target would be noticed.
  EXPECT_EQ(num_hexs(back), "00");
  EXPECT_FALSE(num_read(back, nullptr, 20));
}

// Both forms are asked because the sign sits in different places: in bit 0x80 of the first byte
// when expanded, but in the integer itself when short, where the mark FF has that bit set even for
// 0 and 3.
TEST(NumSign, Predicates) {
  EXPECT_TRUE(num_is_zero(num_int(0)));
  EXPECT_TRUE(num_is_zero(num_dec("0")));
  EXPECT_FALSE(num_is_zero(num_int(3)));
  EXPECT_FALSE(num_is_zero(num_dec("0.005")));
  EXPECT_TRUE(num_is_negative(num_int(-1)));
  EXPECT_TRUE(num_is_negative(num_dec("-0.5")));
  EXPECT_FALSE(num_is_negative(num_int(0)));
  EXPECT_FALSE(num_is_negative(num_dec("0.5")));
}

// A short number stays short while the result fits an int32, so -5 becomes FF 05. An expanded one
// only has bit 0x80 changed: 42 becomes C2 for 123.45.
TEST(NumSign, AbsAndNeg) {
  struct Case {
    NUM_TYPE in;
    const char* neg;
    const char* abs;
  } cases[] = {
      {num_int(5), "FF FB FF FF FF", "FF 05"},
      {num_int(-5), "FF 05", "FF 05"},
      {num_int(0), "FF", "FF"},
      {num_dec("123.45"), "C2 01 17 2D", "42 01 17 2D"},
      {num_dec("-123.45"), "42 01 17 2D", "42 01 17 2D"},
      {num_dec("0"), "00", "00"},  // zero never takes the sign bit
      // The magnitude of the most negative integer has no short form.
      {num_int(std::numeric_limits<int32_t>::min()), "45 15 2F 30 24 30", "45 15 2F 30 24 30"},
  };
  for (const auto& c : cases) {
    NUM_TYPE n = c.in;
    num_neg(n);
    EXPECT_EQ(num_hexs(n), c.neg) << num_hexs(c.in);
    n = c.in;
    num_abs(n);
    EXPECT_EQ(num_hexs(n), c.abs) << num_hexs(c.in);
  }
}

// Each pair is also compared the other way round, which must give the opposite sign. FF 05 and 41
// 05 are the same 5 in two forms and have to be equal, and for two negatives the larger magnitude
// is the smaller number.
TEST(NumCompare, Orders) {
  struct Case {
    NUM_TYPE a, b;
    int want;
  } cases[] = {
      {num_hex("FF 05 00 00 00"), num_hex("41 05"), 0},
      {num_int(-1), num_int(0), -1},
      {num_int(-2), num_int(-1), -1},
      {num_int(7), num_int(7), 0},
      {num_int(-1), num_dec("0"), -1},
      {num_dec("0"), num_dec("0.005"), -1},
      {num_dec("123.45"), num_dec("123.4"), 1},
      {num_dec("-123.45"), num_dec("-123.4"), -1},
      {num_dec("100"), num_dec("99.99"), 1},
      {num_dec("-0.5"), num_int(0), -1},
      {num_int(2147483647), num_dec("2147483648"), -1},
      {num_int(std::numeric_limits<int32_t>::min()), num_dec("-2147483648"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num_cmp(c.a, c.b, NUM_PREC_STD), c.want) << num_hexs(c.a) << " vs " << num_hexs(c.b);
    EXPECT_EQ(num_cmp(c.b, c.a, NUM_PREC_STD), -c.want) << num_hexs(c.b) << " vs " << num_hexs(c.a);
  }
}

TEST(NumCompare, PrecisionLimitsTheBytesCompared) {
  NUM_TYPE a = num_dec("1.000000000000000001");      // 9 digit bytes
  NUM_TYPE b = a, c = a;
  b.b[12] = 7;                                         // beyond 9 digit bytes
  c.b[12] = 8;
  EXPECT_EQ(num_cmp(b, c, NUM_PREC_STD), 0);
  EXPECT_EQ(num_cmp(b, c, NUM_PREC_XXL), -1);
  EXPECT_EQ(num_cmp(a, b, NUM_PREC_XXL), -1);
  // The arguments are left as they were.
  NUM_TYPE s = num_int(-3);
  // A short and an expanded number can only be compared after a conversion, which must not show in
  // the caller's number: s has to be the short -3 afterwards.
  EXPECT_EQ(num_cmp(s, num_dec("-2"), NUM_PREC_STD), -1);
  EXPECT_EQ(num_hexs(s), "FF FD FF FF FF");
}

// Fractions are cut off, and a value that uint32 cannot hold gives 0 instead of wrapping.
// 4294967296 alone would not prove that, since its low 32 bits are 0 anyway; 10000000000 would
// wrap to 1410065408.
TEST(NumIntegers, ToUint) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"4294967295", 4294967295u}, {"4294967296", 0}, {"0.75", 0}, {"0", 0},
      {"123.45", 123}, {"-5", 0}, {"10000000000", 0}, {"99999999.99", 99999999u},
  };
  for (const auto& c : cases) EXPECT_EQ(num_to_uint(num_dec(c.text)), c.want) << c.text;
}

// The range check sees the whole value, not the cut one: 2147483647.5 is above the largest int32
// and gives 0, though cutting first would give 2147483647. A result of 0 can therefore mean zero,
// a fraction below 1 or a value out of range.
TEST(NumIntegers, ToLong) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", 0},          {"2147483647.5", 0},
      {"-2147483648.5", 0},       {"-12.9", -12},
      {"0.5", 0},                 {"99999999999", 0},
  };
  for (const auto& c : cases) {
    NUM_TYPE n = num_dec(c.text);
    const NUM_TYPE before = n;
    EXPECT_EQ(num_to_long(n, NUM_PREC_STD), c.want) << c.text;
    EXPECT_EQ(std::memcmp(n.b, before.b, NUM_SIZE), 0) << c.text;
  }
  // With the wide precision the fraction bytes beyond 9 count too.
  NUM_TYPE n = num_dec("2147483647");
  n.b[15] = 1;
  EXPECT_EQ(num_to_long(n, NUM_PREC_STD), 2147483647);
  EXPECT_EQ(num_to_long(n, NUM_PREC_XXL), 0);
}

// Runs its tests at both precisions. The setting is written when ctx_ already exists, which works
// only because the context reads the precision at each operation.
class NumCtxTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) env_.rec.k.xxl_numeric_size = 1;
  }
  SETTINGS_RIG env_;
  NUM_CTX ctx_;
};

// Digit bytes of 1 / 3 computed by the context.
int third_digit_bytes(NUM_CTX& ctx) {
  // 1 / 3 is the digit byte 33 repeated without end, so the length of the run of 33s is the number
  // of digit bytes that the division kept.
  NUM_TYPE one = num_int(1), three = num_int(3), r;
  ctx.divide(r, one, three);
  int n = 0;
  while (n + 1 < NUM_SIZE && r.b[n + 1] == 33) ++n;
  return n;
}

TEST_P(NumCtxTest, PrecisionIsReadAtEveryOperation) {
  const bool xxl = GetParam();
  EXPECT_EQ(ctx_.prec(), xxl ? NUM_PREC_XXL : NUM_PREC_STD);
  EXPECT_EQ(third_digit_bytes(ctx_), xxl ? NUM_PREC_XXL : NUM_PREC_STD);
  // The same context follows a change of the setting at once.
  env_.rec.k.xxl_numeric_size = xxl ? 0 : 1;
  EXPECT_EQ(ctx_.prec(), xxl ? NUM_PREC_STD : NUM_PREC_XXL);
  EXPECT_EQ(third_digit_bytes(ctx_), xxl ? NUM_PREC_STD : NUM_PREC_XXL);
  // 38 digits survive a product with 1 only at the wide precision.
  NUM_TYPE wide = num_dec("1234567890123456789012345678901234.5678"), one = num_dec("1"), back;
  // The 38 digits fill 19 digit bytes. The setting was switched just above, hence !xxl, and the
  // comparison is made at the wide precision so that a lost tail is seen.
  ctx_.mul(back, wide, one);
  EXPECT_EQ(num_cmp(back, wide, NUM_PREC_XXL) == 0, !xxl);
}

// The settings layer answers the precision from the calling thread's own
// record (the main record for a thread bound to none).
TEST(NumPrecision, ServicesAnswerForTheCallingThread) {
  SETTINGS_RIG env;  // the main record: standard precision
  ENV_RECORD wide;
  wide.load();
  wide.k.xxl_numeric_size = 1;
  NUM_CTX ctx;  // one context, used by one thread at a time
  EXPECT_EQ(third_digit_bytes(ctx), NUM_PREC_STD);
  int other = 0;
  int other_prec = 0;
  // Joining at once keeps the shared context with one thread at a time and makes the two results
  // readable after it. The binding made inside belongs to the new thread only.
  std::thread([&] {
    env_current_set(&wide);
    other = third_digit_bytes(ctx);
    other_prec = num_precision();
    env_current_set(nullptr);
  }).join();
  EXPECT_EQ(other, NUM_PREC_XXL);
  EXPECT_EQ(other_prec, NUM_PREC_XXL);
  EXPECT_EQ(third_digit_bytes(ctx), NUM_PREC_STD);
  EXPECT_EQ(num_precision(), NUM_PREC_STD);
  // This thread bound to the wide record follows it at once.
  ENV_RECORD* const outer = env_current_set(&wide);
  EXPECT_EQ(num_precision(), NUM_PREC_XXL);
  env_current_set(outer);
  // A change of the main record is followed at once by a thread bound to none.
  env.rec.k.xxl_numeric_size = 1;
  EXPECT_STREQ(env_value("XXLNumericSize"), "Y");
  EXPECT_EQ(num_precision(), NUM_PREC_XXL);
  env.rec.k.xxl_numeric_size = 0;
  EXPECT_STREQ(env_value("XXLNumericSize"), "N");
  EXPECT_EQ(num_precision(), NUM_PREC_STD);
}

// Splits each value into 32-bit halves, converts both ways and joins them again. The low half is
// unsigned and the high half carries the sign: -4294967297 is lo 0xFFFFFFFF and hi -2, since -2 x
// 2^32 + 4294967295 gives it.
TEST_P(NumCtxTest, Int64RoundTrip) {
  const int64_t values[] = {0, 1, -1, 5, -5, 1073741823, 1073741824, 2147483647, 2147483648LL,
                            -2147483648LL, -2147483649LL, 4294967295LL, 4294967296LL, -4294967296LL,
                            -4294967297LL, 123456789012345LL, -987654321098765LL,
                            99999999999999999LL, -99999999999999999LL,
                            // the intermediate high x 2^32 needs 19 digits: exact with the wide precision only
                            std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max() - 4294967296LL};
  for (int64_t v : values) {
    // Nine digit bytes hold 18 digits at most, so the longest values are left to the wide run.
    if (ctx_.prec() == NUM_PREC_STD && (v > 99999999999999999LL || v < -99999999999999999LL)) continue;
    NUM_TYPE n;
    ctx_.from_int64(n, static_cast<uint32_t>(v), static_cast<int32_t>(v >> 32));
    // Start values that occur in no tested number, so a half that is left unset fails the check.
    uint32_t lo = 7;
    int32_t hi = 7;
    ctx_.to_int64(&lo, &hi, n);
    EXPECT_EQ(static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | lo), v)
        << v << " as " << num_hexs(n);
  }
}

// 5 stays short, but -1, whose high half is not 0, comes out expanded as C1 01. On the way back
// fractions are cut towards zero, so -1.75 gives -1 and not -2, and 2^63, one past the largest
// int64, gives 0 in both halves.
TEST_P(NumCtxTest, Int64Forms) {
  NUM_TYPE n;
  ctx_.from_int64(n, 5, 0);
  EXPECT_EQ(num_hexs(n), "FF 05");  // small values stay short
  ctx_.from_int64(n, 0, 1);
  EXPECT_EQ(num_hexs(n), "45 2A 5E 60 48 60");
  ctx_.from_int64(n, 0xFFFFFFFFu, -1);
  EXPECT_EQ(num_hexs(n), "C1 01");

  struct Case {
    NUM_TYPE n;
    uint32_t lo;
    int32_t hi;
  } cases[] = {
      {num_int(-1), 0xFFFFFFFFu, -1},
      {num_dec("-4294967296"), 0, -1},
      {num_dec("4294967296"), 0, 1},
      {num_dec("-1.75"), 0xFFFFFFFFu, -1},
      {num_dec("4294967297.9"), 1, 1},
      {num_dec("9223372036854775808"), 0, 0},  // beyond the range
  };
  for (const auto& c : cases) {
    uint32_t lo;
    int32_t hi;
    ctx_.to_int64(&lo, &hi, c.n);
    EXPECT_EQ(lo, c.lo) << num_hexs(c.n);
    EXPECT_EQ(hi, c.hi) << num_hexs(c.n);
  }
}

// The counts follow from exponent and digit bytes. 100 is 42 01: two base-100 places are four
// digits, less the leading zero of 01, so 3. 0.005 is 3F 32: two zeros from the exponent and the
// 50 are four decimals, less the final zero, so 3. A number in the short form answers 0 and 0, as
// 12345 shows.
TEST_P(NumCtxTest, DigitCounts) {
  struct Case {
    NUM_TYPE n;
    int whole, decimals;
  } cases[] = {
      {num_int(12345), 0, 0},       {num_dec("123.45"), 3, 2}, {num_dec("0.05"), 0, 2},
      {num_dec("0.005"), 0, 3},     {num_dec("0.5"), 0, 1},    {num_dec("100"), 3, 0},
      {num_dec("-7.25"), 1, 2},     {num_dec("10.1"), 2, 1},   {num_dec("0"), 0, 0},
      {num_dec("0.0000012"), 0, 7},
  };
  for (const auto& c : cases) {
    int w = -1, d = -1;
    ctx_.digit_counts(c.n, &w, &d);
    EXPECT_EQ(w, c.whole) << num_hexs(c.n);
    EXPECT_EQ(d, c.decimals) << num_hexs(c.n);
  }
}

// from_double has to give 0.1 back as the decimal 0.1 and not as the long expansion of its binary
// value, so the hex texts are compared with those of the decimal texts.
TEST_P(NumCtxTest, Doubles) {
  struct Case {
    const char* text;
    double v;
  } cases[] = {
      {"123.45", 123.45}, {"-0.005", -0.005}, {"0.1", 0.1}, {"1", 1.0},
      {"1234567890123456", 1234567890123456.0}, {"0", 0.0}, {"-2147483648", -2147483648.0},
  };
  for (const auto& c : cases) {
    double d = 99;
    ctx_.to_double_exact(&d, num_dec(c.text));
    EXPECT_EQ(d, c.v) << c.text;
    ctx_.to_double(&d, num_dec(c.text));
    EXPECT_EQ(d, c.v) << c.text;
    NUM_TYPE n;
    ctx_.from_double(n, c.v);
    EXPECT_EQ(num_hexs(n), num_hexs(num_dec(c.text))) << c.text;
  }
  double d = 0;
  ctx_.to_double(&d, num_int(-42));
  EXPECT_EQ(d, -42.0);
  NUM_TYPE n;
  // Seven exponent bits centred on 0x40 cannot hold 100^150, so 1e300 becomes the overflow mark,
  // as does NaN, while 1e-300 falls to plain zero.
  ctx_.from_double(n, 1e300);  // beyond the format
  EXPECT_TRUE(num_is_overflow(n));
  ctx_.from_double(n, std::nan(""));
  EXPECT_TRUE(num_is_overflow(n));
  ctx_.from_double(n, 1e-300);
  EXPECT_TRUE(num_is_zero(n));
  ctx_.to_double(&d, n);
  EXPECT_EQ(d, 0.0);
  num_set_overflow(n);
  ctx_.to_double_exact(&d, n);
  EXPECT_TRUE(std::isinf(d));
}

INSTANTIATE_TEST_SUITE_P(Precision, NumCtxTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XXL" : "Std"; });

// With a floating field the double conversion is the data layer's storage
// conversion of that field: binary floats truncate towards zero and read back
// to the field's decimals.
TEST(NumStorage, DoublesGoThroughTheFieldConversion) {
  SETTINGS_RIG env;
  FM_MODEL_DEFAULTS defaults;
  TEST_FIELD field(FLD_SPEC{'N', STOR_FLOAT, 8, 16, 2});
  NUM_CTX ctx;
  ctx.float_field_set(&field.f);
  // The double nearest to 0.1 lies slightly above it, so truncating towards zero yields the lower
  // neighbour. 7.5 is exact in binary and passes unchanged.
  const double below_tenth = std::nextafter(0.1, 0.0);
  double d = 0;
  ctx.to_double(&d, num_dec("0.1"));
  EXPECT_EQ(d, below_tenth);
  ctx.to_double(&d, num_dec("7.5"));
  EXPECT_EQ(d, 7.5);
  NUM_TYPE n;
  ctx.from_double(n, below_tenth);
  EXPECT_EQ(num_hexs(n), num_hexs(num_dec("0.1")));
  // The exact conversion keeps the field conversion for integers only.
  ctx.to_double_exact(&d, num_dec("0.1"));
  EXPECT_EQ(d, 0.1);
  // Above 2^53 = 9007199254740992 doubles are 2 apart, so this value lies midway between ...994
  // and ...996. Truncation through the field gives 994; the direct conversion further down rounds
  // half to even and gives 996.
  ctx.to_double_exact(&d, num_dec("9007199254740995"));
  EXPECT_EQ(d, 9007199254740994.0);
  // Without a floating field the context converts directly, correctly rounded.
  ctx.float_field_set(nullptr);
  ctx.to_double(&d, num_dec("0.1"));
  EXPECT_EQ(d, 0.1);
  ctx.to_double(&d, num_dec("9007199254740995"));
  EXPECT_EQ(d, 9007199254740996.0);
  ctx.from_double(n, below_tenth);
  EXPECT_NE(num_hexs(n), num_hexs(num_dec("0.1")));
}

}  // namespace
