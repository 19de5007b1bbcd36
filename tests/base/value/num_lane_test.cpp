// Lanes against the numeric context: every lane operation that answers
// must give the bytes that NUM_CTX gives on the same NUM_TYPEs, alone and
// in chains, at both precisions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "support/settings_rig.h"
#include "support/num_text.h"

namespace {

class NumLane : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) env_.rec.k.xxl_numeric_size = 1;
  }
  int prec() const { return ctx_.prec(); }

  // The operations on copies (NUM_CTX expands its operands in place). The
  // division is the evaluator's: a zero divisor gives the short zero and
  // short integers that divide exactly a short quotient.
  NUM_TYPE general(char op, NUM_TYPE a, NUM_TYPE b) {
    NUM_TYPE r;
    switch (op) {
      case '+': ctx_.add(r, a, b); break;
      case '-': ctx_.sub(r, a, b); break;
      case '*': ctx_.mul(r, a, b); break;
      default:
        if (num_is_zero(b)) {
          num_from_int(r, 0);
        } else if (num_is_short(a) && num_is_short(b) && int64_t{num_short_value(a)} % num_short_value(b) == 0 &&
                   int64_t{num_short_value(a)} / num_short_value(b) <= std::numeric_limits<int32_t>::max()) {
          num_from_int(r, static_cast<int32_t>(int64_t{num_short_value(a)} / num_short_value(b)));
        } else {
          ctx_.divide(r, a, b);
        }
    }
    return r;
  }
  bool lane(char op, NUM_LANE& r, const NUM_LANE& x, const NUM_LANE& y) {
    switch (op) {
      case '+': return num_lane_addsub(r, x, y, false);
      case '-': return num_lane_addsub(r, x, y, true);
      case '*': return num_lane_mul(r, x, y);
      default: return num_lane_div(r, x, y);
    }
  }

  // Numbers of many shapes: short integers (at the edges of the short fast
  // paths too), expanded ones of 1 to 19 digit bytes, exponents at both
  // ends, digits at the precision's last byte, zeros of both forms, the
  // overflow values, damaged and unnormalised digits.
  NUM_TYPE random_num() {
    NUM_TYPE n{};
    const auto pick = [&](uint32_t k) { return static_cast<int>(rng_() % k); };
    switch (pick(14)) {
      case 0: return num_int(pick(201) - 100);
      case 1: {
        static const int32_t edges[] = {45055, 45056, -45055, -45056, 1073741823, 1073741824, -1073741823,
                                        std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0};
        return num_int(edges[pick(10)]);
      }
      case 2: return num_int(static_cast<int32_t>(rng_()));
      case 3: return NUM_TYPE{};
      case 4: {
        NUM_TYPE o;
        return num_set_overflow(o, pick(2) != 0);
      }
      case 5: {
        // An expanded small integer or simple decimal.
        static const char* texts[] = {"12.25", "0.75", "1.5", "-0.5", "4", "100", "0.01", "-7", "2.5", "0.125"};
        return num_dec(texts[pick(10)]);
      }
      default: break;
    }
    const int digits = 1 + pick(pick(3) == 0 ? NUM_PREC_XXL : 6);
    for (int k = 1; k <= digits; ++k) n.b[k] = static_cast<uint8_t>(rng_() % 100);
    if (pick(3) == 0) n.b[digits] = static_cast<uint8_t>(1 + pick(99));
    if (pick(4) == 0) n.b[prec()] = static_cast<uint8_t>(1 + pick(99));  // the precision's last digit byte
    if (n.b[1] == 0) n.b[1] = static_cast<uint8_t>(1 + pick(99));
    int e;
    switch (pick(6)) {
      case 0: e = 1 + pick(3); break;
      case 1: e = 124 + pick(3); break;
      default: e = 60 + pick(12); break;
    }
    n.b[0] = static_cast<uint8_t>(e | (pick(2) ? 0x80 : 0));
    switch (pick(30)) {
      case 0: n.b[1 + pick(static_cast<uint32_t>(digits))] = 100 + static_cast<uint8_t>(pick(150)); break;  // damaged
      case 1: n.b[1] = 0; break;                                                                          // unnormalised
      case 2: n.b[0] = static_cast<uint8_t>(pick(2) ? 0 : 0x80); break;                                    // zero head
      default: break;
    }
    return n;
  }

  SETTINGS_RIG env_;
  NUM_CTX ctx_;
  std::mt19937 rng_{GetParam() ? 4242u : 2424u};
};

