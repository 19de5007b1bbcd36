// Picture mask codes as the picture tests write them: a char stands for a
// literal position.
#pragma once

#include <initializer_list>
#include <vector>

using Codes = std::vector<int>;

inline Codes rep(int code, int n) { return Codes(n, code); }
inline Codes cat(std::initializer_list<Codes> parts) {
  Codes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
