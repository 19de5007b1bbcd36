#include "base/text/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

int memcmp_sign(const unsigned char* a, const unsigned char* b, int32_t n) {
  const int r = n > 0 ? std::memcmp(a, b, static_cast<std::size_t>(n)) : 0;
  return (r > 0) - (r < 0);
}

// Every length up to 70, at every offset into the buffers (unaligned
// loads), one byte changed at every position in turn, either way and across
// the 0x7F/0x80 boundary: the order is memcmp's.
TEST(ByteOrder, EveryLengthOffsetAndDifferingPositionOrdersAsMemcmp) {
  std::mt19937 rng(87);
  std::vector<unsigned char> a(96), b(96);
  const unsigned char pairs[][2] = {{'A', 'B'}, {' ', '0'}, {0x7F, 0x80}, {0x00, 0xFF}, {0xE9, 0xC9}};
  for (int32_t len = 0; len <= 70; ++len)
    for (int32_t off = 0; off < 8; ++off)
      for (int32_t pos = -1; pos < len; ++pos)
        for (const auto& p : pairs) {
          for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<unsigned char>(rng());
          if (pos >= 0) {
            a[static_cast<std::size_t>(off + pos)] = p[0];
            b[static_cast<std::size_t>(off + pos)] = p[1];
            // Bytes after the first difference differ the other way: only
            // the first one decides.
            for (int32_t k = pos + 1; k < len; ++k) b[static_cast<std::size_t>(off + k)] = 0;
          }
          const unsigned char* x = a.data() + off;
          const unsigned char* y = b.data() + off;
          ASSERT_EQ(bytes_order(x, y, len), memcmp_sign(x, y, len)) << "length " << len << " at " << pos;
          ASSERT_EQ(bytes_order(y, x, len), memcmp_sign(y, x, len)) << "length " << len << " at " << pos;
        }
}

TEST(ByteOrder, RandomTextsOrderAsMemcmp) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    const int32_t len = static_cast<int32_t>(rng() % 300);
    std::vector<unsigned char> a(static_cast<std::size_t>(len) + 1), b(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<unsigned char>(rng() % 4 + 'a');  // few letters: long equal runs
      b[i] = rng() % 8 ? a[i] : static_cast<unsigned char>(rng());
    }
    ASSERT_EQ(bytes_order(a.data(), b.data(), len), memcmp_sign(a.data(), b.data(), len)) << "length " << len;
  }
}

TEST(ByteOrder, NoLengthOrdersEqual) {
  const char* a = "a";
  const char* b = "b";
  EXPECT_EQ(bytes_order(a, b, 0), 0);
  EXPECT_EQ(bytes_order(a, b, -5), 0);
  EXPECT_EQ(bytes_order(a, b, 1), -1);
  EXPECT_EQ(bytes_order(b, a, 1), 1);
}

}  // namespace