TEST_P(NumLane, LoadAndStoreGiveTheSameBytes) {
  int loaded = 0;
  for (int i = 0; i < 20000; ++i) {
    const NUM_TYPE n = random_num();
    NUM_LANE x;
    if (!num_lane_load(x, n)) continue;
    ++loaded;
    NUM_TYPE back;
    std::memset(back.b, 0xA5, sizeof back.b);
    num_lane_store(back, x);
    ASSERT_EQ(num_hexs(back), num_hexs(n)) << num_hexs(n);
  }
  EXPECT_GT(loaded, 12000);
}

// The stored digit bytes of a lane against a base-100 split of its
// mantissa done here: every digit count, pairs of 00 and 99 at either end,
// mantissas ending in zero pairs, both signs.
TEST_P(NumLane, StoredBytesAreTheMantissasBase100Digits) {
  std::vector<uint64_t> mantissas;
  for (uint64_t p = 1; p < 1000000000000000000u; p *= 10) {
    mantissas.push_back(p);
    mantissas.push_back(p * 10 - 1);
    mantissas.push_back(p + 1);
    for (int k = 0; k < 40; ++k) mantissas.push_back(p + rng_() % (p * 9));
  }
  mantissas.push_back(999999999999999999u);
  for (const uint64_t v : mantissas) {
    for (const bool negative : {false, true}) {
      std::vector<uint8_t> digits;  // most significant first
      for (uint64_t t = v; t != 0; t /= 100) digits.insert(digits.begin(), static_cast<uint8_t>(t % 100));
      const int32_t s = static_cast<int32_t>(rng_() % 40) - 10;
      NUM_TYPE want{};
      want.b[0] = static_cast<uint8_t>((negative ? 0x80 : 0) | (64 + static_cast<int32_t>(digits.size()) - s));
      for (std::size_t k = 0; k < digits.size(); ++k) want.b[1 + k] = digits[k];
      NUM_LANE x{negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v), s, NUM_LANE_EXPANDED};
      NUM_TYPE got;
      std::memset(got.b, 0xA5, sizeof got.b);
      num_lane_store(got, x);
      ASSERT_EQ(num_hexs(want), num_hexs(got)) << v << " at scale " << s;
    }
  }
}

TEST_P(NumLane, WhatTheLanesDoNotCarry) {
  const struct {
    const char* hex;
    bool loads;
  } rows[] = {
      {"7F FF", false},                            // overflow
      {"FE FF", false},                            // negative overflow
      {"41 00 05", false},                         // unnormalised
      {"41 64", false},                            // a digit byte of 100
      {"41 01 02 03 04 05 06 07 08 9A", false},    // ... in the ninth byte
      {"00 05", false},                            // zero head, digits after it
      {"80", false},                               // negative zero head
      {"41 01 00 00 00 00 00 00 00 00 07", false}, // a tenth digit byte
      {"41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", false},
      {"00", true},
      {"41 01 02 03 04 05 06 07 08 09", true},
      {"C1 63 63 63 63 63 63 63 63 63", true},
      {"7E 63", true},                             // the largest exponent
      {"01 01", true},                             // the smallest
      {"7F 01", false},                            // exponent 127, not the overflow value
      {"FF 05 00 00 00", true},                    // the short form
      {"FF FF FF FF 7F", true},
      {"80 00 00 00 00 00 00 00 00 01", false},    // negative zero head, a digit later
  };
  for (const auto& row : rows) {
    NUM_LANE x;
    EXPECT_EQ(num_lane_load(x, num_hex(row.hex)), row.loads) << row.hex;
  }
}

TEST_P(NumLane, OperationsAgreeWithTheNumericContext) {
  int answered[4] = {};
  for (int i = 0; i < 40000; ++i) {
    const NUM_TYPE a = random_num(), b = random_num();
    NUM_LANE x, y;
    if (!num_lane_load(x, a) || !num_lane_load(y, b)) continue;
    for (int k = 0; k < 4; ++k) {
      const char op = "+-*/"[k];
      NUM_LANE r;
      if (!lane(op, r, x, y)) continue;
      ++answered[k];
      NUM_TYPE got;
      num_lane_store(got, r);
      ASSERT_EQ(num_hexs(got), num_hexs(general(op, a, b))) << num_hexs(a) << ' ' << op << ' ' << num_hexs(b);
    }
  }
  // Most operations of the lanes' shapes answer.
  for (int k = 0; k < 4; ++k) EXPECT_GT(answered[k], 5000) << "+-*/"[k];
}

