// Operators, comparisons and text functions, with the cases their rules
// single out and their null rules.
#include <gtest/gtest.h>

#include <string>

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "support/num_text.h"

namespace {

// Fixture for the operator tests: expressions are built with the x_ helpers, run through exp_run
// on the rig's context, and read back as one wanted type. The helpers check the result type with
// EXPECT, so after a wrong type they still return a value and the test goes on.
class ExpOps : public ::testing::Test {
 protected:
  EXP_TASK_RIG rt{1};
  // Bound from rt, so it must stay declared after it: members are initialised in declaration
  // order.
  EXP_CTX& ctx = rt.ctx();

  std::string text(const XCODE& c) {
    const EXP_RESULT r = exp_run(ctx, c, 'A');
    EXPECT_EQ(r.type, 'A');
    return r.text;
  }
  int32_t integer(const XCODE& c) {
    const EXP_RESULT r = exp_run(ctx, c, 'N');
    EXPECT_EQ(r.type, 'N');
    return r.as_int();
  }
  // Hands back the number itself and not an int, so a test can compare fractions and look at the
  // stored form, as Arithmetic does with num_is_short.
  NUM_TYPE number(const XCODE& c) { return exp_run(ctx, c, 'N').num; }
  bool logical(const XCODE& c) {
    const EXP_RESULT r = exp_run(ctx, c, 'B');
    EXPECT_EQ(r.type, 'B');
    return r.logical != 0;
  }
};

// Operands go in reading order: call2(EXP_OP_SUB, a, b) is a - b, so 1 and 2.5 give -1.5.
XCODE call2(uint16_t op, XCODE a, XCODE b) { return x_call(op, {a, b}); }
XCODE call3(uint16_t op, XCODE a, XCODE b, XCODE c) { return x_call(op, {a, b, c}); }

TEST_F(ExpOps, Arithmetic) {
  struct CASE {
    uint16_t op;
    const char* a;
    const char* b;
    const char* result;
  };
  // Division and remainder by zero give 0, not a failure. The remainder takes the sign of the left
  // operand (-7 mod 3 is -1) and works on fractions (7.5 mod 2 is 1.5). The quotient 1/3 is
  // expected with 18 decimals.
  const CASE cases[] = {
      {EXP_OP_ADD, "1.5", "2.25", "3.75"},  {EXP_OP_SUB, "1", "2.5", "-1.5"},
      {EXP_OP_MUL, "1.5", "-4", "-6"},      {EXP_OP_DIV, "7", "2", "3.5"},
      {EXP_OP_DIV, "7", "0", "0"},          {EXP_OP_DIV, "0", "0", "0"},
      {EXP_OP_MOD, "7", "0", "0"},          {EXP_OP_MOD, "7", "3", "1"},
      {EXP_OP_MOD, "-7", "3", "-1"},        {EXP_OP_MOD, "7.5", "2", "1.5"},
      {EXP_OP_DIV, "1", "3", "0.333333333333333333"},
  };
  for (const CASE& c : cases) {
    const NUM_TYPE r = number(call2(c.op, x_dec(c.a), x_dec(c.b)));
    // Compares by value, so two encodings of the same number count as equal; the hex form is
    // printed only to help with a failure.
    EXPECT_EQ(num_cmp(r, num_dec(c.result), NUM_PREC_XXL), 0) << c.op << " " << c.a << " " << c.b << " -> " << num_hexs(r);
  }
  // Integers stay short-form integers where they fit.
  EXPECT_TRUE(num_is_short(number(call2(EXP_OP_ADD, x_int(2), x_int(3)))));
  EXPECT_EQ(integer(call2(EXP_OP_DIV, x_int(12), x_int(4))), 3);
  EXPECT_EQ(integer(call2(EXP_OP_MOD, x_int(7), x_int(0))), 0);
  EXPECT_EQ(integer(call2(EXP_OP_DIV, x_int(7), x_int(0))), 0);
}

TEST_F(ExpOps, UnaryMinus) {
  EXPECT_EQ(integer(x_call(EXP_OP_NEG, {x_int(5)})), -5);
  EXPECT_EQ(integer(x_call(EXP_OP_NEG, {x_int(0)})), 0);
  EXPECT_EQ(num_cmp(number(x_call(EXP_OP_NEG, {x_dec("-2.5")})), num_dec("2.5"), NUM_PREC_XXL), 0);
  // Checks the stored form and not just the value: zero negated must come out as the plain zero.
  EXPECT_EQ(num_hexs(number(x_call(EXP_OP_NEG, {x_dec("0")}))), "00");
}

TEST_F(ExpOps, FixAndRound) {
  struct CASE {
    uint16_t op;
    const char* n;
    int whole;
    int dec;
    const char* result;
  };
  // The second argument is how many whole digits stay, counted from the point, so 1234.5678 with 2
  // and 2 loses its leading 12. FIX then cuts the decimals (34.56) and ROUND rounds them (34.57).
  // The sign survives, and a half goes away from zero: -2.5 becomes -3.
  const CASE cases[] = {
      {EXP_OP_FIX, "1234.5678", 2, 2, "34.56"},   {EXP_OP_FIX, "-1234.5678", 3, 1, "-234.5"},
      {EXP_OP_ROUND, "1234.5678", 2, 2, "34.57"}, {EXP_OP_ROUND, "1234.5", 4, 0, "1235"},
      {EXP_OP_ROUND, "-2.5", 5, 0, "-3"},         {EXP_OP_FIX, "99.99", 5, 0, "99"},
  };
  for (const CASE& c : cases) {
    const NUM_TYPE r = number(call3(c.op, x_dec(c.n), x_int(c.whole), x_int(c.dec)));
    EXPECT_EQ(num_cmp(r, num_dec(c.result), NUM_PREC_XXL), 0) << c.n << " -> " << num_hexs(r);
  }
}

TEST_F(ExpOps, DbRound) {
  struct CASE {
    const char* n;
    int places;
    const char* result;
  };
  // Negative places round to the left of the point: -2 means hundreds, so 1249 gives 1200 and 1250
  // gives 1300. Halves go away from zero on both sides (-1250 gives -1300). A number smaller than
  // the unit still rounds: 40 drops to 0, while 50 and 60 rise to 100.
  const CASE cases[] = {
      {"1250", -2, "1300"}, {"1249", -2, "1200"}, {"40", -2, "0"},     {"60", -2, "100"},
      {"50", -2, "100"},    {"-1250", -2, "-1300"}, {"-60", -2, "-100"}, {"15", -1, "20"},
      {"2.345", 2, "2.35"}, {"-2.345", 2, "-2.35"}, {"2.5", 0, "3"},     {"7", 1, "7"},
  };
  for (const CASE& c : cases) {
    // Integers go in as short-form integers where they are whole.
    const XCODE n = std::strchr(c.n, '.') ? x_dec(c.n) : x_int(std::atoi(c.n));
    const NUM_TYPE r = number(call2(EXP_OP_DBROUND, n, x_int(c.places)));
    EXPECT_EQ(num_cmp(r, num_dec(c.result), NUM_PREC_XXL), 0) << c.n << " " << c.places << " -> " << num_hexs(r);
  }
}

TEST_F(ExpOps, Comparisons) {
  struct CASE {
    XCODE a;
    XCODE b;
    bool eq, ne, le, lt, ge, gt;
  };
  // The six flags of a row must describe a single three-way outcome: less is {0,1,1,1,0,0}, equal
  // {1,0,1,0,1,0}, greater {0,1,0,0,1,1}. Trailing blanks do not count in texts, so "AB" equals
  // "AB  " and an empty text equals three blanks, but "AB C" is greater than "AB".
  const CASE cases[] = {
      {x_int(1), x_int(2), false, true, true, true, false, false},
      {x_dec("2.5"), x_dec("2.5"), true, false, true, false, true, false},
      {x_text("AB"), x_text("AB  "), true, false, true, false, true, false},
      {x_text("AB"), x_text("AB C"), false, true, true, true, false, false},
      {x_text("AB C"), x_text("AB"), false, true, false, false, true, true},
      {x_text("abc"), x_text("abd"), false, true, true, true, false, false},
      {x_text(""), x_text("   "), true, false, true, false, true, false},
      {x_bool(true), x_bool(false), false, true, false, false, true, true},
      {x_int(1), x_text("1"), false, true, false, false, true, true},  // types differ: 1
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CASE& c = cases[i];
    EXPECT_EQ(logical(call2(EXP_OP_EQ, c.a, c.b)), c.eq) << i;
    EXPECT_EQ(logical(call2(EXP_OP_NE, c.a, c.b)), c.ne) << i;
    EXPECT_EQ(logical(call2(EXP_OP_LE, c.a, c.b)), c.le) << i;
    EXPECT_EQ(logical(call2(EXP_OP_LT, c.a, c.b)), c.lt) << i;
    EXPECT_EQ(logical(call2(EXP_OP_GE, c.a, c.b)), c.ge) << i;
    EXPECT_EQ(logical(call2(EXP_OP_GT, c.a, c.b)), c.gt) << i;
  }
}

TEST_F(ExpOps, ComparisonNullRules) {
  // Variables are numbered from 1: x_var(0, 1) is the null and x_var(0, 2) a real 0, the same
  // value as the null's default. Only the null flag can tell the two apart.
  rt.current().vars = {EXP_RIG_VAR::null_of('N'), EXP_RIG_VAR::num(num_int(0))};
  const XCODE one_null = call2(EXP_OP_EQ, x_var(0, 1), x_var(0, 2));
  // Null arithmetic off: a null differs from every value (its default 0 included).
  rt.null_arithmetic(0);
  // With the switch off the answer is false and is itself flagged null; the same code run with it
  // on gives a true that is not null.
  EXP_RESULT r = exp_run(ctx, one_null, 'B');
  EXPECT_EQ(r.logical, 0);
  EXPECT_EQ(r.is_null, 1);
  // On: the values are compared.
  rt.null_arithmetic(1);
  r = exp_run(ctx, one_null, 'B');
  EXPECT_EQ(r.logical, 1);
  EXPECT_EQ(r.is_null, 0);
  // Both null: the nulls cancel.
  rt.null_arithmetic(0);
  r = exp_run(ctx, call2(EXP_OP_EQ, x_var(0, 1), x_call(EXP_OP_NULL_N)), 'B');
  EXPECT_EQ(r.null_count, 0);
  EXPECT_EQ(r.logical, 1);
  EXPECT_EQ(r.is_null, 0);
  // An untyped NULL in a blank position takes the caller's type (B here):
  // the types differ and nothing cancels.
  r = exp_run(ctx, call2(EXP_OP_EQ, x_var(0, 1), x_call(EXP_OP_NULL)), 'B');
  // Both nulls are still counted here, against 0 in the typed case above, where the pair cancelled
  // and the comparison came out true.
  EXPECT_EQ(r.null_count, 2);
  EXPECT_EQ(r.logical, 0);
}

TEST_F(ExpOps, Not) {
  EXPECT_TRUE(logical(x_call(EXP_OP_NOT, {x_bool(false)})));
  EXPECT_FALSE(logical(x_call(EXP_OP_NOT, {x_bool(true)})));
}

TEST_F(ExpOps, LenAndConcat) {
  // A trailing blank counts towards the length, unlike in comparisons.
  EXPECT_EQ(integer(x_call(EXP_OP_LEN, {x_text("hello ")})), 6);
  EXPECT_EQ(integer(x_call(EXP_OP_LEN, {x_text("")})), 0);
  // An operand that is not a text adds nothing: the 5 is not turned into "5", on either side.
  EXPECT_EQ(text(call2(EXP_OP_CONCAT, x_text("AB"), x_int(5))), "AB");
  EXPECT_EQ(text(call2(EXP_OP_CONCAT, x_int(5), x_text("CD"))), "CD");
  EXPECT_EQ(text(call2(EXP_OP_CONCAT, x_text("AB"), x_text("CD"))), "ABCD");
  const std::string a(100, 'a'), b(100, 'b');
  EXPECT_EQ(text(call2(EXP_OP_CONCAT, x_text(a), x_text(b))), a + b);
}

TEST_F(ExpOps, MidLeftRight) {
  struct CASE {
    XCODE code;
    const char* result;
  };
  // Out-of-range arguments are clipped and never fail. A MID start below 1 acts as 1 without
  // shortening the count (-3 and 2 give "AB"), a count past the end stops there (5 and 10 give
  // "EF"), and a start past the end or a negative count gives an empty text. LEFT and RIGHT clip
  // their counts the same way.
  const CASE cases[] = {
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(0), x_int(2)), "AB"},
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(5), x_int(10)), "EF"},
      {call3(EXP_OP_MID, x_text("ABC"), x_int(7), x_int(2)), ""},
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(2), x_int(3)), "BCD"},
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(-3), x_int(2)), "AB"},
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(3), x_int(-1)), ""},
      {call3(EXP_OP_MID, x_text("ABCDEF"), x_int(6), x_int(1)), "F"},
      {call2(EXP_OP_LEFT, x_text("ABC"), x_int(-1)), ""},
      {call2(EXP_OP_LEFT, x_text("ABC"), x_int(2)), "AB"},
      {call2(EXP_OP_LEFT, x_text("ABC"), x_int(10)), "ABC"},
      {call2(EXP_OP_RIGHT, x_text("ABC"), x_int(10)), "ABC"},
      {call2(EXP_OP_RIGHT, x_text("ABC"), x_int(2)), "BC"},
      {call2(EXP_OP_RIGHT, x_text("ABC"), x_int(0)), ""},
      {call2(EXP_OP_RIGHT, x_text("ABC"), x_int(-4)), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(text(cases[i].code), cases[i].result) << i;
  // Long owned texts are worked on in place: MID of a concatenation.
  const std::string s = std::string(200, 'x') + "MIDDLE" + std::string(200, 'y');
  // The cut at 203 falls inside the word: the first part ends in "MID" and the second starts with
  // "DLE". The start is 201 because positions count from 1 and 200 x's come first.
  EXPECT_EQ(text(call3(EXP_OP_MID, call2(EXP_OP_CONCAT, x_text(s.substr(0, 203)), x_text(s.substr(203))),
                       x_int(201), x_int(6))),
            "MIDDLE");
  EXPECT_EQ(text(call2(EXP_OP_RIGHT, call2(EXP_OP_CONCAT, x_text(s.substr(0, 300)), x_text(s.substr(300))), x_int(3))),
            "yyy");
}

