// The short copies and fills against the C library's, for every length up
// to past their word forms and every overlap of the two ranges.
#include "fm/def/short_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ShortCopy, MoveAgreesWithMemmoveForEveryLengthAndOverlap) {
  int checked = 0;
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t from = 0; from <= 48; ++from) {
      for (std::size_t to = 0; to <= 48; ++to) {
        std::vector<uint8_t> a(96), b;
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 37 + 11);
        b = a;
        std::memmove(a.data() + to, a.data() + from, n);
        short_copy::move(b.data() + to, b.data() + from, n);
        ASSERT_EQ(a, b) << "n " << n << " from " << from << " to " << to;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 41 * 49 * 49);
}

TEST(ShortCopy, FillAgreesWithMemsetForEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at < 8; ++at) {
      std::vector<uint8_t> a(64, 0x5A), b(64, 0x5A);
      std::memset(a.data() + at, 0xC3, n);
      short_copy::fill(b.data() + at, 0xC3, n);
      ASSERT_EQ(a, b) << "n " << n << " at " << at;
    }
  }
}

}  // namespace
