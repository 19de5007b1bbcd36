#include "base/core/fixed_text.h"

#include <cstring>

#include "base/core/memory.h"

int32_t str_trim_len(const char* field, int32_t length) {
  if (length <= 0) return length;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
  return length;
}

char* str_from_padded(char* destination, const char* field, int32_t length, int trim) {
  if (length < 0) length = 0;
  if (trim) length = str_trim_len(field, length);
  if (!destination) destination = static_cast<char*>(mem_zalloc(length + 1));
  if (destination != field && length > 0) std::memmove(destination, field, static_cast<std::size_t>(length));
  destination[length] = '\0';
  return destination;
}

int32_t str_ltrim_padded(char* field, int32_t length) {
  if (length <= 0) return length;
  int32_t skip = 0;
  while (skip < length && (field[skip] == ' ' || field[skip] == '\0')) ++skip;
  if (skip == 0) return length;
  std::memmove(field, field + skip, static_cast<std::size_t>(length - skip));
  std::memset(field + length - skip, ' ', static_cast<std::size_t>(skip));
  return length - skip;
}

char* str_ndup(int32_t length, const char* source) {
  if (length < 0) length = 0;
  auto* text = static_cast<char*>(mem_zalloc(length + 1));
  if (length > 0) std::memcpy(text, source, static_cast<std::size_t>(length));
  return text;
}

int str_is_empty(const char* text) { return !text || !*text; }

int32_t index_adjust_replace(int32_t index, int32_t start, int32_t old_length, int32_t new_length) {
  if (index >= start + old_length) return index + new_length - old_length;
  if (index < start + new_length) return index;
  return 0;
}
