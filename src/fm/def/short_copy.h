// Copies and fills of the few bytes a field's value holds, in word loads
// and stores rather than a call to the C library for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace short_copy {

namespace detail {
inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void store4(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace detail

// n bytes from `from` to `to`, which may overlap: every load comes before
// the first store.
[[gnu::always_inline]] inline void move(void* to_v, const void* from_v, std::size_t n) {
  auto* to = static_cast<uint8_t*>(to_v);
  const auto* from = static_cast<const uint8_t*>(from_v);
  using namespace detail;
  if (n > 32) {
    std::memmove(to, from, n);
  } else if (n > 16) {
    const uint64_t a = load8(from), b = load8(from + 8), c = load8(from + n - 16), d = load8(from + n - 8);
    store8(to, a);
    store8(to + 8, b);
    store8(to + n - 16, c);
    store8(to + n - 8, d);
  } else if (n >= 8) {
    const uint64_t a = load8(from), b = load8(from + n - 8);
    store8(to, a);
    store8(to + n - 8, b);
  } else if (n >= 4) {
    const uint32_t a = load4(from), b = load4(from + n - 4);
    store4(to, a);
    store4(to + n - 4, b);
  } else if (n > 0) {
    const uint8_t a = from[0], b = from[n / 2], c = from[n - 1];
    to[0] = a;
    to[n / 2] = b;
    to[n - 1] = c;
  }
}

// A word of byte c in every byte.
constexpr uint64_t word_of(uint8_t c) { return 0x0101010101010101ull * c; }

// n bytes of the byte that fills word w (word_of) at `to`.
[[gnu::always_inline]] inline void fill_word(void* to_v, uint64_t w, std::size_t n) {
  auto* to = static_cast<uint8_t*>(to_v);
  using namespace detail;
  const auto c = static_cast<uint8_t>(w);
  if (n > 32) {
    std::memset(to, c, n);
  } else if (n > 16) {
    store8(to, w);
    store8(to + 8, w);
    store8(to + n - 16, w);
    store8(to + n - 8, w);
  } else if (n >= 8) {
    store8(to, w);
    store8(to + n - 8, w);
  } else if (n >= 4) {
    store4(to, static_cast<uint32_t>(w));
    store4(to + n - 4, static_cast<uint32_t>(w));
  } else if (n > 0) {
    to[0] = c;
    to[n / 2] = c;
    to[n - 1] = c;
  }
}

// n bytes of value c at `to`.
[[gnu::always_inline]] inline void fill(void* to_v, uint8_t c, std::size_t n) { fill_word(to_v, word_of(c), n); }

}  // namespace short_copy
