// Dates: day numbers, the Gregorian and Hebrew calendars, and date text.
//
// A date is a day number: day 1 is 1 January of year 1 (proleptic
// Gregorian), 730120 is 1 January 2000, 3652059 is 31 December 9999. 0 is the
// empty date and DATE_INVALID the value that reading impossible text gives.
//
// Settings read through the environment: 1 the DateMode letter ('A', 'B',
// 'E', 'J', 'S'; 'B' adds the Buddhist year offset of 543), 28 the date
// separator, 31 the century that starts the window of two-digit years.
#pragma once

#include <cstdint>

#include "base/value/picture.h"

using DATE_DAYS = int32_t;

inline constexpr DATE_DAYS DATE_EMPTY = 0;
inline constexpr DATE_DAYS DATE_INVALID = 1000000000;
inline constexpr DATE_DAYS DATE_MAX_DAYS = 3652059;  // 31 December 9999
inline constexpr int DATE_BUDDHIST_OFFSET = 543;

// ---- Gregorian calendar ----------------------------------------------------

bool date_is_leap_year(int32_t year);
// Days before month (1-12) of year.
int date_days_before_month(int32_t year, int month);
int date_month_length(int32_t year, int month);

// Day number of a date. In day-of-year mode the month and day are ignored:
// day of year 0 gives 0, one beyond the year gives DATE_INVALID. Otherwise
// year, month and day all 0 give 0; any of them 0 or out of range gives
// DATE_INVALID.
DATE_DAYS date_to_days(int32_t year, int month, int day, int day_of_year, bool day_of_year_mode);

// Parts of a day number; every part is 0 for days <= 0. weekday 1 is Sunday.
// With DateMode 'B' the year is the Buddhist one unless no_offset is set.
void date_split(DATE_DAYS days, int32_t& year, int& month, int& day, int& day_of_year, int& weekday,
                bool no_offset);

// Weekday 1 (Sunday) to 7 (Saturday) of a positive day number.
int date_weekday(DATE_DAYS days);

// Today's local date.
DATE_DAYS date_today();

// 1 unless the DateMode letter is 'J' or 'S' (year first).
int date_mode_year_last();

// A two-digit year through the century window (setting 31).
int32_t date_century_window(int32_t two_digit_year);

// ---- Name tables -----------------------------------------------------------

inline constexpr int DATE_NAME_LEN = 10;
inline constexpr int DATE_HEB_NAME_LEN = 5;
inline constexpr int DATE_HEB_MONTH_NAMES = 14;

// Fills the month (12 x 10 characters) and weekday (7 x 10, Sunday first)
// name tables from blank-padded texts; a short text leaves the rest blank.
void date_names_set(const char* month_names, int month_len, const char* weekday_names, int weekday_len);
// Fills the Hebrew name tables: 14 month names (the 12 months, then the two
// Adar months of a leap year) and 7 weekday names, 5 characters each.
void date_hebrew_names_set(const char* month_names, int month_len, const char* weekday_names,
                           int weekday_len);
// The 10-character month name (1-12) and weekday name (1-7).
const char* date_month_name(int month);
const char* date_weekday_name(int weekday);
// The 5-character Hebrew month name (1-14) and weekday name (1-7).
const char* date_hebrew_month_name(int month);
const char* date_hebrew_weekday_name(int weekday);

// ---- Hebrew calendar -------------------------------------------------------
//
// Months are numbered from Tishri. In a leap year month 6 is Adar I, 7 to 12
// are Nisan to Elul and 13 is Adar II.

bool hebrew_is_leap_year(int32_t year);
// Day number of 1 Tishri of year (year >= 1).
DATE_DAYS hebrew_new_year(int32_t year);
int hebrew_year_length(int32_t year);
int hebrew_month_length(int32_t year, int month);
// Day number of a Hebrew date: all parts 0 give 0, one of them 0 or out of
// range gives DATE_INVALID; a date before the first day gives 0.
DATE_DAYS hebrew_to_days(int32_t year, int month, int day);
// Hebrew date of a positive day number; all parts 0 for days <= 0.
void hebrew_split(DATE_DAYS days, int32_t& year, int& month, int& day);

