#include "base/core/block_scramble.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

const uint8_t kReversedBits[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
const uint8_t kOneKey[1] = {0xFF};
const uint16_t kSwap[2] = {1, 0};

std::vector<uint8_t> scrambled(std::vector<uint8_t> d, const uint16_t* perm, int32_t block,
                               int32_t rounds) {
  block_scramble(d.data(), static_cast<int32_t>(d.size()), kOneKey, 1, kReversedBits, perm, block,
                 rounds, 1);
  return d;
}

TEST(BlockScramble, ByteExactOutput) {
  // key XOR, swapped bytes, reversed bit order, then the word chaining
  EXPECT_EQ(scrambled({1, 2, 3, 4}, kSwap, 2, 1), (std::vector<uint8_t>{0x3F, 0xDF, 0x40, 0x60}));
  // no rounds: key XOR and chaining only
  EXPECT_EQ(scrambled({1, 2, 3, 4}, kSwap, 2, 0), (std::vector<uint8_t>{0xFC, 0xFB, 0x02, 0x06}));
  // a block length above the limit leaves the blocks alone
  std::vector<uint16_t> big(1002);
  std::iota(big.begin(), big.end(), 0);
  EXPECT_EQ(scrambled({1, 2, 3, 4}, big.data(), 1002, 3),
            (std::vector<uint8_t>{0xFC, 0xFB, 0x02, 0x06}));
  // below four bytes there is nothing to chain: the key XOR alone when no block fits
  std::vector<uint16_t> four = {3, 2, 1, 0};
  EXPECT_EQ(scrambled({1, 2, 3}, four.data(), 4, 2), (std::vector<uint8_t>{0xFE, 0xFD, 0xFC}));
}

TEST(BlockScramble, RoundTripAnyLength) {
  std::mt19937 rng(7);
  uint8_t bits[16];
  std::iota(bits, bits + 16, 0);
  std::shuffle(bits, bits + 16, rng);
  const uint8_t key[5] = {0x12, 0x9A, 0x00, 0x77, 0xE1};
  for (int32_t block : {2, 6, 10, 1000}) {
    std::vector<uint16_t> perm(static_cast<size_t>(block));
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    for (int32_t len : {1, 2, 3, 5, 11, 64, 267, 2001}) {
      for (int32_t rounds : {0, 1, 4}) {
        std::vector<uint8_t> data(static_cast<size_t>(len));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        auto copy = data;
        block_scramble(data.data(), len, key, 5, bits, perm.data(), block, rounds, 1);
        if (len >= 4) {
          EXPECT_NE(data, copy) << len;
        }
        block_scramble(data.data(), len, key, 5, bits, perm.data(), block, rounds, 0);
        EXPECT_EQ(data, copy) << "block " << block << " len " << len << " rounds " << rounds;
      }
    }
  }
}

}  // namespace
