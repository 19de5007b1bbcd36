#include "base/core/fixed_num.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string field(const char* buf, int32_t n) { return std::string(buf, static_cast<std::size_t>(n)); }

}  // namespace

TEST(FixedWidthNumbers, DecimalCases) {
  struct Case {
    int32_t width, value;
    char fill;
    const char* text;
    int32_t ret;
  } cases[] = {
      {5, 42, '0', "00042", 5},    {5, 42, 0, "42   ", 2},       {5, 123456, '0', "23456", 5},
      {5, -139, 0, "-139 ", 4},    {5, -139, ' ', " -139", 5},   {3, -139, 0, "139", 3},
      {1, 0, 0, "0", 1},           {11, INT32_MIN, 0, "-2147483648", 11},
      {4, 7, '*', "***7", 4},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(int_to_str_fixed(buf, c.width, c.value, c.fill), c.ret) << c.text;
    EXPECT_EQ(field(buf, c.width), c.text);
    EXPECT_EQ(buf[c.width], '#') << "wrote past the width";
    EXPECT_EQ(long_to_str_fixed(buf, c.width, c.value, c.fill), c.ret);
  }
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(int_to_str_fixed(buf, 0, 5, 0), 0);
  EXPECT_EQ(buf[0], '#');
}

TEST(FixedWidthNumbers, HexAndParsing) {
  char buf[9] = {};
  EXPECT_EQ(int_to_hex_fixed(buf, 8, 0xBEEF, '0'), 8);
  EXPECT_EQ(field(buf, 8), "0000BEEF");
  EXPECT_EQ(long_to_hex_fixed(buf, 4, 0xFFFFFFFFu, 0), 4);
  EXPECT_EQ(field(buf, 4), "FFFF");
  EXPECT_EQ(int_to_hex_fixed(buf, 4, 0xA, 0), 1);
  EXPECT_EQ(field(buf, 4), "A   ");

  EXPECT_EQ(str_to_int_digits("-1,234x5", 8), 12345);
  EXPECT_EQ(str_to_int_digits("12345", 3), 123);
  EXPECT_EQ(hex_to_int("0x1fG", 5), 0x1Fu);
  EXPECT_EQ(hex_to_int("ffffffff", 8), 0xFFFFFFFFu);
  EXPECT_EQ(text_is_hex("09afAF", 6), 1);
  EXPECT_EQ(text_is_hex("12g", 3), 0);
  EXPECT_EQ(text_is_hex("12g", 2), 1);
  EXPECT_EQ(text_is_hex("", 0), 1);
}
