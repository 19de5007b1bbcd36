// Times of day: seconds since midnight (milliseconds where a picture asks
// for them), and time text.
//
// 0 is also the empty time; TIME_INVALID is what reading impossible text
// gives. Setting 29, the time separator, stands in time pictures in place
// of ":".
#pragma once

#include <cstdint>

using TIME_SECS = int32_t;

inline constexpr TIME_SECS TIME_INVALID = 1000000000;

// Mask codes of time positions.
enum : unsigned char {
  TCODE_HOURS = 14,
  TCODE_MINUTES = 15,
  TCODE_SECONDS = 16,
  TCODE_AM_PM = 17,
  TCODE_MILLIS = 21,
};

// Split; every part is 0 for values <= 0. Hours are not reduced modulo 24.
void secs_to_hms(int& hours, int& minutes, int& seconds, TIME_SECS secs);
void ms_to_hms(int& hours, int& minutes, int& seconds, int& millis, int32_t ms);

// The local time of day in seconds.
int time_of_day_seconds();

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
