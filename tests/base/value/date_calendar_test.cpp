/*
 * Pins the day-number arithmetic, in which day 1 is 1 January of year 1, against fixed tables,
 * round trips and calendar rules. The Gregorian tests come first because the Hebrew ones mostly
 * state their expected days through date_to_days, so a fault there shows up in both groups.
 * Splitting a day and rebuilding it must give the same number in either calendar. Tests that
 * depend on the date mode or century window use a settings rig of their own, and the test for
 * today swaps the clock hook and puts it back. The last tests cover Hebrew numerals as bytes, both
 * written and read.
 */
#include <gtest/gtest.h>

#include "base/sys/local_clock.h"
#include "base/value/dates.h"
#include "support/settings_rig.h"

namespace {

// Filled by position in split, so the order year, month, day must stay as it is.
struct YMD {
  int32_t y;
  int m, d;
};

// Passes true as the last argument to get the plain Gregorian year. With false, day 730120 would
// come back as year 2543 in mode B, and rebuilding the day from it would fail.
YMD split(DATE_DAYS days) {
  int32_t y;
  int m, d, doy, wd;
  date_split(days, y, m, d, doy, wd, true);
  return {y, m, d};
}

// The year-end rows build on each other: four years are 4 * 365 + 1 = 1461 days, a century is 25 *
// 1461 - 1 = 36524, and four centuries are 4 * 36524 + 1 = 146097. The first day of year 401 is
// therefore 146098.
TEST(DateDays, KnownDayNumbers) {
  struct Case {
    int32_t y;
    int m, d;
    DATE_DAYS days;
  } cases[] = {
      {1, 1, 1, 1},          {1, 12, 31, 365},       {2, 1, 1, 366},       {4, 12, 31, 1461},
      {100, 12, 31, 36524},  {400, 12, 31, 146097},  {401, 1, 1, 146098},  {2000, 1, 1, 730120},
      {2000, 2, 29, 730179}, {2000, 3, 1, 730180},   {1970, 1, 1, 719163}, {2024, 10, 3, 739162},
      {9999, 12, 31, DATE_MAX_DAYS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_to_days(c.y, c.m, c.d, 0, false), c.days) << c.y << "-" << c.m << "-" << c.d;
    YMD back = split(c.days);
    EXPECT_EQ(back.y, c.y);
    EXPECT_EQ(back.m, c.m);
    EXPECT_EQ(back.d, c.d);
  }
}

// Only the row with all three parts zero is empty; a single zero or negative part beside real ones
// is invalid. 1900 has no 29 February because a century year is leap only when 400 divides it.
TEST(DateDays, EmptyAndInvalidParts) {
  struct Case {
    int32_t y;
    int m, d;
    DATE_DAYS days;
  } cases[] = {
      {0, 0, 0, DATE_EMPTY},       {1900, 2, 29, DATE_INVALID}, {2023, 2, 29, DATE_INVALID},
      {2024, 13, 1, DATE_INVALID}, {2024, 0, 1, DATE_INVALID},  {2024, 1, 0, DATE_INVALID},
      {0, 1, 1, DATE_INVALID},     {2024, 4, 31, DATE_INVALID}, {2024, 2, 30, DATE_INVALID},
      {-5, 1, 1, DATE_INVALID},    {2024, -1, 1, DATE_INVALID}, {2024, 1, -1, DATE_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(date_to_days(c.y, c.m, c.d, 0, false), c.days) << c.y << "-" << c.m << "-" << c.d;
}

// With the last argument true, the fourth argument is the day of the year. Day 0 is empty here
// even though a year is given. Day 60 of 2024 is 31 + 29, which is 29 February.
TEST(DateDays, DayOfYearMode) {
  EXPECT_EQ(date_to_days(2024, 0, 0, 0, true), DATE_EMPTY);
  EXPECT_EQ(date_to_days(2024, 0, 0, 1, true), date_to_days(2024, 1, 1, 0, false));
  EXPECT_EQ(date_to_days(2024, 0, 0, 366, true), date_to_days(2024, 12, 31, 0, false));
  EXPECT_EQ(date_to_days(2023, 0, 0, 366, true), DATE_INVALID);
  EXPECT_EQ(date_to_days(2024, 0, 0, 367, true), DATE_INVALID);
  EXPECT_EQ(date_to_days(0, 0, 0, 10, true), DATE_INVALID);
  // Month and day are ignored in this mode.
  EXPECT_EQ(date_to_days(2024, 13, 40, 60, true), date_to_days(2024, 2, 29, 0, false));
}

// Year 2000000000 would need about 730 billion days, more than 32 bits hold, so it must be refused
// rather than wrapped. Year 20000 still yields a number, so a caller that needs the supported
// range has to compare with DATE_MAX_DAYS itself.
TEST(DateDays, HugeYearsDoNotOverflow) {
  EXPECT_EQ(date_to_days(2000000000, 1, 1, 0, false), DATE_INVALID);
  EXPECT_GT(date_to_days(20000, 1, 1, 0, false), DATE_MAX_DAYS);  // no upper bound below the range
}

// The leap test, the length of February and the days before March must agree on each year: 31 + 28
// = 59, or 31 + 29 = 60.
TEST(DateDays, LeapYearRule) {
  struct Case {
    int32_t y;
    bool leap;
  } cases[] = {{2024, true}, {2023, false}, {1900, false}, {2000, true}, {2100, false}, {1600, true}, {4, true}, {1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(date_is_leap_year(c.y), c.leap) << c.y;
    EXPECT_EQ(date_month_length(c.y, 2), c.leap ? 29 : 28);
    EXPECT_EQ(date_days_before_month(c.y, 3), c.leap ? 60 : 59);
  }
}

TEST(DateSplit, EveryDayOfFourCenturiesRoundTrips) {
  // Covers the 400-, 100- and 4-year edges: 31 December of the leap years
  // and of the centuries.
  DATE_DAYS expected = date_to_days(1601, 1, 1, 0, false);
  // Runs from 1 January 1601 through one full 400-year cycle of 146097 days and on into early
  // 2002, so the step over 31 December 2000 is included.
  for (DATE_DAYS days = expected; days < expected + 146097 + 400; ++days) {
    int32_t y;
    int m, d, doy, wd;
    date_split(days, y, m, d, doy, wd, true);
    // ASSERT stops at the first bad day; EXPECT could print a message for each of more than 146000
    // days.
    ASSERT_EQ(date_to_days(y, m, d, 0, false), days);
    ASSERT_EQ(date_to_days(y, 0, 0, doy, true), days);
    // Weekdays count from Sunday as 1. Day 1 is a Monday and gives 1 % 7 + 1 = 2, while multiples
    // of 7 are Sundays and give 1.
    ASSERT_EQ(wd, days % 7 + 1);
  }
  for (DATE_DAYS days = 1; days < 2000; ++days) {
    YMD p = split(days);
    ASSERT_EQ(date_to_days(p.y, p.m, p.d, 0, false), days);
  }
  // The upper end is inclusive, so 31 December 9999 itself is split and rebuilt.
  for (DATE_DAYS days = DATE_MAX_DAYS - 2000; days <= DATE_MAX_DAYS; ++days) {
    YMD p = split(days);
    ASSERT_EQ(date_to_days(p.y, p.m, p.d, 0, false), days);
  }
}

TEST(DateSplit, PartsWeekdaysAndEmptyDays) {
  int32_t y;
  int m, d, doy, wd;
  date_split(1, y, m, d, doy, wd, false);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(doy, 1);
  EXPECT_EQ(wd, 2);  // Monday
  date_split(730120, y, m, d, doy, wd, false);
  // 730120 % 7 is 6, hence weekday 7.
  EXPECT_EQ(wd, 7);  // Saturday
  date_split(date_to_days(2024, 12, 31, 0, false), y, m, d, doy, wd, false);
  EXPECT_EQ(doy, 366);
  EXPECT_EQ(date_weekday(date_to_days(2024, 10, 3, 0, false)), 5);  // Thursday
  // Zero and negative day numbers have no calendar date, and each part must be set to 0 rather
  // than left with the values of the previous call.
  for (DATE_DAYS days : {0, -1, -1000000}) {
    date_split(days, y, m, d, doy, wd, false);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m + d + doy + wd, 0);
  }
}

// Mode B adds 543 to the year that is handed out, 2000 + 543 = 2543, while the day number stays
// the same. The last argument suppresses the addition.
TEST(DateSplit, BuddhistOffsetUnlessPlainYearAsked) {
  SETTINGS_RIG env;
  env.set(1, "B");
  int32_t y;
  int m, d, doy, wd;
  date_split(730120, y, m, d, doy, wd, false);
  EXPECT_EQ(y, 2543);
  date_split(730120, y, m, d, doy, wd, true);
  EXPECT_EQ(y, 2000);
  // The leap test stays on the Gregorian year: 2000 is leap, 2543 is not.
  date_split(date_to_days(2000, 2, 29, 0, false), y, m, d, doy, wd, false);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
}

TEST(DateSettings, YearLastAndCenturyWindow) {
  SETTINGS_RIG env;
  for (const char* mode : {"A", "B", "E"}) {
    env.set(1, mode);
    EXPECT_EQ(date_mode_year_last(), 1) << mode;
  }
  for (const char* mode : {"J", "S"}) {
    env.set(1, mode);
    EXPECT_EQ(date_mode_year_last(), 0) << mode;
  }
  // Setting 31 is the first year of a 100-year window, and the two digits pick the one year inside
  // it that ends in them. From 1920 the window reaches 2019, so 19 gives 2019 and 20 gives 1920;
  // from 1999 it reaches 2098.
  struct Case {
    int32_t century, two_digit, year;
  } cases[] = {{1920, 19, 2019}, {1920, 20, 1920}, {1920, 0, 2000},  {1920, 99, 1999},
               {1950, 49, 2049}, {1950, 50, 1950}, {1900, 0, 1900},  {1900, 99, 1999},
               {2000, 5, 2005},  {1999, 98, 2098}, {1999, 99, 1999}};
  for (const auto& c : cases) {
    env.set(31, c.century);
    EXPECT_EQ(date_century_window(c.two_digit), c.year) << c.century << " " << c.two_digit;
  }
}

// The time of day is deliberately non-zero here: only the date part may reach date_today.
plat::LOCAL_TIME fixed_clock() { return plat::LOCAL_TIME{2024, 3, 2, 13, 45, 7, 250}; }

TEST(DateToday, ComesFromTheLocalClock) {
  // The hook is global, so the previous one is kept and set again at the end. A failing EXPECT
  // carries on to that line, whereas an ASSERT would return before it and leave the fixed clock in
  // place.
  LOCAL_CLOCK_TEST_POINTS prev = local_clock_test_points_set(LOCAL_CLOCK_TEST_POINTS{fixed_clock});
  EXPECT_EQ(date_today(), date_to_days(2024, 3, 2, 0, false));
  local_clock_test_points_set(prev);
}

// ---- Hebrew calendar ----

TEST(HebrewCalendar, NewYearDates) {
  struct Case {
    int32_t hy;
    int32_t y;
    int m, d;
  } cases[] = {
      {5760, 1999, 9, 11}, {5761, 2000, 9, 30}, {5770, 2009, 9, 19}, {5775, 2014, 9, 25},
      {5779, 2018, 9, 10}, {5780, 2019, 9, 30}, {5781, 2020, 9, 19}, {5782, 2021, 9, 7},
      {5783, 2022, 9, 26}, {5784, 2023, 9, 16}, {5785, 2024, 10, 3}, {5786, 2025, 9, 23},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hebrew_new_year(c.hy), date_to_days(c.y, c.m, c.d, 0, false)) << c.hy;
    // Month 1 is Tishri, so the general conversion and the new year function must meet on this
    // day.
    EXPECT_EQ(hebrew_to_days(c.hy, 1, 1), hebrew_new_year(c.hy)) << c.hy;
  }
}

TEST(HebrewCalendar, LeapYearsAndFeasts) {
  // Leap years are numbers 3, 6, 8, 11, 14, 17 and 19 of a 19-year cycle: 5784 = 304 * 19 + 8 is
  // the eighth, and 5785 the ninth.
  for (int32_t y : {5779, 5782, 5784, 5787}) EXPECT_TRUE(hebrew_is_leap_year(y)) << y;
  for (int32_t y : {5780, 5781, 5783, 5785, 5786}) EXPECT_FALSE(hebrew_is_leap_year(y)) << y;
  // In a leap year 6 is Adar I, 13 Adar II, 7 Nisan.
  EXPECT_EQ(hebrew_to_days(5784, 13, 14), date_to_days(2024, 3, 24, 0, false));  // Purim
  EXPECT_EQ(hebrew_to_days(5784, 6, 14), date_to_days(2024, 2, 23, 0, false));   // Purim Katan
  EXPECT_EQ(hebrew_to_days(5784, 7, 15), date_to_days(2024, 4, 23, 0, false));   // Passover
  // Nisan keeps number 7 in common years as well. In a leap year month 13 falls between 6 and 7,
  // so month numbers cannot be compared to find which date is earlier.
  EXPECT_EQ(hebrew_to_days(5785, 7, 15), date_to_days(2025, 4, 13, 0, false));   // Passover, common year
  EXPECT_EQ(hebrew_to_days(5785, 1, 10), date_to_days(2024, 10, 12, 0, false));  // Yom Kippur
  EXPECT_EQ(hebrew_month_length(5784, 6), 30);
  EXPECT_EQ(hebrew_month_length(5784, 13), 29);
  EXPECT_EQ(hebrew_month_length(5785, 6), 29);
}

// A Hebrew date that is well formed but falls before day 1 comes back as empty, not as invalid, so
// the two results mean different things to a caller.
TEST(HebrewCalendar, InvalidAndEmptyDates) {
  EXPECT_EQ(hebrew_to_days(0, 0, 0), DATE_EMPTY);
  EXPECT_EQ(hebrew_to_days(5785, 0, 1), DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(5785, 1, 0), DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(0, 1, 1), DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(5785, 13, 1), DATE_INVALID);  // no Adar II in a common year
  EXPECT_EQ(hebrew_to_days(5784, 14, 1), DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(5785, 1, 31), DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(5785, 2, 30), hebrew_month_length(5785, 2) == 30 ? hebrew_to_days(5785, 2, 30) : DATE_INVALID);
  EXPECT_EQ(hebrew_to_days(1, 1, 1), DATE_EMPTY);  // before day 1
}

TEST(HebrewCalendar, YearRulesHoldOverManyYears) {
  // 5785 begins in 2024, so 3762 begins in year 1 and 13760 in 9999; the loop takes in the new
  // years of the whole supported range.
  for (int32_t y = 3762; y <= 13760; ++y) {
    int len = hebrew_year_length(y);
    bool leap = hebrew_is_leap_year(y);
    // Each kind of year has three possible lengths because two months can vary by a day. 5785 runs
    // from 3 October 2024 to 22 September 2025, which is 355 days.
    ASSERT_TRUE(leap ? (len >= 383 && len <= 385) : (len >= 353 && len <= 355)) << y << " " << len;
    int wd = date_weekday(hebrew_new_year(y));  // 1 Sunday .. 7 Saturday
    ASSERT_TRUE(wd != 1 && wd != 4 && wd != 6) << y;  // never Sunday, Wednesday, Friday
    int sum = 0;
    // Year and month lengths come from separate functions; if their totals differed, dates late in
    // the year would run into the next one.
    for (int m = 1; m <= (leap ? 13 : 12); ++m) sum += hebrew_month_length(y, m);
    ASSERT_EQ(sum, len) << y;
  }
}

TEST(HebrewCalendar, SplitIsTheInverse) {
  for (DATE_DAYS days = date_to_days(1990, 1, 1, 0, false); days < date_to_days(2040, 1, 1, 0, false); ++days) {
    int32_t y;
    int m, d;
    hebrew_split(days, y, m, d);
    ASSERT_EQ(hebrew_to_days(y, m, d), days) << days;
  }
  // Day 1 falls in Hebrew year 3761, whose new year lies before day 1, so the split must cope with
  // a year that starts outside the range. The explicit DATE_DAYS gives the braced list a single
  // element type.
  for (DATE_DAYS days : {DATE_DAYS{1}, DATE_DAYS{2}, DATE_MAX_DAYS}) {
    int32_t y;
    int m, d;
    hebrew_split(days, y, m, d);
    EXPECT_EQ(hebrew_to_days(y, m, d), days);
  }
  int32_t y;
  int m, d;
  // A fixed date is needed too, since a round trip alone would also pass if both directions shared
  // the same error.
  hebrew_split(date_to_days(2024, 3, 24, 0, false), y, m, d);
  EXPECT_EQ(y, 5784);
  EXPECT_EQ(m, 13);
  EXPECT_EQ(d, 14);
  hebrew_split(0, y, m, d);
  EXPECT_EQ(y + m + d, 0);
}

// Takes int because byte values above 0x7F do not fit a signed char and would be a narrowing error
// in a braced list of char.
std::string heb(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A single letter is followed by an apostrophe; longer numerals get a double quote before the last
// letter. 15 and 16 are written as 9 + 6 and 9 + 7 instead of 10 + 5 and 10 + 6, also after a
// hundred, as 115 shows.
TEST(HebrewNumerals, WriteAndRead) {
  struct Case {
    int value;
    std::string plain, punctuated;
  } cases[] = {
      {1, heb({0xE0}), heb({0xE0, '\''})},
      {15, heb({0xE8, 0xE5}), heb({0xE8, '"', 0xE5})},
      {16, heb({0xE8, 0xE6}), heb({0xE8, '"', 0xE6})},
      {20, heb({0xEB}), heb({0xEB, '\''})},
      {30, heb({0xEC}), heb({0xEC, '\''})},
      {785, heb({0xFA, 0xF9, 0xF4, 0xE4}), heb({0xFA, 0xF9, 0xF4, '"', 0xE4})},
      {999, heb({0xFA, 0xFA, 0xF7, 0xF6, 0xE8}), heb({0xFA, 0xFA, 0xF7, 0xF6, '"', 0xE8})},
      {115, heb({0xF7, 0xE8, 0xE5}), heb({0xF7, 0xE8, '"', 0xE5})},
  };
  for (const auto& c : cases) {
    char buf[8];
    int n = hebrew_numeral_write(buf, sizeof buf, c.value, false, false);
    // The text is taken by the returned length, so no terminator is relied on.
    EXPECT_EQ(std::string(buf, n), c.plain) << c.value;
    n = hebrew_numeral_write(buf, sizeof buf, c.value, false, true);
    EXPECT_EQ(std::string(buf, n), c.punctuated) << c.value;
    EXPECT_EQ(hebrew_numeral_read(c.plain.data(), static_cast<int>(c.plain.size())), c.value);
    EXPECT_EQ(hebrew_numeral_read(c.punctuated.data(), static_cast<int>(c.punctuated.size())), c.value);
  }
  // Final forms on the last letter only; no room for punctuation drops it.
  char buf[8];
  int n = hebrew_numeral_write(buf, sizeof buf, 780, true, false);
  EXPECT_EQ(std::string(buf, n), heb({0xFA, 0xF9, 0xF3}));
  // 785 takes four letters and the mark would make five bytes, so with room for four the letters
  // win.
  n = hebrew_numeral_write(buf, 4, 785, false, true);
  EXPECT_EQ(std::string(buf, n), heb({0xFA, 0xF9, 0xF4, 0xE4}));
  EXPECT_EQ(hebrew_numeral_read(buf, 0), 0);
}

// Zero is the failure result, which is unambiguous because no numeral stands for zero. Letters
// must run from high to low values, and one foreign character spoils the whole numeral, even after
// a good letter.
TEST(HebrewNumerals, MalformedReadsAsZero) {
  const std::string bad[] = {
      heb({0xE4, 0xF9}),              // ascending
      heb({0xFA, 0xFA, 0xFA}),        // three 400s
      heb({0xF9, 0xF8}),              // two hundreds letters
      heb({0xEC, 0xEB}),              // two tens letters
      heb({0xE4, 0xE3}),              // two units letters
      heb({0xE8, 0xE4}),              // 9 followed by a unit other than 6 or 7
      std::string("12"),              // not a numeral
      heb({0xE0, 'x'}),
  };
  for (const auto& s : bad) EXPECT_EQ(hebrew_numeral_read(s.data(), static_cast<int>(s.size())), 0);
  std::string finals = heb({0xF9, 0xF3});  // 380 with a final pe
  EXPECT_EQ(hebrew_numeral_read(finals.data(), 2), 380);
}

}  // namespace
