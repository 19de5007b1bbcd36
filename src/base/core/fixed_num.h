// Numbers as fixed-width text, and back. Nothing here allocates: the fatal
// exit writes its error code with these.
#pragma once

#include <cstdint>

// Each writer fills the first `width` bytes of the buffer (no NUL): with a
// fill character other than 0 the text is right-aligned behind fill
// characters and `width` is returned; with fill 0 the text is moved to the
// start, blanks follow and its length is returned. Digits beyond the width
// are lost (the most significant ones).
int32_t int_to_str_fixed(char* buffer, int32_t width, int32_t value, char fill);
int32_t long_to_str_fixed(char* buffer, int32_t width, int32_t value, char fill);
int32_t int_to_hex_fixed(char* buffer, int32_t width, uint32_t value, char fill);
int32_t long_to_hex_fixed(char* buffer, int32_t width, uint32_t value, char fill);
// The alignment step of the writers: the text occupies [start, width).
int32_t num_str_align(char* buffer, int32_t width, int32_t start, char fill);
// The decimal value of the digits among the first `length` characters;
// every other character (signs too) is skipped.
int32_t str_to_int_digits(const char* text, int32_t length);
// The value of the hexadecimal digits among the first `length` characters.
uint32_t hex_to_int(const char* text, int32_t length);
// 1 when each of the first `length` characters is a hexadecimal digit (1 for 0).
int text_is_hex(const char* text, int32_t length);