// Hebrew numerals in the Hebrew code page (letters 0xE0 to 0xFA).
// Writes value (1-999) into dst, at most dst_len characters, with the
// punctuation when asked and there is room; returns the length written.
int hebrew_numeral_write(char* dst, int dst_len, int value, bool final_forms, bool punctuation);
// Reads a numeral (blanks and punctuation skipped); 0 when it is malformed.
int hebrew_numeral_read(const char* text, int len);

// ---- Date text under pictures ----------------------------------------------
//
// dst of the writers holds the picture's mask (the rec forms) or receives it
// (the picture-text forms); a destination shorter than the display is filled
// with "*" over its length. Readers never fail and never read past len bytes
// or the display: impossible text gives DATE_INVALID.

// Date text under a parsed picture; dst holds its mask. Returns the length used.
int date_to_text_rec(char* dst, int32_t len, DATE_DAYS days, const PIC_INFO& pic, bool zero_char_parts);
// Date text under a date picture text (NUL-terminated; null or empty is the
// DateMode's default picture). no_offset: the plain Gregorian year in
// DateMode 'B'.
int date_to_text(char* dst, int32_t len, DATE_DAYS days, const char* picture, bool no_offset);
// Date text back to a day number under a parsed picture and its mask (which
// holds the display's codes); a display beyond 255 positions gives
// DATE_INVALID.
DATE_DAYS date_from_text_rec(const char* text, int32_t len, const PIC_INFO& pic, const PIC_MASK* mask);
// The same under a picture text.
DATE_DAYS date_from_text(const char* text, int32_t len, const char* picture);
// For a right-to-left picture the text (at most 255 characters) is reversed first.
DATE_DAYS date_from_visual_text(const char* text, int32_t len, const char* picture);
// Number (1-20) of the standard layout of a date picture, 0 when none.
int date_pic_layout_no(const char* picture);

// The mask-level forms of the above.
//
// The parts of a parsed date picture that the conversions use.
struct DATE_PIC_VIEW {
  int32_t display_len = 0;
  bool zero_fill = false;  // "Z"
  char zero_char = ' ';
  bool trim = false;  // "T": trim month and weekday names
  bool rtl = false;   // right-to-left picture: Hebrew calendar
};

// Writes days into dst, which holds the picture's mask in its first
// display_len bytes; returns the length used. A destination shorter than
// the display is filled with "*".
int date_mask_to_text(char* dst, int32_t dst_len, DATE_DAYS days, const DATE_PIC_VIEW& pic,
                      bool zero_char_parts, bool no_offset = false);
DATE_PIC_VIEW date_pic_view(const PIC_INFO& pic);

// Reads text (at most len bytes, and never beyond the display) under mask
// (display_len codes). japanese selects the reading of the edition whose
// local-language letter is 'J'. Never fails: impossible text gives
// DATE_INVALID.
DATE_DAYS date_mask_from_text(const char* text, int32_t len, const DATE_PIC_VIEW& pic,
                              const unsigned char* mask, bool japanese = false);

// Number (1-20) of the standard layout that mask matches, 0 when none.
int date_mask_layout_no(const unsigned char* mask, int32_t len);

// ---- Local-language hooks --------------------------------------------------

struct DATE_PARTS {
  int32_t year;  // Gregorian (or Buddhist) year
  int month, day, day_of_year, weekday;
};

// Reading state of a date text (the local-language library's parse entry
// may change it: base/text/local_lib.h).
struct DATE_PARSE_STATE {
  int32_t year;
  int month, day;
  bool year_given;      // a year was read
  int32_t year_offset;  // added to the year at the end
};
