#include "base/core/fixed_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/core/counted_array.h"
#include "base/core/memory.h"

namespace {

std::string field(const char* buf, int32_t n) { return std::string(buf, static_cast<std::size_t>(n)); }

}  // namespace

TEST(CountedArray, AppendToEmptyAllocatesTenElementsOfHeadroom) {
  int32_t* a = nullptr;
  int32_t n = 0;
  int32_t* e = array_append(a, n);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(mem_block_len(a), 44);
  array_splice(a, n, 0, 1, 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(CountedArray, HeadroomIsCappedAt2048Bytes) {
  void* a = nullptr;
  int32_t n = 0;
  array_append(a, 300, n);
  EXPECT_EQ(mem_block_len(a), 300 + 2048);
  array_splice(a, 300, n, 0, 1, 0);
  EXPECT_EQ(a, nullptr);
}

TEST(CountedArray, SpliceInsertsZeroedRemovesAndOverwritesInPlace) {
  int32_t* a = nullptr;
  int32_t n = 0;
  for (int i = 1; i <= 5; ++i) *array_append(a, n) = i;  // 1 2 3 4 5
  int32_t* at = array_splice(a, n, 1, 0, 2);             // 1 0 0 2 3 4 5
  EXPECT_EQ(at, a + 1);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(std::vector<int32_t>(a, a + n), (std::vector<int32_t>{1, 0, 0, 2, 3, 4, 5}));
  // Two removed, one inserted: one element goes, the one at p stays for the caller.
  at = array_splice(a, n, 1, 2, 1);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(std::vector<int32_t>(a, a + n), (std::vector<int32_t>{1, 0, 2, 3, 4, 5}));
  // Equal numbers leave the array untouched.
  at = array_splice(a, n, 2, 1, 1);
  EXPECT_EQ(*at, 2);
  EXPECT_EQ(n, 6);
  // Removal reallocates to the new size plus headroom.
  array_splice(a, n, 0, 4, 0);
  EXPECT_EQ(std::vector<int32_t>(a, a + n), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(mem_block_len(a), 8 + 40);
  array_splice(a, n, 0, 2, 0);
  EXPECT_EQ(a, nullptr);
}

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

TEST(MemoryRoutines, ReverseAndIndexAdjust) {
  char a[] = "abcde";
  mem_reverse(a, 5);
  EXPECT_STREQ(a, "edcba");
  mem_reverse(a, 4);
  EXPECT_STREQ(a, "bcdea");
  char b[6] = {};
  mem_copy_reversed(b, "xyz", 3);
  EXPECT_STREQ(b, "zyx");

  EXPECT_EQ(index_adjust_replace(10, 2, 3, 5), 12);
  EXPECT_EQ(index_adjust_replace(3, 2, 3, 5), 3);
  EXPECT_EQ(index_adjust_replace(4, 2, 3, 1), 0);
  EXPECT_EQ(index_adjust_replace(1, 2, 3, 1), 1);
}

TEST(MemoryRoutines, FindText) {
  const char* buf = "KEY=1";
  EXPECT_EQ(mem_find_text(buf, 5, "KEY", 3, 0, 1), buf);
  EXPECT_EQ(mem_find_text("MYKEY=1", 7, "KEY", 3, 0, 1), nullptr);
  EXPECT_NE(mem_find_text("MYKEY=1", 7, "KEY", 3, 0, 0), nullptr);
  const char* two = "a KEYS key\0x";
  EXPECT_EQ(mem_find_text(two, 12, "KEY", 3, 1, 1), two + 7);  // followed by a NUL
  EXPECT_EQ(mem_find_text(two, 12, "KEY", 3, 0, 1), nullptr);
  EXPECT_EQ(mem_find_text(two, 12, "key", 3, 0, 0), two + 7);
  // The text must fit completely inside the buffer length; the buffer ends the word.
  EXPECT_EQ(mem_find_text("abcKEY", 5, "KEY", 3, 0, 0), nullptr);
  EXPECT_EQ(mem_find_text("x KEYzz", 5, "KEY", 3, 0, 1), "x KEYzz" + 2);
  EXPECT_EQ(mem_find_text("ab", 2, "abc", 3, 0, 0), nullptr);
}

TEST(RunLengthPacking, SpecifiedForms) {
  std::string blanks(100, ' ');
  unsigned char out[200];
  EXPECT_EQ(text_rle_pack(out, blanks.data(), 100), 5);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{0, 3, 0, 100, ' '}));

  EXPECT_EQ(text_rle_pack(out, "abcdef", 6), 8);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFA);  // -6
  EXPECT_EQ(std::memcmp(out + 2, "abcdef", 6), 0);
}