TEST_F(ExpOps, FillStopsAtWholeRepetitionsWithin32767) {
  struct CASE {
    const char* unit;
    int count;
    int32_t length;
  };
  // The result holds as many whole units as fit in 32767 bytes. "AB" fits 16383 times, giving
  // 32766 and not a split last unit; "XYZ" 10923 times would be 32769, so one repetition is
  // dropped. A count of zero or less, or an empty unit, gives an empty text.
  const CASE cases[] = {{"AB", 20000, 32766}, {"A", 40000, 32767}, {"ABC", 3, 9}, {"AB", 0, 0},
                        {"AB", -5, 0},        {"", 100, 0},        {"XYZ", 10923, 32766}};
  for (const CASE& c : cases) {
    const std::string r = text(call2(EXP_OP_FILL, x_text(c.unit), x_int(c.count)));
    EXPECT_EQ(static_cast<int32_t>(r.size()), c.length) << c.unit << " " << c.count;
    // Checks the content as well as the length: byte k must be the unit's byte at k modulo its
    // length. ASSERT stops at the first wrong byte instead of reporting thousands.
    for (std::size_t k = 0; k < r.size(); ++k) ASSERT_EQ(r[k], c.unit[k % std::strlen(c.unit)]);
  }
}

TEST_F(ExpOps, InStr) {
  struct CASE {
    const char* text;
    const char* pattern;
    int32_t position;
  };
  // Positions count from 1, and 0 means not found, which is also the answer for an empty pattern.
  // "AAB" in "AAAB" needs care: the try at 1 fails on its third letter, and the search must resume
  // at 2, not after the letters already compared.
  const CASE cases[] = {{"ABCABC", "CA", 3}, {"ABC", "", 0},   {"AB", "ABC", 0}, {"ABCABC", "ABC", 1},
                        {"ABCABC", "BC", 2}, {"ABCABD", "ABD", 4}, {"AAAB", "AAB", 2}, {"ABC", "C", 3},
                        {"ABC", "X", 0},     {"", "A", 0}};
  for (const CASE& c : cases)
    EXPECT_EQ(integer(call2(EXP_OP_INSTR, x_text(c.text), x_text(c.pattern))), c.position)
        << c.text << " " << c.pattern;
  // A model: std::string::find over random texts of a small alphabet.
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so a failure repeats on every run. The comma first
  // advances the seed, then yields 15 of its upper bits.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 300; ++i) {
    std::string t, p;
    // Three letters and short lengths (text 0 to 19, pattern 0 to 3) make full and partial matches
    // frequent.
    for (uint32_t k = next() % 20; k > 0; --k) t += static_cast<char>('a' + next() % 3);
    for (uint32_t k = next() % 4; k > 0; --k) p += static_cast<char>('a' + next() % 3);
    // find gives 0 for an empty pattern, which would become position 1 below; the operator answers
    // 0, so the model treats this case as not found.
    const std::size_t at = p.empty() ? std::string::npos : t.find(p);
    const int32_t want = at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1;
    ASSERT_EQ(integer(call2(EXP_OP_INSTR, x_text(t), x_text(p))), want) << t << " / " << p;
  }
}

