// Test helpers for decimal numbers: building NUM_TYPE values from hexadecimal
// bytes or decimal text, independently of the number module, and showing
// them as hexadecimal.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "base/value/num.h"

// "42 01 17 2D": the given bytes, the rest 0.
inline NUM_TYPE num_hex(const char* hex) {
  NUM_TYPE n{};
  int k = 0;
  unsigned v = 0;
  int len = 0;
  for (const char* p = hex; k < NUM_SIZE; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (len > 0) n.b[k++] = static_cast<uint8_t>(v);
      v = 0;
      len = 0;
      if (*p == '\0') break;
      continue;
    }
    v = v * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    ++len;
  }
  return n;
}

// The bytes as hexadecimal, trailing zero bytes left out ("00" for zero).
inline std::string num_hexs(const NUM_TYPE& n) {
  int last = NUM_SIZE - 1;
  while (last > 0 && n.b[last] == 0) --last;
  std::string s;
  char buf[4];
  for (int k = 0; k <= last; ++k) {
    std::snprintf(buf, sizeof buf, k ? " %02X" : "%02X", n.b[k]);
    s += buf;
  }
  return s;
}

// "-123.45" as an expanded number (at most 19 digit bytes, the rest cut).
inline NUM_TYPE num_dec(const char* text) {
  NUM_TYPE n{};
  bool neg = *text == '-';
  if (neg || *text == '+') ++text;
  std::string whole, frac;
  const char* dot = std::strchr(text, '.');
  whole.assign(text, dot ? static_cast<std::size_t>(dot - text) : std::strlen(text));
  if (dot) frac = dot + 1;
  if (whole.size() % 2) whole.insert(0, "0");
  if (frac.size() % 2) frac += "0";
  std::string all = whole + frac;
  int e = 64 + static_cast<int>(whole.size() / 2);
  std::size_t start = 0;
  while (start + 1 < all.size() && all[start] == '0' && all[start + 1] == '0') {
    start += 2;
    --e;
  }
  if (start >= all.size()) return n;  // zero
  all = all.substr(start);
  int k = 1;
  for (std::size_t i = 0; i + 1 < all.size() && k < NUM_SIZE; i += 2)
    n.b[k++] = static_cast<uint8_t>((all[i] - '0') * 10 + (all[i + 1] - '0'));
  n.b[0] = static_cast<uint8_t>((neg ? 0x80 : 0) | e);
  return n;
}

inline NUM_TYPE num_int(int32_t v) {
  NUM_TYPE n;
  num_from_int(n, v);
  return n;
}