// Chains: the lane result goes on as the next operation's operand while the
// lanes answer; the NUM_TYPE chain is the reference.
TEST_P(NumLane, ChainsAgreeWithTheNumericContext) {
  int long_chains = 0;
  for (int i = 0; i < 5000; ++i) {
    NUM_TYPE acc = random_num();
    NUM_LANE lacc;
    if (!num_lane_load(lacc, acc)) continue;
    int steps = 0;
    for (; steps < 8; ++steps) {
      const NUM_TYPE b = random_num();
      NUM_LANE y;
      if (!num_lane_load(y, b)) break;
      const char op = "+-*/"[rng_() % 4];
      const bool acc_first = rng_() % 2 != 0;
      NUM_LANE r;
      if (!(acc_first ? lane(op, r, lacc, y) : lane(op, r, y, lacc))) break;
      const NUM_TYPE want = acc_first ? general(op, acc, b) : general(op, b, acc);
      NUM_TYPE got;
      num_lane_store(got, r);
      ASSERT_EQ(num_hexs(got), num_hexs(want)) << "step " << steps << ": " << num_hexs(acc) << ' ' << op << ' '
                                               << num_hexs(b) << (acc_first ? "" : " (swapped)");
      acc = want;
      lacc = r;
    }
    if (steps >= 3) ++long_chains;
  }
  EXPECT_GT(long_chains, 200);
}

TEST_P(NumLane, Cases) {
  const struct {
    const char* a;
    char op;
    const char* b;
    bool answers;
  } rows[] = {
      {"12.25", '*', "1.5", true},
      {"18.375", '+', "0.75", true},
      {"19.125", '/', "4", true},
      {"1", '/', "3", false},                      // not exact
      {"1", '/', "64", true},
      {"2", '/', "0", true},                       // the short zero
      {"0", '/', "0.5", true},
      {"0.5", '-', "0.5", true},                   // the zero of twenty zero bytes
      {"0.5", '*', "0", true},                     // the short zero
      {"1000000000", '*', "1000000000", true},
      {"123456789012345678", '+', "0.5", false},   // ten digit bytes
      {"123456789012345678", '+', "1", true},
      {"123456789", '*', "123456789.5", false},
      {"99999999999999999", '+', "1", true},       // nine digit bytes
      {"0.000000000000000001", '+', "0", true},    // a zero nine pairs of scale away
      {"0", '-', "0.000000000000000001", true},
      {"1234567.89", '+', "0", true},              // ... fewer
      {"0", '-', "-0.25", true},
      {"0.25", '*', "0", true},                    // a zero product: the short zero
      {"0", '*', "-123456789012345678", true},
  };
  for (const auto& row : rows) {
    const NUM_TYPE a = num_dec(row.a), b = num_dec(row.b);
    NUM_LANE x, y, r;
    ASSERT_TRUE(num_lane_load(x, a));
    ASSERT_TRUE(num_lane_load(y, b));
    const bool answers = lane(row.op, r, x, y);
    EXPECT_EQ(answers, row.answers) << row.a << row.op << row.b;
    if (!answers) continue;
    NUM_TYPE got;
    num_lane_store(got, r);
    EXPECT_EQ(num_hexs(got), num_hexs(general(row.op, a, b))) << row.a << row.op << row.b;
  }
  // Short integers keep the short form where the context keeps it.
  const struct {
    int32_t a;
    char op;
    int32_t b;
  } shorts[] = {{1073741823, '+', 1}, {1073741824, '+', 1}, {45055, '*', 45055}, {45056, '*', 2},
                {std::numeric_limits<int32_t>::min(), '/', -1}, {7, '/', 2}, {-12, '/', 4}, {5, '-', 5}};
  for (const auto& row : shorts) {
    const NUM_TYPE a = num_int(row.a), b = num_int(row.b);
    NUM_LANE x, y, r;
    ASSERT_TRUE(num_lane_load(x, a));
    ASSERT_TRUE(num_lane_load(y, b));
    ASSERT_TRUE(lane(row.op, r, x, y)) << row.a << row.op << row.b;
    NUM_TYPE got;
    num_lane_store(got, r);
    EXPECT_EQ(num_hexs(got), num_hexs(general(row.op, a, b))) << row.a << row.op << row.b;
  }
}