TEST_F(ExpOps, Trims) {
  EXPECT_EQ(text(x_call(EXP_OP_LTRIM, {x_text("     ab  ")})), "ab  ");
  EXPECT_EQ(text(x_call(EXP_OP_RTRIM, {x_text("  ab     ")})), "  ab");
  EXPECT_EQ(text(x_call(EXP_OP_TRIM, {x_text("  a b  ")})), "a b");
  EXPECT_EQ(text(x_call(EXP_OP_TRIM, {x_text("      ")})), "");
  EXPECT_EQ(text(x_call(EXP_OP_LTRIM, {x_text("")})), "");
  // A long blank tail.
  const std::string s = std::string(3000, 'x') + std::string(5000, ' ');
  // The cut at 4000 leaves 1000 blanks at the end of the first part and only blanks in the second,
  // so the trim has to run back across the join to reach 3000.
  const XCODE long_text = call2(EXP_OP_CONCAT, x_text(s.substr(0, 4000)), x_text(s.substr(4000)));
  EXPECT_EQ(integer(x_call(EXP_OP_LEN, {x_call(EXP_OP_RTRIM, {long_text})})), 3000);
  // Every tail length around the word size.
  for (int tail = 0; tail < 40; ++tail) {
    const std::string t = "q" + std::string(static_cast<std::size_t>(tail), ' ');
    // Tail 0 covers a text with nothing to trim; the single q must survive at each length.
    ASSERT_EQ(text(x_call(EXP_OP_RTRIM, {x_text(t)})), "q") << tail;
    ASSERT_EQ(text(x_call(EXP_OP_LTRIM, {x_text(std::string(static_cast<std::size_t>(tail), ' ') + "q")})), "q") << tail;
  }
}

