#include "base/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<int> bytes_of(const uint8_t* p, int n) { return std::vector<int>(p, p + n); }

TEST(ByteCodec, WordsInBothOrders) {
  uint8_t b[8] = {};
  bytes::put_le16(b, 0x1234);
  EXPECT_EQ(bytes_of(b, 2), (std::vector<int>{0x34, 0x12}));
  EXPECT_EQ(bytes::get_le16(b), 0x1234);
  bytes::put_be16(b, 0x1234);
  EXPECT_EQ(bytes_of(b, 2), (std::vector<int>{0x12, 0x34}));
  EXPECT_EQ(bytes::get_be16(b), 0x1234);
  bytes::put_le32(b, 0x89ABCDEFu);
  EXPECT_EQ(bytes_of(b, 4), (std::vector<int>{0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(bytes::get_le32(b), 0x89ABCDEFu);
  EXPECT_EQ(bytes::get_le32s(b), static_cast<int32_t>(0x89ABCDEFu));
  bytes::put_be32(b, 0x89ABCDEFu);
  EXPECT_EQ(bytes_of(b, 4), (std::vector<int>{0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(bytes::get_be32(b), 0x89ABCDEFu);
  bytes::put_le64(b, 0x0123456789ABCDEFull);
  EXPECT_EQ(bytes_of(b, 8), (std::vector<int>{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  EXPECT_EQ(bytes::get_le64(b), 0x0123456789ABCDEFull);
  bytes::put_be64(b, 0x0123456789ABCDEFull);
  EXPECT_EQ(bytes_of(b, 8), (std::vector<int>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(bytes::get_be64(b), 0x0123456789ABCDEFull);
  const uint8_t minus_two[2] = {0xFF, 0xFE};
  EXPECT_EQ(bytes::get_be16s(minus_two), -2);
  EXPECT_EQ(bytes::get_le16s(minus_two), -257);
}

TEST(ByteCodec, UnalignedPositions) {
  uint8_t b[20] = {};
  for (int at = 0; at < 4; ++at) {
    bytes::put_be64(b + at, 0x1122334455667788ull);
    EXPECT_EQ(bytes::get_be64(b + at), 0x1122334455667788ull) << at;
    bytes::put_le32(b + at, 0xA1B2C3D4u);
    EXPECT_EQ(bytes::get_le32(b + at), 0xA1B2C3D4u) << at;
    // Two words at once: the first word's bytes, then the second's, and
    // nothing past them.
    std::fill(b, b + sizeof b, 0xEE);
    bytes::put_le64x2(b + at, 0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b[at + k], k) << at << " " << k;
    EXPECT_EQ(at == 0 ? 0xEE : b[at - 1], 0xEE) << at;
    EXPECT_EQ(b[at + 16], 0xEE) << at;
  }
}

}  // namespace
