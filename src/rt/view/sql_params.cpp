#include "rt/view/sql_params.h"

#include <bitset>

int32_t sql_param_count(const char* text) {
  if (text == nullptr) return 0;
  std::bitset<SQL_PARAM_LIMIT> seen;
  int32_t count = 0;
  const char* p = text;
  while (*p != '\0') {
    const char c = *p;
    if (c == '\'' || c == '"') {
      // A literal or quoted name: up to its closing quote ("''" inside it is
      // one quote); an unclosed one runs to the end of the text.
      ++p;
      while (*p != '\0') {
        if (*p == c) {
          if (p[1] == c) {
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        ++p;
      }
      continue;
    }
    if (c == '-' && p[1] == '-') {
      while (*p != '\0' && *p != '\n') ++p;
      continue;
    }
    if (c == '/' && p[1] == '*') {
      p += 2;
      while (*p != '\0' && !(p[0] == '*' && p[1] == '/')) ++p;
      if (*p != '\0') p += 2;
      continue;
    }
    ++p;
    if (c != ':' && c != '~') continue;
    int32_t n = 0;
    while (*p >= '0' && *p <= '9') {
      // Past the limit the value only has to stay at or above it.
      if (n < SQL_PARAM_LIMIT) n = n * 10 + (*p - '0');
      ++p;
    }
    if (n >= 1 && n < SQL_PARAM_LIMIT && !seen.test(static_cast<std::size_t>(n))) {
      seen.set(static_cast<std::size_t>(n));
      ++count;
    }
  }
  return count;
}