TEST_F(ExpOps, TrimsOfANullGiveANullAlphaOfLengthZero) {
  rt.current().vars = {EXP_RIG_VAR::null_alpha("   default   ")};
  // The variable carries a default text of its own, yet each trim must give an empty text and not
  // "default", with the null flag kept and one null counted.
  for (uint16_t op : {EXP_OP_LTRIM, EXP_OP_RTRIM, EXP_OP_TRIM}) {
    const EXP_RESULT r = exp_run(ctx, x_call(op, {x_var(0, 1)}), 'A');
    EXPECT_EQ(r.type, 'A');
    EXPECT_EQ(r.is_null, 1);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.null_count, 1);
  }
  // Left of a null keeps the default text and the null.
  const EXP_RESULT l = exp_run(ctx, call2(EXP_OP_LEFT, x_var(0, 1), x_int(5)), 'A');
  // Five characters of the default: its three leading blanks and "de".
  EXPECT_EQ(l.text, "   de");
  EXPECT_EQ(l.is_null, 1);
}

TEST_F(ExpOps, StrAndVal) {
  // The display of the picture: 5 whole digits, the point, 2 decimals.
  EXPECT_EQ(text(call2(EXP_OP_STR, x_dec("12.5"), x_text("5.2"))), "   12.50");
  // Trailing blanks of the picture are not part of it.
  EXPECT_EQ(text(call2(EXP_OP_STR, x_int(-7), x_text("N3   "))), "  -7");
  // The way back: the same picture reads the blank-padded display as 12.5.
  EXPECT_EQ(num_cmp(number(call2(EXP_OP_VAL, x_text("  12.50"), x_text("5.2"))), num_dec("12.5"), NUM_PREC_XXL), 0);
  // A picture wider than 100 positions gets its whole display.
  const std::string r = text(call2(EXP_OP_STR, x_int(5), x_text("150")));
  EXPECT_EQ(r.size(), 150u);
  // The digit stands last, so the other 149 positions are padding on its left.
  EXPECT_EQ(r.back(), '5');
}

