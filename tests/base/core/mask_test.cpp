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

}

// The words a resize adds or removes follow the bit counts (n / 32 + 1 words
// for n bits), not the words the array happens to hold: an array given more
// words by copy_to keeps them, and one never given words has none to clear.
TEST(BitArray, ResizeCountsWordsFromTheBitCount) {
  struct Case {
    uint32_t copied_words_bits;  // words given by copy_to from an array of this many bits (0: none)
    uint32_t bits, new_bits;
    uint32_t words_after;
  } cases[] = {
      {0, 70, 66, 3},    // 3 words wanted and held: none removed
      {0, 70, 200, 7},   // 3 held, 7 wanted: 4 added
      {0, 200, 10, 1},   // 7 held, 1 wanted: 6 removed
      {100, 10, 40, 5},  // 4 words for a count of 10 (1 by the count): 1 added for 40 bits
      {100, 10, 5, 4},   // 1 by the count, 1 wanted: none removed
      {100, 40, 10, 3},  // 2 by the count, 1 wanted: the last one removed
  };
  for (const auto& c : cases) {
    BIT_ARRAY b(c.bits);
    if (c.copied_words_bits) BIT_ARRAY(c.copied_words_bits).copy_to(b);
    b.resize(c.new_bits);
    EXPECT_EQ(b.word_count(), c.words_after) << c.copied_words_bits << " " << c.bits << " -> " << c.new_bits;
    EXPECT_EQ(b.size(), c.new_bits);
    for (uint32_t n = c.new_bits + 1; n <= b.word_count() * 32 && n <= (c.new_bits / 32 + 1) * 32; ++n)
      ASSERT_EQ(b.is_bit_clear(n), 1) << n;
  }
  // An array never given words (no alloc_bits) has none for the bits that
  // resize switches off.
  BIT_ARRAY fresh;
  EXPECT_THROW(fresh.resize(40), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
  BIT_ARRAY fresh_small;
  EXPECT_THROW(fresh_small.resize(10), VEC_TMPL<MASK>::ILLEGAL_BOUNDERY);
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
