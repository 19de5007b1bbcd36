// Text between Windows-1252, the engine's code page, and UTF-8, without a
// converter object: header-only, so that the gateway modules carry it.
//
// Every byte of Windows-1252 has a character: the five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls
// of the same value, so that any engine text goes to UTF-8 and back
// unchanged. Reading UTF-8, a character the code page lacks gives '?', and
// so does each malformed part (a byte that starts no sequence, a sequence
// cut short, an over-long form, a surrogate, a value above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace cp1252 {

inline constexpr uint8_t MISSING = '?';

// The characters of 0x80 to 0x9F.
inline constexpr char16_t HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Whether n bytes are all below 0x80 (then both forms are the same bytes).
inline bool ascii(const void* text, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(text);
  uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

// The code page's byte of a character, or MISSING.
inline uint8_t byte_of(uint32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<uint8_t>(ch);
  for (int i = 0; i < 32; ++i)
    if (HIGH[i] == ch) return static_cast<uint8_t>(0x80 + i);
  return MISSING;
}

// Appends the UTF-8 form of n bytes of the code page to out.
inline void to_utf8(const void* text, std::size_t n, std::string* out) {
  const auto* p = static_cast<const uint8_t*>(text);
  out->reserve(out->size() + n + n / 2);
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      continue;
    }
    const char16_t ch = b < 0xA0 ? HIGH[b - 0x80] : b;
    if (ch < 0x800) {
      out->push_back(static_cast<char>(0xC0 | ch >> 6));
    } else {
      out->push_back(static_cast<char>(0xE0 | ch >> 12));
      out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    }
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}
inline std::string to_utf8(const std::string& text) {
  std::string out;
  to_utf8(text.data(), text.size(), &out);
  return out;
}

// Decodes the UTF-8 sequence at p (n > 0 bytes left): its bytes, with *ch
// the character, or the bytes of its malformed part with *ch UINT32_MAX.
inline std::size_t utf8_next(const uint8_t* p, std::size_t n, uint32_t* ch) {
  const uint8_t b = p[0];
  if (b < 0x80) {
    *ch = b;
    return 1;
  }
  std::size_t len;
  uint32_t v;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    v = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    *ch = UINT32_MAX;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= n || p[k] < (k == 1 ? lo : 0x80) || p[k] > (k == 1 ? hi : 0xBF)) {
      *ch = UINT32_MAX;
      return k;
    }
    v = v << 6 | (p[k] & 0x3F);
  }
  *ch = v;
  return len;
}

// Converts n bytes of UTF-8 into at most room bytes of the code page (one a
// character, so the cut falls between characters); returns the bytes
// written. *lossy (when given) is set when a character gave MISSING.
inline std::size_t from_utf8(const void* text, std::size_t n, void* out, std::size_t room, bool* lossy = nullptr) {
  const auto* p = static_cast<const uint8_t*>(text);
  auto* o = static_cast<uint8_t*>(out);
  std::size_t i = 0, w = 0;
  while (i < n && w < room) {
    if (p[i] < 0x80) {
      o[w++] = p[i++];
      continue;
    }
    uint32_t ch;
    i += utf8_next(p + i, n - i, &ch);
    const uint8_t b = ch == UINT32_MAX ? MISSING : byte_of(ch);
    if (b == MISSING && lossy) *lossy = true;
    o[w++] = b;
  }
  return w;
}

// The code page's form of a UTF-8 text, or false with *bad the byte offset
// of the first character that is malformed or that the code page lacks.
inline bool from_utf8_exact(const std::string& text, std::string* out, std::size_t* bad) {
  out->clear();
  out->reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t ch;
    const std::size_t len = utf8_next(p + i, text.size() - i, &ch);
    const uint8_t b = ch == UINT32_MAX ? MISSING : byte_of(ch);
    if (b == MISSING && ch != MISSING) {
      *bad = i;
      return false;
    }
    out->push_back(static_cast<char>(b));
    i += len;
  }
  return true;
}

}  // namespace cp1252
