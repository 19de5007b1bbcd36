// Pictures in the Hebrew ('H') and Japanese ('J') editions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "base/value/picture.h"
#include "support/const_texts_file.h"
#include "support/settings_rig.h"
#include "support/pic_field_rig.h"
#include "support/pic_codes.h"

namespace {


// Tests set the edition letter themselves; the destructor puts it back to 0, since it is kept
// outside the fixture and would reach later tests. Setting 1 is the date mode, 26 to 29 are the
// thousands, decimal, date and time characters. rig is declared before env because env is built on
// the rig's settings.
class Edition : public ::testing::Test {
 protected:
  Edition() {
    env.set(1, "E").set(26, ",").set(27, ".").set(28, "/").set(29, ":");
    EXPECT_TRUE(consts.load()) << consts.error;
  }
  ~Edition() override { local_language_letter_set(0); }

  // Parses into cap positions followed by 16 guard bytes and returns the codes written.
  // display_len can exceed cap, as for X40000 with 32 positions, so the smaller of the two bounds
  // the copy.
  Codes parse(char letter, const std::string& text, int cap = 255) {
    buf.assign(cap + 16, 0xEE);
    info = PIC_INFO{};
    engine.parse(&info, buf.data(), cap, text.data(), static_cast<int>(text.size()), letter);
    for (int i = cap; i < cap + 16; ++i) EXPECT_EQ(buf[i], 0xEE);
    return Codes(buf.begin(), buf.begin() + std::min(info.display_len, cap));
  }

