// Date text over hand-built masks: one letter per position stands for a
// date code, any other character is a literal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/sys/local_clock.h"
#include "base/text/char_tables.h"
#include "base/value/dates.h"
#include "support/settings_rig.h"

namespace {

// Yields exactly one mask byte per layout character, so the number of repeated letters is the
// width of the part and positions in layout and text line up. The letters listed here cannot serve
// as literals; other bytes, such as raw codes, pass through unchanged.
std::string mask_of(const std::string& layout) {
  std::string m;
  for (char c : layout) {
    switch (c) {
      case 't': m.push_back(PIC_YEAR2); break;
      case 'y': m.push_back(PIC_YEAR4); break;
      case 'm': m.push_back(PIC_MONTH); break;
      case 'N': m.push_back(PIC_MONTH_NAME); break;
      case 'd': m.push_back(PIC_DAY); break;
      case 'j': m.push_back(PIC_DAY_OF_YEAR); break;
      case 's': m.push_back(PIC_DAY_ORDINAL); break;
      case 'w': m.push_back(PIC_WEEKDAY); break;
      case 'W': m.push_back(PIC_WEEKDAY_NAME); break;
      case 'h': m.push_back(PIC_HEB_YEAR); break;
      case 'k': m.push_back(PIC_HEB_THOUSANDS); break;
      case 'e': m.push_back(PIC_HEB_DAY); break;
      default: m.push_back(c); break;
    }
  }
  return m;
}

// Renders a day and returns as many characters as the call reports. The view is taken by value, so
// setting its display length leaves the caller's copy alone, and extra makes the destination
// longer than the display.
std::string format(DATE_DAYS days, const std::string& layout, DATE_PIC_VIEW v, bool zero_parts = false,
                   int extra = 0) {
  // The buffer goes in holding the mask and comes out holding the text: the conversion works in
  // place.
  std::string buf = mask_of(layout) + std::string(static_cast<size_t>(extra), '\0');
  v.display_len = static_cast<int32_t>(layout.size());
  int n = date_mask_to_text(buf.data(), static_cast<int32_t>(buf.size()), days, v, zero_parts);
  return buf.substr(0, static_cast<size_t>(n));
}

std::string format(DATE_DAYS days, const std::string& layout) {
  return format(days, layout, DATE_PIC_VIEW{});
}

// The reverse of format, except that here the mask is a separate buffer and the text comes with
// its own length, which may be shorter or longer than the display.
DATE_DAYS parse(const std::string& text, const std::string& layout, DATE_PIC_VIEW v = {},
                bool japanese = false) {
  std::string m = mask_of(layout);
  v.display_len = static_cast<int32_t>(m.size());
  return date_mask_from_text(text.data(), static_cast<int32_t>(text.size()), v,
                             reinterpret_cast<const unsigned char*>(m.data()), japanese);
}

// Expected days are built from Gregorian parts, whatever date mode the test has set.
DATE_DAYS ymd(int32_t y, int m, int d) { return date_to_days(y, m, d, 0, false); }

// The test framework builds a new fixture for each test, so settings changed in one test start
// again from the values in SetUp.
class DateText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode E reads and writes Gregorian years, and the window from 1920 to 2019 decides what
    // two-digit years mean in the tests below.
    env.set(1, "E").set(28, "/").set(31, 1920);
  }
  SETTINGS_RIG env;
};

