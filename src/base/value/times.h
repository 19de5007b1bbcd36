// Times of day: seconds since midnight (milliseconds where a picture asks
// for them), and time text.
//
// 0 is also the empty time; TIME_INVALID is what reading impossible text
// gives. Setting 29, the time separator, stands in time pictures in place
// of ":".
#pragma once

#include <cstdint>

#include "base/value/picture.h"

using TIME_SECS = int32_t;

inline constexpr TIME_SECS TIME_INVALID = 1000000000;

// Split; every part is 0 for values <= 0. Hours are not reduced modulo 24.
void secs_to_hms(int& hours, int& minutes, int& seconds, TIME_SECS secs);
void ms_to_hms(int& hours, int& minutes, int& seconds, int& millis, int32_t ms);

// The local time of day in seconds.
int time_of_day_seconds();

// Time text; dst receives the picture's mask (or holds it when a parsed
// picture is given). A destination shorter than the display is filled with
// "*" over its length. Returns the length used.
int time_to_text(char* dst, int32_t len, TIME_SECS secs, const char* picture);
int time_to_text_ms(char* dst, int32_t len, int32_t ms, const char* picture);
int time_to_text_ex(char* dst, int32_t len, int32_t value, const char* picture, bool zero_char_parts,
                    const PIC_INFO* pic, bool millis);
// Time text back to a count (milliseconds when millis). With pic and mask
// given the picture text is not parsed (at most 255 mask bytes are used).
// Never fails: out-of-range minutes or seconds and displays of 256
// positions or more give TIME_INVALID.
TIME_SECS time_from_text(const char* text, int32_t len, const char* picture, const PIC_INFO* pic,
                         const PIC_MASK* mask, int32_t mask_len, bool millis);
// 1 for the layout HH:MM:SS, 2 for HH:MM (with ":" as time separator), 0 otherwise.
int time_pic_layout_no(const char* picture);

// The mask-level forms of the above.
//
// The parts of a parsed time picture that the conversions use.
struct TIME_PIC_VIEW {
  int32_t display_len = 0;
  bool zero_fill = false;  // "Z"
  char zero_char = ' ';
};

// Writes value into dst, which holds the picture's mask in its first
// display_len bytes; returns the length used. A destination shorter than
// the display is filled with "*".
int time_mask_to_text(char* dst, int32_t dst_len, int32_t value, const TIME_PIC_VIEW& pic,
                      bool zero_char_parts, bool millis);

// Reads text (at most len bytes, never beyond the display) under mask.
// Never fails: out-of-range minutes or seconds give TIME_INVALID.
TIME_SECS time_mask_from_text(const char* text, int32_t len, const unsigned char* mask, int32_t mask_len,
                              bool millis);

// 1 for the layout HH:MM:SS, 2 for HH:MM, 0 otherwise.
int time_mask_layout_no(const unsigned char* mask, int32_t len);
