// Fixed-width texts: blank-padded fields and plain texts, with the numbers
// as right-aligned fixed-width text (fixed_num.h).
#pragma once

#include <cstdint>

#include "base/core/fixed_num.h"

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
// Where an index moves when old_length items at start become new_length items
// (0 for an index inside the replaced part).
int32_t index_adjust_replace(int32_t index, int32_t start, int32_t old_length, int32_t new_length);
