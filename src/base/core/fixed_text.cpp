#include "base/core/fixed_text.h"

#include <cstring>

#include "base/core/memory.h"

namespace {

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint32_t hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

unsigned char lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Writes the digits of `magnitude` in the given base from position width - 1
// leftwards; returns the position of the leftmost written character.
int32_t write_digits(char* buffer, int32_t width, uint32_t magnitude, uint32_t base) {
  static const char digits[] = "0123456789ABCDEF";
  int32_t pos = width;
  do {
    buffer[--pos] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0 && pos > 0);
  return pos;
}

int32_t dec_fixed(char* buffer, int32_t width, int32_t value, char fill) {
  if (width <= 0) return 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t start = write_digits(buffer, width, magnitude, 10);
  if (value < 0 && start > 0) buffer[--start] = '-';
  return num_str_align(buffer, width, start, fill);
}

int32_t hex_fixed(char* buffer, int32_t width, uint32_t value, char fill) {
  if (width <= 0) return 0;
  return num_str_align(buffer, width, write_digits(buffer, width, value, 16), fill);
}

}  // namespace

int32_t num_str_align(char* buffer, int32_t width, int32_t start, char fill) {
  if (width <= 0) return 0;
  if (start < 0) start = 0;
  if (start > width) start = width;
  if (fill != 0) {
    std::memset(buffer, fill, static_cast<std::size_t>(start));
    return width;
  }
  int32_t len = width - start;
  if (start > 0) {
    std::memmove(buffer, buffer + start, static_cast<std::size_t>(len));
    std::memset(buffer + len, ' ', static_cast<std::size_t>(start));
  }
  return len;
}

int32_t int_to_str_fixed(char* buffer, int32_t width, int32_t value, char fill) {
  return dec_fixed(buffer, width, value, fill);
}
int32_t long_to_str_fixed(char* buffer, int32_t width, int32_t value, char fill) {
  return dec_fixed(buffer, width, value, fill);
}
int32_t int_to_hex_fixed(char* buffer, int32_t width, uint32_t value, char fill) {
  return hex_fixed(buffer, width, value, fill);
}
int32_t long_to_hex_fixed(char* buffer, int32_t width, uint32_t value, char fill) {
  return hex_fixed(buffer, width, value, fill);
}

int32_t str_to_int_digits(const char* text, int32_t length) {
  uint32_t v = 0;
  for (int32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return static_cast<int32_t>(v);
}

uint32_t hex_to_int(const char* text, int32_t length) {
  uint32_t v = 0;
  for (int32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_hex_digit(c)) v = (v << 4) | hex_digit_value(c);
  }
  return v;
}

int text_is_hex(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (!is_hex_digit(static_cast<unsigned char>(text[i]))) return 0;
  return 1;
}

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

void mem_reverse(void* buffer, int32_t length) {
  auto* b = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0, j = length - 1; i < j; ++i, --j) {
    unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

void mem_copy_reversed(void* destination, const void* source, int32_t length) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (int32_t i = 0; i < length; ++i) d[i] = s[length - 1 - i];
}

const char* mem_find_text(const char* buffer, int32_t buffer_length, const char* text, int32_t text_length,
                          int nocase, int whole_word) {
  if (!buffer || !text || buffer_length < 0 || text_length < 0 || text_length > buffer_length) return nullptr;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  for (int32_t pos = 0; pos + text_length <= buffer_length; ++pos) {
    int32_t i = 0;
    if (nocase) {
      while (i < text_length && lower_ascii(b[pos + i]) == lower_ascii(t[i])) ++i;
    } else {
      while (i < text_length && b[pos + i] == t[i]) ++i;
    }
    if (i < text_length) continue;
    if (whole_word) {
      if (pos > 0 && !is_white(b[pos - 1])) continue;
      int32_t end = pos + text_length;
      if (end < buffer_length && !is_white(b[end]) && b[end] != '=' && b[end] != '\0') continue;
    }
    return buffer + pos;
  }
  return nullptr;
}

int32_t index_adjust_replace(int32_t index, int32_t start, int32_t old_length, int32_t new_length) {
  if (index >= start + old_length) return index + new_length - old_length;
  if (index < start + new_length) return index;
  return 0;
}

int32_t text_rle_pack(void* destination, const char* text, int32_t length) {
  auto* out = static_cast<unsigned char*>(destination);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  if (length < 0) length = 0;
  if (length > TEXT_RLE_MAX) length = TEXT_RLE_MAX;
  // Packed bytes go after the header; give up as soon as they reach length.
  int32_t n = 0;
  bool gains = true;
  for (int32_t i = 0; i < length && gains;) {
    int32_t run = 1;
    while (i + run < length && run < 250 && in[i + run] == in[i]) ++run;
    if (run > 3) {
      if (n + 3 >= length) { gains = false; break; }
      out[2 + n++] = 0;
      out[2 + n++] = static_cast<unsigned char>(run);
      out[2 + n++] = in[i];
    } else {
      for (int32_t k = 0; k < run; ++k) {
        int32_t need = in[i] == 0 ? 2 : 1;
        if (n + need >= length) { gains = false; break; }
        if (in[i] == 0) out[2 + n++] = 0;
        out[2 + n++] = in[i];
      }
    }
    i += run;
  }
  if (length == 0) gains = false;
  int32_t header = gains ? n : -length;
  auto h = static_cast<uint16_t>(static_cast<int16_t>(header));
  out[0] = static_cast<unsigned char>(h >> 8);
  out[1] = static_cast<unsigned char>(h & 0xFF);
  if (!gains) {
    if (length > 0) std::memmove(out + 2, in, static_cast<std::size_t>(length));
    return length + 2;
  }
  return n + 2;
}

void text_rle_unpack(char* destination, int32_t length, const void* packed, int32_t packed_size) {
  if (length <= 0) return;
  std::memset(destination, ' ', static_cast<std::size_t>(length));
  if (packed_size >= 0 && packed_size < 2) return;
  const auto* in = static_cast<const unsigned char*>(packed);
  auto header = static_cast<int16_t>(static_cast<uint16_t>((in[0] << 8) | in[1]));
  in += 2;
  const int32_t body = packed_size >= 0 ? packed_size - 2 : INT32_MAX;
  if (header < 0) {
    int32_t n = -static_cast<int32_t>(header);
    if (n > body) n = body;
    if (n > length) n = length;
    std::memcpy(destination, in, static_cast<std::size_t>(n));
    return;
  }
  const int32_t avail = header < body ? header : body;
  int32_t i = 0, o = 0;
  while (i < avail && o < length) {
    unsigned char c = in[i++];
    if (c != 0) {
      destination[o++] = static_cast<char>(c);
      continue;
    }
    if (i >= avail) break;
    unsigned char count = in[i++];
    if (count == 0) {
      destination[o++] = '\0';
      continue;
    }
    if (i >= avail) break;
    unsigned char b = in[i++];
    for (int32_t k = 0; k < count && o < length; ++k) destination[o++] = static_cast<char>(b);
  }
}

int rect_overlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
  auto X1 = int64_t{x1}, Y1 = int64_t{y1}, X2 = int64_t{x2}, Y2 = int64_t{y2};
  return X1 < X2 + w2 && X2 < X1 + w1 && Y1 < Y2 + h2 && Y2 < Y1 + h1;
}

int rect_inside(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
  auto X1 = int64_t{x1}, Y1 = int64_t{y1}, X2 = int64_t{x2}, Y2 = int64_t{y2};
  return X2 <= X1 && X1 + w1 <= X2 + w2 && Y2 <= Y1 && Y1 + h1 <= Y2 + h2;
}
