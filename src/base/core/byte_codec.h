// Byte codec of stored and sent layouts: fixed-width integers read from and
// written to byte buffers in little- or big-endian order, whatever the host's
// order and alignment. Every layout codec of the engine goes through these.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace bytes {

namespace detail {
template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
// Host order to little-endian and back (the same swap both ways).
template <typename T>
inline T le(T v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  else if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
  else return static_cast<T>(__builtin_bswap64(v));
}
template <typename T>
inline T be(T v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  else if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
  else return static_cast<T>(__builtin_bswap64(v));
}
}  // namespace detail

// One unaligned load or store and at most one byte swap each.
inline uint16_t get_le16(const uint8_t* p) { return detail::le(detail::load<uint16_t>(p)); }
inline uint32_t get_le32(const uint8_t* p) { return detail::le(detail::load<uint32_t>(p)); }
inline uint64_t get_le64(const uint8_t* p) { return detail::le(detail::load<uint64_t>(p)); }
inline uint16_t get_be16(const uint8_t* p) { return detail::be(detail::load<uint16_t>(p)); }
inline uint32_t get_be32(const uint8_t* p) { return detail::be(detail::load<uint32_t>(p)); }
inline uint64_t get_be64(const uint8_t* p) { return detail::be(detail::load<uint64_t>(p)); }

inline void put_le16(uint8_t* p, uint16_t v) { detail::store(p, detail::le(v)); }
inline void put_le32(uint8_t* p, uint32_t v) { detail::store(p, detail::le(v)); }
inline void put_le64(uint8_t* p, uint64_t v) { detail::store(p, detail::le(v)); }
inline void put_be16(uint8_t* p, uint16_t v) { detail::store(p, detail::be(v)); }
inline void put_be32(uint8_t* p, uint32_t v) { detail::store(p, detail::be(v)); }
inline void put_be64(uint8_t* p, uint64_t v) { detail::store(p, detail::be(v)); }
// Two little-endian words, lo first, in one 16-byte store: a later 16-byte
// load of them is served from the store, where two 8-byte stores stall it.
inline void put_le64x2(uint8_t* p, uint64_t lo, uint64_t hi) {
  using pair = uint64_t __attribute__((vector_size(16)));
  const pair v = {detail::le(lo), detail::le(hi)};
  std::memcpy(p, &v, sizeof v);
}

// Signed views of the same words (two's complement).
inline int16_t get_le16s(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }
inline int32_t get_le32s(const uint8_t* p) { return static_cast<int32_t>(get_le32(p)); }
inline int16_t get_be16s(const uint8_t* p) { return static_cast<int16_t>(get_be16(p)); }
inline int32_t get_be32s(const uint8_t* p) { return static_cast<int32_t>(get_be32(p)); }

}  // namespace bytes
