// Fixed-width texts and small memory routines: numbers as right-aligned
// fixed-width text, blank-padded fields, byte reversal, text search in a
// buffer, run-length packing of short texts and rectangle tests.
#pragma once

#include <cstdint>

// Numbers and fixed-width text. Each writer fills the first `width` bytes of
// the buffer (no NUL): with a fill character other than 0 the text is
// right-aligned behind fill characters and `width` is returned; with fill 0
// the text is moved to the start, blanks follow and its length is returned.
// Digits beyond the width are lost (the most significant ones).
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

// Padded fields and plain texts.
// The field's length without trailing blanks and NULs; length <= 0 unchanged.
int32_t str_trim_len(const char* field, int32_t length);
// Copies the field (trimmed when `trim` is set) into a NUL-terminated text;
// a null destination is replaced by a new block of length + 1 bytes.
char* str_from_padded(char* destination, const char* field, int32_t length, int trim);
// Moves the text left over its leading blanks and NULs, blank-filling the
// right; returns the length minus the bytes removed.
int32_t str_ltrim_padded(char* field, int32_t length);
// A new block of length + 1 bytes: the first length bytes of source and a NUL.
char* str_ndup(int32_t length, const char* source);
int str_is_empty(const char* text);
void mem_reverse(void* buffer, int32_t length);
// The destination's first byte is the source's last.
void mem_copy_reversed(void* destination, const void* source, int32_t length);
// The first position where the text lies completely inside the buffer, or
// null. `nocase`: letters compared regardless of case. `whole_word`: the match
// must start the buffer or follow white space, and end the buffer or be
// followed by white space, '=' or a NUL byte. Reads nothing outside
// [buffer, buffer + buffer_length) and [text, text + text_length).
const char* mem_find_text(const char* buffer, int32_t buffer_length, const char* text, int32_t text_length,
                          int nocase, int whole_word);
// Where an index moves when old_length items at start become new_length items
// (0 for an index inside the replaced part).
int32_t index_adjust_replace(int32_t index, int32_t start, int32_t old_length, int32_t new_length);

// Run-length packed text: a signed 16-bit header (most significant byte
// first): n > 0 packed bytes follow; -n: n bytes of the text itself follow.
// Packed items: a non-zero byte once; 0, c (1..250), b: c copies of b;
// 0, 0: one NUL byte.
constexpr int32_t TEXT_RLE_MAX = 32767;  // longest text a header can describe
// Writes the packed form of the text (at most TEXT_RLE_MAX bytes of it, the
// rest is cut) to the destination, which has room for length + 2 bytes.
// Returns the number of bytes written, header included.
int32_t text_rle_pack(void* destination, const char* text, int32_t length);
// Fills the destination's length bytes with blanks and expands the packed
// text into it; stops when the header's bytes are used up or the destination
// is full. A text stored unpacked (negative header) is copied as it is.
// With packed_size 0 or more, nothing is read beyond that many bytes of the
// packed form (header included): a header that claims more is cut.
void text_rle_unpack(char* destination, int32_t length, const void* packed, int32_t packed_size = -1);

// Rectangles given as x, y, width, height.
// 1 when the two share an interior point.
int rect_overlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
// 1 when the first lies within the second, edges included.
int rect_inside(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