// Small divisors, those that divide a power of 100 among them: the quotient
// of a short dividend is exact within nine digit bytes for those and must
// be answered; every answer, and the next operation on it, matches the
// context.
TEST_P(NumLane, SmallDivisorsAgreeWithTheNumericContext) {
  int answered = 0;
  for (int32_t d = -130; d <= 130; ++d) {
    if (d == 0) continue;
    int32_t m = d < 0 ? -d : d;
    while (m % 2 == 0) m /= 2;
    while (m % 5 == 0) m /= 5;
    const bool divides_power = m == 1 && (d < 0 ? -d : d) <= 128;
    for (int k = 0; k < 60; ++k) {
      const NUM_TYPE a = k < 20 ? num_int(static_cast<int32_t>(rng_() % 200000) - 100000) : random_num();
      for (const NUM_TYPE& b : {num_int(d), num_dec(std::to_string(d).c_str())}) {
        NUM_LANE x, y, r;
        if (!num_lane_load(x, a)) continue;
        ASSERT_TRUE(num_lane_load(y, b));
        const bool answers = num_lane_div(r, x, y);
        if (k < 20 && divides_power) {
          EXPECT_TRUE(answers) << num_hexs(a) << " / " << d;
        }
        if (!answers) continue;
        ++answered;
        NUM_TYPE got;
        num_lane_store(got, r);
        const NUM_TYPE want = general('/', a, b);
        ASSERT_EQ(num_hexs(got), num_hexs(want)) << num_hexs(a) << " / " << d;
        const NUM_TYPE c = random_num();
        NUM_LANE z, r2;
        if (!num_lane_load(z, c)) continue;
        for (const char op : {'+', '-', '*', '/'}) {
          if (!lane(op, r2, r, z)) continue;
          num_lane_store(got, r2);
          EXPECT_EQ(num_hexs(got), num_hexs(general(op, want, c))) << num_hexs(a) << " / " << d << op << num_hexs(c);
        }
      }
    }
  }
  EXPECT_GT(answered, 5000);
}

// A divisor's data found once gives num_lane_div's answer: every divisor
// of the table and around it, dividends at the factor's bounds and of
// every shape, and no data at all.
TEST_P(NumLane, DivisionWithTheDivisorFoundOnceAgreesWithTheDivision) {
  std::vector<NUM_TYPE> divisors;
  for (int32_t d = -130; d <= 130; ++d) {
    divisors.push_back(num_int(d));
    divisors.push_back(num_dec(std::to_string(d).c_str()));
  }
  for (const char* t : {"0.5", "0.25", "-0.04", "2.5", "0.125", "0.01", "1.28", "3"}) divisors.push_back(num_dec(t));
  for (int k = 0; k < 200; ++k) divisors.push_back(random_num());
  int by_factor = 0;
  const auto same = [&](const NUM_LANE& x, const NUM_LANE& y, const NUM_LANE_DIVISOR& k, const char* what) {
    NUM_LANE want, got;
    const bool answers = num_lane_div(want, x, y);
    ASSERT_EQ(num_lane_div_by(got, x, y, k), answers) << what << ' ' << x.m << '/' << y.m;
    if (!answers) return;
    NUM_TYPE a, b;
    num_lane_store(a, want);
    num_lane_store(b, got);
    ASSERT_EQ(num_hexs(b), num_hexs(a)) << what << ' ' << x.m << '/' << y.m;
  };
  for (const NUM_TYPE& b : divisors) {
    NUM_LANE y;
    if (!num_lane_load(y, b)) continue;
    const NUM_LANE_DIVISOR k = num_lane_divisor(y);
    if (k.limit != 0) ++by_factor;
    std::vector<NUM_LANE> dividends;
    for (const uint64_t a : {uint64_t{0}, uint64_t{1}, k.limit, k.limit + 1, k.limit + 2}) {
      for (const int64_t sign : {1, -1}) {
        if (a >= num_detail::LANE_LIMIT) continue;
        for (const int32_t s : {-53, -40, 0, 3, 60, 64}) dividends.push_back({sign * static_cast<int64_t>(a), s, NUM_LANE_EXPANDED});
      }
    }
    for (int i = 0; i < 30; ++i) {
      NUM_LANE x;
      if (num_lane_load(x, random_num())) dividends.push_back(x);
    }
    for (const NUM_LANE& x : dividends) {
      same(x, y, k, "found");
      same(x, y, NUM_LANE_DIVISOR{}, "none");
    }
  }
  EXPECT_GT(by_factor, 40);
}

INSTANTIATE_TEST_SUITE_P(Precision, NumLane, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XXL" : "Std"; });

}  // namespace