TEST(RunLengthPacking, RoundTripsIncludingNulBytes) {
  const std::vector<std::string> texts = {
      std::string("aaaaab\0\0cccccccc", 16), std::string(600, 'x') + "yz", std::string("ab\0cd", 5),
      std::string(10, '\0'), "plain text", std::string("\0", 1), std::string(251, 'q'),
  };
  for (const auto& t : texts) {
    std::vector<unsigned char> packed(t.size() + 2);
    const auto len = static_cast<int32_t>(t.size());
    int32_t written = text_rle_pack(packed.data(), t.data(), len);
    ASSERT_LE(written, len + 2);
    std::vector<char> back(t.size() + 4, '#');
    text_rle_unpack(back.data(), len + 3, packed.data());
    EXPECT_EQ(std::string(back.data(), t.size()), t);
    EXPECT_EQ(std::string(back.data() + t.size(), 3), "   ");  // blank-filled beyond the text
    EXPECT_EQ(back[t.size() + 3], '#');
  }
}

TEST(RunLengthPacking, UnpackStopsAtDestinationAndPackedEnd) {
  const unsigned char runs[] = {0, 5, 0, 200, 'z', 'k'};
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  text_rle_unpack(dst, 6, runs);  // 5 packed bytes: the 'k' is beyond the header's count
  EXPECT_EQ(std::string(dst, 7), "zzzzzz#");
  const unsigned char raw[] = {0xFF, 0xFC, 'a', '\0', 'b', 'c'};  // -4: stored unpacked
  text_rle_unpack(dst, 3, raw);
  EXPECT_EQ(std::string(dst, 4), std::string("a\0bz", 4));
  const unsigned char cut[] = {0, 2, 0, 7};  // an item cut off by the header's count
  text_rle_unpack(dst, 4, cut);
  EXPECT_EQ(std::string(dst, 4), "    ");
}

TEST(RunLengthPacking, OverlongTextIsCutToTheHeaderRange) {
  std::string t;
  for (int i = 0; i < 40000; ++i) t.push_back(static_cast<char>('a' + i % 26));
  std::vector<unsigned char> packed(t.size() + 2);
  EXPECT_EQ(text_rle_pack(packed.data(), t.data(), static_cast<int32_t>(t.size())), TEXT_RLE_MAX + 2);
  std::vector<char> back(TEXT_RLE_MAX);
  text_rle_unpack(back.data(), TEXT_RLE_MAX, packed.data());
  EXPECT_EQ(std::string(back.data(), back.size()), t.substr(0, TEXT_RLE_MAX));
}

TEST(Rectangles, OverlapAndInside) {
  EXPECT_EQ(rect_overlap(0, 0, 10, 10, 5, 5, 10, 10), 1);
  EXPECT_EQ(rect_overlap(0, 0, 10, 10, 10, 0, 5, 5), 0);  // touching edges share no interior point
  EXPECT_EQ(rect_inside(2, 2, 3, 3, 0, 0, 5, 5), 1);      // edges included
  EXPECT_EQ(rect_inside(2, 2, 4, 3, 0, 0, 5, 5), 0);
}

TEST(RunLengthPacking, DamagedInputStaysInsideBothBuffers) {
  // Exact-size heap buffers, so that any read or write past them is caught.
  std::mt19937 rng(1106);
  for (int round = 0; round < 2000; ++round) {
    const auto size = static_cast<int32_t>(rng() % 12);
    std::vector<unsigned char> packed(static_cast<std::size_t>(size));
    for (auto& b : packed) b = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    const auto length = static_cast<int32_t>(1 + rng() % 40);
    std::vector<char> out(static_cast<std::size_t>(length));
    text_rle_unpack(out.data(), length, packed.data(), size);
  }
  const unsigned char claims_more[] = {0x7F, 0xFF, 'a', 'b'};
  char dst[5];
  text_rle_unpack(dst, 5, claims_more, 4);
  EXPECT_EQ(std::string(dst, 5), "ab   ");
  const unsigned char raw_claims_more[] = {0x80, 0x00, 'a'};
  text_rle_unpack(dst, 5, raw_claims_more, 3);
  EXPECT_EQ(std::string(dst, 5), "a    ");
}