  PIC_FIELD_RIG rig;
  SETTINGS_RIG env{rig.ctx.env};
  CONST_TEXTS_FILE consts;
  PICTURE engine;
  PIC_INFO info{};
  std::vector<PIC_MASK> buf;
};

// An H in the text switches the date to Hebrew runs and takes no position itself. A run that is
// too long leaves its first letter as a literal, so HDDDD is a literal D and three day positions,
// while HWWW fits no weekday run and vanishes.
TEST_F(Edition, HebrewDateRuns) {
  local_language_letter_set('H');
  struct Case {
    const char* text;
    Codes codes;
  } cases[] = {
      {"HDD/MM/YYYY", cat({rep(PIC_HEB_DAY, 2), {'/'}, rep(PIC_MONTH, 2), {'/'}, rep(PIC_HEB_YEAR, 4)})},
      {"HDDD", rep(PIC_HEB_DAY, 3)},
      {"HDDDD", cat({{'D'}, rep(PIC_HEB_DAY, 3)})},
      {"HMMMMM", rep(PIC_MONTH_NAME, 5)},
      {"HMMMMMM", cat({{'M'}, rep(PIC_MONTH_NAME, 5)})},
      {"HWWWWW", rep(PIC_WEEKDAY_NAME, 5)},
      {"HWWW", {}},
      {"HW", {PIC_WEEKDAY}},
      {"HYY", {'Y', 'Y'}},
      {"HYYYYY", rep(PIC_HEB_YEAR, 5)},
      {"HYYYYYY", rep(PIC_HEB_YEAR, 6)},
      {"HL YYYY", cat({{PIC_HEB_THOUSANDS, ' '}, rep(PIC_HEB_YEAR, 4)})},
      {"H##/##", {'/'}},  // "#" runs make no positions in Hebrew mode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse('D', c.text), c.codes) << c.text;
    EXPECT_EQ(info.rtl, 1) << c.text;
  }
  // Without "H" in the text the date is read as everywhere else.
  EXPECT_EQ(parse('D', "DD/MM/YYYY"), cat({rep(PIC_DAY, 2), {'/'}, rep(PIC_MONTH, 2), {'/'}, rep(PIC_YEAR4, 4)}));
  EXPECT_EQ(info.rtl, 0);
  EXPECT_EQ(parse('D', "L"), Codes({'L'}));

  char out[12];
  EXPECT_EQ(engine.template_text('D', "HL DD/MM", 8, out, 12, true), 1);
  EXPECT_EQ(std::string(out, 12), "L DD/MM     ");
  // The copy drops the flags and rebuilding appends them in a fixed order, so H moves from the
  // front to the place before T and A.
  parse('D', "HDD/MMTA");
  engine.rebuild_text('D', &info);
  EXPECT_STREQ(info.copy, "DD/MMHTA");
}

TEST_F(Edition, HebrewRightToLeftPictures) {
  local_language_letter_set('H');
  parse('A', "HX3");
  EXPECT_EQ(info.rtl, 1);
  EXPECT_EQ(info.display_len, 3);
  EXPECT_EQ(engine.has_rtl("X10H   ", 7, 'A'), 1);
  EXPECT_EQ(engine.has_rtl("X10H", 4, 'M'), 1);
  EXPECT_EQ(engine.has_rtl("X10H", 4, 'B'), 1);
  EXPECT_EQ(engine.has_rtl("X10", 3, 'A'), 0);
  EXPECT_EQ(engine.has_rtl("X10H", 4, 'N'), 0);
  EXPECT_EQ(engine.has_rtl("X10H", 4, 'D'), 0);
  parse('B', "X2H");
  EXPECT_EQ(info.rtl, 1);

  char out[4];
  // X positions show as H in a Hebrew template; U keeps its letter, and a space fills the fourth
  // place.
  EXPECT_EQ(engine.template_text('A', "HX2U", 4, out, 4, true), 1);
  EXPECT_EQ(std::string(out, 4), "HHU ");

  parse('A', "AX5H");
  engine.rebuild_text('A', &info);
  EXPECT_STREQ(info.copy, "X5AH");

  const int32_t task = rig.task({{'A', 5}});
  DIT* d = rig.item(MODEL_CTRL_GUI0_EDIT, 'A', "X5H", 0, 1);
  // 0x02 is the right-to-left flag; it is returned and also stored in the item's record.
  EXPECT_EQ(pic_field_flags(d, task, nullptr), 0x02);
  EXPECT_EQ(d->rec()->pic_flags, 0x02);

  // Formatting mode: "H" is a digit position, not the direction.
  std::vector<PIC_MASK> m(4);
  engine.parse_alpha(&info, m.data(), 4, "H2", false, true);
  EXPECT_EQ(info.rtl, 0);
  EXPECT_EQ(info.display_len, 2);
}

TEST_F(Edition, OtherEditionsIgnoreH) {
  local_language_letter_set('J');
  EXPECT_EQ(engine.has_rtl("X10H", 4, 'A'), 0);
  parse('D', "HDD");
  EXPECT_EQ(info.rtl, 0);
  EXPECT_EQ(parse('D', "HDD"), rep(PIC_DAY, 2));
}

// With no edition letter a count is cut to 32000. In the Japanese edition only the int32 range
// limits it, so two counts of 2147483647 must saturate instead of overflowing, where otherwise
// they add up to 64000. The mask still gets no more than its 32 codes.
TEST_F(Edition, JapaneseRepeatCountsHaveNoLimit) {
  struct Case {
    char letter;
    const char* text;
    int32_t other, japanese;
  } cases[] = {
      {'A', "X40000", 32000, 40000},
      {'A', "40000", 32000, 40000},
      {'A', "-40000", 32000, 40000},
      {'B', "X40000", 32000, 40000},
      {'N', "40000", 32000, 40000},
      {'N', "#40000", 32000, 40000},
      {'A', "X99999999999999", 32000, 2147483647},
      {'A', "X2147483647#2147483647", 64000, 2147483647},  // the display length saturates
  };
  for (char lang : {'\0', 'J'}) {
    local_language_letter_set(lang);
    for (const auto& c : cases) {
      Codes got = parse(c.letter, c.text, 32);
      EXPECT_EQ(info.display_len, lang == 'J' ? c.japanese : c.other) << lang << " " << c.text;
      EXPECT_EQ(got.size(), 32u);
    }
  }
}

}  // namespace
