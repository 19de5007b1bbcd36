// Times over hand-built masks: H, M, S, P and m stand for the hour, minute,
// second, am/pm and millisecond codes; other characters are literals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/sys/local_clock.h"
#include "base/value/times.h"

namespace {

// Each layout character becomes one byte, so positions in the mask and the layout agree. The five
// code letters therefore cannot serve as literals.
std::string mask_of(const std::string& layout) {
  std::string m;
  for (char c : layout) {
    switch (c) {
      case 'H': m.push_back(PIC_HOURS); break;
      case 'M': m.push_back(PIC_MINUTES); break;
      case 'S': m.push_back(PIC_SECONDS); break;
      case 'P': m.push_back(PIC_AM_PM); break;
      case 'm': m.push_back(PIC_MILLIS); break;
      default: m.push_back(c); break;
    }
  }
  return m;
}

// The conversion works in place: buf goes in as the mask and comes out as the text, of which the
// first n bytes count. display_len is overwritten here, so a caller's value for it has no effect.
std::string format(int32_t value, const std::string& layout, bool millis = false, TIME_PIC_VIEW v = {},
                   bool zero_parts = false) {
  std::string buf = mask_of(layout);
  v.display_len = static_cast<int32_t>(buf.size());
  int n = time_mask_to_text(buf.data(), static_cast<int32_t>(buf.size()), value, v, zero_parts, millis);
  return buf.substr(0, static_cast<size_t>(n));
}

TIME_SECS parse(const std::string& text, const std::string& layout, bool millis = false) {
  std::string m = mask_of(layout);
  return time_mask_from_text(text.data(), static_cast<int32_t>(text.size()),
                             reinterpret_cast<const unsigned char*>(m.data()), static_cast<int32_t>(m.size()), millis);
}

TEST(TimeSplit, SecondsAndMilliseconds) {
  int h, m, s, ms;
  // 45296 = 12 * 3600 + 34 * 60 + 56; the weights below pack the three parts into 123456 for a
  // single check.
  secs_to_hms(h, m, s, 45296);
  EXPECT_EQ(h * 10000 + m * 100 + s, 123456);
  secs_to_hms(h, m, s, 90000);
  EXPECT_EQ(h, 25);  // not reduced modulo 24
  secs_to_hms(h, m, s, -5);
  EXPECT_EQ(h + m + s, 0);
  ms_to_hms(h, m, s, ms, 3723004);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(ms, 4);
  ms_to_hms(h, m, s, ms, 0);
  EXPECT_EQ(h + m + s + ms, 0);
}

// 13:45:07 is 49507 seconds; the trailing 250 does not enter the expected result.
plat::LOCAL_TIME fixed_clock() { return plat::LOCAL_TIME{2024, 3, 2, 13, 45, 7, 250}; }

TEST(TimeSplit, TimeOfDayFromTheLocalClock) {
  LOCAL_CLOCK_TEST_POINTS prev = local_clock_test_points_set(LOCAL_CLOCK_TEST_POINTS{fixed_clock});
  EXPECT_EQ(time_of_day_seconds(), 13 * 3600 + 45 * 60 + 7);
  // Puts the earlier clock back, or later tests in the same process would still see the fixed one.
  // EXPECT rather than ASSERT above means a mismatch does not skip this line.
  local_clock_test_points_set(prev);
}

// With PP the hour is reduced to twelve and a leading zero turns blank: 90000 is 25 hours, written
// as 25:00:00 without the marker but as " 1:00 am" with it. Hour zero becomes 12.
TEST(TimeText, Writes) {
  struct Case {
    // Counts milliseconds when millis is true, seconds otherwise.
    int32_t value;
    const char* layout;
    bool millis;
    const char* text;
  } cases[] = {
      {45296, "HH:MM:SS", false, "12:34:56"},
      {45296, "HH:MM PP", false, "12:34 pm"},
      {3723, "HH:MM PP", false, " 1:02 am"},
      {0, "HH:MMPP", false, "12:00am"},
      {0, "HH:MM:SS", false, "00:00:00"},
      {43200 + 3600 * 11 + 59 * 60, "HH:MMPP", false, "11:59pm"},
      {90000, "HH:MM:SS", false, "25:00:00"},
      {90000, "HH:MM PP", false, " 1:00 am"},
      {360000 + 3600 * 7, "HH:MM", false, "07:00"},  // 107 hours keep their lowest two digits
      {3723004, "HH:MM:SSmmm", true, "01:02:03004"},
      {86399999, "HH.MM.SS.mmm", true, "23.59.59.999"},
      {45296, "SS-MM-HH", false, "56-34-12"},
      {45296, "at HH", false, "at 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.value, c.layout, c.millis), c.text) << c.layout << " " << c.value;
}

TEST(TimeText, ZeroDisplayAndShortDestination) {
  TIME_PIC_VIEW z;
  // The replacement covers the whole field, colons included, but applies to the value 0 and not to
  // 1. Setting zero_parts limits it to the code positions, so the colons stay.
  z.zero_fill = true;
  EXPECT_EQ(format(0, "HH:MM:SS", false, z), "        ");
  z.zero_char = '-';
  EXPECT_EQ(format(0, "HH:MM:SS", false, z), "--------");
  EXPECT_EQ(format(0, "HH:MM:SS", false, z, true), "--:--:--");
  EXPECT_EQ(format(1, "HH:MM:SS", false, z), "00:00:01");
  std::string buf = mask_of("HH:MM:SS");
  TIME_PIC_VIEW v;
  v.display_len = 8;
  // Eight characters do not fit into five bytes: those five become stars, and the mask bytes after
  // them stay untouched.
  EXPECT_EQ(time_mask_to_text(buf.data(), 5, 45296, v, false, false), 5);
  EXPECT_EQ(buf.substr(0, 5), "*****");
  EXPECT_EQ(buf.substr(5), mask_of(":SS"));
}

// Slots are matched by position, not by looking for separators. In "1:5" the hour slot covers "1:"
// and gives 1, the 5 falls under the colon and nothing is left for the minutes, hence 3600.
// Minutes and seconds above 59 are refused, while hours may pass 24.
TEST(TimeText, Reads) {
  struct Case {
    const char* text;
    const char* layout;
    bool millis;
    TIME_SECS value;
  } cases[] = {
      {"12:34:56", "HH:MM:SS", false, 45296},
      {"12:30 am", "HH:MM PP", false, 1800},
      {"12:30 pm", "HH:MM PP", false, 45000},
      {"01:30 PM", "HH:MM PP", false, 48600},
      {" 1:30 AM", "HH:MM PP", false, 5400},
      {"11:30 xm", "HH:MM PP", false, 41400},  // neither am nor pm
      {"1:5", "HH:MM", false, 3600},
      {"12:61:00", "HH:MM:SS", false, TIME_INVALID},
      {"12:00:60", "HH:MM:SS", false, TIME_INVALID},
      {"25:00:00", "HH:MM:SS", false, 90000},
      {"99:59:59", "HH:MM:SS", false, 99 * 3600 + 59 * 60 + 59},
      {"", "HH:MM:SS", false, 0},
      {"  :  :  ", "HH:MM:SS", false, 0},
      {"ab:cd:ef", "HH:MM:SS", false, 0},
      {"01:02:03004", "HH:MM:SSmmm", true, 3723004},
      {"01:02:03004", "HH:MM:SSmmm", false, 3723},
      {"12:34:56 and more", "HH:MM:SS", false, 45296},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.layout, c.millis), c.value) << c.layout << " [" << c.text << "]";
}

TEST(TimeText, ReadingStaysInsideItsLimits) {
  std::string m = mask_of("HH:MM:SS");
  const auto* mask = reinterpret_cast<const unsigned char*>(m.data());
  const std::string full = "12:34:56";
  for (size_t len = 0; len <= full.size(); ++len) {
    // Allocating just len bytes lets a memory checker catch a read past the text, which a larger
    // buffer would hide.
    std::unique_ptr<char[]> exact(new char[len ? len : 1]);
    std::memcpy(exact.get(), full.data(), len);
    TIME_SECS t = time_mask_from_text(exact.get(), static_cast<int32_t>(len), mask, 8, false);
    EXPECT_LE(t, 45296);
  }
  EXPECT_EQ(time_mask_from_text(nullptr, 8, mask, 8, false), 0);
  EXPECT_EQ(time_mask_from_text("12:34:56", -1, mask, 8, false), 0);
  std::string big(256, static_cast<char>(PIC_HOURS));
  EXPECT_EQ(time_mask_from_text("12", 2, reinterpret_cast<const unsigned char*>(big.data()), 256, false), TIME_INVALID);
  EXPECT_EQ(parse("12:3", "HH:MM PP"), 12 * 3600 + 3 * 60);  // partial minute slot, am/pm beyond the text
}

TEST(TimeText, RoundTripOverTheDay) {
  // 7 shares no factor with 60, so the samples reach every minute and second value without
  // visiting each second of the day.
  for (int32_t s = 0; s < 86400; s += 7) {
    ASSERT_EQ(parse(format(s, "HH:MM:SS"), "HH:MM:SS"), s);
    ASSERT_EQ(parse(format(s, "HH:MM:SS PP"), "HH:MM:SS PP"), s);
  }
  for (int32_t ms = 0; ms < 86400000; ms += 9973) ASSERT_EQ(parse(format(ms, "HH:MM:SSmmm", true), "HH:MM:SSmmm", true), ms);
}

TEST(TimeText, StandardLayouts) {
  struct Case {
    const char* layout;
    int no;
  } cases[] = {{"HH:MM:SS", 1}, {"HH:MM", 2}, {"HH.MM.SS", 0}, {"HH:MM:SSmmm", 0}, {"HH", 0}, {"", 0}};
  // Separators count too: dots in place of colons, or added milliseconds, give 0.
  for (const auto& c : cases) {
    std::string m = mask_of(c.layout);
    EXPECT_EQ(time_mask_layout_no(reinterpret_cast<const unsigned char*>(m.data()), static_cast<int32_t>(m.size())), c.no)
        << c.layout;
  }
}

}  // namespace
