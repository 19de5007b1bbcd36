// Dates and times through picture texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/sys/local_clock.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "support/settings_rig.h"

namespace {

DATE_DAYS ymd(int32_t y, int m, int d) { return date_to_days(y, m, d, 0, false); }

// Settings 1, 28, 29 and 31 steer the tests: the letter for the order of date parts, the date
// separator, the time separator, and the first year of the hundred that two-digit years fall into.
// gtest builds a new fixture for each test, so SetUp puts the four back to their starting values.
class DatePictures : public ::testing::Test {
 protected:
  void SetUp() override { env.set(1, "E").set(28, "/").set(29, ":").set(31, 1920); }

  // The buffer starts as "?" so that a position the writer counts but leaves untouched shows up in
  // the comparison. len is the room offered to the writer, and the returned count decides how much
  // is compared.
  std::string show(DATE_DAYS days, const char* picture, bool no_offset = false, int len = 40) {
    std::string buf(static_cast<size_t>(len), '?');
    int n = date_to_text(buf.data(), len, days, picture, no_offset);
    return buf.substr(0, static_cast<size_t>(n));
  }
  DATE_DAYS read(const std::string& text, const char* picture) {
    return date_from_text(text.data(), static_cast<int32_t>(text.size()), picture);
  }
  // The unit of value depends on millis: 3723 is 01:02:03 in seconds, while 3723004 is the same
  // time plus 4 milliseconds.
  std::string show_time(int32_t value, const char* picture, bool millis = false, int len = 40) {
    std::string buf(static_cast<size_t>(len), '?');
    int n = millis ? time_to_text_ms(buf.data(), len, value, picture) : time_to_text(buf.data(), len, value, picture);
    return buf.substr(0, static_cast<size_t>(n));
  }
  TIME_SECS read_time(const std::string& text, const char* picture, bool millis = false) {
    return time_from_text(text.data(), static_cast<int32_t>(text.size()), picture, nullptr, nullptr, 0, millis);
  }

