// Version-3 compatibility built-ins through the interpreter.
#include "base/value/dates.h"
#include "builtins/v3/v3_funcs.h"
#include "support/builtins_rig_fixture.h"

namespace {

using V3 = BuiltinsRigTest;

enum : uint16_t { STR3 = 147, VAL3 = 148, DSTR3 = 149, DVAL3 = 150, TSTR3 = 151, TVAL3 = 152, RANGE3 = 153, FLOW3 = 154 };

// The text is right-aligned to the width in the second argument. 123456789 with two decimals needs
// twelve positions, more than the ten given, so the field is filled with asterisks instead of
// losing digits.
TEST_F(V3, NumbersToText) {
  EXPECT_EQ(text(x_call(STR3, {x_dec("1234.5"), x_int(10), x_int(2)})), "   1234.50");
  EXPECT_EQ(text(x_call(STR3, {x_int(42), x_int(5), x_int(0)})), "   42");
  EXPECT_EQ(text(x_call(STR3, {x_int(123456789), x_int(10), x_int(2)})), "**********");
  EXPECT_EQ(text(x_call(STR3, {x_int(-42), x_int(5), x_int(0x400)})), "  -42");
  EXPECT_EQ(text(x_call(STR3, {x_int(0), x_int(4), x_int(0x100)})), "    ");
  EXPECT_EQ(text(x_call(STR3, {x_int(42), x_int(5), x_int(0x1000)})), "00042");
  // Commas: 8 positions keep 6 whole digits and their separator.
  EXPECT_EQ(text(x_call(STR3, {x_int(123456), x_int(8), x_int(0x200)})).size(), 7u);
  // 123,456 fits in seven characters. 1,234,567 needs nine, so the overflow fill appears, and it
  // is seven characters long, not the eight asked for.
  EXPECT_EQ(text(x_call(STR3, {x_int(1234567), x_int(8), x_int(0x200)})), "*******");
  EXPECT_EQ(integer(x_call(VAL3, {x_text("  -1234")})), -1234);
  EXPECT_TRUE(same(number(x_call(VAL3, {x_text("12.75")})), num_dec("12.75")));
}

TEST_F(V3, DatesAndTimes) {
  const int32_t d = date_to_days(2009, 2, 28, 0, false);
  EXPECT_EQ(text(x_call(DSTR3, {x_date(d), x_int(1)})), "February 28, 2009");
  EXPECT_EQ(text(x_call(DSTR3, {x_date(d), x_int(4)})), "28 Feb, 2009");
  // Form 9 is checked against function 105 with an empty picture, not against a literal. The empty
  // texts joined on add nothing.
  EXPECT_EQ(text(x_call(DSTR3, {x_date(d), x_int(9)})), text(x_call(EXP_OP_CONCAT, {x_call(105, {x_date(d), x_text("")}), x_text("")})));
  const std::string short_form = text(x_call(DSTR3, {x_date(d), x_int(0)}));
  EXPECT_EQ(short_form.size(), 8u);
  // The expected day comes from the base date parser, so the test does not itself settle the
  // century of the two-digit year.
  EXPECT_EQ(integer(x_call(DVAL3, {x_text(short_form)})), date_from_text(short_form.data(), 8, "##/##/##"));
  // A 31st of February in either order of day and month.
  EXPECT_EQ(integer(x_call(DVAL3, {x_text("02/31/09")})), 0);
  EXPECT_EQ(integer(x_call(DVAL3, {x_text("31/02/09")})), 0);
  EXPECT_EQ(text(x_call(TSTR3, {x_number(EXP_OP_TIME, num_int(3723)), x_int(0)})).size(), 8u);
  // 3723 seconds are 1 h 2 min 3 s. The eight characters keep the seconds, so reading the text
  // back loses nothing.
  EXPECT_EQ(integer(x_call(TVAL3, {x_text(text(x_call(TSTR3, {x_number(EXP_OP_TIME, num_int(3723)), x_int(0)})))})), 3723);
  EXPECT_EQ(integer(x_call(TVAL3, {x_text("01 99 03")})), 0);
}

// The lower bound is excluded and the upper one included. When from is not below to, the range
// wraps: a value passes if it is above from or not above to. 23:30 is above 22:00 and passes,
// 12:00 fails both tests, and with equal bounds such as 4 and 4 both 77 and -3 pass.
TEST_F(V3, WrappingRange) {
  const int32_t h22 = 22 * 3600, h6 = 6 * 3600;
  const struct {
    int32_t x, from, to;
    bool want;
  } cases[] = {{23 * 3600 + 1800, h22, h6, true}, {12 * 3600, h22, h6, false}, {h22, h22, h6, false},
               {h6, h22, h6, true},               {5, 1, 9, true},              {1, 1, 9, false},
               {9, 1, 9, true},                   {10, 1, 9, false},            {77, 4, 4, true},
               {-3, 4, 4, true}};
  for (const auto& c : cases)
    EXPECT_EQ(logical(x_call(RANGE3, {x_int(c.x), x_int(c.from), x_int(c.to)})), c.want) << c.x << " " << c.from << " " << c.to;
}

TEST_F(V3, FlowLetterWithoutATask) {
  // No context with a current task: a blank, and no letter matches it.
  ctx.owner = nullptr;
  EXPECT_EQ(text(x_call(FLOW3)), " ");
  // The list holds a blank as well, yet the blank letter of a missing task must not match it.
  EXPECT_FALSE(logical(x_call(137, {x_text("NFPR ")})));
  EXPECT_EQ(prop_picture_len(nullptr), 0);
}

}  // namespace
