/*
 * Checks the typed INI readers and writers against the raw INI layer: a value is written in one
 * form, then read back as text or as a typed value. The fixture resets that layer before and after
 * its tests, since the lines live outside the fixture, and binds a settings record that date and
 * number conversion depend on. Two tests without the fixture cover the once-only load guard across
 * two threads and in-place upper-casing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/memory.h"
#include "base/value/dates.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/ini/ini_typed.h"

namespace {

class IniTypedTest : public ::testing::Test {
 protected:
  // The settings the typed readers use, in an environment record bound to
  // the thread and answered by the settings layer: date mode, thousands and
  // decimal separators, date separator and century.
  void SetUp() override {
    ini_reset();
    // With this mode dates are day first: the date test expects 31/12/99.
    rec_.runtime.set(1, 'E');
    rec_.runtime.set(26, ',');
    rec_.runtime.set(27, '.');
    rec_.runtime.set(28, '/');
    rec_.runtime.set_int(31, 1950);
    for (int n : {1, 26, 27, 28, 31}) rec_.resolve(n);
  }
  void TearDown() override { ini_reset(); }
  void put(const char* key, const char* value) {
    ini_write("S", key, value, static_cast<int32_t>(std::strlen(value)), 0);
  }
  // The result is cut by the returned length. A missing key gives "", the same as an empty value,
  // so tests that must tell the two apart count the lines instead.
  std::string raw(const char* key) {
    char buf[64];
    const int32_t n = ini_read("S", key, buf, 64);
    return std::string(buf, static_cast<size_t>(n));
  }
  ENV_RECORD rec_;
  // Declared after rec_, so it is destroyed first and the binding does not outlive the record.
  ENV_BINDING bind_{&rec_};
};

TEST_F(IniTypedTest, CharReader) {
  put("Y", "Y");
  put("Yes", "yes");
  char c = 'x';
  ini_read_char("S", "Missing", &c);
  EXPECT_EQ(c, ' ');
  ini_read_char("S", "Y", &c);
  EXPECT_EQ(c, 'Y');
  ini_read_char("S", "Yes", &c);
  EXPECT_EQ(c, 'y');
}

TEST_F(IniTypedTest, NumberReaders) {
  put("Blank", "  42   ");
  put("Mixed", "4x2");
  put("Neg", "-7");
  put("Ms", "12 ms");
  put("Big", "3000000000");
  put("Huge", "99999999999");
  put("None", "abc");
  put("Frac", "7.9");
  // The result says whether the key was found, not whether the number was usable. 3000000000 is
  // above the int maximum 2147483647 and reads as 0 there but fits unsigned; 99999999999 fits
  // neither. A negative number reads as 0 unsigned.
  struct {
    const char* key;
    int i_result, i_value;
    int u_result;
    unsigned u_value;
  } cases[] = {
      {"Blank", 1, 42, 1, 42u},          {"Mixed", 1, 42, 1, 42u},  {"Neg", 1, -7, 1, 0u},
      {"Ms", 1, 12, 1, 12u},             {"Big", 1, 0, 1, 3000000000u}, {"Huge", 1, 0, 1, 0u},
      {"None", 1, 0, 1, 0u},             {"Frac", 1, 7, 1, 7u},     {"Missing", 0, 0, 0, 0u},
  };
  for (auto& c : cases) {
    // 99 is no expected value, so the checks prove the readers store 0 even for a missing key.
    int i = 99;
    unsigned u = 99;
    EXPECT_EQ(ini_read_int("S", c.key, &i), c.i_result) << c.key;
    EXPECT_EQ(i, c.i_value) << c.key;
    EXPECT_EQ(ini_read_uint("S", c.key, &u), c.u_result) << c.key;
    EXPECT_EQ(u, c.u_value) << c.key;
  }
  // An empty value reads as missing.
  ini_parse_settings("/[S]Empty=", 1, 0);
  int i = 5;
  EXPECT_EQ(ini_read_int("S", "Empty", &i), 0);
  EXPECT_EQ(i, 0);

  int d = 0;
  // This reader returns the number itself, not a found flag: a missing key returns 0 while the
  // default 17 goes to the out parameter.
  EXPECT_EQ(ini_read_int_def("S", "Missing", &d, 17), 0);
  EXPECT_EQ(d, 17);
  EXPECT_EQ(ini_read_int_def("S", "Neg", &d, 17), -7);
  EXPECT_EQ(d, -7);
}

TEST_F(IniTypedTest, DatesRoundTripAndBadDatesReadInvalid) {
  const DATE_DAYS day = date_to_days(1999, 12, 31, 0, false);
  ini_write_date("S", "Date", day, 0);
  EXPECT_EQ(raw("Date"), "31/12/99");
  int out = 0;
  ini_read_date("S", "Date", &out, 0);
  EXPECT_EQ(out, day);
  put("Long", "01/02/2024");
  ini_read_date("S", "Long", &out, 1);
  EXPECT_EQ(out, date_to_days(2024, 2, 1, 0, false));
  put("Bad", "31/02/20");
  ini_read_date("S", "Bad", &out, 0);
  EXPECT_EQ(out, DATE_INVALID);
  // A missing date leaves the variable alone, unlike the number readers, which store 0.
  out = 1234;
  ini_read_date("S", "Missing", &out, 0);
  EXPECT_EQ(out, 1234);
  // The command-line switch writes only the override lines.
  ini_write_date("S", "Date2", day, 1);
  // Header, Date, Long and Bad; Date2 adds no file line.
  EXPECT_EQ(ini_file_lines()->count, 4);
  EXPECT_EQ(raw("Date2"), "31/12/99");
}

TEST_F(IniTypedTest, TextReader) {
  put("T", "a text value   ");
  // Key first, then section, the reverse of the other readers. The caller releases the text, even
  // an empty one. Trailing blanks are dropped.
  char* t = ini_read_text("T", "S", 261);
  EXPECT_STREQ(t, "a text value");
  mem_release(t);
  t = ini_read_text("T", "S", 4);
  // The capacity counts characters without the terminator.
  EXPECT_STREQ(t, "a te");
  mem_release(t);
  t = ini_read_text("Missing", "S", 261);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "");
  mem_release(t);
  t = ini_read_text("T", "S", 0);
  EXPECT_STREQ(t, "");
  mem_release(t);
  // Capacities past a kilobyte: the value whole, or cut at the capacity.
  const std::string long_value = std::string(1500, 'x') + std::string(1500, 'y') + "  ";
  put("Long", long_value.c_str());
  for (const auto& [capacity, want] : {std::pair<int, std::string>{4097, long_value.substr(0, 3000)},
                                       {1024, std::string(1024, 'x')},
                                       {1025, std::string(1025, 'x')},
                                       {2000, std::string(1500, 'x') + std::string(500, 'y')}}) {
    t = ini_read_text("Long", "S", capacity);
    EXPECT_EQ(std::string(t), want) << capacity;
    mem_release(t);
  }
}

TEST_F(IniTypedTest, CharReaderTakesTheFirstCharacterOfAnyLength) {
  put("Long", (std::string("N") + std::string(2000, 'o')).c_str());
  char c = 0;
  ini_read_char("S", "Long", &c);
  EXPECT_EQ(c, 'N');
}

TEST_F(IniTypedTest, WritersTellTheThreadsRecord) {
  // The record bound to the thread drops the run-time value of a key the
  // writers write ("HttpTimeout" 130, "TempDatabase" 22).
  ENV_RECORD rec;
  ENV_BINDING bind{&rec};
  rec.runtime.set_runtime_item(130, "45");
  rec.runtime.set_runtime_item(22, "WORK");
  ini_write_long("S", "L", -15);
  EXPECT_EQ(raw("L"), "-15");
  ini_write_int("S", "I", 2147483647);
  EXPECT_EQ(raw("I"), "2147483647");
  ini_write_char("S", "C", 'N');
  EXPECT_EQ(raw("C"), "N");
  ini_write_text("S", "T", "abcdef", 3);
  EXPECT_EQ(raw("T"), "abc");
  // Length 0 leaves no line for T, as the count below shows.
  ini_write_text("S", "T", "abcdef", 0);
  EXPECT_EQ(raw("T"), "");
  EXPECT_EQ(ini_file_lines()->count, 4);  // header, L, I, C
  EXPECT_TRUE(rec.runtime.is_set(130));
  EXPECT_TRUE(rec.runtime.is_set(22));
  ini_write_int("S", "HttpTimeout", 30);
  EXPECT_FALSE(rec.runtime.is_set(130));
  EXPECT_TRUE(rec.runtime.is_set(22));
  // A line break is refused: nothing written, nobody told.
  ini_write_text("S", "T", "a\r\n[X]", 6);
  ini_write_char("S", "C", '\n');
  ini_write_text("S", "TempDatabase", "a\r\n[X]", 6);
  EXPECT_EQ(raw("T"), "");
  EXPECT_EQ(raw("C"), "N");
  EXPECT_EQ(raw("TempDatabase"), "");
  EXPECT_TRUE(rec.runtime.is_set(22));
  ini_write_text("S", "TempDatabase", "WORK2", 5);
  EXPECT_FALSE(rec.runtime.is_set(22));
  // A file write replaces the key's command-line override.
  ini_parse_settings("/[S]L=1", 1, 0);
  EXPECT_EQ(raw("L"), "1");
  ini_write_long("S", "L", 2);
  EXPECT_EQ(raw("L"), "2");
}

TEST(IniOnceGuard, FirstLoadHoldsTheLockLaterLoadsAreReloads) {
  static INIT_COUNTER counter;
  int later = -1;
  // Declared outside the block so that the join comes after g is destroyed. Joining inside would
  // hang, as the thread waits for the lock g holds.
  std::thread t;
  {
    INIT_ONCE_GUARD g(&counter);
    EXPECT_EQ(g.begin(0), 1);
    EXPECT_EQ(g.entries(), 1);
    t = std::thread([&] {
      INIT_ONCE_GUARD g2(&counter);
      later = g2.begin(0);  // waits while the first load holds the lock
    });
  }
  t.join();
  EXPECT_EQ(later, 0);
  INIT_ONCE_GUARD g3(&counter);
  EXPECT_EQ(g3.begin(0), 0);
  // A reload is not counted as an entry, and the recursion of 0 below shows the lock was given
  // back.
  EXPECT_EQ(g3.entries(), 0);
  EXPECT_EQ(counter.lock_object()->recursion(), 0);
}

TEST(IniTextUpper, UpperCasesInPlace) {
  char t[] = "Applet yes";
  EXPECT_EQ(text_upper(t), t);
  EXPECT_STREQ(t, "APPLET YES");
}

}  // namespace