TEST_F(ExpOps, WebRef) { EXPECT_EQ(text(x_call(EXP_OP_WEBREF, {x_text("HOME")})), "%HOME%"); }

TEST_F(ExpOps, OemAndAnsiThroughTheSystemCodePages) {
  // CP850 0x81 is u-umlaut, 0xFC in CP1252.
  EXPECT_EQ(text(x_call(EXP_OP_OEM2ANSI, {x_text("\x81x")})), "\xFCx");
  EXPECT_EQ(text(x_call(EXP_OP_ANSI2OEM, {x_text("\xFCx")})), "\x81x");
  EXPECT_EQ(text(x_call(EXP_OP_OEM2ANSI, {x_text("")})), "");
}

}  // namespace


namespace {

// The switches of the specials section, read from the calling thread's
// environment record.
class ExpSwitches : public ::testing::Test {
 protected:
  EXP_TASK_RIG rt{1};
  EXP_CTX& ctx = rt.ctx();
  // Tests set switches through this reference before calling exp_run. It is taken from rt and so
  // must stay declared after it.
  ENV_RECORD& record = rt.context().env;  // the context's, bound to the thread
};

TEST_F(ExpSwitches, TrimTrailingNullsMakesZeroBytesBlanksForRTrim) {
  // The length 7 is given because the text holds zero bytes: built from the bare literal, the
  // string would end at the first one, after "ab ".
  const XCODE code = x_call(EXP_OP_RTRIM, {x_text(std::string("ab \0 \0\0", 7))});
  record.k.special_trim_trailing_nulls = 0;
  EXPECT_EQ(exp_run(ctx, code, 'A').text, std::string("ab \0 \0\0", 7));
  // With the switch off a zero byte is ordinary text: the two blanks behind it go and the trim
  // stops there, leaving 4 bytes. In the 7-byte text above the last byte is a zero, so nothing is
  // trimmed at all.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_RTRIM, {x_text(std::string("ab \0  ", 6))}), 'A').text, std::string("ab \0", 4));
  record.k.special_trim_trailing_nulls = 1;
  // With the switch on, the mixed run of blanks and zeros is removed as one tail.
  EXPECT_EQ(exp_run(ctx, code, 'A').text, "ab");
  // Trim goes the same way; a text of zero bytes only becomes empty.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_TRIM, {x_text(std::string(" x\0", 3))}), 'A').text, "x");
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_RTRIM, {x_text(std::string(3, '\0'))}), 'A').text, "");
}

