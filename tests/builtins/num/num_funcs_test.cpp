// Numeric built-ins and the random generator through the interpreter.
#include <cmath>

#include "support/builtins_rig_fixture.h"

namespace {

using Num = BuiltinsRigTest;

enum : uint16_t { POW = 68, LOG = 69, EXP = 70, ABS = 71, SIN = 72, COS = 73, TAN = 74, ASIN = 75, ACOS = 76,
                  ATAN = 77, RAND = 78 };

TEST_F(Num, FunctionsThroughDoubles) {
  // Arguments outside a function's domain give 0, not an error or a NaN: the logarithm of 0 or -3,
  // the arcsine of 2, the arccosine of -1.5.
  const struct {
    uint16_t op;
    const char* x;
    double want;
  } cases[] = {{LOG, "0", 0},        {LOG, "-3", 0},         {LOG, "1", 0},           {EXP, "0", 1},
               {EXP, "1", std::exp(1.0)}, {SIN, "0", 0},     {COS, "0", 1},           {TAN, "0.5", std::tan(0.5)},
               {ASIN, "2", 0},       {ASIN, "1", std::asin(1.0)}, {ACOS, "-1.5", 0},  {ACOS, "0", std::acos(0.0)},
               {ATAN, "1", std::atan(1.0)}, {LOG, "10", std::log(10.0)}};
  for (const auto& c : cases) EXPECT_NEAR(real(x_call(c.op, {x_dec(c.x)})), c.want, 1e-12) << c.op << " " << c.x;
}

TEST_F(Num, Power) {
  // A negative base with a fractional exponent gives 0, not the real cube root -2; with a whole
  // exponent, as on the next line, it is computed.
  EXPECT_EQ(real(x_call(POW, {x_int(-8), x_call(EXP_OP_DIV, {x_int(1), x_int(3)})})), 0.0);
  EXPECT_EQ(integer(x_call(POW, {x_int(-2), x_int(3)})), -8);
  EXPECT_EQ(integer(x_call(POW, {x_int(0), x_int(-1)})), 0);
  EXPECT_EQ(integer(x_call(POW, {x_int(2), x_int(10)})), 1024);
  EXPECT_NEAR(real(x_call(POW, {x_int(2), x_dec("0.5")})), std::sqrt(2.0), 1e-12);
}

TEST_F(Num, AbsKeepsEveryDigit) {
  // The value has 34 digits, about twice what a double holds, so ABS cannot pass through one
  // unnoticed.
  EXPECT_TRUE(same(number(x_call(ABS, {x_dec("-1234567890123456789.012345678901234")})),
                   num_dec("1234567890123456789.012345678901234")));
  EXPECT_EQ(integer(x_call(ABS, {x_int(-5)})), 5);
  EXPECT_EQ(integer(x_call(ABS, {x_int(7)})), 7);
  // 2147483648 is one more than a signed 32-bit integer can hold.
  EXPECT_TRUE(same(number(x_call(ABS, {x_dec("-2147483648")})), num_dec("2147483648")));
}

TEST_F(Num, RandomSequence) {
  // s1 = 12345678 * 75000007 mod 100000007, and so on, exactly.
  int64_t s = 12345678;
  for (int i = 0; i < 5; ++i) {
    // The first step gives 71604940, so the first number is about 0.716. The product stays below
    // 7.6e15, well inside 64 bits.
    s = s * 75000007 % 100000007;
    NUM_TYPE want, sn, m;
    // The 64-bit value is passed as its low and high halves.
    ctx.num().from_int64(sn, static_cast<uint32_t>(s), static_cast<int32_t>(s >> 32));
    num_from_int(m, 100000007);
    ctx.num().divide(want, sn, m);
    EXPECT_TRUE(same(number(x_call(RAND, {x_int(0)})), want)) << i;
  }
  // A positive argument sets the seed, so the same one repeats its number: 42 gives 50000077 /
  // 100000007, about 0.5.
  const NUM_TYPE a = number(x_call(RAND, {x_int(42)}));
  const NUM_TYPE b = number(x_call(RAND, {x_int(42)}));
  EXPECT_TRUE(same(a, b));
  double d;
  ctx.num().to_double(&d, a);
  EXPECT_NEAR(d, (42.0 * 75000007 - std::floor(42.0 * 75000007 / 100000007) * 100000007) / 100000007, 1e-12);
  // A new context starts again from the built-in seed.
  EXP_CTX other(nullptr);
  const NUM_TYPE first = exp_run(other, x_call(RAND, {x_int(0)}), 'N').num;
  double f;
  other.num().to_double(&f, first);
  EXPECT_NEAR(f, static_cast<double>(12345678LL * 75000007 % 100000007) / 100000007, 1e-12);
}

TEST_F(Num, RandomFromTheClockThenItsAbsoluteValue) {
  const NUM_TYPE first = number(x_call(RAND, {x_int(-1)}));
  double d;
  ctx.num().to_double(&d, first);
  // The clock seed is unpredictable, so just the range is checked. The first number may be
  // negative; the next one may not.
  EXPECT_GT(d, -1.0);
  EXPECT_LT(d, 1.0);
  const NUM_TYPE next = number(x_call(RAND, {x_int(0)}));
  ctx.num().to_double(&d, next);
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
}

}  // namespace