  SETTINGS_RIG env;
};

TEST_F(DatePictures, EveryDateModeWritesAndReadsItsOrder) {
  const DATE_DAYS d = ymd(2024, 3, 2);
  // The 1920 from SetUp covers 1920 to 2019, and "24" would then come back as 1924 instead of the
  // year written.
  env.set(31, 1950);  // "24" reads as 2024
  struct Case {
    const char* mode;
    const char* picture;
    const char* text;
  } cases[] = {
      {"E", "##/##/####", "02/03/2024"}, {"E", "##/##/##", "02/03/24"}, {"E", "", "02/03/2024"},
      {"A", "##/##/####", "03/02/2024"}, {"A", "##/##/##", "03/02/24"}, {"A", "", "03/02/2024"},
      {"B", "##/##/####", "02/03/2567"}, {"B", "##/##/##", "02/03/67"}, {"B", "", "02/03/2567"},
      {"J", "####/##/##", "2024/03/02"}, {"J", "##/##/##", "24/03/02"}, {"J", "", "2024/03/02"},
      {"S", "####/##/##", "2024/03/02"}, {"S", "##/##/##", "24/03/02"}, {"S", "", "2024/03/02"},
      {"E", "DD/MM/YYYY", "02/03/2024"}, {"J", "DD/MM/YYYY", "02/03/2024"}, {"A", "YYYY-MM-DD", "2024-03-02"},
      {"E", "DDD YYYY", "062 2024"},     {"E", "W WWW", "7 Sat"},
  };
  // Pictures made of "#" and the empty picture take their order from the mode, while DD, MM and
  // YYYY keep their own: mode "J" still writes DD/MM/YYYY as 02/03/2024. Mode "B" adds 543 to the
  // year, so 2024 shows as 2567. Day 062 is 31 + 29 + 2.
  for (const auto& c : cases) {
    env.set(1, c.mode);
    EXPECT_EQ(show(d, c.picture), c.text) << c.mode << " " << c.picture;
    bool buddhist_short = std::string(c.mode) == "B" && std::strlen(c.text) != 10;
    // Two kinds of case are written but not read back: the short Buddhist year, and weekday
    // pictures, since a weekday does not fix a date.
    if (!buddhist_short && std::strchr(c.picture, 'W') == nullptr) {
      EXPECT_EQ(read(c.text, c.picture), d) << c.mode << " " << c.picture;
    }
  }
}

// The setting is the first year of a hundred-year window. With 1920, 19 lies below 20 and becomes
// 2019, while 20 becomes 1920; with 1950 the change falls between 49 and 50.
TEST_F(DatePictures, CenturyWindowForTwoDigitYears) {
  EXPECT_EQ(read("01/01/19", "##/##/##"), ymd(2019, 1, 1));
  EXPECT_EQ(read("01/01/20", "##/##/##"), ymd(1920, 1, 1));
  env.set(31, 1950);
  EXPECT_EQ(read("01/01/49", "##/##/##"), ymd(2049, 1, 1));
  EXPECT_EQ(read("01/01/50", "##/##/##"), ymd(1950, 1, 1));
  EXPECT_EQ(read("1/1/49", "##/##/####"), ymd(2049, 1, 1));  // short year of a long picture
  env.set(1, "J");
  EXPECT_EQ(read("49/01/01", "##/##/##"), ymd(2049, 1, 1));
}

TEST_F(DatePictures, SpecialCasesOfReading) {
  EXPECT_EQ(read("1/5/2024", "##/##/####"), ymd(2024, 5, 1));
  env.set(1, "A");
  EXPECT_EQ(read("1/5/2024", "##/##/####"), ymd(2024, 1, 5));
  env.set(1, "E");
  // Blanks and zeros mean no date, which is kept apart from a date that cannot exist. 2024 has a
  // 29 February; 2100 has none, being divisible by 100 but not by 400.
  EXPECT_EQ(read("          ", "##/##/####"), DATE_EMPTY);
  EXPECT_EQ(read("00/00/0000", "##/##/####"), DATE_EMPTY);
  EXPECT_EQ(read("31/02/2024", "##/##/####"), DATE_INVALID);
  EXPECT_EQ(read("29/02/2024", "##/##/####"), ymd(2024, 2, 29));
  EXPECT_EQ(read("29/02/2100", "##/##/####"), DATE_INVALID);
  EXPECT_EQ(read("01/01/0001", "##/##/####"), 1);
  EXPECT_EQ(read("31/12/9999", "##/##/####"), DATE_MAX_DAYS);
  EXPECT_EQ(read(" 2nd March      2024", "DDDD MMMMMMMMMM YYYY"), ymd(2024, 3, 2));
  EXPECT_EQ(read("02 MAR 2024", "DD MMM YYYY"), ymd(2024, 3, 2));
  EXPECT_EQ(read("no date", "literal text"), DATE_EMPTY);
  // The date separator setting stands in place of "/".
  env.set(28, ".");
  EXPECT_EQ(show(ymd(2024, 3, 2), "DD/MM/YYYY"), "02.03.2024");
  EXPECT_EQ(read("2.3.2024", "DD/MM/YYYY"), ymd(2024, 3, 2));
}

plat::LOCAL_TIME clock_2031() { return plat::LOCAL_TIME{2031, 7, 9, 10, 0, 0, 0}; }

TEST_F(DatePictures, DayAndMonthOnlyTakeTheCurrentYear) {
  // A fixed clock makes the missing year 2031 whatever day the test runs. "00/00" must stay empty
  // even though the clock could supply a year.
  LOCAL_CLOCK_TEST_POINTS prev = local_clock_test_points_set(LOCAL_CLOCK_TEST_POINTS{clock_2031});
  EXPECT_EQ(read("05/03", "DD/MM"), ymd(2031, 3, 5));
  EXPECT_EQ(read("00/00", "DD/MM"), DATE_EMPTY);
  local_clock_test_points_set(prev);
}

TEST_F(DatePictures, JapaneseEditionReadsAnUnreadDayAsEmpty) {
  env.set(1, "J");
  EXPECT_EQ(read("0000/00", "YYYY/MM"), DATE_INVALID);  // the day stays 1, the year 0
  // The language letter is separate from the "J" of setting 1: the setting gives the order of
  // parts, the letter changes how a day missing from the picture is treated. With a real year and
  // month the day is still 1.
  local_language_letter_set('J');
  EXPECT_EQ(read("0000/00", "YYYY/MM"), DATE_EMPTY);
  EXPECT_EQ(read("2024/03", "YYYY/MM"), ymd(2024, 3, 1));
  local_language_letter_set(0);
}

TEST_F(DatePictures, NamesTrimAndOffsets) {
  // The closing T closes up the blanks that pad names to their width; without it "March" keeps all
  // ten positions of its M group.
  EXPECT_EQ(show(ymd(2024, 3, 2), "DDDD MMMMMMMMMM YYYYT"), "2nd March 2024");
  EXPECT_EQ(show(ymd(2024, 3, 2), "DDDD MMMMMMMMMM YYYY"), " 2nd March      2024");
  EXPECT_EQ(show(ymd(2024, 3, 2), "WWWWWWWWWW, DD MMM YYYYT"), "Saturday, 02 Mar 2024");
  env.set(1, "B");
  // Day 730120 is 1 January 2000. Mode "B" shows 2000 + 543 = 2543, the no_offset flag leaves
  // 2000, and reading takes the 543 off again.
  EXPECT_EQ(show(730120, "##/##/####"), "01/01/2543");
  EXPECT_EQ(show(730120, "##/##/####", true), "01/01/2000");
  EXPECT_EQ(read("01/01/2543", "##/##/####"), 730120);
}

TEST_F(DatePictures, OverflowZeroAndLimits) {
  EXPECT_EQ(show(ymd(2024, 3, 2), "DD/MM/YYYY", false, 6), "******");
  EXPECT_EQ(show(ymd(2024, 3, 2), "DD/MM/YYYY", false, 10), "02/03/2024");
  // Z blanks an empty date, and a character after it is used in place of the blanks. Without Z the
  // zeros are shown.
  EXPECT_EQ(show(DATE_EMPTY, "DD/MM/YYYYZ*"), "**********");
  EXPECT_EQ(show(DATE_EMPTY, "DD/MM/YYYYZ"), "          ");
  EXPECT_EQ(show(DATE_EMPTY, "DD/MM/YYYY"), "00/00/0000");
  EXPECT_EQ(show(1, "DD/MM/YYYY"), "01/01/0001");
  EXPECT_EQ(show(DATE_MAX_DAYS, "DD/MM/YYYY"), "31/12/9999");
  EXPECT_EQ(show(DATE_MAX_DAYS + 1, "DD/MM/YYYY"), "01/01/0000");  // only the lowest year digits fit
  char one = '?';
  EXPECT_EQ(date_to_text(&one, 0, 1, "DD", false), 0);
  EXPECT_EQ(one, '?');
  // A display beyond 255 positions cannot be read; writing it needs the room.
  const char* huge = "DD/MM/YYYY x300";
  EXPECT_EQ(read("02/03/2024", huge), DATE_INVALID);
  EXPECT_EQ(show(ymd(2024, 3, 2), huge, false, 20), std::string(20, '*'));
  EXPECT_EQ(date_pic_layout_no(huge), 0);
  // Over-long text is cut at the display.
  EXPECT_EQ(read("02/03/2024 trailing text", "DD/MM/YYYY"), ymd(2024, 3, 2));
  EXPECT_EQ(date_from_text(nullptr, 10, "DD/MM/YYYY"), DATE_EMPTY);
  EXPECT_EQ(date_from_text("02/03/2024", 10, nullptr), ymd(2024, 3, 2));  // default picture
}

TEST_F(DatePictures, VisualTextOfALeftToRightPictureIsReadAsItIs) {
  std::string text = "02/03/2024";
  EXPECT_EQ(date_from_visual_text(text.data(), 10, "DD/MM/YYYY"), ymd(2024, 3, 2));
  std::string long_text(400, '0');
  EXPECT_EQ(date_from_visual_text(long_text.data(), 400, "DD/MM/YYYY"), DATE_EMPTY);
}

TEST_F(DatePictures, StandardLayoutNumbers) {
  const char* layouts[20] = {"MM/DD/YY",   "MM/DD/YYYY",  "YY.MM.DD",  "YYYY.MM.DD",  "DD/MM/YY",
                             "DD/MM/YYYY", "DD.MM.YY",    "DD.MM.YYYY", "DD-MM-YY",   "DD-MM-YYYY",
                             "DD MMM YY",  "DD MMM YYYY", "MMM DD,YY", "MMM DD,YYYY", "MM-DD-YY",
                             "MM-DD-YYYY", "YY/MM/DD",    "YYYY/MM/DD", "YYMMDD",     "YYYYMMDD"};
  // The layout number is the position in this list counted from 1, and 0 means that no standard
  // layout matches.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(date_pic_layout_no(layouts[i]), i + 1) << layouts[i];
  // Matching works on the resolved picture: "##/##/####" is DD/MM/YYYY in mode "E" and so 6, but
  // MM/DD/YYYY in mode "A" and so 2.
  EXPECT_EQ(date_pic_layout_no("##/##/####"), 6);
  env.set(1, "A");
  EXPECT_EQ(date_pic_layout_no("##/##/####"), 2);
  env.set(1, "J");
  EXPECT_EQ(date_pic_layout_no(""), 18);
  EXPECT_EQ(date_pic_layout_no("DD MMMM YYYY"), 0);
  EXPECT_EQ(date_pic_layout_no("DDDD/MM/YYYY"), 0);
  env.set(28, ".");
  EXPECT_EQ(date_pic_layout_no("DD/MM/YYYY"), 8);  // the separator stands in the mask
}

std::string heb(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST_F(DatePictures, HebrewPicturesInTheHebrewEdition) {
  std::string months, days;
  // Names are handed over as one run of equal-width fields: 14 months and 7 weekdays of 5
  // characters each. MMMMM therefore shows "HM01 " with its blank.
  for (int m = 1; m <= 14; ++m) months += "HM" + std::string(m < 10 ? "0" : "") + std::to_string(m) + " ";
  for (int d = 1; d <= 7; ++d) days += "HW" + std::to_string(d) + "  ";
  date_hebrew_names_set(months.data(), static_cast<int>(months.size()), days.data(), static_cast<int>(days.size()));
  local_language_letter_set('H');
  const DATE_DAYS rh = ymd(2024, 10, 3);  // 1 Tishri 5785
  EXPECT_EQ(show(rh, "DD/MM/YYYYH"), heb({0xE0, '\'', '/', '0', '1', '/', 0xFA, 0xF9, 0xF4, 0xE4}));
  EXPECT_EQ(show(rh, "DD/MM/YYYYYH"), heb({0xE0, '\'', '/', '0', '1', '/', 0xFA, 0xF9, 0xF4, '"', 0xE4}));
  EXPECT_EQ(show(rh, "L YYYY MMMMM WWWWWH"), heb({0xE4, ' ', 0xFA, 0xF9, 0xF4, 0xE4}) + " HM01  HW5  ");
  EXPECT_EQ(show(DATE_EMPTY, "DD/MM/YYYYH"), std::string(10, ' '));
  EXPECT_EQ(show(DATE_INVALID, "DD/MM/YYYYH"), std::string(10, ' '));
  for (const char* picture : {"DD/MM/YYYYH", "DDD MMMMM YYYYYYH", "DD/MM/LYYYYH"}) {
    // Three years in steps of 11 days reach all weekdays, because 11 and 7 have no common factor,
    // and take in a Hebrew leap year with 13 months.
    for (DATE_DAYS d = ymd(2023, 1, 1); d < ymd(2026, 1, 1); d += 11) {
      std::string text = show(d, picture);
      ASSERT_EQ(read(text, picture), d) << picture << " " << text;
      // Visual order is modelled by reversing the bytes; reading it must lead to the same day as
      // the logical text.
      std::string visual(text.rbegin(), text.rend());
      ASSERT_EQ(date_from_visual_text(visual.data(), static_cast<int32_t>(visual.size()), picture), d);
    }
  }
  // Without "H" the picture stays Gregorian.
  EXPECT_EQ(show(rh, "DD/MM/YYYY"), "03/10/2024");
  local_language_letter_set(0);
  EXPECT_EQ(show(rh, "DD/MM/YYYYH"), "03/10/2024");  // other editions ignore "H"
}

TEST_F(DatePictures, Times) {
  // 45296 is 12 * 3600 + 34 * 60 + 56. In the twelve-hour form midnight is 12 am, and the leading
  // zero of the hour turns into a blank.
  EXPECT_EQ(show_time(45296, "HH:MM:SS"), "12:34:56");
  EXPECT_EQ(show_time(45296, "HH:MM PM"), "12:34 pm");
  EXPECT_EQ(show_time(3723, "HH:MM PM"), " 1:02 am");
  EXPECT_EQ(show_time(0, "HH:MMPM"), "12:00am");
  EXPECT_EQ(show_time(0, "HH:MM:SSZ"), "        ");
  EXPECT_EQ(show_time(0, ""), "00:00:00");
  EXPECT_EQ(show_time(3723004, "HH:MM:SSmmm", true), "01:02:03004");
  EXPECT_EQ(show_time(3723, "HH:MM:SSmmm"), "01:02:03mmm");  // no milliseconds asked: literals
  EXPECT_EQ(show_time(45296, "HH:MM:SS", false, 5), "*****");
  EXPECT_EQ(read_time("12:30 am", "HH:MM PM"), 1800);
  EXPECT_EQ(read_time("12:30 pm", "HH:MM PM"), 45000);
  EXPECT_EQ(read_time("1:5", "HH:MM"), 3600);
  // Minutes stop at 59 but hours do not stop at 24: 25 hours read as 25 * 3600 = 90000.
  EXPECT_EQ(read_time("12:61:00", "HH:MM:SS"), TIME_INVALID);
  EXPECT_EQ(read_time("25:00:00", "HH:MM:SS"), 90000);
  EXPECT_EQ(read_time("01:02:03004", "HH:MM:SSmmm", true), 3723004);
  EXPECT_EQ(read_time("12:34:56", "HH:MM:SS x300"), TIME_INVALID);
  env.set(29, ".");
  EXPECT_EQ(show_time(45296, "HH:MM:SS"), "12.34.56");
  EXPECT_EQ(time_pic_layout_no("HH:MM:SS"), 0);
  env.set(29, ":");
  EXPECT_EQ(time_pic_layout_no("HH:MM:SS"), 1);
  EXPECT_EQ(time_pic_layout_no("HH:MM"), 2);
  EXPECT_EQ(time_pic_layout_no("HH:MM PM"), 0);
}

TEST_F(DatePictures, TimesThroughAParsedPicture) {
  PIC_INFO pic;
  PIC_MASK mask[16];
  PICTURE().parse_time(&pic, mask, sizeof mask, "HH:MM PM", false, false);
  ASSERT_EQ(pic.display_len, 8);
  EXPECT_EQ(time_from_text("01:30 pm", 8, nullptr, &pic, mask, sizeof mask, false), 48600);
  // A mask size of 5 covers just "HH:MM", so the "pm" is not seen and 01:30 stays 5400 seconds
  // instead of 48600.
  EXPECT_EQ(time_from_text("01:30 pm", 8, nullptr, &pic, mask, 5, false), 5400);  // am/pm beyond the mask used
  char buf[8];
  // The writer is given a buffer that already holds the mask, so this copy has to come before the
  // call.
  std::memcpy(buf, mask, 8);
  EXPECT_EQ(time_to_text_ex(buf, 8, 48600, nullptr, false, &pic, false), 8);
  EXPECT_EQ(std::string(buf, 8), " 1:30 pm");
  PICTURE().parse_time(&pic, mask, sizeof mask, "HH:MM:SSZ-", false, false);
  std::memcpy(buf, mask, 8);
  EXPECT_EQ(time_to_text_ex(buf, 8, 0, nullptr, true, &pic, false), 8);
  EXPECT_EQ(std::string(buf, 8), "--:--:--");
}

TEST_F(DatePictures, DatesThroughAParsedPicture) {
  PIC_INFO pic;
  PIC_MASK mask[16];
  PICTURE().parse_date(&pic, mask, sizeof mask, "DD/MM/YYYYZ-", false);
  char buf[10];
  std::memcpy(buf, mask, 10);
  EXPECT_EQ(date_to_text_rec(buf, 10, DATE_EMPTY, pic, true), 10);
  // The fill replaces the digit places and leaves the separators, unlike the date_to_text call
  // above that gave ten stars.
  EXPECT_EQ(std::string(buf, 10), "--/--/----");
  EXPECT_EQ(date_from_text_rec("02/03/2024", 10, pic, mask), ymd(2024, 3, 2));
  EXPECT_EQ(date_from_text_rec("02/03/2024", 10, pic, nullptr), DATE_INVALID);
  PIC_INFO wide = pic;
  wide.display_len = 256;
  // The record claims 256 positions while the mask has 16 elements, so the length has to be
  // refused before the mask is read that far.
  EXPECT_EQ(date_from_text_rec("02/03/2024", 10, wide, mask), DATE_INVALID);
}

}  // namespace
