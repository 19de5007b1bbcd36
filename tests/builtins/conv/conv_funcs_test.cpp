// Comparison and conversion built-ins through the interpreter.
#include <cstring>

#include "support/builtins_rig_fixture.h"

namespace {

using Conv = BuiltinsRigTest;

// These codes are the first argument of x_call and choose the built-in, so each must equal the
// interpreter's own number for it.
enum : uint16_t { MIN = 79, MAX = 80, RANGE = 81, HSTR = 91, HVAL = 92, CHR = 93, ASC = 94, ISTR = 95, IVAL = 96,
                  LSTR = 97, LVAL = 98, RSTR = 99, RVAL = 100, ESTR = 101, EVAL = 102, MSTR = 103, MVAL = 104, IN = 462 };

TEST_F(Conv, MinMaxInAndRange) {
  EXPECT_EQ(integer(x_call(MIN, {x_int(3), x_int(1), x_int(2)})), 1);
  EXPECT_EQ(integer(x_call(MAX, {x_int(3), x_int(1), x_int(2)})), 3);
  // The larger text comes back as it was passed, with its trailing blank still on it.
  EXPECT_EQ(text(x_call(MAX, {x_text("a"), x_text("b ")})), "b ");
  EXPECT_EQ(text(x_call(MIN, {x_text("b"), x_text("a"), x_text("c")})), "a");
  // IN looks for its first argument among the others, and trailing blanks do not count: "A"
  // matches "A ".
  EXPECT_TRUE(logical(x_call(IN, {x_text("A"), x_text("B"), x_text("A ")})));
  EXPECT_FALSE(logical(x_call(IN, {x_text("A"), x_text("B"), x_text("C")})));
  EXPECT_TRUE(logical(x_call(IN, {x_int(4), x_int(1), x_int(4)})));
  // RANGE takes the value, the low end and the high end, and both ends belong to the range: 5
  // passes for 5..5 and 9 for 5..9, while 4 and 10 fail.
  EXPECT_TRUE(logical(x_call(RANGE, {x_int(5), x_int(5), x_int(5)})));
  EXPECT_FALSE(logical(x_call(RANGE, {x_int(4), x_int(5), x_int(9)})));
  EXPECT_TRUE(logical(x_call(RANGE, {x_int(9), x_int(5), x_int(9)})));
  EXPECT_FALSE(logical(x_call(RANGE, {x_int(10), x_int(5), x_int(9)})));
  EXPECT_TRUE(logical(x_call(RANGE, {x_text("b"), x_text("a"), x_text("c")})));
}

TEST_F(Conv, HexadecimalText) {
  // The sign is written as a prefix, not as two's complement, and a fraction is cut off, so 255.9
  // gives FF. 4294967296 is 16 to the 8th power and needs nine digits, more than a 32-bit value
  // could give.
  const struct {
    const char* n;
    const char* hex;
  } cases[] = {{"255", "FF"}, {"-255", "-FF"}, {"0", "0"}, {"255.9", "FF"}, {"4294967296", "100000000"},
               {"81985529216486895", "123456789ABCDEF"}};
  for (const auto& c : cases) EXPECT_EQ(text(x_call(HSTR, {x_dec(c.n)})), c.hex) << c.n;
  // Characters that are not hexadecimal digits are skipped, and a minus counts only in front:
  // "1-A" reads as 1A, 16 + 10 = 26.
  const struct {
    const char* text;
    int32_t v;
  } vals[] = {{"ff", 255}, {"-1A", -26}, {"1-A", 26}, {"xyz", 0}, {"", 0}, {"7fffffff", 2147483647}};
  for (const auto& c : vals) EXPECT_EQ(integer(x_call(HVAL, {x_text(c.text)})), c.v) << c.text;
  // This value does not fit int32_t, so it is compared as a decimal number instead of through
  // integer().
  EXPECT_TRUE(same(number(x_call(HVAL, {x_text("100000000")})), num_dec("4294967296")));
}

TEST_F(Conv, CharactersAndCodes) {
  // 321 is 256 + 65, and the low byte 65 is 'A'.
  EXPECT_EQ(text(x_call(CHR, {x_int(321)})), "A");
  EXPECT_EQ(integer(x_call(ASC, {x_text("")})), 0);
  // The code is unsigned, 233 and not -23, and the characters after the first are ignored.
  EXPECT_EQ(integer(x_call(ASC, {x_text("\xE9z")})), 0xE9);
}

TEST_F(Conv, IntegerImages) {
  // 70000 is 0x00011170, stored low byte first. The explicit length 4 keeps the last zero byte,
  // where a plain literal would end.
  EXPECT_EQ(text(x_call(LSTR, {x_int(70000)})), std::string("\x70\x11\x01\x00", 4));
  EXPECT_EQ(text(x_call(ISTR, {x_int(70000)})), std::string("\x70\x11\x01\x00", 4));
  EXPECT_EQ(integer(x_call(IVAL, {x_call(ISTR, {x_int(-2)})})), -2);
  EXPECT_EQ(integer(x_call(LVAL, {x_call(LSTR, {x_int(70000)})})), 70000);
  // IVAL takes just the two low bytes, 0x1170 = 4464, while LVAL above gets all of 70000 back from
  // the same image.
  EXPECT_EQ(integer(x_call(IVAL, {x_call(LSTR, {x_int(70000)})})), 4464);
  EXPECT_EQ(integer(x_call(LVAL, {x_call(LSTR, {x_int(-123456789)})})), -123456789);
  // Short texts read zeros past their end.
  EXPECT_EQ(integer(x_call(LVAL, {x_text("\x01")})), 1);
  EXPECT_EQ(integer(x_call(IVAL, {x_text("")})), 0);
}

TEST_F(Conv, FloatImages) {
  EXPECT_EQ(text(x_call(RSTR, {x_dec("1.5")})), std::string("\x00\x00\xC0\x3F", 4));
  EXPECT_EQ(text(x_call(ESTR, {x_dec("-2")})), std::string("\x00\x00\x00\x00\x00\x00\x00\xC0", 8));
  EXPECT_DOUBLE_EQ(real(x_call(RVAL, {x_call(RSTR, {x_dec("0.25")})})), 0.25);
  EXPECT_DOUBLE_EQ(real(x_call(EVAL, {x_call(ESTR, {x_dec("1234.5678")})})), 1234.5678);
  EXPECT_EQ(integer(x_call(EVAL, {x_text("        ")})), 0);
  EXPECT_EQ(integer(x_call(EVAL, {x_text(std::string(8, '\0'))})), 0);
  // The padded image 0x00C00000 is a float of about 1.8e-38, not zero itself; a value that small
  // is expected to end as 0.
  EXPECT_DOUBLE_EQ(real(x_call(RVAL, {x_text(std::string("\x00\x00\xC0", 3))})), 0.0);  // the missing byte is 0
}

TEST_F(Conv, RawDecimalForm) {
  EXPECT_EQ(text(x_call(MSTR, {x_int(5), x_int(0)})).size(), 2u);
  const char* values[] = {"0", "1", "-1", "70000", "123456789012345.678", "-0.000001", "99999999999999999999"};
  for (const char* v : values) {
    const NUM_TYPE n = num_dec(v);
    // The comparison is made on decimal numbers because a double could not tell the 20-digit value
    // from its neighbours.
    EXPECT_TRUE(same(number(x_call(MVAL, {x_call(MSTR, {x_dec(v), x_int(20)})})), n)) << v;
  }
  EXPECT_TRUE(same(number(x_call(MVAL, {x_call(MSTR, {x_int(-77), x_int(20)})})), num_int(-77)));
  // The expanded form of a short integer; zeros past 20 bytes.
  const std::string m = text(x_call(MSTR, {x_int(1), x_int(24)}));
  // A shorter text must stop the test here, since substr(20) throws when the text has fewer than
  // 20 characters.
  ASSERT_EQ(m.size(), 24u);
  NUM_TYPE one = num_int(1);
  num_expand(one);
  EXPECT_EQ(m.substr(0, 20), std::string(reinterpret_cast<const char*>(one.b), 20));
  EXPECT_EQ(m.substr(20), std::string(4, '\0'));
}

// The overflow value has no hexadecimal digits: a null text, counted once.
TEST_F(Conv, HStrOfTheOverflowValueFails) {
  for (const bool negative : {false, true}) {
    NUM_TYPE over;
    num_set_overflow(over, negative);
    const EXP_RESULT r = run(x_call(HSTR, {x_number(EXP_OP_NUM, over)}), 'A');
    EXPECT_EQ(r.is_null, 1) << negative;
    EXPECT_EQ(r.null_count, 1) << negative;
    EXPECT_EQ(r.text.find('0'), std::string::npos) << r.text;
  }
}

TEST_F(Conv, NullArgumentsGiveANullResult) {
  const EXP_RESULT r = run(x_call(HSTR, {x_null_n()}), 'A');
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(r.null_count, 1);
  const EXP_RESULT m = run(x_call(MAX, {x_null_n(), x_null_n()}), 'N');
  EXPECT_EQ(m.is_null, 1);
}

}  // namespace