TEST_F(ExpSwitches, NullTerminateBlobsAddsAZeroToTextMadeABlob) {
  record.k.special_null_terminate_blobs = 0;
  EXP_RESULT r = exp_run(ctx, x_text("abc"), 'O');
  EXPECT_EQ(r.blob, "abc");
  record.k.special_null_terminate_blobs = 1;
  r = exp_run(ctx, x_text("abc"), 'O');
  // The explicit length 4 keeps the added zero in the expected value; a comparison with plain
  // "abc" would miss it.
  EXPECT_EQ(r.blob, std::string("abc\0", 4));
}

TEST_F(ExpSwitches, AlphaToLogicalCompatibilityCopiesNothing) {
  // This setting comes from env_globals() and not from the rig's record, so it is saved here and
  // put back at the end. The checks in between are EXPECTs for that reason: a failing ASSERT would
  // leave the test before the restore and change later tests.
  const int32_t before = env_globals().alpha_to_logical_compatible;
  // The 7 is a marker that neither run would write, so it shows whether the destination was
  // touched.
  uint8_t byte = 7;
  void* p = &byte;
  int32_t len = 1;
  int32_t is_null = 0;
  const XCODE code = x_text("T");
  env_globals().alpha_to_logical_compatible = 0;
  // Calls exec directly, and not through exp_run, to pass a destination of its own: one byte,
  // reached through p, with a logical wanted from a text. With the setting off the text's byte 'T'
  // arrives there as it is.
  ctx.exec(code.data(), -1, &len, &p, 'N', &is_null, 'B', code.size(), 0, nullptr);
  EXPECT_EQ(byte, 'T');
  // The first run overwrote the marker, so it is set again before the run that must leave it
  // alone.
  byte = 7;
  env_globals().alpha_to_logical_compatible = 1;
  ctx.exec(code.data(), -1, &len, &p, 'N', &is_null, 'B', code.size(), 0, nullptr);
  EXPECT_EQ(byte, 7);
  env_globals().alpha_to_logical_compatible = before;
}

}  // namespace
