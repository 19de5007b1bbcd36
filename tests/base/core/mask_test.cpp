#include "base/core/mask.h"

#include <gtest/gtest.h>

TEST(Mask, FlagsOneToThirtyTwo) {
  MASK m;
  m.set_flag(0);
  m.set_flag(33);
  EXPECT_EQ(m.word(), 0u);
  EXPECT_EQ(m.is_flag_set(0), 0);
  m.set_flag(32);
  EXPECT_EQ(m.word(), 0x80000000u);
  m.set_flag(1);
  EXPECT_EQ(m.word(), 0x80000001u);
  EXPECT_EQ(m.is_flag_set(1), 1);
  m.reset_flag(32);
  m.reset_flag(40);
  EXPECT_EQ(m.word(), 1u);
  MASK a(3), b(5);
  MASK both = a | b;
  EXPECT_EQ(both.word(), 0x14u);
  both &= MASK(5);
  EXPECT_EQ(both.word(), 0x10u);
  both |= a;
  EXPECT_EQ(both.word(), 0x14u);
  MASK copy(both);
  copy.clear_all();
  EXPECT_EQ(copy.word(), 0u);
  copy = both;
  EXPECT_EQ(copy.word(), 0x14u);
}

TEST(BitArray, WordsAndBounds) {
  BIT_ARRAY b(32);
  EXPECT_EQ(b.word_count(), 2u);
  b.set_bit(33);  // the spare word is reachable
  EXPECT_EQ(b.is_bit_set(33), 1);
  EXPECT_THROW(b.set_bit(65), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(b.set_bit(0), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(b.is_bit_set(0), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  BIT_ARRAY none;
  EXPECT_EQ(none.word_count(), 0u);
  EXPECT_THROW(none.set_bit(1), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  none.alloc_bits(40);
  EXPECT_EQ(none.word_count(), 2u);
  EXPECT_EQ(none.size(), 40u);
  none.alloc_bits(500);  // only on an empty array
  EXPECT_EQ(none.word_count(), 2u);
}

TEST(BitArray, ResizeClearsBitsBeyondTheCount) {
  BIT_ARRAY b(70);
  for (uint32_t n = 65; n <= 70; ++n) b.set_bit(n);
  b.set_bit(1);
  b.resize(66);
  EXPECT_EQ(b.word_count(), 3u);
  EXPECT_EQ(b.size(), 66u);
  EXPECT_EQ(b.is_bit_set(65), 1);
  EXPECT_EQ(b.is_bit_set(66), 1);
  for (uint32_t n = 67; n <= 96; ++n) ASSERT_EQ(b.is_bit_clear(n), 1) << n;
  b.resize(70);
  for (uint32_t n = 67; n <= 70; ++n) EXPECT_EQ(b.is_bit_set(n), 0);
  EXPECT_EQ(b.is_bit_set(1), 1);

  b.resize(200);
  EXPECT_EQ(b.word_count(), 7u);
  b.set_bit(200);
  b.resize(10);
  EXPECT_EQ(b.word_count(), 1u);
  EXPECT_THROW(b.set_bit(33), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  EXPECT_EQ(b.is_bit_set(1), 1);
  b.resize(10);  // unchanged
  EXPECT_EQ(b.size(), 10u);

  BIT_ARRAY fresh;  // no words yet: growing adds them
  fresh.resize(40);
  EXPECT_EQ(fresh.word_count(), 2u);
  fresh.set_bit(40);
  EXPECT_EQ(fresh.is_bit_set(40), 1);
}

TEST(BitArray, WholeArrayOperations) {
  BIT_ARRAY a(100), b(100);
  EXPECT_EQ(a.equals(b), 1);
  b.set_bit(100);
  EXPECT_EQ(a.equals(b), 0);
  a.set_all_bits();
  for (uint32_t n = 1; n <= 100; ++n) ASSERT_EQ(a.is_bit_set(n), 1);
  EXPECT_EQ(a.is_bit_set(101), 0);
  a.and_array(b);
  EXPECT_EQ(a.equals(b), 1);
  a.reset_all_bits();
  EXPECT_EQ(a.is_bit_set(100), 0);
  a.set_bit(3);
  a.or_array(b);
  EXPECT_EQ(a.is_bit_set(3) + a.is_bit_set(100), 2);

  a.set_bit(5);
  a.and_bit(3, 1);  // the word keeps only bit 3
  EXPECT_EQ(a.is_bit_set(3), 1);
  EXPECT_EQ(a.is_bit_set(5), 0);
  a.and_bit(3, 0);
  EXPECT_EQ(a.is_bit_set(3), 0);
  a.or_bit(7, 0);
  EXPECT_EQ(a.is_bit_set(7), 0);
  a.or_bit(7, 1);
  EXPECT_EQ(a.is_bit_set(7), 1);

  BIT_ARRAY small(10), big(300);
  a.copy_to(small);
  EXPECT_EQ(small.word_count(), a.word_count());
  EXPECT_EQ(small.size(), 10u);
  EXPECT_EQ(small.is_bit_set(100), 1);
  a.copy_to(big);
  EXPECT_EQ(big.word_count(), a.word_count());
  BIT_ARRAY wider(300);
  wider.set_bit(300);
  a.or_array(wider);  // over the smaller word count only
  EXPECT_EQ(a.word_count(), 4u);
}
