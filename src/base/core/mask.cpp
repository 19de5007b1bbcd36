#include "base/core/mask.h"

BIT_ARRAY::BIT_ARRAY(uint32_t n) : words_(n / 32 + 1), bits_(n) {}

void BIT_ARRAY::alloc_bits(uint32_t n) {
  if (words_.count() != 0) return;
  words_.splice(0, 0, n / 32 + 1);
  bits_ = n;
}

void BIT_ARRAY::resize(uint32_t n) {
  // Words wanted and held by the bit counts, whatever the array holds.
  const uint32_t want = n / 32 + 1;
  const uint32_t held = bits_ / 32 + 1;
  const uint32_t old_bits = bits_;
  if (n < old_bits) {
    if (held > want) words_.splice(want, held - want, 0);
    const uint32_t last = want * 32;
    for (uint64_t b = static_cast<uint64_t>(n) + 1; b <= last; ++b) reset_bit(static_cast<uint32_t>(b));
    bits_ = n;
  } else if (n > old_bits) {
    if (want > held) words_.splice(words_.count(), 0, want - held);
    bits_ = n;
    for (uint64_t b = static_cast<uint64_t>(old_bits) + 1; b <= n; ++b) reset_bit(static_cast<uint32_t>(b));
  }
}

void BIT_ARRAY::set_all_bits() {
  for (uint64_t b = 1; b <= bits_; ++b) set_bit(static_cast<uint32_t>(b));
}

void BIT_ARRAY::reset_all_bits() {
  for (uint64_t b = 1; b <= bits_; ++b) reset_bit(static_cast<uint32_t>(b));
}

void BIT_ARRAY::and_bit(uint32_t n, int keep) {
  MASK& w = word_of(n);
  if (keep)
    w &= MASK(flag_of(n));
  else
    w.clear_all();
}

void BIT_ARRAY::or_bit(uint32_t n, int set) {
  if (set) set_bit(n);
}

void BIT_ARRAY::and_array(const BIT_ARRAY& other) {
  const uint32_t n = words_.count() < other.words_.count() ? words_.count() : other.words_.count();
  for (uint32_t i = 0; i < n; ++i) *words_.at(i) &= *other.words_.at(i);
}

void BIT_ARRAY::or_array(const BIT_ARRAY& other) {
  const uint32_t n = words_.count() < other.words_.count() ? words_.count() : other.words_.count();
  for (uint32_t i = 0; i < n; ++i) *words_.at(i) |= *other.words_.at(i);
}

int BIT_ARRAY::equals(const BIT_ARRAY& other) const {
  if (bits_ != other.bits_ || words_.count() != other.words_.count()) return 0;
  for (uint32_t i = 0; i < words_.count(); ++i)
    if (!(*words_.at(i) == *other.words_.at(i))) return 0;
  return 1;
}

void BIT_ARRAY::copy_to(BIT_ARRAY& other) const {
  if (&other == this) return;
  const uint32_t mine = words_.count(), theirs = other.words_.count();
  if (theirs < mine)
    other.words_.splice(theirs, 0, mine - theirs);
  else if (theirs > mine)
    other.words_.splice(mine, theirs - mine, 0);
  for (uint32_t i = 0; i < mine; ++i) *other.words_.at(i) = *words_.at(i);
}
