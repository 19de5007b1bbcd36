/*
 * Converts numbers to and from decimal and hexadecimal text in fields of fixed width. Writing puts
 * the digits at the right end of the field, then num_str_align either fills the left side or moves
 * the text left. No NUL is written, so callers must use the returned length.
 */
#include "base/core/fixed_num.h"

#include <cstring>

namespace {

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The caller must check with is_hex_digit first; other characters give a meaningless value.
uint32_t hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Writes the digits of `magnitude` in the given base from position width - 1
// leftwards; returns the position of the leftmost written character.
int32_t write_digits(char* buffer, int32_t width, uint32_t magnitude, uint32_t base) {
  static const char digits[] = "0123456789ABCDEF";
  int32_t pos = width;
  // The body runs once even for zero, which gives "0". When the field is too narrow the high
  // digits are lost: 1234 in width 3 leaves "234".
  do {
    buffer[--pos] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0 && pos > 0);
  return pos;
}

int32_t dec_fixed(char* buffer, int32_t width, int32_t value, char fill) {
  if (width <= 0) return 0;
  // Negating in unsigned arithmetic keeps INT32_MIN defined, with magnitude 2147483648.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t start = write_digits(buffer, width, magnitude, 10);
  // The sign needs a free position: -123 in width 3 becomes "123".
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
  // For -42 in width 6 the text starts at 3. Fill '0' gives "000-42" and returns 6; fill 0 gives
  // "-42" followed by three blanks and returns 3.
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

// Characters other than digits are skipped, the sign included, so "-1,234" yields 1234. Too large
// a number wraps modulo 2^32.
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
    // Each digit shifts four bits in, so "1F" gives 31 and beyond eight digits only the last eight
    // count.
    if (is_hex_digit(c)) v = (v << 4) | hex_digit_value(c);
  }
  return v;
}

// An empty text counts as hexadecimal, so callers that need a digit must check the length.
int text_is_hex(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (!is_hex_digit(static_cast<unsigned char>(text[i]))) return 0;
  return 1;
}