// Numbers fill their positions from the right with leading zeros. An empty or negative day turns
// each date position into 0 and leaves the literals standing, so it looks like a date of zeros
// rather than blanks.
TEST_F(DateText, NumericLayoutsWrite) {
  struct Case {
    DATE_DAYS days;
    const char* layout;
    const char* text;
  } cases[] = {
      {ymd(2024, 3, 2), "dd/mm/yyyy", "02/03/2024"},
      {ymd(2024, 3, 2), "mm/dd/tt", "03/02/24"},
      {ymd(2024, 3, 2), "yyyymmdd", "20240302"},
      {ymd(2024, 3, 2), "tt.mm.dd", "24.03.02"},
      {ymd(2024, 12, 31), "jjj/yyyy", "366/2024"},
      {ymd(2024, 3, 2), "w dd", "7 02"},  // Saturday
      {ymd(1, 1, 1), "dd/mm/yyyy", "01/01/0001"},
      {DATE_MAX_DAYS, "dd/mm/yyyy", "31/12/9999"},
      {ymd(12345, 6, 7), "dd/mm/yyyy", "07/06/2345"},  // lowest digits kept
      {DATE_EMPTY, "dd/mm/yyyy", "00/00/0000"},
      {-7, "dd/mm/yyyy", "00/00/0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.days, c.layout), c.text) << c.layout;
}

// The run of letters sets the width: ten positions pad March with five blanks, and three cut
// September to Sep. Trim removes that padding and the blank before a one-digit ordinal, and the
// literals after it move up.
TEST_F(DateText, NamesSuffixesAndTrim) {
  DATE_PIC_VIEW trim;
  trim.trim = true;
  const DATE_DAYS d = ymd(2024, 3, 2);
  EXPECT_EQ(format(d, "ssss NNNNNNNNNN yyyy"), " 2nd March      2024");
  EXPECT_EQ(format(d, "ssss NNNNNNNNNN yyyy", trim), "2nd March 2024");
  EXPECT_EQ(format(ymd(2024, 9, 23), "ssss NNN", trim), "23rd Sep");
  EXPECT_EQ(format(ymd(2024, 9, 21), "WWWWWWWWWW, ssss", trim), "Saturday, 21st");
  EXPECT_EQ(format(ymd(2024, 9, 11), "WWW ssss"), "Wed 11th");
  // 11, 12 and 13 take th although they end in 1, 2 and 3, while 21, 22 and 23 follow their last
  // digit. Four positions leave a leading blank for one-digit days.
  struct Suffix {
    int day;
    const char* text;
  } suffixes[] = {{1, " 1st"}, {2, " 2nd"}, {3, " 3rd"}, {4, " 4th"}, {11, "11th"}, {12, "12th"},
                  {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
  for (const auto& s : suffixes) EXPECT_EQ(format(ymd(2024, 1, s.day), "ssss"), s.text) << s.day;
}

TEST_F(DateText, NameTablesComeFromStartUp) {
  std::string months, days;
  const char* m[12] = {"Januar", "Februar", "Maerz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"};
  // Each name occupies a slot of ten characters, so the names are padded to keep month n at offset
  // (n - 1) * 10.
  for (const char* x : m) months += std::string(x) + std::string(10 - std::string(x).size(), ' ');
  days = "Sonntag";  // short text: the rest stays blank
  date_names_set(months.data(), static_cast<int>(months.size()), days.data(), static_cast<int>(days.size()));
  EXPECT_EQ(format(ymd(2024, 3, 3), "NNNNN WWWWWWW"), "Maerz Sonntag");
  // 4 March 2024 is a Monday, whose slot lies beyond the seven characters supplied, so the name is
  // blank instead of whatever follows the text in memory.
  EXPECT_EQ(format(ymd(2024, 3, 4), "WWWWWWW"), "       ");
  EXPECT_EQ(parse("02 maerz      2024", "dd NNNNNNNNNN yyyy"), ymd(2024, 3, 2));
  // Case is ignored through the engine's case tables, beyond ASCII too.
  unsigned char upper[256], lower[256];
  // The arrays start uninitialised, so each of the 256 entries must be filled, characters without
  // case mapping to themselves.
  for (int c = 0; c < 256; ++c) {
    upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  // The pair is entered in both directions, so the match holds whether names are compared in upper
  // or in lower case.
  upper[0xE4] = 0xC4;
  lower[0xC4] = 0xE4;
  set_case_tables(1, upper, lower);
  std::string umlaut = "M\xC4RZ     ";
  months.replace(20, 10, umlaut);
  date_names_set(months.data(), static_cast<int>(months.size()), days.data(), static_cast<int>(days.size()));
  EXPECT_EQ(parse("02 m\xE4rz       2024", "dd NNNNNNNNNN yyyy"), ymd(2024, 3, 2));
  set_case_tables(0);
  // The name tables outlast the fixture, and other tests expect March or Saturday, so the English
  // names go back in: twelve slots make 120 characters and seven make 70.
  const char* en_m = "January   February  March     April     May       June      July      August    September October   November  December  ";
  const char* en_d = "Sunday    Monday    Tuesday   Wednesday Thursday  Friday    Saturday  ";
  date_names_set(en_m, 120, en_d, 70);
  EXPECT_EQ(format(ymd(2024, 3, 4), "WWWWWWWWWW"), "Monday    ");
}

TEST_F(DateText, ZeroDisplayAndShortDestination) {
  DATE_PIC_VIEW z;
  z.zero_fill = true;
  z.zero_char = '*';
  // The fill character covers the whole display, literals included. With zero_parts it replaces
  // only the date positions, and a real date is not affected at all.
  EXPECT_EQ(format(DATE_EMPTY, "dd/mm/yyyy", z), "**********");
  EXPECT_EQ(format(DATE_EMPTY, "dd/mm/yyyy", z, true), "**/**/****");
  EXPECT_EQ(format(ymd(2024, 3, 2), "dd/mm/yyyy", z), "02/03/2024");
  // A destination shorter than the display shows "*" over its length.
  std::string buf = mask_of("dd/mm/yyyy");
  DATE_PIC_VIEW v;
  v.display_len = 10;
  // Six bytes cannot hold a display of ten, so stars are shown rather than a cut-off date that
  // could be mistaken for a real one. The return value is the destination length.
  EXPECT_EQ(date_mask_to_text(buf.data(), 6, ymd(2024, 3, 2), v, false), 6);
  EXPECT_EQ(buf.substr(0, 6), "******");
  EXPECT_EQ(buf.substr(6), mask_of("yyyy"));  // nothing written past the destination
  EXPECT_EQ(date_mask_to_text(buf.data(), 0, ymd(2024, 3, 2), v, false), 0);
  // A longer destination is fine: the display length is used.
  EXPECT_EQ(format(ymd(2024, 3, 2), "dd/mm/yyyy", DATE_PIC_VIEW{}, false, 5), "02/03/2024");
}

// Day numbers are the same in all modes; only the year in the text moves by 543, added when
// writing and subtracted when reading. Year 100 would become -443, which is no date.
TEST_F(DateText, BuddhistYears) {
  env.set(1, "B");
  EXPECT_EQ(format(730120, "dd/mm/yyyy"), "01/01/2543");
  EXPECT_EQ(parse("01/01/2543", "dd/mm/yyyy"), 730120);
  std::string buf = mask_of("yyyy");
  DATE_PIC_VIEW v;
  v.display_len = 4;
  // The final true asks for the Gregorian year in spite of mode B, like the last argument of
  // date_split.
  date_mask_to_text(buf.data(), 4, 730120, v, false, true);
  EXPECT_EQ(buf, "2000");
  // Before Buddhist year 544 there is no Gregorian year.
  EXPECT_EQ(parse("01/01/0100", "dd/mm/yyyy"), DATE_INVALID);
}

// The window depends on how many year digits are typed, not on the width of the picture: 24 under
// yyyy becomes 1924, but 0019 and 324 are taken literally. In mode B it comes before the offset,
// so 67 becomes 1967 and then 1967 - 543 = 1424. Separators end a part early, which lets 1/5/2024
// match dd/mm/yyyy.
TEST_F(DateText, ReadsEveryDateModeWithTheCenturyWindow) {
  // The same text read under the part orders of each mode's two-digit picture.
  struct Case {
    const char* mode;
    const char* layout;
    const char* text;
    DATE_DAYS days;
  } cases[] = {
      {"E", "dd/mm/tt", "01/02/19", ymd(2019, 2, 1)},
      {"E", "dd/mm/tt", "01/02/20", ymd(1920, 2, 1)},
      {"B", "dd/mm/tt", "01/02/67", ymd(1967 - 543, 2, 1)},
      {"A", "mm/dd/tt", "01/02/19", ymd(2019, 1, 2)},
      {"J", "tt/mm/dd", "19/01/02", ymd(2019, 1, 2)},
      {"S", "yyyy/mm/dd", "2019/01/02", ymd(2019, 1, 2)},
      {"E", "dd/mm/yyyy", "1/5/2024", ymd(2024, 5, 1)},
      {"A", "mm/dd/yyyy", "1/5/2024", ymd(2024, 1, 5)},
      {"E", "dd/mm/yyyy", "01/05/24", ymd(2024 - 100, 5, 1)},  // window of 1920: 24 -> 1924
      {"E", "dd/mm/yyyy", "01/05/19", ymd(2019, 5, 1)},
      {"E", "dd/mm/yyyy", "01/05/324", ymd(324, 5, 1)},  // three digits: no window
      {"E", "dd/mm/yyyy", "01/05/0019", ymd(19, 5, 1)},
      {"E", "ddmmyyyy", "010519", ymd(2019, 5, 1)},
      {"E", "jjj/yyyy", "060/2024", ymd(2024, 2, 29)},
      {"E", "jjj/yyyy", "366/2023", DATE_INVALID},
      {"E", "dd NNN yyyy", "02 mar 2024", ymd(2024, 3, 2)},
      {"E", "dd NNNNNNNNNN yyyy", "02 MARCH      2024", ymd(2024, 3, 2)},
      {"E", "dd NNN yyyy", "02 xyz 2024", DATE_INVALID},
      {"E", "dd NNN yyyy", "02     2024", DATE_INVALID},
      {"E", "ssss NNN yyyy", " 2nd mar 2024", ymd(2024, 3, 2)},
      {"E", "WWW dd/mm/yyyy", "Fri 02/03/2024", ymd(2024, 3, 2)},  // the weekday is not checked
  };
  for (const auto& c : cases) {
    // The rig keeps the last mode set, so it must be set for each row, even where the layout
    // already fixes the order of the parts.
    env.set(1, c.mode);
    EXPECT_EQ(parse(c.text, c.layout), c.days) << c.mode << " " << c.layout << " " << c.text;
  }
}

// The date is empty when all parts read as zero, whether from blanks, zeros or text without
// digits. As soon as one part is non-zero the others must form a real date, so 00/00/2024 is
// invalid and not empty.
TEST_F(DateText, EmptyAndImpossibleTexts) {
  struct Case {
    const char* layout;
    const char* text;
    DATE_DAYS days;
  } cases[] = {
      {"dd/mm/yyyy", "", DATE_EMPTY},
      {"dd/mm/yyyy", "          ", DATE_EMPTY},
      {"dd/mm/yyyy", "00/00/0000", DATE_EMPTY},
      {"dd/mm/yyyy", "0 0 0", DATE_EMPTY},
      {"dd/mm/yyyy", "00/00/2024", DATE_INVALID},
      {"dd/mm/yyyy", "31/02/2024", DATE_INVALID},
      {"dd/mm/yyyy", "29/02/2023", DATE_INVALID},
      {"dd/mm/yyyy", "29/02/2024", ymd(2024, 2, 29)},
      {"dd/mm/yyyy", "29/02/1900", DATE_INVALID},
      {"dd/mm/yyyy", "01/13/2024", DATE_INVALID},
      {"dd/mm/yyyy", "32/01/2024", DATE_INVALID},
      {"dd/mm/yyyy", "01/01/0001", 1},
      {"dd/mm/yyyy", "31/12/9999", DATE_MAX_DAYS},
      {"dd/mm/yyyy", "ab/cd/efgh", DATE_EMPTY},  // no digits: every part reads 0
      {"dd/mm/yyyy", "x1/0x1/2024", DATE_INVALID},
      {"(.)", "(.)", DATE_EMPTY},  // no date part
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.layout), c.days) << c.layout << " [" << c.text << "]";
}

// 2031 is a common year, which the 29 February check below depends on.
plat::LOCAL_TIME fixed_clock() { return plat::LOCAL_TIME{2031, 7, 9, 10, 0, 0, 0}; }

TEST_F(DateText, PictureWithoutYearTakesTheCurrentYear) {
  // The clock hook outlives the fixture and has to be restored by hand; with EXPECT, a failed
  // check still reaches the restoring call.
  LOCAL_CLOCK_TEST_POINTS prev = local_clock_test_points_set(LOCAL_CLOCK_TEST_POINTS{fixed_clock});
  EXPECT_EQ(parse("05/03", "dd/mm"), ymd(2031, 3, 5));
  EXPECT_EQ(parse("29/02", "dd/mm"), DATE_INVALID);  // 2031 is not leap
  // The year from the clock must not count as input, or day 0 and month 0 of 2031 would be invalid
  // instead of empty.
  EXPECT_EQ(parse("00/00", "dd/mm"), DATE_EMPTY);
  local_clock_test_points_set(prev);
}

// The unread day defaults to 1, so zero year and month leave a non-zero part and the date is
// invalid. The japanese argument, not mode J, makes such a text empty. A real year and month still
// give the first of the month.
TEST_F(DateText, JapaneseEditionTreatsAnUnreadDayAsEmpty) {
  env.set(1, "J");
  // The day that was never read stays 1 in other editions.
  EXPECT_EQ(parse("0000/00", "yyyy/mm"), DATE_INVALID);
  EXPECT_EQ(parse("0000/00", "yyyy/mm", {}, true), DATE_EMPTY);
  EXPECT_EQ(parse("0000/00x", "yyyy/mm/", {}, true), DATE_EMPTY);
  EXPECT_EQ(parse("2024/03", "yyyy/mm", {}, true), ymd(2024, 3, 1));
}

TEST_F(DateText, ReadingStaysInsideTextAndDisplay) {
  // The text is read only up to its length: a buffer with no terminator
  // past the given length (ASan checks the heap copy's bounds).
  const std::string full = "02/03/2024";
  for (size_t len = 0; len <= full.size(); ++len) {
    std::string* heap = new std::string(full.substr(0, len));
    std::string m = mask_of("dd/mm/yyyy");
    DATE_PIC_VIEW v;
    v.display_len = 10;
    std::unique_ptr<char[]> exact(new char[len ? len : 1]);
    std::memcpy(exact.get(), heap->data(), len);
    // The result is not checked; this loop is about which bytes are read, so it shows most when
    // run under ASan.
    DATE_DAYS d = date_mask_from_text(exact.get(), static_cast<int32_t>(len), v,
                                      reinterpret_cast<const unsigned char*>(m.data()));
    (void)d;
    delete heap;
  }
  // Every prefix of texts under every layout, each in a buffer of its exact
  // size (ASan reports any read past it).
  const char* layouts[] = {"dd/mm/yyyy", "mm/dd/tt", "yyyy/mm/dd", "jjj/yyyy", "ssss NNN yyyy", "dd/mm", "eee/mm/hhhhh"};
  const char* texts[] = {"1/5/2024", "01/05/2024", "1/1/9", "1", "/", "//", "9/9/", "29/02/24", "366/2024", " 2nd mar 2024"};
  for (const char* layout : layouts) {
    std::string lm = mask_of(layout);
    DATE_PIC_VIEW lv;
    lv.display_len = static_cast<int32_t>(lm.size());
    for (const char* t : texts) {
      for (size_t len = 1; len <= std::strlen(t); ++len) {
        std::unique_ptr<char[]> exact(new char[len]);
        std::memcpy(exact.get(), t, len);
        DATE_DAYS d = date_mask_from_text(exact.get(), static_cast<int32_t>(len), lv,
                                          reinterpret_cast<const unsigned char*>(lm.data()));
        // A cut-off text may turn into another date, such as 1/1/2 out of 1/1/2024, so only the
        // range of the result can be required here.
        EXPECT_TRUE(d == DATE_EMPTY || d == DATE_INVALID || (d > 0 && d <= DATE_MAX_DAYS)) << layout << " " << t;
        // Flipping the flag sends the same bytes through the right-to-left reading, and flipping
        // it back lets the next prefix start left to right again.
        lv.rtl = !lv.rtl;
        date_mask_from_text(exact.get(), static_cast<int32_t>(len), lv, reinterpret_cast<const unsigned char*>(lm.data()));
        lv.rtl = !lv.rtl;
      }
    }
  }
  // Over-long text is cut at the display length.
  EXPECT_EQ(parse("02/03/2024 and some more text", "dd/mm/yyyy"), ymd(2024, 3, 2));
  // The display ends after ten characters, so the fifth year digit is dropped and the year does
  // not become 20245.
  EXPECT_EQ(parse("02/03/20245", "dd/mm/yyyy"), ymd(2024, 3, 2));
  // Negative length and a null text read as empty.
  std::string m = mask_of("dd/mm/yyyy");
  DATE_PIC_VIEW v;
  v.display_len = 10;
  EXPECT_EQ(date_mask_from_text("02/03/2024", -5, v, reinterpret_cast<const unsigned char*>(m.data())), DATE_EMPTY);
  EXPECT_EQ(date_mask_from_text(nullptr, 10, v, reinterpret_cast<const unsigned char*>(m.data())), DATE_EMPTY);
  // Padding a short year never writes past the display.
  EXPECT_EQ(parse("1/1/9", "d/m/yyyy"), DATE_INVALID);
  EXPECT_EQ(parse("1/5/24", "dd/mm/yyyy"), ymd(1924, 5, 1));
}

TEST_F(DateText, RoundTripOverManyDays) {
  const char* layouts[] = {"dd/mm/yyyy", "yyyy/mm/dd", "mm-dd-yyyy", "dd NNNNNNNNNN yyyy", "jjj yyyy", "ssss NNN yyyy"};
  for (const char* layout : layouts) {
    // Steps of 997 days give over 3600 dates per layout, and since 997 is not a multiple of 7 the
    // samples pass through all weekdays. Each layout has a four-digit year, so early years are
    // written as 0001 and escape the century window.
    for (DATE_DAYS d = 1; d <= DATE_MAX_DAYS; d += 997) {
      ASSERT_EQ(parse(format(d, layout), layout), d) << layout << " " << format(d, layout);
    }
  }
}

// Numbers run in pairs, odd for a two-digit year and the next even one for the same picture with
// four digits. Separators, widths and total length must match exactly: a fourth N, a missing y or
// a trailing blank gives 0.
TEST_F(DateText, StandardLayoutNumbers) {
  struct Case {
    const char* layout;
    int no;
  } cases[] = {
      {"mm/dd/tt", 1},    {"mm/dd/yyyy", 2},  {"tt.mm.dd", 3},    {"yyyy.mm.dd", 4},   {"dd/mm/tt", 5},
      {"dd/mm/yyyy", 6},  {"dd.mm.tt", 7},    {"dd.mm.yyyy", 8},  {"dd-mm-tt", 9},     {"dd-mm-yyyy", 10},
      {"dd NNN tt", 11},  {"dd NNN yyyy", 12}, {"NNN dd,tt", 13}, {"NNN dd,yyyy", 14}, {"mm-dd-tt", 15},
      {"mm-dd-yyyy", 16}, {"tt/mm/dd", 17},   {"yyyy/mm/dd", 18}, {"ttmmdd", 19},      {"yyyymmdd", 20},
      {"dd NNNN yyyy", 0}, {"dd/mm/yyy", 0},  {"", 0},            {"dd/mm/yyyy ", 0},
  };
  for (const auto& c : cases) {
    std::string m = mask_of(c.layout);
    EXPECT_EQ(date_mask_layout_no(reinterpret_cast<const unsigned char*>(m.data()), static_cast<int32_t>(m.size())), c.no)
        << c.layout;
  }
}

// ---- Hebrew pictures ----

std::string heb(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Reuses the settings of DateText and adds Hebrew names and a right-to-left view. Under that view
// the same day numbers are written and read as Hebrew calendar dates.
class HebrewDateText : public DateText {
 protected:
  void SetUp() override {
    // The override replaces the base version, so without this call the mode and the century window
    // would not be set.
    DateText::SetUp();
    std::string months;
    // Fourteen names are needed for thirteen months: in a leap year month 6 takes the fourteenth
    // name, while in a common year it keeps the sixth.
    for (int m = 1; m <= 14; ++m) {
      char name[6];
      std::snprintf(name, sizeof name, "HM%02d ", m);
      // Each name is five characters and a terminator in a buffer of six; only the five are
      // appended, as the tables are plain fixed-width text.
      months += std::string(name, 5);
    }
    std::string days;
    for (int d = 1; d <= 7; ++d) {
      char name[6];
      std::snprintf(name, sizeof name, "HW%d  ", d);
      days += std::string(name, 5);
    }
    date_hebrew_names_set(months.data(), static_cast<int>(months.size()), days.data(), static_cast<int>(days.size()));
    rtl.rtl = true;
  }
  DATE_PIC_VIEW rtl;
};

TEST_F(HebrewDateText, WritesHebrewDays) {
  // 3 October 2024 is 1 Tishri 5785, a Thursday.
  const DATE_DAYS rh = ymd(2024, 10, 3);
  // The year positions show 785 without its thousands, which have a code of their own. Five
  // positions hold four letters and the mark.
  EXPECT_EQ(format(rh, "ee/mm/hhhhh", rtl), heb({0xE0, '\'', '/', '0', '1', '/', 0xFA, 0xF9, 0xF4, '"', 0xE4}));
  EXPECT_EQ(format(rh, "hhhh", rtl), heb({0xFA, 0xF9, 0xF4, 0xE4}));  // no room for punctuation
  EXPECT_EQ(format(rh, "k", rtl), heb({0xE4}));                        // 5 thousands
  EXPECT_EQ(format(rh, "NNNNN WWWWW", rtl), "HM01  HW5  ");
  // 14 Adar I 5784 takes the fourteenth name, 14 Adar II the thirteenth.
  EXPECT_EQ(format(ymd(2024, 2, 23), "ee NNNNN", rtl), heb({0xE9, 0xE3, ' ', 'H', 'M', '1', '4', ' '}));
  EXPECT_EQ(format(ymd(2024, 3, 24), "mm NNNNN", rtl), "13 HM13 ");
  // 15 Nisan: 9 + 6.
  EXPECT_EQ(format(ymd(2025, 4, 13), "eee", rtl), heb({0xE8, '"', 0xE5}));
  // The empty and the invalid date are blank.
  EXPECT_EQ(format(DATE_EMPTY, "ee/mm/hhhhh", rtl), std::string(11, ' '));
  EXPECT_EQ(format(DATE_INVALID, "ee/mm/hhhhh", rtl), std::string(11, ' '));
}

TEST_F(HebrewDateText, ReadsHebrewDays) {
  const std::string layout = "eee/mm/hhhhh";
  // Ten years in steps of 13 days include both leap and common Hebrew years. All of them lie in
  // the 5000s, so the layout can do without a thousands letter.
  for (DATE_DAYS d = ymd(2020, 1, 1); d < ymd(2030, 1, 1); d += 13) {
    std::string text = format(d, layout, rtl);
    ASSERT_EQ(parse(text, layout, rtl), d) << text;
  }
  // Month names, with the fourteenth counting as month 6.
  std::string text = heb({0xE9, '"', 0xE3, ' ', 'H', 'M', '1', '4', ' ', ' ', 0xFA, 0xF9, 0xF4, '"', 0xE3});
  EXPECT_EQ(parse(text, "eee NNNNN hhhhh", rtl), ymd(2024, 2, 23));
  // Thousands read from their letter; 5 when none is given.
  std::string with_k = heb({0xE0, '\'', '/', '0', '1', '/', 0xE4, 0xFA, 0xF9, 0xF4, 0xE4});
  EXPECT_EQ(parse(with_k, "ee/mm/khhhh", rtl), ymd(2024, 10, 3));
  std::string other_k = heb({0xE0, '\'', '/', '0', '1', '/', 0xE3, 0xFA, 0xF9, 0xF4, 0xE4});
  // The thousands letter overrides the default: 4 with 785 gives 4785, a thousand years before the
  // date above.
  EXPECT_EQ(parse(other_k, "ee/mm/khhhh", rtl), hebrew_to_days(4785, 1, 1));
  // Malformed numerals read as 0: an impossible date.
  std::string bad = heb({0xE4, 0xE0, '/', '0', '1', '/', 0xFA, 0xF9, 0xF4, 0xE4});
  // Two units letters in a row make the day read as 0 while month and year are real, hence invalid
  // rather than empty.
  EXPECT_EQ(parse(bad, "ee/mm/hhhh", rtl), DATE_INVALID);
  // The default of 5 thousands must not count as a given year, or this blank text would be
  // invalid.
  EXPECT_EQ(parse("  /00/    ", "ee/mm/hhhh", rtl), DATE_EMPTY);
}

TEST_F(DateText, UnknownCodesWithoutALocalLibrary) {
  // No library bound: an unknown code is left as it is when writing and
  // skipped when reading (the library's entries: tests/base/text/local_lib).
  const std::string layout = std::string("\x01\x01", 2) + "dd/mm/yyyy";
  EXPECT_EQ(format(ymd(2024, 3, 2), layout), std::string("\x01\x01", 2) + "02/03/2024");
  // Each unknown position uses up one character of the text, so the two x are passed over and the
  // day starts at the third character.
  EXPECT_EQ(parse("xx02/03/1024", layout), ymd(1024, 3, 2));
}

}  // namespace
