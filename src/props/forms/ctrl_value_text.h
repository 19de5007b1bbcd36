// The display text of a control's value: one value, typed by its attribute
// letter and shaped by its picture, as the text the user sees.
#pragma once

#include <cstdint>

// Room the callers give for the display text, and the numeric field width.
inline constexpr int32_t CTRL_TEXT_ROOM = 1024;
inline constexpr int32_t CTRL_NUMBER_FIELD = 128;

// The storage class of an attribute letter: 'A' for alpha and memo (and a
// blank), 'B' logical, 'N' numeric, date and time, 'O' for "V", the letter
// itself for any other.
char ctrl_storage_class(char attribute);

// Formats the value (alpha: value_len bytes; logical: its first byte;
// numeric, date and time: a 20-byte decimal number) into *buffer, whose
// capacity is *length on entry; on return *length is the text's length and
// the result points at the text's first character inside *buffer. An alpha
// field wider than CTRL_TEXT_ROOM replaces *buffer by a zero-filled memory
// block of width + 1 bytes (the caller releases it when *buffer differs
// from its own). Large-object values (classes 'O', 'L', 'X') show as an
// empty text. The text is not terminated. picture and range may be null.
const char* ctrl_value_text(char attribute, const void* value, const char* picture, int32_t value_len,
                            const char* range, char** buffer, int32_t* length);

// Formats the value and sets it as the text (control property 15) of
// control ctrl in window win.
void ctrl_value_text_set(int32_t win, int32_t ctrl, char attribute, const void* value, const char* picture,
                         int32_t value_len, const char* range);
