#include "base/core/fixed_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"

namespace {

std::string field(const char* buf, int32_t n) { return std::string(buf, static_cast<std::size_t>(n)); }

}  // namespace

TEST(PaddedFields, TrimAndCopy) {
  EXPECT_EQ(str_trim_len("ab        ", 10), 2);
  EXPECT_EQ(str_trim_len(" \0 \0", 4), 0);
  EXPECT_EQ(str_trim_len("x", 0), 0);
  EXPECT_EQ(str_trim_len("x", -3), -3);

  char dst[16];
  EXPECT_EQ(str_from_padded(dst, "abc   ", 6, 1), dst);
  EXPECT_STREQ(dst, "abc");
  str_from_padded(dst, "abc   ", 6, 0);
  EXPECT_STREQ(dst, "abc   ");
  char* fresh = str_from_padded(nullptr, "xy  ", 4, 1);
  EXPECT_STREQ(fresh, "xy");
  EXPECT_EQ(mem_block_len(fresh), 3);  // the trimmed length + 1
  mem_release(fresh);
  char same[8] = "ab  ";
  str_from_padded(same, same, 4, 1);
  EXPECT_STREQ(same, "ab");

  char f[] = "  ab";
  EXPECT_EQ(str_ltrim_padded(f, 4), 2);
  EXPECT_EQ(field(f, 4), "ab  ");
  char g[] = "ab  ";
  EXPECT_EQ(str_ltrim_padded(g, 4), 4);
  char h[] = {' ', '\0', ' ', ' '};
  EXPECT_EQ(str_ltrim_padded(h, 4), 0);
  EXPECT_EQ(field(h, 4), "    ");

  char* d = str_ndup(3, "abcdef");
  EXPECT_STREQ(d, "abc");
  mem_release(d);
  EXPECT_EQ(str_is_empty(nullptr), 1);
  EXPECT_EQ(str_is_empty(""), 1);
  EXPECT_EQ(str_is_empty("a"), 0);
}

TEST(PaddedFields, IndexAdjustReplace) {
  EXPECT_EQ(index_adjust_replace(10, 2, 3, 5), 12);
  EXPECT_EQ(index_adjust_replace(3, 2, 3, 5), 3);
  EXPECT_EQ(index_adjust_replace(4, 2, 3, 1), 0);
  EXPECT_EQ(index_adjust_replace(1, 2, 3, 1), 1);
}
