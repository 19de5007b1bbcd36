#include "base/core/counted_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/core/memory.h"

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
