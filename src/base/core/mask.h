// MASK: up to 32 numbered flags in one word (flag n is bit n - 1; numbers
// outside 1..32 name no flag). BIT_ARRAY: any number of bits in MASK words.
#pragma once

#include <cstdint>

#include "base/core/containers.h"

class MASK {
 public:
  MASK() = default;
  explicit MASK(uint8_t n) { set_flag(n); }
  MASK(const MASK&) = default;
  ~MASK() = default;

  void set_flag(uint8_t n) {
    if (valid(n)) word_ |= bit(n);
  }
  void reset_flag(uint8_t n) {
    if (valid(n)) word_ &= ~bit(n);
  }
  int is_flag_set(uint8_t n) const { return valid(n) && (word_ & bit(n)) != 0; }
  void clear_all() { word_ = 0; }

  MASK& operator=(const MASK&) = default;
  MASK& operator&=(const MASK& o) {
    word_ &= o.word_;
    return *this;
  }
  MASK& operator|=(const MASK& o) {
    word_ |= o.word_;
    return *this;
  }
  MASK operator|(const MASK& o) const {
    MASK m(*this);
    m |= o;
    return m;
  }
  bool operator==(const MASK& o) const { return word_ == o.word_; }
  // The flags as a word (flag 1 the least significant bit).
  uint32_t word() const { return word_; }

 private:
  static bool valid(uint8_t n) { return n >= 1 && n <= 32; }
  static uint32_t bit(uint8_t n) { return uint32_t{1} << (n - 1); }

  uint32_t word_ = 0;
};

// Bits numbered from 1. An array of n bits has n / 32 + 1 words. Bit numbers
// are checked only against the words that exist: a bit outside them (bit 0
// included) throws VEC_TMPL<MASK>::ILLEGAL_BOUNDERY.
class BIT_ARRAY {
 public:
  BIT_ARRAY() = default;
  explicit BIT_ARRAY(uint32_t n);
  ~BIT_ARRAY() = default;

  // On an empty array: n / 32 + 1 zeroed words and a bit count of n.
  void alloc_bits(uint32_t n);
  // Changes the bit count; bits beyond the new count in the last word are off
  // after shrinking, newly counted bits are off after growing. Words are
  // added or removed by the two counts' word numbers (count / 32 + 1), so an
  // array never given words throws on the first bit it switches off.
  void resize(uint32_t n);
  uint32_t size() const { return bits_; }
  uint32_t word_count() const { return words_.count(); }

  void set_bit(uint32_t n) { word_of(n).set_flag(flag_of(n)); }
  void reset_bit(uint32_t n) { word_of(n).reset_flag(flag_of(n)); }
  int is_bit_set(uint32_t n) const { return word_of(n).is_flag_set(flag_of(n)); }
  int is_bit_clear(uint32_t n) const { return !is_bit_set(n); }
  void set_all_bits();
  void reset_all_bits();
  // The word holding bit n keeps only bit n (keep set) or becomes 0.
  void and_bit(uint32_t n, int keep);
  void or_bit(uint32_t n, int set);
  void and_array(const BIT_ARRAY& other);
  void or_array(const BIT_ARRAY& other);
  int equals(const BIT_ARRAY& other) const;
  // Gives the other array as many words as this one and copies them; its
  // bit count stays.
  void copy_to(BIT_ARRAY& other) const;

 private:
  static uint32_t word_index(uint32_t n) { return (n - 1) / 32; }
  static uint8_t flag_of(uint32_t n) { return static_cast<uint8_t>((n - 1) % 32 + 1); }
  MASK& word_of(uint32_t n) { return *words_.at(word_index(n)); }
  const MASK& word_of(uint32_t n) const { return *words_.at(word_index(n)); }

  VEC_TMPL<MASK> words_;
  uint32_t bits_ = 0;
};
