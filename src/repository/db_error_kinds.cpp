#include "repository/db_error_kinds.h"

#include <algorithm>
#include <cstring>

#include "base/text/char_tables.h"
#include "repository/const_file.h"

namespace {

struct KIND_TEXT {
  int32_t kind;
  int32_t text;
};

constexpr KIND_TEXT kKinds[DB_ERROR_KIND_COUNT] = {
    {0, 2609},  {1, 2610},  {2, 2611},  {3, 2612},  {4, 2613},  {5, 2614},  {6, 2615},
    {7, 2616},  {9, 2618},  {10, 2619}, {43, 2620}, {15, 2621}, {41, 2622}, {52, 2623},
    {51, 2624}, {34, 2625}, {39, 2626}, {23, 2627}, {26, 2628}, {27, 2629}, {28, 2630},
    {47, 2631}, {48, 2632}, {50, 2633}, {49, 2634}, {55, 2635}, {56, 2636}, {8, 2617},
};

// Searched by the text; the last position is left out.
constexpr int32_t kSearched = DB_ERROR_KIND_COUNT - 1;
// A text this long or longer is never the best.
constexpr int32_t kLongest = 60;

}  // namespace

int32_t db_error_kind_position(int32_t kind) {
  for (int32_t i = 0; i < DB_ERROR_KIND_COUNT; ++i)
    if (kKinds[i].kind == kind) return i;
  return 0;
}

int32_t status_text_blank(int32_t kind, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::memset(buffer, ' ', static_cast<std::size_t>(size));
  if (kind == DB_ERROR_KIND_NONE) return size;
  char text[256];
  const int32_t len = std::min(const_msg_get(text, kKinds[db_error_kind_position(kind)].text), size);
  if (len <= 0) return 0;
  std::memcpy(buffer, text, static_cast<std::size_t>(len));
  return len;
}

int32_t db_error_kind_of_text(const char* text, int32_t length) {
  if (!text || length <= 0 || length >= kLongest) return 0;
  char given[kLongest];
  std::memcpy(given, text, static_cast<std::size_t>(length));
  str_upper_n(given, length);
  int32_t best = 0, best_len = kLongest;
  for (int32_t i = 0; i < kSearched; ++i) {
    char candidate[256];
    const int32_t len = const_msg_get(candidate, kKinds[i].text);
    if (len < length || len >= best_len) continue;
    str_upper_n(candidate, length);
    if (std::memcmp(candidate, given, static_cast<std::size_t>(length)) != 0) continue;
    best = kKinds[i].kind;
    best_len = len;
  }
  return best;
}
