/*
 * Converts between day numbers, Gregorian and Hebrew dates, and text, with day 1 being 1 January
 * of year 1. Text work runs over a mask made from a picture, in which bytes below 32 are codes for
 * date parts and the others stand for themselves. Writing replaces the mask in place, while
 * reading walks the mask and the text together, collects the parts and hands them to date_to_days
 * or hebrew_to_days. The name tables are shared and changed without a lock, and the date mode,
 * separator and century come from the environment settings at the time of each call.
 */
#include "base/value/dates.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hooks/env_access.h"
#include "base/sys/local_clock.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"

namespace {

constexpr int kSettingDateMode = 1;
constexpr int kSettingDateSeparator = 28;
constexpr int kSettingCentury = 31;

// The 13th entry closes December, so a month's length is the difference of two neighbours. The
// leap day is not in the table; the functions that read it add it.
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Names are padded with spaces to their full width and have no terminator, so readers must go by
// the width.
char g_month_names[12][DATE_NAME_LEN];
char g_weekday_names[7][DATE_NAME_LEN];
char g_heb_month_names[DATE_HEB_MONTH_NAMES][DATE_HEB_NAME_LEN];
char g_heb_weekday_names[7][DATE_HEB_NAME_LEN];

// An unknown mask code read by the local-language library's parse entry:
// -1 the date is invalid, n > 0 positions consumed, 0 one position on. Without
// the entry the position is skipped.
int local_parse(const char* text, int32_t len, int32_t pos, const unsigned char* mask, DATE_PARSE_STATE& st) {
  const auto hook = local_entry_as<local_date_a_2_i_fn>(LOCAL_DATE_A_2_I);
  if (!hook) return 0;
  // The entry works on 32-bit integers, so the month, the day and the flag pass through copies,
  // while the year and its offset are changed directly.
  int32_t month = st.month, day = st.day, given = st.year_given ? 1 : 0;
  const int32_t r = hook(text, len, pos, mask, &st.year, &month, &day, &given, &st.year_offset, 0);
  st.month = month;
  st.day = day;
  st.year_given = given != 0;
  return r;
}

void fill_names(char* table, int count, int width, const char* src, int src_len) {
  // The table is blanked first, so a short source leaves the remaining names as spaces. A long
  // source is cut at the end of the table.
  std::memset(table, ' ', static_cast<size_t>(count) * width);
  if (src && src_len > 0) std::memcpy(table, src, static_cast<size_t>(std::min(src_len, count * width)));
}

// English names until start-up fills the tables from the constant file.
struct DEFAULT_NAMES {
  DEFAULT_NAMES() {
    const char* months[12] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
    const char* days[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    std::memset(g_month_names, ' ', sizeof g_month_names);
    std::memset(g_weekday_names, ' ', sizeof g_weekday_names);
    // Hebrew names have no defaults and show as spaces until date_hebrew_names_set is called.
    std::memset(g_heb_month_names, ' ', sizeof g_heb_month_names);
    std::memset(g_heb_weekday_names, ' ', sizeof g_heb_weekday_names);
    for (int i = 0; i < 12; ++i) std::memcpy(g_month_names[i], months[i], std::strlen(months[i]));
    for (int i = 0; i < 7; ++i) std::memcpy(g_weekday_names[i], days[i], std::strlen(days[i]));
  }
} g_default_names;

char date_mode() { return env_setting_char(kSettingDateMode); }

// ---- Hebrew calendar internals ----

constexpr int kCycleMonths[20] = {0, 12, 24, 37, 49, 61, 74, 86, 99, 111, 123, 136, 148, 160, 173, 185, 197, 210, 222, 235};

// Counts the months before a year by 19-year cycles of 235 months. For 5784, 5783 is 304 cycles
// and 7 years, so 71440 + 86 = 71526. The year must be at least 1, or the remainder would index
// before the table.
int64_t hebrew_months_before(int64_t year) {
  int64_t y = year - 1;
  return 235 * (y / 19) + kCycleMonths[y % 19];
}

bool hebrew_leap(int64_t year) {
  int64_t pos = (year - 1) % 19;
  if (pos < 0) pos += 19;
  // A year is leap when the cycle table grows by 13 months over it. Year 5784 is at position 7,
  // where 99 - 86 = 13.
  return kCycleMonths[pos + 1] - kCycleMonths[pos] == 13;
}

// Days from the calendar's epoch to its new year, with the postponements.
int64_t hebrew_elapsed_days(int64_t year) {
  // A month is 29 days and 13753 parts, with 25920 parts to a day; the first month begins 5604
  // parts into its day. For 5784, 71526 months give day 2112206 with 12762 parts left over.
  int64_t months = hebrew_months_before(year);
  int64_t parts_total = months * 13753 + 5604;
  int64_t day = months * 29 + parts_total / 25920 + 1;
  int64_t parts = parts_total % 25920;
  if (parts >= 19440 || (day % 7 == 2 && parts >= 9924 && !hebrew_leap(year)) ||
      (day % 7 == 1 && parts >= 16789 && year > 1 && hebrew_leap(year - 1)))
    ++day;
  // The weekday has to be taken after the step above, since a day moved from remainder 2 to 3 must
  // move once more. Remainders 0, 3 and 5 are Sunday, Wednesday and Friday, on which the year may
  // not begin. For 5784 the remainder is 5, so the day becomes 2112207.
  int64_t w = day % 7;
  if (w == 0 || w == 3 || w == 5) ++day;
  return day;
}

// Elapsed days (counted from 1) less this are the day number of the day
// before the new year.
constexpr int64_t kHebrewEpochOffset = 1373429;

int64_t hebrew_new_year64(int64_t year) { return hebrew_elapsed_days(year) - kHebrewEpochOffset + 1; }

// Length of an internal month (leap years numbered 1-13 straight through).
int hebrew_internal_month_length(bool leap, int year_len, int internal) {
  static constexpr int common[12] = {30, 29, 30, 29, 30, 29, 30, 29, 30, 29, 30, 29};
  static constexpr int leapy[13] = {30, 29, 30, 29, 30, 30, 29, 30, 29, 30, 29, 30, 29};
  // The index is not checked here, so internal must lie in 1 to 12, or 1 to 13 in a leap year.
  int len = leap ? leapy[internal - 1] : common[internal - 1];
  int base = year_len % 10;  // 3, 4 or 5 for 353/383, 354/384, 355/385
  // The tables add up to 354 and 384 days. A year one day shorter takes the day from the third
  // month, and a year one day longer adds it to the second.
  if (internal == 3 && base == 3) len = 29;
  if (internal == 2 && base == 5) len = 30;
  return len;
}

// External month (leap: 13 is Adar II) to the internal numbering; 0 when out of range.
int hebrew_internal_month(bool leap, int month) {
  if (month < 1) return 0;
  if (!leap) return month <= 12 ? month : 0;
  if (month > 13) return 0;
  if (month == 13) return 7;
  // The second Adar takes internal place 7, so the later months move up by one: 7 becomes 8 and 12
  // becomes 13.
  return month > 6 ? month + 1 : month;
}

// Undoes hebrew_internal_month: in a leap year 7 becomes 13, and 8 to 13 become 7 to 12.
int hebrew_external_month(bool leap, int internal) {
  if (!leap) return internal;
  if (internal == 7) return 13;
  return internal > 7 ? internal - 1 : internal;
}

// ---- Hebrew numerals ----

constexpr unsigned char kHebFirst = 0xE0;
// Indexed by the letter's code less kHebFirst. 20, 40, 50, 80 and 90 stand twice, the final form
// of the letter before the regular one.
constexpr int kHebValues[27] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 20,  20,  30, 40,
                                40, 50, 50, 60, 70, 80, 80, 90, 90, 100, 200, 300, 400};

int heb_letter_value(unsigned char c) {
  if (c < kHebFirst || c > kHebFirst + 26) return 0;
  return kHebValues[c - kHebFirst];
}

// The regular (non-final) letter of a value.
unsigned char heb_letter_of(int value) {
  // These five values must be settled before the search below, which would stop at the final form.
  // For 20 it would find 0xEA instead of 0xEB.
  switch (value) {
    case 20: return 0xEB;
    case 40: return 0xEE;
    case 50: return 0xF0;
    case 80: return 0xF4;
    case 90: return 0xF6;
    default: break;
  }
  for (int i = 0; i < 27; ++i)
    if (kHebValues[i] == value) return static_cast<unsigned char>(kHebFirst + i);
  return ' ';
}

unsigned char heb_final_form(unsigned char c) {
  switch (c) {
    case 0xEB: return 0xEA;
    case 0xEE: return 0xED;
    case 0xF0: return 0xEF;
    case 0xF4: return 0xF3;
    case 0xF6: return 0xF5;
    default: return c;
  }
}

// ---- Text helpers ----

int32_t read_digits(const char* buf, int32_t tlen, int32_t pos, int width) {
  int32_t v = 0;
  for (int32_t k = pos; k < pos + width && k < tlen; ++k) {
    unsigned char c = static_cast<unsigned char>(buf[k]);
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return v;
}

// Fills the width from the right with leading zeros and drops the digits that do not fit: 2024 in
// two places gives "24". A negative value is written as 0.
void write_number(char* dst, int width, int64_t value) {
  if (value < 0) value = 0;
  for (int k = width - 1; k >= 0; --k) {
    dst[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

int run_length(const unsigned char* mask, int32_t pos, int32_t n) {
  int32_t k = pos;
  while (k < n && mask[k] == mask[pos]) ++k;
  return k - pos;
}

// Names compare through the engine's case tables (up to 10 bytes).
bool same_ignoring_case(const char* a, const char* b, int len) {
  char ua[DATE_NAME_LEN], ub[DATE_NAME_LEN];
  if (len > DATE_NAME_LEN) return false;
  std::memcpy(ua, a, static_cast<size_t>(len));
  std::memcpy(ub, b, static_cast<size_t>(len));
  str_upper_n(ua, len);
  str_upper_n(ub, len);
  return std::memcmp(ua, ub, static_cast<size_t>(len)) == 0;
}

const char* ordinal_suffix(int day) {
  switch (day) {
    case 1: case 21: case 31: return "st";
    case 2: case 22: return "nd";
    case 3: case 23: return "rd";
    default: return "th";
  }
}

// Depends on the order of the PIC_ codes: a new code placed inside either range would count as a
// date part.
bool is_date_code(unsigned char c) {
  return (c >= PIC_YEAR2 && c <= PIC_WEEKDAY_NAME) || (c >= PIC_HEB_YEAR && c <= PIC_HEB_DAY);
}

}  // namespace

// ---- Gregorian calendar ----------------------------------------------------

bool date_is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int date_days_before_month(int32_t year, int month) {
  if (month < 1 || month > 12) return 0;
  return kDaysBefore[month - 1] + (month > 2 && date_is_leap_year(year) ? 1 : 0);
}

int date_month_length(int32_t year, int month) {
  if (month < 1 || month > 12) return 0;
  return kDaysBefore[month] - kDaysBefore[month - 1] + (month == 2 && date_is_leap_year(year) ? 1 : 0);
}

DATE_DAYS date_to_days(int32_t year, int month, int day, int day_of_year, bool day_of_year_mode) {
  if (day_of_year_mode) {
    // In this mode a zero day of the year means the empty date, whatever the year is. In the other
    // mode all three parts must be zero for that, and a single zero part makes the date invalid.
    if (day_of_year == 0) return DATE_EMPTY;
    if (year <= 0 || day_of_year < 0 || day_of_year > 366 || (day_of_year > 365 && !date_is_leap_year(year)))
      return DATE_INVALID;
  } else {
    if (year == 0 && month == 0 && day == 0) return DATE_EMPTY;
    if (year <= 0 || month <= 0 || day <= 0 || month > 12) return DATE_INVALID;
    if (day > date_month_length(year, month)) return DATE_INVALID;
    day_of_year = date_days_before_month(year, month) + day;
  }
  // Counts the whole years before this one in blocks of 400, 100, 4 and 1 years. For 1 January
  // 2000, 1999 years give 584388 + 109572 + 35064 + 1095 days, and the day itself makes 730120.
  // The sum is 64 bits wide, so a large year reaches the range check without overflowing.
  int64_t y = static_cast<int64_t>(year) - 1;
  int64_t days = day_of_year;
  days += (y / 400) * 146097;
  y %= 400;
  days += (y / 100) * 36524;
  y %= 100;
  days += (y / 4) * 1461;
  y %= 4;
  days += y * 365;
  if (days > INT32_MAX) return DATE_INVALID;
  return static_cast<DATE_DAYS>(days);
}

void date_split(DATE_DAYS days, int32_t& year, int& month, int& day, int& day_of_year, int& weekday,
                bool no_offset) {
  if (days <= 0) {
    year = 0;
    month = day = day_of_year = weekday = 0;
    return;
  }
  // Counted from 0, so that the divisions below fall on block borders.
  int32_t d = days - 1;
  int32_t n400 = d / 146097;
  d %= 146097;
  // The last day of a 400-year block would divide to 4, because its last century is a day longer;
  // the cap keeps it in the fourth century. The cap on n1 does the same for the last day of a leap
  // year. Day 146097 thus gives 31 December 400 and not a day in 401.
  int32_t n100 = std::min(d / 36524, 3);
  d -= n100 * 36524;
  int32_t n4 = d / 1461;
  d %= 1461;
  int32_t n1 = std::min(d / 365, 3);
  d -= n1 * 365;
  int32_t y = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
  // Dividing by 31 gives the right month or the one before it, so one step forward is enough. In a
  // common year 1 March has d = 59, which gives 2 and is moved on to 3.
  int m = d / 31 + 1;
  if (m < 12 && d >= date_days_before_month(y, m + 1)) ++m;
  day = d - date_days_before_month(y, m) + 1;
  month = m;
  day_of_year = d + 1;
  // Day 1 is a Monday and gives 2, so Sunday is 1, as in the weekday name table.
  weekday = days % 7 + 1;
  // The offset is added last, because the leap-year rules above need the Gregorian year.
  year = (!no_offset && date_mode() == 'B') ? y + DATE_BUDDHIST_OFFSET : y;
}

int date_weekday(DATE_DAYS days) { return days <= 0 ? 0 : days % 7 + 1; }

DATE_DAYS date_today() {
  int y, m, d;
  local_date_get(y, m, d);
  return date_to_days(y, m, d, 0, false);
}

int date_mode_year_last() {
  char m = date_mode();
  return (m == 'J' || m == 'S') ? 0 : 1;
}

int32_t date_century_window(int32_t y) {
  int32_t w_full = env_setting_int(kSettingCentury);
  int32_t w = w_full % 100;
  // Places a short year in the 100 years that begin with the setting. With 1920, 20 gives 1920,
  // while 19 is below the window's start, becomes 119 and gives 2019.
  if (y < w) y += 100;
  return y + (w_full - w);
}

// ---- Name tables -----------------------------------------------------------

void date_names_set(const char* month_names, int month_len, const char* weekday_names, int weekday_len) {
  fill_names(&g_month_names[0][0], 12, DATE_NAME_LEN, month_names, month_len);
  fill_names(&g_weekday_names[0][0], 7, DATE_NAME_LEN, weekday_names, weekday_len);
}

void date_hebrew_names_set(const char* month_names, int month_len, const char* weekday_names,
                           int weekday_len) {
  fill_names(&g_heb_month_names[0][0], DATE_HEB_MONTH_NAMES, DATE_HEB_NAME_LEN, month_names, month_len);
  fill_names(&g_heb_weekday_names[0][0], 7, DATE_HEB_NAME_LEN, weekday_names, weekday_len);
}

// A number out of range takes the nearest name, so the index stays inside the table.
const char* date_month_name(int month) { return g_month_names[std::clamp(month, 1, 12) - 1]; }
const char* date_weekday_name(int weekday) { return g_weekday_names[std::clamp(weekday, 1, 7) - 1]; }
const char* date_hebrew_month_name(int month) {
  return g_heb_month_names[std::clamp(month, 1, DATE_HEB_MONTH_NAMES) - 1];
}
const char* date_hebrew_weekday_name(int weekday) { return g_heb_weekday_names[std::clamp(weekday, 1, 7) - 1]; }

// ---- Hebrew calendar -------------------------------------------------------

bool hebrew_is_leap_year(int32_t year) { return year >= 1 && hebrew_leap(year); }

DATE_DAYS hebrew_new_year(int32_t year) {
  if (year < 1) return DATE_INVALID;
  int64_t d = hebrew_new_year64(year);
  return d > INT32_MAX ? DATE_INVALID : static_cast<DATE_DAYS>(d);
}

int hebrew_year_length(int32_t year) {
  if (year < 1) return 0;
  // Taking the difference of two new years brings the postponements into the length. 5784 runs
  // from day 738779 to day 739161, which makes 383 days.
  return static_cast<int>(hebrew_new_year64(static_cast<int64_t>(year) + 1) - hebrew_new_year64(year));
}

int hebrew_month_length(int32_t year, int month) {
  if (year < 1) return 0;
  bool leap = hebrew_leap(year);
  // Gives 0 for month 13 of a common year, so such a month has no length.
  int internal = hebrew_internal_month(leap, month);
  if (internal == 0) return 0;
  return hebrew_internal_month_length(leap, hebrew_year_length(year), internal);
}

DATE_DAYS hebrew_to_days(int32_t year, int month, int day) {
  if (year == 0 && month == 0 && day == 0) return DATE_EMPTY;
  if (year <= 0 || month <= 0 || day <= 0) return DATE_INVALID;
  bool leap = hebrew_leap(year);
  int internal = hebrew_internal_month(leap, month);
  if (internal == 0) return DATE_INVALID;
  int year_len = hebrew_year_length(year);
  if (day > hebrew_internal_month_length(leap, year_len, internal)) return DATE_INVALID;
  int64_t days = day;
  for (int m = 1; m < internal; ++m) days += hebrew_internal_month_length(leap, year_len, m);
  // No 1 is added here, as hebrew_new_year64 does, because the day of the month already counts
  // from 1.
  days += hebrew_elapsed_days(year) - kHebrewEpochOffset;
  // A Hebrew date that falls before day 1 comes out as empty, not as invalid.
  if (days <= 0) return DATE_EMPTY;
  if (days > INT32_MAX) return DATE_INVALID;
  return static_cast<DATE_DAYS>(days);
}

void hebrew_split(DATE_DAYS days, int32_t& year, int& month, int& day) {
  year = 0;
  month = day = 0;
  if (days <= 0) return;
  // Mean year of 365.2468 days gives an estimate within a year.
  int64_t y = (static_cast<int64_t>(days) + kHebrewEpochOffset) * 10000 / 3652468 + 1;
  if (y < 1) y = 1;
  while (hebrew_new_year64(y + 1) <= days) ++y;
  while (y > 1 && hebrew_new_year64(y) > days) --y;
  int64_t rest = days - hebrew_new_year64(y);  // 0-based day of the year
  if (rest < 0) return;  // before the first new year
  bool leap = hebrew_leap(y);
  int year_len = static_cast<int>(hebrew_new_year64(y + 1) - hebrew_new_year64(y));
  int internal = 1;
  int months = leap ? 13 : 12;
  // Takes off whole months until the rest lies inside one. The last month is not tested, so
  // internal never passes the end of the length table.
  while (internal < months) {
    int len = hebrew_internal_month_length(leap, year_len, internal);
    if (rest < len) break;
    rest -= len;
    ++internal;
  }
  year = static_cast<int32_t>(y);
  month = hebrew_external_month(leap, internal);
  day = static_cast<int>(rest) + 1;
}

int hebrew_numeral_write(char* dst, int dst_len, int value, bool final_forms, bool punctuation) {
  unsigned char letters[16];
  int count = 0;
  if (value < 0) value = 0;
  // The thousands are dropped, so 5784 is written as 784, with the letters for 400, 300, 80 and 4.
  // An exact thousand leaves no letters, and the result is 0.
  value %= 1000;  // numerals go up to 999
  while (value >= 400 && count < 8) {
    letters[count++] = heb_letter_of(400);
    value -= 400;
  }
  // Less than 400 is left here, so one letter covers the hundreds and the loop can stop at the
  // first that fits.
  for (int v : {300, 200, 100}) {
    if (value >= v) {
      letters[count++] = heb_letter_of(v);
      value -= v;
      break;
    }
  }
  if (value == 15 || value == 16) {  // written as 9 + 6 and 9 + 7
    letters[count++] = heb_letter_of(9);
    letters[count++] = heb_letter_of(value - 9);
    value = 0;
  }
  if (value >= 10) {
    letters[count++] = heb_letter_of(value / 10 * 10);
    value %= 10;
  }
  if (value > 0) letters[count++] = heb_letter_of(value);
  if (final_forms && count > 0) letters[count - 1] = heb_final_form(letters[count - 1]);
  if (dst_len <= 0) return 0;
  // The mark needs one more place than the letters. A single letter is followed by an apostrophe,
  // and several letters get a quote before the last one. Without room for the mark, the letters
  // are written alone and cut to the space.
  if (punctuation && count > 0 && count + 1 <= dst_len) {
    int k = 0;
    if (count == 1) {
      dst[k++] = static_cast<char>(letters[0]);
      dst[k++] = '\'';
    } else {
      for (int i = 0; i < count - 1; ++i) dst[k++] = static_cast<char>(letters[i]);
      dst[k++] = '"';
      dst[k++] = static_cast<char>(letters[count - 1]);
    }
    return k;
  }
  int k = std::min(count, dst_len);
  for (int i = 0; i < k; ++i) dst[i] = static_cast<char>(letters[i]);
  return k;
}

int hebrew_numeral_read(const char* text, int len) {
  int values[16];
  int count = 0;
  for (int k = 0; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == ' ' || c == '\'' || c == '"') continue;
    int v = heb_letter_value(c);
    if (v == 0 || count == 16) return 0;
    values[count++] = v;
  }
  // Accepts the letters in falling order: up to two of 400, then at most one each of hundreds,
  // tens and units. 400, 300, 80 and 4 give 784. Letters left over make the whole numeral 0, the
  // same result as for an empty text.
  int i = 0, total = 0, fours = 0;
  while (i < count && values[i] == 400) {
    if (++fours > 2) return 0;
    total += 400;
    ++i;
  }
  if (i < count && values[i] >= 100) total += values[i++];
  if (i < count && values[i] >= 10 && values[i] < 100) total += values[i++];
  if (i < count && values[i] < 10) {
    int unit = values[i++];
    total += unit;
    // The pairs 9 + 6 and 9 + 7, which hebrew_numeral_write uses for 15 and 16, are the one case
    // in which two units may follow each other.
    if (i < count && unit == 9 && (values[i] == 6 || values[i] == 7)) total += values[i++];
  }
  return i == count ? total : 0;
}

// ---- Date text over a mask -------------------------------------------------

int date_mask_to_text(char* dst, int32_t dst_len, DATE_DAYS days, const DATE_PIC_VIEW& pic,
                      bool zero_char_parts, bool no_offset) {
  const int32_t n = std::max<int32_t>(pic.display_len, 0);
  if (dst_len < n) {
    if (dst_len > 0) std::memset(dst, '*', static_cast<size_t>(dst_len));
    return std::max<int32_t>(dst_len, 0);
  }
  // The mask and the output are the same bytes. The loop writes from left to right and never past
  // the current run, so the codes still to come are intact when they are reached.
  auto* mask = reinterpret_cast<unsigned char*>(dst);
  // An empty date fills the display with the zero character; with zero_char_parts the literal
  // characters of the mask stay as they are.
  if (pic.zero_fill && days == DATE_EMPTY) {
    for (int32_t i = 0; i < n; ++i)
      if (!zero_char_parts || mask[i] < 32) dst[i] = pic.zero_char;
    return n;
  }
  if (pic.rtl && (days == DATE_EMPTY || days == DATE_INVALID)) {
    std::memset(dst, ' ', static_cast<size_t>(n));
    return n;
  }

  DATE_PARTS parts{};
  date_split(days, parts.year, parts.month, parts.day, parts.day_of_year, parts.weekday, no_offset);
  int32_t heb_year = 0;
  int heb_month = 0, heb_day = 0;
  bool heb_leap = false;
  if (pic.rtl) {
    hebrew_split(days, heb_year, heb_month, heb_day);
    heb_leap = hebrew_is_leap_year(heb_year);
  }
  const int month = pic.rtl ? heb_month : parts.month;
  const int mday = pic.rtl ? heb_day : parts.day;

  // Positions dropped by trimming.
  std::string drop;
  if (pic.trim) drop.assign(static_cast<size_t>(n), '\0');

  int32_t i = 0;
  while (i < n) {
    unsigned char code = mask[i];
    if (code >= 32) {
      ++i;
      continue;
    }
    const int run = run_length(mask, i, n);
    int used = 1;
    switch (code) {
      // A numeric part takes a fixed number of places and the loop then goes on in the same run,
      // so six month positions show the month three times. A run that is too short keeps the low
      // digits.
      case PIC_YEAR2: used = std::min(run, 2); write_number(dst + i, used, parts.year % 100); break;
      case PIC_YEAR4: used = std::min(run, 4); write_number(dst + i, used, parts.year); break;
      case PIC_MONTH: used = std::min(run, 2); write_number(dst + i, used, month); break;
      case PIC_DAY: used = std::min(run, 2); write_number(dst + i, used, mday); break;
      case PIC_DAY_OF_YEAR: used = std::min(run, 3); write_number(dst + i, used, parts.day_of_year); break;
      case PIC_WEEKDAY: used = 1; write_number(dst + i, 1, parts.weekday); break;
      case PIC_MONTH_NAME:
      case PIC_WEEKDAY_NAME: {
        used = run;
        const char* name;
        int width;
        if (pic.rtl) {
          width = DATE_HEB_NAME_LEN;
          // In a Hebrew leap year month 6 has its own name, kept as entry 14. Reading turns entry
          // 14 back into month 6.
          if (code == PIC_WEEKDAY_NAME)
            name = date_hebrew_weekday_name(parts.weekday);
          else
            name = date_hebrew_month_name(heb_leap && month == 6 ? 14 : month);
        } else {
          width = DATE_NAME_LEN;
          name = code == PIC_WEEKDAY_NAME ? date_weekday_name(parts.weekday) : date_month_name(month);
        }
        int k = 0;
        for (; k < run && k < width; ++k) dst[i + k] = name[k];
        for (; k < run; ++k) dst[i + k] = ' ';
        // Only blanks at the end of the name are marked, so spaces inside a name stay.
        if (pic.trim) {
          for (int t = run - 1; t >= 0 && dst[i + t] == ' '; --t) drop[static_cast<size_t>(i + t)] = 1;
        }
        break;
      }
      case PIC_DAY_ORDINAL: {
        char tmp[4];
        // A day below 10 gets a blank in front to keep four places, as in " 1st". Trimming marks
        // that blank, which leaves "1st".
        if (mday < 10) {
          tmp[0] = ' ';
          tmp[1] = static_cast<char>('0' + std::max(mday, 0));
        } else {
          write_number(tmp, 2, mday);
        }
        const char* suffix = ordinal_suffix(mday);
        tmp[2] = suffix[0];
        tmp[3] = suffix[1];
        used = std::min(run, 4);
        std::memcpy(dst + i, tmp, static_cast<size_t>(used));
        if (pic.trim && mday < 10) drop[static_cast<size_t>(i)] = 1;
        break;
      }
      case PIC_HEB_YEAR:
      case PIC_HEB_DAY: {
        used = run;
        // The thousands have a mask code of their own and are left out here.
        int value = code == PIC_HEB_YEAR ? heb_year % 1000 : heb_day;
        int k = hebrew_numeral_write(dst + i, run, value, false, true);
        for (; k < run; ++k) dst[i + k] = ' ';
        break;
      }
      case PIC_HEB_THOUSANDS: {
        int th = heb_year / 1000;
        dst[i] = (th >= 1 && th <= 9) ? static_cast<char>(heb_letter_of(th)) : ' ';
        break;
      }
      default:
        if (const auto hook = local_entry_as<local_date_2_a_pic_fn>(LOCAL_DATE_2_A_PIC)) {
          used = hook(dst, n, i, mask, parts.year, parts.month, parts.day);
          // At least one position must be used up or the loop would not end, and no more than
          // remain may be, or it would leave the display.
          used = std::clamp(used, 1, n - i);
        }
        break;
    }
    i += used;
  }

  if (!pic.trim) return n;
  // Closes the gaps from left to right. out never passes k, so no byte is overwritten before it
  // has been read. The tail is blanked, and the returned length leaves it out.
  int32_t out = 0;
  for (int32_t k = 0; k < n; ++k)
    if (!drop[static_cast<size_t>(k)]) dst[out++] = dst[k];
  for (int32_t k = out; k < n; ++k) dst[k] = ' ';
  return out;
}

DATE_DAYS date_mask_from_text(const char* text, int32_t len, const DATE_PIC_VIEW& pic,
                              const unsigned char* mask, bool japanese) {
  const int32_t n = std::max<int32_t>(pic.display_len, 0);
  // A null text gets length 0 and so leaves as DATE_EMPTY below, before anything is copied from
  // it.
  int32_t limit = text ? std::clamp<int32_t>(len, 0, n) : 0;

  bool only_zeros = true;
  for (int32_t k = 0; k < limit && only_zeros; ++k) only_zeros = text[k] == '0' || text[k] == ' ';
  if (only_zeros) return DATE_EMPTY;

  // Working copy that may grow by inserted zeros, never beyond the display.
  char small[256];
  std::string large;
  char* buf = small;
  if (n > static_cast<int32_t>(sizeof small)) {
    large.resize(static_cast<size_t>(n));
    buf = large.data();
  }
  std::memcpy(buf, text, static_cast<size_t>(limit));
  int32_t tlen = limit;
  // Makes room for digits that were left out, so that the text lines up with the mask again. With
  // "/" as separator, "1/2/24" under MM/DD/YY becomes "01/2/24" and then "01/02/24". The text
  // never grows beyond the display; characters pushed past its end are lost.
  auto insert_zeros = [&](int32_t pos, int32_t count) {
    if (pos >= tlen) return;  // nothing typed here
    int32_t new_len = std::min(tlen + count, n);
    int32_t moved = new_len - pos - count;
    if (moved > 0) std::memmove(buf + pos + count, buf + pos, static_cast<size_t>(moved));
    std::memset(buf + pos, '0', static_cast<size_t>(std::min(count, new_len - pos)));
    tlen = new_len;
  };

  const char sep = env_setting_char(kSettingDateSeparator);
  const char mode = date_mode();
  // The month and the day start at 1, so a picture without them means the first month or the first
  // day.
  DATE_PARSE_STATE st{0, 1, 1, false, 0};
  bool day_read = false, has_date_part = false, has_year_part = false;
  int32_t year_raw = 0;
  int day_of_year = 0;
  bool doy_mode = false;
  int thousands = 0;

  int32_t i = 0;
  while (i < n) {
    unsigned char code = mask[i];
    if (code >= 32) {
      ++i;
      continue;
    }
    if (is_date_code(code)) has_date_part = true;
    const int run = run_length(mask, i, n);
    switch (code) {
      case PIC_YEAR2: {
        has_year_part = true;
        year_raw = read_digits(buf, tlen, i, 2);
        st.year = date_century_window(year_raw);
        // The offset comes off after the window is applied, so in this mode the century setting
        // counts in Buddhist years.
        if (mode == 'B') st.year -= DATE_BUDDHIST_OFFSET;
        i += 2;
        break;
      }
      case PIC_YEAR4: {
        has_year_part = true;
        int32_t typed = 0;
        while (i + typed < tlen && buf[i + typed] != sep) ++typed;
        bool padded = false;
        if (typed < 4 && tlen < n) {
          // Fills a short year from the left, if the display has room. Under MM/DD/YYYY the "24"
          // of "01/02/24" becomes "0024".
          insert_zeros(i, 4 - typed);
          padded = true;
        }
        year_raw = read_digits(buf, tlen, i, 4);
        // One or two typed digits are a short year and go through the century window. With the
        // setting at 1920, "24" means 2024, while "024" stays the year 24.
        st.year = (padded && typed >= 1 && typed <= 2) ? date_century_window(year_raw) : year_raw;
        if (mode == 'B') st.year -= DATE_BUDDHIST_OFFSET;
        i += 4;
        break;
      }
      case PIC_MONTH:
      case PIC_DAY: {
        // A separator in the second place shows that one digit was typed, so a zero goes in front
        // of it.
        if (i + 1 < tlen && buf[i + 1] == sep && tlen < n) insert_zeros(i, 1);
        int v = read_digits(buf, tlen, i, 2);
        if (code == PIC_MONTH) {
          st.month = v;
        } else {
          st.day = v;
          day_read = true;
        }
        i += 2;
        break;
      }
      case PIC_MONTH_NAME: {
        int32_t end = std::min(i + run, tlen);
        int32_t l = std::max<int32_t>(end - i, 0);
        while (l > 0 && buf[i + l - 1] == ' ') --l;
        // An empty or unknown name leaves the month at 0, which ends as an empty or an invalid
        // date and not as January.
        st.month = 0;
        if (l > 0) {
          int count = pic.rtl ? DATE_HEB_MONTH_NAMES : 12;
          int width = pic.rtl ? DATE_HEB_NAME_LEN : DATE_NAME_LEN;
          // The first name that begins with the typed letters wins. With the English names "MA" is
          // March and "JU" is June.
          for (int m = 1; m <= count && l <= width; ++m) {
            const char* name = pic.rtl ? date_hebrew_month_name(m) : date_month_name(m);
            if (same_ignoring_case(buf + i, name, l)) {
              st.month = (pic.rtl && m == 14) ? 6 : m;
              break;
            }
          }
        }
        i += run;
        break;
      }
      case PIC_DAY_OF_YEAR:
        day_of_year = read_digits(buf, tlen, i, 3);
        doy_mode = true;
        i += 3;
        break;
      case PIC_DAY_ORDINAL:
        st.day = read_digits(buf, tlen, i, 2);
        day_read = true;
        // Steps over the two letters of the ending without checking them.
        i += 4;
        break;
      case PIC_HEB_YEAR: {
        has_year_part = true;
        int width = std::min(run, 6);
        int32_t avail = std::clamp<int32_t>(tlen - i, 0, width);
        year_raw = st.year = hebrew_numeral_read(buf + i, avail);
        i += width;
        break;
      }
      case PIC_HEB_THOUSANDS: {
        int32_t avail = std::clamp<int32_t>(tlen - i, 0, 1);
        thousands = hebrew_numeral_read(buf + i, avail);
        i += 1;
        break;
      }
      case PIC_HEB_DAY: {
        int width = std::min(run, 3);
        int32_t avail = std::clamp<int32_t>(tlen - i, 0, width);
        st.day = hebrew_numeral_read(buf + i, avail);
        day_read = true;
        i += width;
        break;
      }
      default: {
        int r = local_parse(buf, tlen, i, mask, st);
        if (r < 0) return DATE_INVALID;
        i += r > 0 ? r : 1;
        break;
      }
    }
  }

  if (!has_date_part) return DATE_EMPTY;
  // year_raw keeps what was typed, because st.year may already have been changed by the century
  // window or the offset. "00/00/00" passes the test for zeros at the top, because of its
  // separators, and is found empty here.
  bool year_missing = year_raw == 0 && !st.year_given;
  int test_day = st.day;
  // Without a day in the picture, the default of 1 would hide an empty date, so it counts as 0 for
  // this test.
  if (japanese && !day_read && st.day == 1 && st.month == 0 && year_missing) test_day = 0;
  if (test_day == 0 && st.month == 0 && year_missing) return DATE_EMPTY;

  int32_t year = st.year + st.year_offset;
  if (pic.rtl) {
    // Without a thousands letter the year belongs to the sixth millennium, so 784 becomes 5784.
    if (year > 0) year += (thousands > 0 ? thousands : 5) * 1000;
    return hebrew_to_days(year, st.month, st.day);
  }
  // A picture without a year means the current one: 5 March read under DD/MM falls in this year.
  if (!has_year_part && !st.year_given) {
    int m, d;
    local_date_get(year, m, d);
    year += st.year_offset;
  }
  return date_to_days(year, st.month, st.day, day_of_year, doy_mode);
}

int date_mask_layout_no(const unsigned char* mask, int32_t len) {
  // The position in this list, counted from 1, is the number returned, so the order of the rows
  // must stay.
  static const char* const layouts[20] = {
      "MM/DD/YY",  "MM/DD/YYYY",  "YY.MM.DD",  "YYYY.MM.DD", "DD/MM/YY",    "DD/MM/YYYY", "DD.MM.YY",
      "DD.MM.YYYY", "DD-MM-YY",   "DD-MM-YYYY", "DD MMM YY",  "DD MMM YYYY", "MMM DD,YY",  "MMM DD,YYYY",
      "MM-DD-YY",  "MM-DD-YYYY", "YY/MM/DD",  "YYYY/MM/DD", "YYMMDD",      "YYYYMMDD"};
  for (int no = 0; no < 20; ++no) {
    unsigned char codes[16];
    int count = 0;
    const char* p = layouts[no];
    while (*p) {
      // Longer groups are tested before shorter ones, or "YYYY" would be read as two short years
      // and "MMM" as a month number and a letter. The longest layout needs 11 codes.
      if (std::strncmp(p, "YYYY", 4) == 0) {
        for (int k = 0; k < 4; ++k) codes[count++] = PIC_YEAR4;
        p += 4;
      } else if (std::strncmp(p, "YY", 2) == 0) {
        codes[count++] = PIC_YEAR2;
        codes[count++] = PIC_YEAR2;
        p += 2;
      } else if (std::strncmp(p, "MMM", 3) == 0) {
        for (int k = 0; k < 3; ++k) codes[count++] = PIC_MONTH_NAME;
        p += 3;
      } else if (std::strncmp(p, "MM", 2) == 0) {
        codes[count++] = PIC_MONTH;
        codes[count++] = PIC_MONTH;
        p += 2;
      } else if (std::strncmp(p, "DD", 2) == 0) {
        codes[count++] = PIC_DAY;
        codes[count++] = PIC_DAY;
        p += 2;
      } else {
        codes[count++] = static_cast<unsigned char>(*p++);
      }
    }
    // Length and every byte must agree, separators included, so the same order of parts with
    // another separator gives 0.
    if (count == len && std::memcmp(codes, mask, static_cast<size_t>(count)) == 0) return no + 1;
  }
  return 0;
}

// ---- Date text under pictures ----------------------------------------------

namespace {
constexpr int kLocalMaskMax = 255;
}  // namespace

DATE_PIC_VIEW date_pic_view(const PIC_INFO& pic) {
  DATE_PIC_VIEW v;
  v.display_len = pic.display_len;
  v.zero_fill = pic.zero_fill != 0;
  v.zero_char = pic.zero_char;
  v.trim = pic.trim != 0;
  v.rtl = pic.rtl != 0;
  return v;
}

// dst must already hold the mask that belongs to pic, since it is both input and output.
int date_to_text_rec(char* dst, int32_t len, DATE_DAYS days, const PIC_INFO& pic, bool zero_char_parts) {
  return date_mask_to_text(dst, len, days, date_pic_view(pic), zero_char_parts);
}

int date_to_text(char* dst, int32_t len, DATE_DAYS days, const char* picture, bool no_offset) {
  if (!dst || len <= 0) return 0;
  PIC_INFO pic;
  // The mask is parsed straight into dst, and the next call replaces it there with the text.
  PICTURE().parse_date(&pic, reinterpret_cast<PIC_MASK*>(dst), len, picture ? picture : "", false);
  return date_mask_to_text(dst, len, days, date_pic_view(pic), false, no_offset);
}

DATE_DAYS date_from_text_rec(const char* text, int32_t len, const PIC_INFO& pic, const PIC_MASK* mask) {
  // The mask buffers of the callers here hold kLocalMaskMax codes, so a wider display would be
  // read past their end.
  if (!mask || pic.display_len > kLocalMaskMax) return DATE_INVALID;
  return date_mask_from_text(text, len, date_pic_view(pic), mask, local_language_letter() == 'J');
}

DATE_DAYS date_from_text(const char* text, int32_t len, const char* picture) {
  PIC_INFO pic;
  PIC_MASK mask[kLocalMaskMax];
  PICTURE().parse_date(&pic, mask, kLocalMaskMax, picture ? picture : "", false);
  if (pic.display_len > kLocalMaskMax) return DATE_INVALID;
  return date_from_text_rec(text, len, pic, mask);
}

DATE_DAYS date_from_visual_text(const char* text, int32_t len, const char* picture) {
  PIC_INFO pic;
  PIC_MASK mask[kLocalMaskMax];
  PICTURE().parse_date(&pic, mask, kLocalMaskMax, picture ? picture : "", false);
  if (pic.display_len > kLocalMaskMax) return DATE_INVALID;
  char copy[kLocalMaskMax];
  int32_t n = text ? std::clamp<int32_t>(len, 0, kLocalMaskMax) : 0;
  if (n > 0) std::memcpy(copy, text, static_cast<size_t>(n));
  // The mask runs in logical order, so text of a right-to-left picture is turned round first, in a
  // copy that leaves the caller's text alone.
  if (pic.rtl) std::reverse(copy, copy + n);
  return date_from_text_rec(copy, n, pic, mask);
}

int date_pic_layout_no(const char* picture) {
  PIC_INFO pic;
  PIC_MASK mask[kLocalMaskMax];
  PICTURE().parse_date(&pic, mask, kLocalMaskMax, picture ? picture : "", false);
  if (pic.display_len > kLocalMaskMax) return 0;
  return date_mask_layout_no(mask, pic.display_len);
}
