/*
 * Checks how picture texts such as N10.2C are parsed into mask codes and a PIC_INFO record, how
 * templates and rebuilt texts are made from pictures, and which flags an item on a form gets. The
 * Picture fixture holds the settings, message texts, engine, record and mask that its tests share;
 * its parse method fills record and mask anew, and the checks after it read both. Settings and
 * texts must be in place before a parse, because they decide separators, date order and time
 * letters. PictureFieldFlags adds tasks and fields to the same fixture.
 */
#include "base/text/local_lib.h"
#include "base/value/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/const_texts_file.h"
#include "support/settings_rig.h"
#include "support/pic_field_rig.h"
#include "support/pic_codes.h"

namespace {

constexpr uint8_t kGuard = 0xEE;
constexpr int kGuardLen = 32;


class Picture : public ::testing::Test {
 protected:
  // Setting 1 is the date mode; 26 to 29 are the thousands, decimal, date and time characters. The
  // texts are set before load, which puts them into effect.
  Picture() {
    env.set(1, "E").set(26, ",").set(27, ".").set(28, "/").set(29, ":");
    consts.set(PIC_MSG_TEMPLATE_OVERFLOW, "too long").set(PIC_MSG_TIME_LETTERS, "hh:mm:ss");
    EXPECT_TRUE(consts.load()) << consts.error;
  }
  // Puts back the services saved in installed_, so that a change made during a test does not reach
  // the next one.
  ~Picture() override { pic_services_set(installed_); }

  // Parses into a mask of cap bytes followed by guard bytes, checks that
  // nothing past cap was written, and returns the written codes.
  Codes parse(char letter, const std::string& text, int cap = 255) {
    buf.assign(cap + kGuardLen, kGuard);
    info = PIC_INFO{};
    engine.parse(&info, buf.data(), cap, text.data(), static_cast<int>(text.size()), letter);
    return collect(cap);
  }
  // Also serves tests that call the engine directly. display_len counts positions past the mask
  // too, so only the smaller of it and cap is read back: X300 with cap 100 gives 100 codes.
  Codes collect(int cap) {
    for (int i = cap; i < cap + kGuardLen; ++i) EXPECT_EQ(buf[i], kGuard) << "written past the mask at " << i;
    int n = std::min(info.display_len, cap);
    return Codes(buf.begin(), buf.begin() + n);
  }

  // env is built on rig.ctx.env, so rig has to be declared first; members are initialised in the
  // order of declaration.
  PIC_FIELD_RIG rig;
  SETTINGS_RIG env{rig.ctx.env};
  CONST_TEXTS_FILE consts;
  const PIC_SERVICES installed_ = pic_services();  // the start-up's, without mask letters
  PICTURE engine;
  PIC_INFO info{};
  std::vector<PIC_MASK> buf;
};

// codes holds what is written within cap, while display_len is the full length, so the two
// disagree on purpose when the mask is too small.
struct MaskCase {
  char letter;
  const char* text;
  int cap;
  Codes codes;
  int display_len;
  int literals;
};

// GoogleTest finds this overload by argument lookup and uses it to show a failing row in place of
// raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.letter << " \"" << c.text << "\" cap " << c.cap; }

class PictureMasks : public Picture, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(PictureMasks, GivesTheCodesOfEachPosition) {
  const MaskCase& c = GetParam();
  Codes got = parse(c.letter, c.text, c.cap);
  EXPECT_EQ(got, c.codes);
  EXPECT_EQ(info.display_len, c.display_len);
  EXPECT_EQ(info.literal_count, c.literals);
}

// In the tables the bare D and M are mask codes, while the quoted 'D' and 'M' are literal
// characters.
const int M = PIC_MONTH, D = PIC_DAY, Y2 = PIC_YEAR2, Y4 = PIC_YEAR4;

// Code 1 is X, 2 is U, 3 is L and 4 is #; a literal stands for itself. A number repeats the item
// before it, so an escaped # with 3 gives three literal # characters, and a number on its own
// counts X positions. A count of 0 still makes one position. Flags such as A and H and a set such
// as FAB; make none, and a text without positions fills the whole mask.
INSTANTIATE_TEST_SUITE_P(
    Alpha, PictureMasks,
    ::testing::Values(
        MaskCase{'A', "UX5", 255, {2, 1, 1, 1, 1, 1}, 6, 0},
        MaskCase{'A', "##-##", 255, {4, 4, '-', 4, 4}, 5, 1},
        MaskCase{'A', "\\#3", 255, {'#', '#', '#'}, 3, 3},
        MaskCase{'M', "L2U#", 255, {3, 3, 2, 4}, 4, 0},
        MaskCase{'A', "12", 255, rep(1, 12), 12, 0},
        MaskCase{'A', "X0#1", 255, {1, 4}, 2, 0},
        MaskCase{'A', "-3X", 255, {'-', '-', '-', 1}, 4, 3},
        MaskCase{'A', "", 4, rep(1, 4), 4, 0},
        MaskCase{'A', "A", 3, rep(1, 3), 3, 0},
        MaskCase{'A', "H", 2, rep(1, 2), 2, 0},          // "H" makes no position
        MaskCase{'A', "FAB;X2", 255, {1, 1}, 2, 0},
        MaskCase{'A', "X2\\", 255, {1, 1, '\\'}, 3, 1},  // a trailing "\" is itself
        MaskCase{'A', "X300", 100, rep(1, 100), 300, 0}   // counted past the buffer
        ));

// A logical picture knows only X positions, written with X or as a bare count; # and U are
// literals here. A text that is empty or has only flags fills the mask.
INSTANTIATE_TEST_SUITE_P(
    Logical, PictureMasks,
    ::testing::Values(
        MaskCase{'B', "X5", 255, rep(1, 5), 5, 0},
        MaskCase{'B', "3", 255, rep(1, 3), 3, 0},
        MaskCase{'B', "#U", 255, {'#', 'U'}, 2, 2},
        MaskCase{'B', "", 5, rep(1, 5), 5, 0},
        MaskCase{'B', "AH", 4, rep(1, 4), 4, 0}));

// Sign texts, separators and the decimal point share code 4 with the digits. N10.2C is 1 for the
// sign, 10 digits, 3 separators, the point and 2 decimals: 17. Negative texts take room only with
// N, so N5-(,); is 5 + 2 = 7 but 5-(,); stays 5.
INSTANTIATE_TEST_SUITE_P(
    Numeric, PictureMasks,
    ::testing::Values(
        MaskCase{'N', "N10.2C", 32, rep(4, 17), 17, 0},
        MaskCase{'N', "5.2", 32, rep(4, 8), 8, 0},
        MaskCase{'N', "###.##", 32, rep(4, 6), 6, 0},
        MaskCase{'N', "C######", 32, rep(4, 7), 7, 0},
        MaskCase{'N', "C#6", 32, rep(4, 7), 7, 0},
        MaskCase{'N', "5$", 32, {4, 4, 4, 4, 4, '$'}, 6, 1},
        MaskCase{'N', "", 10, rep(4, 10), 10, 0},
        MaskCase{'N', "C", 10, rep(4, 8), 8, 0},
        MaskCase{'N', "+$;5", 32, rep(4, 6), 6, 0},
        MaskCase{'N', "N5-(,);", 32, rep(4, 7), 7, 0},
        MaskCase{'N', "5-(,);", 32, rep(4, 5), 5, 0},
        MaskCase{'N', "5..", 32, {4, 4, 4, 4, 4, 4, '.'}, 7, 1},
        MaskCase{'N', "N10", 5, rep(4, 5), 11, 0}  // no room to move the prefix in
        ));

// Runs of # are taken by position: day, month, year in mode E. A letter run that is too long
// leaves its first letters as literals, so YYY is a literal Y and a two-digit year. In W WWW WW
// the last run fits nothing and vanishes, which leaves 1 + 1 + 3 + 1 = 6 positions.
INSTANTIATE_TEST_SUITE_P(
    Date, PictureMasks,
    ::testing::Values(
        MaskCase{'D', "", 255, cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y4, 4)}), 10, 2},
        MaskCase{'D', "##/##/##", 255, cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y2, 2)}), 8, 2},
        MaskCase{'D', "DD/MM/YYYY", 255, cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y4, 4)}), 10, 2},
        MaskCase{'D', "MMMMMMMMMMM", 255, cat({{'M'}, rep(PIC_MONTH_NAME, 10)}), 11, 1},
        MaskCase{'D', "YYY", 255, {'Y', Y2, Y2}, 3, 1},
        MaskCase{'D', "YYYYYYY", 255, cat({{'Y', 'Y', 'Y'}, rep(Y4, 4)}), 7, 3},
        MaskCase{'D', "DDD", 255, rep(PIC_DAY_OF_YEAR, 3), 3, 0},
        MaskCase{'D', "DDDD", 255, rep(PIC_DAY_ORDINAL, 4), 4, 0},
        MaskCase{'D', "D.M", 255, {'D', '.', 'M'}, 3, 3},
        MaskCase{'D', "W WWW WW", 255, cat({{PIC_WEEKDAY, ' '}, rep(PIC_WEEKDAY_NAME, 3), {' '}}), 6, 2},
        MaskCase{'D', "WWWWWWWWWWW", 255, {}, 0, 0},  // an unknown weekday run is consumed
        MaskCase{'D', "TZ*DDHA", 255, rep(D, 2), 2, 0},
        MaskCase{'D', "L", 255, {'L'}, 1, 1},
        MaskCase{'D', "###/##", 255, {'/', M, M}, 3, 1},  // a run of three adds nothing
        MaskCase{'D', "##-##-##-##", 255, cat({rep(D, 2), {'-'}, rep(M, 2), {'-'}, rep(Y2, 2), {'-'}}), 9, 3}));

// 14 is the hour, 15 the minute, 16 the second and 17 the AM/PM mark. Single letters are literals,
// as in H:M, and so is mmm, because the general parse does not ask for milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Time, PictureMasks,
    ::testing::Values(
        MaskCase{'T', "", 255, {14, 14, ':', 15, 15, ':', 16, 16}, 8, 2},
        MaskCase{'T', "HH:MM:SSmmm", 255, {14, 14, ':', 15, 15, ':', 16, 16, 'm', 'm', 'm'}, 11, 5},
        MaskCase{'T', "HH:MM PM", 255, {14, 14, ':', 15, 15, ' ', 17, 17}, 8, 2},
        MaskCase{'T', "H:M", 255, {'H', ':', 'M'}, 3, 3},
        MaskCase{'T', "AZ0HH", 255, {14, 14}, 2, 0},
        MaskCase{'T', "hh:mm", 255, {14, 14, ':', 15, 15}, 5, 1}  // local letters turned into ours
        ));

INSTANTIATE_TEST_SUITE_P(
    OtherLetters, PictureMasks,
    ::testing::Values(MaskCase{'Q', "X10", 255, {}, 0, 0}, MaskCase{'X', "", 255, {}, 0, 0}));

// The flags are preset to 1 to show that a reused record keeps nothing from an earlier picture,
// even when the letter is unknown and the mask stays untouched.
TEST_F(Picture, OtherLettersClearTheFlagsAndWriteNoMask) {
  info.negative = info.commas = info.auto_skip = 1;
  info.display_len = 99;
  buf.assign(16, kGuard);
  engine.parse(&info, buf.data(), 8, "N10C", 4, 'Q');
  EXPECT_EQ(info.negative + info.commas + info.auto_skip + info.display_len, 0);
  for (uint8_t b : buf) EXPECT_EQ(b, kGuard);
}

// ##-## shows 5 positions but its value has 4 characters. exact_len is set by the caller before
// the parse, survives it and makes literals count, which gives 5.
TEST_F(Picture, AlphaValueLengthLeavesOutLiteralsUnlessExact) {
  parse('A', "##-##");
  EXPECT_EQ(info.value_len, 4);
  info = PIC_INFO{};
  info.exact_len = 1;
  std::vector<PIC_MASK> m(16);
  engine.parse_alpha(&info, m.data(), 16, "##-##", true, false);
  EXPECT_EQ(info.exact_len, 1);
  EXPECT_EQ(info.value_len, 5);
}

// The last argument selects the formatting mode. There H with its count makes three # positions
// and A sets no flag; in the normal mode A is the auto-skip flag.
TEST_F(Picture, AlphaFormattingModeTakesHAsDigitsAndIgnoresAutoSkip) {
  std::vector<PIC_MASK> m(8, 0);
  engine.parse_alpha(&info, m.data(), 8, "AH3", false, true);
  EXPECT_EQ(info.display_len, 3);
  EXPECT_EQ(info.auto_skip, 0);
  EXPECT_EQ(Codes(m.begin(), m.begin() + 3), rep(4, 3));
  engine.parse_alpha(&info, m.data(), 8, "AX", false, false);
  EXPECT_EQ(info.auto_skip, 1);
  EXPECT_EQ(info.rtl, 0);  // not the Hebrew edition
}

// F starts a set that ends at the first unescaped ; and a ! inverts it, so F!AB;X takes C and Z
// but refuses A and B. Escaped with a backslash, both characters are plain members.
TEST_F(Picture, CharacterSets) {
  struct Case {
    const char* text;
    std::string allowed, refused;
  } cases[] = {
      {"FABC;X5", "ABC", "Dab;"},
      {"F!AB;X", "CZ ;~", "AB"},
      {"F\\;\\!x", ";!x", "F\\"},
      {"FA!", std::string("\x01", 1) + "A", ""},  // checked separately below
  };
  for (const auto& c : cases) {
    parse('A', c.text);
    EXPECT_EQ(info.has_charset, 1) << c.text;
    // The ! comes after the A here, and no ; ends the set. It is inverted all the same, yet the
    // control characters 0 to 31 stay refused.
    if (std::string(c.text) == "FA!") {
      EXPECT_FALSE(pic_charset_has(info, 'A'));
      EXPECT_TRUE(pic_charset_has(info, 'B'));
      EXPECT_TRUE(pic_charset_has(info, 255));
      for (int ch = 0; ch < 32; ++ch) EXPECT_FALSE(pic_charset_has(info, static_cast<unsigned char>(ch)));
      continue;
    }
    for (char ch : c.allowed) EXPECT_TRUE(pic_charset_has(info, ch)) << c.text << " " << ch;
    for (char ch : c.refused) EXPECT_FALSE(pic_charset_has(info, ch)) << c.text << " " << ch;
  }
  // Characters of a set and a zero character are not numeric flags.
  parse('N', "FC;5");
  EXPECT_TRUE(pic_charset_has(info, 'C'));
  EXPECT_EQ(info.commas, 0);
  EXPECT_EQ(info.display_len, 5);
  // The escaped ; belongs to the set and does not end it, so the C behind it is a member as well
  // and not the separator flag.
  parse('N', "F+\\;C;5");
  EXPECT_TRUE(pic_charset_has(info, '+'));
  EXPECT_TRUE(pic_charset_has(info, ';'));
  EXPECT_EQ(info.commas, 0);
  EXPECT_EQ(info.pos_prefix.len, 0);
  EXPECT_EQ(info.display_len, 5);
  parse('N', "ZC5");
  EXPECT_EQ(info.zero_char, 'C');
  EXPECT_EQ(info.commas, 0);
}

TEST_F(Picture, NumericRecord) {
  parse('N', "N10.2C", 32);
  EXPECT_EQ(info.whole_digits, 10);
  EXPECT_EQ(info.decimal_digits, 2);
  EXPECT_EQ(info.negative, 1);
  EXPECT_EQ(info.commas, 1);
  EXPECT_EQ(info.has_point, 1);
  EXPECT_EQ(info.no_lead_zero, 0);
  EXPECT_EQ(info.prefix_width, 1);
  EXPECT_EQ(info.suffix_width, 0);
  EXPECT_EQ(std::string(info.neg_prefix.text, info.neg_prefix.len), "-");
  EXPECT_EQ(info.pos_prefix.len, 0);

  // The text before the comma is the prefix, empty here, and CR is the suffix. One place for the
  // sign, 8 digits, the point, 2 decimals and 2 for CR make 14.
  parse('N', "N8.2+,CR;", 32);
  EXPECT_EQ(info.suffix_width, 2);
  EXPECT_EQ(std::string(info.pos_suffix.text, info.pos_suffix.len), "CR");
  EXPECT_EQ(info.pos_prefix.len, 0);
  EXPECT_EQ(info.display_len, 1 + 8 + 1 + 2 + 2);

  parse('N', ".3", 32);
  EXPECT_EQ(info.no_lead_zero, 1);
  EXPECT_EQ(info.decimal_digits, 3);
  EXPECT_EQ(info.whole_digits, 0);

  // P and Z each take the next character, so the - after Z is the zero character and does not open
  // a negative sign text.
  parse('N', "P*Z-L5A", 32);
  EXPECT_EQ(info.pad, 1);
  EXPECT_EQ(info.pad_char, '*');
  EXPECT_EQ(info.zero_fill, 1);
  EXPECT_EQ(info.zero_char, '-');
  EXPECT_EQ(info.left, 1);
  EXPECT_EQ(info.auto_skip, 1);
  EXPECT_EQ(info.whole_digits, 5);
  EXPECT_EQ(info.negative, 0);

  parse('N', "5", 32);
  EXPECT_EQ(info.pad_char, ' ');
  EXPECT_EQ(info.zero_char, ' ');
  // A sign text that is not given has length 0, but its buffer is filled with spaces over the full
  // PIC_SIGN_MAX.
  EXPECT_EQ(std::string(info.pos_prefix.text, PIC_SIGN_MAX), std::string(PIC_SIGN_MAX, ' '));
}

TEST_F(Picture, NumericSignTexts) {
  // Inside a sign text a backslash makes the comma, the ; and itself plain characters. Unescaped,
  // the comma parts prefix from suffix and the ; ends the text.
  parse('N', "5+\\,\\;x,\\\\;", 32);
  EXPECT_EQ(std::string(info.pos_prefix.text, info.pos_prefix.len), ",;x");
  EXPECT_EQ(std::string(info.pos_suffix.text, info.pos_suffix.len), "\\");

  std::string longer(25, 'a');
  // The 25 letters all differ, so the checks prove that the first 20 are kept. Each text must
  // still be read to its own end, or the letters past 20 would be taken for flags.
  for (int i = 0; i < 25; ++i) longer[i] = static_cast<char>('A' + i);
  parse('N', "5+" + longer + "," + longer + ";-" + longer + ";N", 64);
  EXPECT_EQ(std::string(info.pos_prefix.text, info.pos_prefix.len), longer.substr(0, 20));
  EXPECT_EQ(std::string(info.pos_suffix.text, info.pos_suffix.len), longer.substr(0, 20));
  EXPECT_EQ(std::string(info.neg_prefix.text, info.neg_prefix.len), longer.substr(0, 20));
  EXPECT_EQ(info.neg_suffix.len, 0);
  EXPECT_EQ(info.negative, 1);  // items go on after ";"
  EXPECT_EQ(info.prefix_width, 20);
  EXPECT_EQ(info.suffix_width, 20);
  // 5 digits and a prefix and suffix of 20 each; the 5 letters cut from each text take no room.
  EXPECT_EQ(info.display_len, 45);

  // "C" after the sign texts is not seen by the prescan.
  parse('N', "6+$;C", 32);
  EXPECT_EQ(info.commas, 1);
  // Six digits and the $ make 7, so the separator flag is set without a position of its own. In C6
  // below, the 7 is six digits and one separator.
  EXPECT_EQ(info.display_len, 7);
  parse('N', "C6", 32);
  EXPECT_EQ(info.display_len, 7);
  parse('N', "6PC", 32);  // the pad character is not the "C" flag
  EXPECT_EQ(info.commas, 0);
  EXPECT_EQ(info.pad_char, 'C');
}

// Without a digit count the picture grows to the field width, given as the mask size, less its
// extras. For C in 10 positions 8 digits fit, as ##,###,### is 10 wide; N leaves 9, and +$,%; in 4
// leaves 2. Where the sign text alone is wider than the field, the digits stop at 0 and do not go
// negative.
TEST_F(Picture, EmptyNumericTakesTheFieldWidth) {
  Codes got = parse('N', "", 10);
  EXPECT_EQ(info.whole_digits, 10);
  got = parse('N', "C", 10);
  EXPECT_EQ(info.whole_digits, 8);
  // The separators get mask room past the display length.
  EXPECT_EQ(buf[8], 4);
  EXPECT_EQ(buf[9], 4);
  got = parse('N', "N", 10);
  EXPECT_EQ(info.display_len, 10);  // 9 digits and the "-" prefix
  EXPECT_EQ(info.whole_digits, 9);
  got = parse('N', "+$,%;", 4);
  EXPECT_EQ(info.display_len, 4);
  EXPECT_EQ(info.whole_digits, 2);
  got = parse('N', "+ABCDEFGH;", 4);  // no room left for digits
  EXPECT_EQ(info.whole_digits, 0);
  EXPECT_EQ(info.display_len, 8);
}

// The date mode decides what a # run stands for: A puts the month first, J and S the year, E and B
// the day. Dates spelled with letters keep the order of the text. In mode J ##/##/#### gives a
// four-digit year at the front, although the run of four stands last.
TEST_F(Picture, DateModesPlaceTheDigitGroups) {
  struct Case {
    const char* mode;
    const char* text;
    Codes codes;
  } cases[] = {
      {"E", "", cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y4, 4)})},
      {"B", "##/##/##", cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y2, 2)})},
      {"A", "", cat({rep(M, 2), {'/'}, rep(D, 2), {'/'}, rep(Y4, 4)})},
      {"A", "##/##/##", cat({rep(M, 2), {'/'}, rep(D, 2), {'/'}, rep(Y2, 2)})},
      {"J", "", cat({rep(Y4, 4), {'/'}, rep(M, 2), {'/'}, rep(D, 2)})},
      {"S", "", cat({rep(Y4, 4), {'/'}, rep(M, 2), {'/'}, rep(D, 2)})},
      {"J", "##/##/##", cat({rep(Y2, 2), {'/'}, rep(M, 2), {'/'}, rep(D, 2)})},
      {"J", "##/##/####", cat({rep(Y4, 4), {'/'}, rep(M, 2), {'/'}, rep(D, 2)})},
      {"E", "####/##/##", cat({{'/'}, rep(M, 2), {'/'}, rep(Y2, 2)})},  // four digits as group one: nothing
      {"J", "DD/MM/YYYY", cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y4, 4)})},
      {"A", "DD/MM/YYYY", cat({rep(D, 2), {'/'}, rep(M, 2), {'/'}, rep(Y4, 4)})},
  };
  for (const auto& c : cases) {
    env.set(1, c.mode);
    EXPECT_EQ(parse('D', c.text), c.codes) << c.mode << " " << c.text;
  }
  // The / in a picture is a placeholder; the mask gets the separator from setting 28.
  env.set(28, "-");
  EXPECT_EQ(parse('D', "DD/MM"), cat({rep(D, 2), {'-'}, rep(M, 2)}));
}

TEST_F(Picture, DateFlags) {
  parse('D', "TZ*DD/MMA");
  EXPECT_EQ(info.trim, 1);
  EXPECT_EQ(info.zero_fill, 1);
  EXPECT_EQ(info.zero_char, '*');
  EXPECT_EQ(info.auto_skip, 1);
  EXPECT_EQ(info.rtl, 0);
  parse('D', "DD");
  EXPECT_EQ(info.zero_char, ' ');
  EXPECT_EQ(info.value_len, 2);
}

TEST_F(Picture, TimeMilliseconds) {
  std::vector<PIC_MASK> m(16, 0);
  // The last argument turns mmm into three millisecond positions, which are plain literals without
  // it.
  engine.parse_time(&info, m.data(), 16, "HH:MM:SSmmm", false, true);
  EXPECT_EQ(info.display_len, 11);
  EXPECT_EQ(Codes(m.begin() + 8, m.begin() + 11), rep(PIC_MILLIS, 3));
  EXPECT_EQ(m[2], ':');
  env.set(29, ".");
  engine.parse_time(&info, m.data(), 16, "HH:MM", false, false);
  EXPECT_EQ(m[2], '.');
}

TEST_F(Picture, TimeInTheLocalLetterMode) {
  // per_app is static and outlives the fixture, so it is switched off again below. While it is on,
  // the local letters hh, mm and ss make positions and HH:MM is read as literals.
  PIC_FIELD_RIG::per_app = true;
  EXPECT_EQ(parse('T', "hh:mm:ss"), Codes({14, 14, ':', 15, 15, ':', 16, 16}));
  EXPECT_EQ(parse('T', "HH:MM"), Codes({'H', 'H', ':', 'M', 'M'}));
  EXPECT_EQ(parse('T', ""), Codes({14, 14, ':', 15, 15, ':', 16, 16}));
  EXPECT_EQ(parse('T', "", 5), Codes({14, 14, ':', 15, 15}));  // the local default cut to the buffer
  PIC_FIELD_RIG::per_app = false;
  EXPECT_EQ(parse('T', "HH:mm"), Codes({14, 14, ':', 'm', 'm'}));  // has "HH": not converted
}

// Direction 0 turns local letters into ours and 1 does the reverse. The conversion is all or
// nothing: a text that already holds a pair in the target letters, such as HH:mm or mm:ss SS for
// direction 0, stays as it is. Single letters, as in h:m, are not converted.
TEST_F(Picture, TimeLetterConversion) {
  struct Case {
    const char* in;
    int direction;
    const char* out;
  } cases[] = {
      {"hh:mm:ss", 0, "HH:MM:SS"},   {"hh:mm", 0, "HH:MM"},       {"HH:mm", 0, "HH:mm"},
      {"mm:ss SS", 0, "mm:ss SS"},   {"h:m", 0, "h:m"},           {"HH:MM:SS", 1, "hh:mm:ss"},
      {"MM:SS", 1, "mm:ss"},         {"MM:ss", 1, "MM:ss"},       {"", 0, ""},
  };
  for (const auto& c : cases) {
    char t[32];
    std::strcpy(t, c.in);
    time_pic_letters(t, c.direction);
    EXPECT_STREQ(t, c.out) << c.in << " " << c.direction;
  }
  time_pic_letters(nullptr, 0);
  // Loading a file without texts replaces what the fixture loaded, so no local letters are known
  // from here on.
  CONST_TEXTS_FILE none;  // no local letters: nothing changes
  ASSERT_TRUE(none.load()) << none.error;
  char t[] = "HH:MM";
  time_pic_letters(t, 1);
  EXPECT_STREQ(t, "HH:MM");
}

TEST_F(Picture, RepeatCountsAreCut) {
  parse('A', "X40000", 64);
  EXPECT_EQ(info.display_len, PIC_MAX_REPEAT);
  // The number is far too large for an int, so it has to be limited while its digits are read and
  // not afterwards.
  parse('A', "X99999999999999999999999#", 64);
  EXPECT_EQ(info.display_len, PIC_MAX_REPEAT + 1);
  Codes got = parse('A', "-40000", 64);
  EXPECT_EQ(info.display_len, PIC_MAX_REPEAT);
  EXPECT_EQ(info.literal_count, 255);  // the byte saturates
  // literal_count stops at 255, so value_len must come from the full count: 32000 - 32000 is 0,
  // while 32000 - 255 would leave 31745.
  EXPECT_EQ(info.value_len, 0);        // every literal position still counted
  EXPECT_EQ(got, rep('-', 64));
  parse('N', "40000", 64);
  EXPECT_EQ(info.display_len, PIC_MAX_REPEAT);
  EXPECT_EQ(info.whole_digits, 255);
  parse('N', "#40000.#40000", 64);
  // Each side of the point is cut on its own, 32000 + 1 + 32000 = 64001, and the stored digit
  // counts stop at 255.
  EXPECT_EQ(info.display_len, 2 * PIC_MAX_REPEAT + 1);
  EXPECT_EQ(info.decimal_digits, 255);
  // Many items add up past the buffer.
  std::string many;
  for (int i = 0; i < 8; ++i) many += "X32000";
  parse('A', many + many + many, 8);
  EXPECT_EQ(info.display_len, 24 * PIC_MAX_REPEAT);
}

// A text longer than PIC_TEXT_MAX is read only that far, by parse and by display_len alike, and
// its copy still ends in a NUL.
TEST_F(Picture, OverLongTextsAreCut) {
  std::vector<char> text(1000, 'X');  // no NUL anywhere
  buf.assign(64 + kGuardLen, kGuard);
  engine.parse(&info, buf.data(), 64, text.data(), static_cast<int>(text.size()), 'A');
  collect(64);
  EXPECT_EQ(info.display_len, PIC_TEXT_MAX);
  EXPECT_EQ(info.copy_len, PIC_TEXT_MAX);
  EXPECT_EQ(std::strlen(info.copy), static_cast<size_t>(PIC_TEXT_MAX));

  for (char letter : {'A', 'B', 'D', 'N', 'T', 'M'}) {
    std::string t(600, '#');
    parse(letter, t, 16);
    EXPECT_LE(info.copy_len, PIC_TEXT_MAX) << letter;
    EXPECT_EQ(engine.display_len(text.data(), static_cast<int>(text.size()), 'A'), PIC_TEXT_MAX);
  }
  // A NUL inside the given length ends the text.
  const char with_nul[] = "X3\0X9";
  // The length 5 is given to std::string so that the NUL stays inside the text. Reading past it
  // would add the 9 positions of X9 and give 12.
  parse('A', std::string(with_nul, 5));
  EXPECT_EQ(info.display_len, 3);
}

// With no mask or a size of zero or less nothing may be written, but the positions are still
// counted, as the length of 5 at the end shows for a null mask.
TEST_F(Picture, NullAndZeroBuffersAreSafe) {
  for (char letter : {'A', 'B', 'D', 'N', 'T', 'M', 'Q'}) {
    PIC_INFO p{};
    engine.parse(&p, nullptr, 100, "X5##/##", 7, letter);
    engine.parse(&p, nullptr, 0, nullptr, 0, letter);
    engine.parse(&p, nullptr, -5, "", -1, letter);
  }
  PIC_INFO p{};
  engine.parse(&p, nullptr, 100, "X5", 2, 'A');
  EXPECT_EQ(p.display_len, 5);
}

// The copy leaves out flags and sign texts; rebuild_text adds them again in one fixed order, with
// a numeric N in front and A at the end. A negative prefix that equals the default - is dropped,
// so an escaped one comes back as plain 5, whereas the empty prefix of 5-; is kept.
TEST_F(Picture, PictureCopyAndRebuild) {
  struct Case {
    char letter;
    const char* text;
    const char* copy;
    const char* rebuilt;
  } cases[] = {
      {'N', "N10.2C", "10.2", "N10.2C"},
      {'N', "10.2", "10.2", "10.2"},
      {'N', "AN5+$,CR;-(,);P*Z0L", "5", "N5LP*Z0+$,CR;-(,);A"},
      {'N', "5+\\,;", "5", "5+\\,;"},
      {'N', "5-\\;x;", "5", "5-\\;x;"},
      {'N', "5-;", "5", "5-;"},  // an empty negative prefix differs from the default
      {'N', "5-\\-;", "5", "5"},
      {'N', "FAB;5", "FAB;5", "FAB;5"},
      {'A', "UX5A", "UX5", "UX5A"},
      {'A', "A##-##", "##-##", "##-##A"},
      {'B', "AX5", "X5", "X5A"},
      {'D', "TDD/MM/YYYYZ*A", "DD/MM/YYYY", "DD/MM/YYYYZ*TA"},
      {'D', "", "", ""},
      {'T', "HH:MMZ0A", "HH:MM", "HH:MMZ0A"},
  };
  for (const auto& c : cases) {
    parse(c.letter, c.text, 64);
    EXPECT_STREQ(info.copy, c.copy) << c.text;
    EXPECT_EQ(info.copy_len, std::strlen(c.copy)) << c.text;
    // rebuild_text overwrites the copy, so the record is saved before it for the comparison.
    PIC_INFO before = info;
    engine.rebuild_text(c.letter, &info);
    EXPECT_STREQ(info.copy, c.rebuilt) << c.text;
    // The rebuilt text parses back to the same record.
    PIC_INFO again{};
    std::vector<PIC_MASK> m(64);
    engine.parse(&again, m.data(), 64, info.copy, info.copy_len, c.letter);
    EXPECT_EQ(again.display_len, before.display_len) << c.text;
    // Compares the raw bytes of the fields before copy_len; the copy is left out because
    // rebuilding changed it. Both records were zeroed before parsing, so fields that a parse
    // leaves alone match. The next check counts on the four sign texts lying one after another
    // from pos_prefix.
    EXPECT_EQ(std::memcmp(&again, &before, offsetof(PIC_INFO, copy_len)), 0) << c.text;
    EXPECT_EQ(std::memcmp(&again.pos_prefix, &before.pos_prefix, 4 * sizeof(PIC_SIGN)), 0) << c.text;
  }
}

// Each record is parsed into twice, so the empty text has to clear the copy that the first parse
// left behind.
TEST_F(Picture, DefaultPicturesLeaveNoCopy) {
  std::vector<PIC_MASK> m(16);
  for (char letter : {'D', 'T'}) {
    PIC_INFO p{};
    engine.parse(&p, m.data(), 16, "DDHH", 4, letter);
    EXPECT_GT(p.copy_len, 0) << letter;
    engine.parse(&p, m.data(), 16, "", 0, letter);
    EXPECT_EQ(p.copy_len, 0) << letter;
    EXPECT_STREQ(p.copy, "") << letter;
    EXPECT_EQ(p.display_len, letter == 'D' ? 10 : 8);
  }
}

// The 250 characters with the flags and two sign texts of 20 do not fit, so the rebuilt text is
// cut at PIC_TEXT_MAX and still ends in a NUL.
TEST_F(Picture, RebuildIsCutToTheCopy) {
  std::string t(250, 'X');
  parse('N', "N" + t + "CLP*Z0+ABCDEFGHIJKLMNOPQRST,ABCDEFGHIJKLMNOPQRST;A", 16);
  engine.rebuild_text('N', &info);
  EXPECT_EQ(info.copy_len, PIC_TEXT_MAX);
  EXPECT_EQ(std::strlen(info.copy), static_cast<size_t>(PIC_TEXT_MAX));
  info.copy_len = 255;
  std::memset(info.copy, 'Y', sizeof info.copy);  // no NUL: only copy_len is read
  engine.rebuild_text('A', &info);
  EXPECT_EQ(info.copy_len, PIC_TEXT_MAX);
}

// Digits are drawn as #, other positions as their own letter, and spaces fill the buffer. With N
// the negative texts are drawn in place of the positive ones: 5+$;-((,);N is 2 + 5 + 1 = 8 wide.
TEST_F(Picture, TemplateTexts) {
  struct Case {
    char letter;
    const char* text;
    int buf_len;
    const char* expected;
  } cases[] = {
      {'N', "N10.2C", 20, "-#,###,###,###.##   "},
      {'N', "N8.2+,CR;", 14, "-########.##CR"},
      {'N', "5+$;-((,);N", 8, "((#####)"},
      {'N', "C7", 9, "#,###,###"},
      {'N', "5$", 6, "#####$"},
      {'A', "UX5", 6, "UXXXXX"},
      {'A', "L##-##", 8, "L##-##  "},
      {'B', "X3", 3, "XXX"},
      {'D', "", 10, "DD/MM/YYYY"},
      {'D', "WWW DDDD MMM YY", 15, "WWW DDDD MMM YY"},
      {'D', "DDD W", 5, "DDD W"},
      {'T', "HH:MM:SS PM", 11, "HH:MM:SS PM"},
      {'A', "X10", 10, "XXXXXXXXXX"},
  };
  for (const auto& c : cases) {
    // The bytes behind buf_len must keep their value, which also shows that no NUL is put after
    // the template.
    std::vector<char> out(c.buf_len + kGuardLen, '\x7f');
    EXPECT_EQ(engine.template_text(c.letter, c.text, static_cast<int>(std::strlen(c.text)), out.data(), c.buf_len, true), 1)
        << c.text;
    EXPECT_EQ(std::string(out.data(), c.buf_len), c.expected) << c.text;
    for (int i = c.buf_len; i < c.buf_len + kGuardLen; ++i) EXPECT_EQ(out[i], '\x7f');
  }
  // The . in the picture text still means the decimal point, but it is drawn with the character of
  // setting 27, and the separators with that of 26.
  env.set(26, ".").set(27, ",");
  char out[9];
  engine.template_text('N', "4.2C", 4, out, 9, false);
  EXPECT_EQ(std::string(out, 9), "#.###,## ");
}

// 20 positions do not fit into 10. The call returns 0 and fills the buffer with the overflow
// message, padded or cut to its length, or with question marks when the last argument is false.
TEST_F(Picture, TemplateOverflow) {
  std::vector<char> out(10 + kGuardLen, '\x7f');
  EXPECT_EQ(engine.template_text('A', "X20", 3, out.data(), 10, true), 0);
  EXPECT_EQ(std::string(out.data(), 10), "too long  ");
  EXPECT_EQ(engine.template_text('A', "X20", 3, out.data(), 10, false), 0);
  EXPECT_EQ(std::string(out.data(), 10), "??????????");
  consts.set(PIC_MSG_TEMPLATE_OVERFLOW, std::string(40, '!'));
  ASSERT_TRUE(consts.load()) << consts.error;
  EXPECT_EQ(engine.template_text('A', "X20", 3, out.data(), 10, true), 0);
  EXPECT_EQ(std::string(out.data(), 10), std::string(10, '!'));
  for (int i = 10; i < 10 + kGuardLen; ++i) EXPECT_EQ(out[i], '\x7f');
  EXPECT_EQ(engine.template_text('A', "X2", 2, nullptr, 10, true), 0);
  EXPECT_EQ(engine.template_text('A', "X2", 2, out.data(), 0, true), 0);
}

TEST_F(Picture, DisplayLengths) {
  EXPECT_EQ(engine.display_len("UX5   ", 6, 'A'), 6);
  EXPECT_EQ(engine.display_len("##/##/####", 10, 'D'), 10);
  EXPECT_EQ(engine.display_len("N10.2C", 6, 'N'), 17);
  // There is no field width to grow to here, so an empty numeric picture has length 0, unlike in a
  // parse with a mask size.
  EXPECT_EQ(engine.display_len("", 0, 'N'), 0);
  EXPECT_EQ(engine.display_len("X10", 3, 'Q'), 0);
  EXPECT_EQ(engine.display_len("HH:MM", 5, 'T'), 5);
  char out[12];
  EXPECT_EQ(engine.display_len_template("##-##", 5, out, 6, 'A'), 5);
  EXPECT_EQ(std::string(out, 6), "##-## ");
  // The full length 12 is returned although only 6 characters fit; the buffer then holds the start
  // of the overflow message.
  EXPECT_EQ(engine.display_len_template("X12", 3, out, 6, 'A'), 12);
  EXPECT_EQ(std::string(out, 6), "too lo");
  EXPECT_EQ(engine.display_len_template("X12", 3, nullptr, 0, 'A'), 12);
}

TEST_F(Picture, RightToLeftNeedsTheHebrewEdition) {
  EXPECT_EQ(engine.has_rtl("HX10", 4, 'A'), 0);
  EXPECT_EQ(engine.has_rtl("HX10", 4, 'N'), 0);
  parse('D', "HDD/MM");
  EXPECT_EQ(info.rtl, 0);
  // H takes no position even where it sets no direction, so DD, the separator and MM remain.
  EXPECT_EQ(info.display_len, 5);
}

TEST_F(Picture, LiteralsOnly) {
  // The mask of this parse tells literal positions from input ones for the calls below. A text
  // passes while its input positions are blank; a blank in place of the literal - passes too, but
  // a 1 at an input position does not.
  Codes got = parse('A', "##-##");
  ASSERT_EQ(got.size(), 5u);
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"  -  ", 1}, {"     ", 1}, {"  - 1", 0}, {"1    ", 0}, {"", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(pic_is_literals_only(c.text, static_cast<int>(std::strlen(c.text)), buf.data()), c.expected) << c.text;
  EXPECT_EQ(pic_is_literals_only("x", 1, nullptr), 0);
}

TEST_F(Picture, WithoutALocalLibraryOtherLettersAreLiterals) {
  // The expectations describe the state without a local library, so the test stops here if one is
  // active.
  ASSERT_EQ(local_dll_active(), 0);
  EXPECT_EQ(parse('A', "K2"), Codes({'K', 'K'}));
  EXPECT_EQ(parse('D', "EE/DD"), Codes({'E', 'E', '/', D, D}));
  char out[6];
  EXPECT_EQ(engine.template_text('A', "K2-X", 4, out, 6, true), 1);
  EXPECT_EQ(std::string(out, 6), "KK-X  ");
}

class PictureFieldFlags : public Picture {
 protected:
  // An edit item of the current task bound to field 3 of its parent, a
  // field of the given attribute (the item's by default), length and range.
  DIT* item(char attr, const char* format, int field_len, bool range = false, char field_attr = 0) {
    // The parent with its three fields is made first, then the empty current task; the item refers
    // to its field as one level up, number 3. A field_attr of 0 means the item's own attribute.
    rig.task({{}, {}, {field_attr ? field_attr : attr, field_len, range ? "A,B" : nullptr}});
    current = rig.task({});
    return rig.item(MODEL_CTRL_GUI0_EDIT, attr, format, 1, 3);
  }
  int32_t current = 0;
};

// 0x01 comes with a numeric picture that has no N. For an A item 0x80 marks a picture other than
// plain X positions of the field's length: X10 in a field of 10 gives 0, while X5 there and ##-##
// in a field of 5 give 0x80. A range on the field adds 0x40 to that, making 0xC0, but X3 in a
// field of 3 stays 0 even with a range.
TEST_F(PictureFieldFlags, ByAttribute) {
  struct Case {
    char attr;
    const char* format;
    int field_len;
    bool range;
    int expected;
  } cases[] = {
      {'N', "10.2C", 14, false, 0x13},
      {'N', "N10", 11, false, 0x00},
      {'N', "Z5L", 5, false, 0x0D},
      {'N', "N5+$;", 6, false, 0x80},
      {'N', "N5-(;", 6, false, 0x80},
      {'N', "5$", 6, false, 0x81},
      {'A', "X10", 10, false, 0x00},
      {'A', "X5", 10, false, 0x80},
      {'A', "##-##", 5, false, 0x80},
      {'A', "", 10, false, 0x00},
      {'A', "X5", 3, true, 0xC0},
      {'A', "X3", 3, true, 0x00},
      {'M', "X5", 5, false, 0x00},
      {'B', "X5", 5, false, 0x80},
      {'B', "X5", 5, true, 0xC0},
      {'D', "DD/MM/YY", 8, false, 0x80},
      {'T', "HH:MM", 5, false, 0x80},
  };
  for (const auto& c : cases) {
    DIT* d = item(c.attr, c.format, c.field_len, c.range);
    EXPECT_EQ(pic_field_flags(d, current, nullptr), c.expected) << c.attr << " " << c.format;
    EXPECT_EQ(d->rec()->pic_flags, c.expected) << c.format;
  }
}

TEST_F(PictureFieldFlags, GivenPictureExpressionsAndControls) {
  DIT* d = item('A', "X10", 10);
  EXPECT_EQ(pic_field_flags(d, current, "X4"), 0x80);  // the given text wins

  d->props()->PropById(PROP_TYPE_FORMAT)->SetAux(1, d->props());  // the format comes from an expression
  // With an expression the stored X10 no longer counts as fitting the field, so 0x80 is set
  // although the text is unchanged.
  EXPECT_EQ(pic_field_flags(d, current, nullptr), 0x80);
  EXPECT_EQ(d->rec()->pic_flags, 0x80);
  DIT* c = item('A', "X10", 10, true);
  c->props()->PropById(PROP_TYPE_FORMAT)->SetAux(1, c->props());
  EXPECT_EQ(pic_field_flags(c, current, nullptr), 0xC0);
  c->set_attribute('N');
  // The item is now numeric over an A field with a range: 0x01 for the missing N, 0x40 for the
  // range and 0x80 together give 0xC1.
  EXPECT_EQ(pic_field_flags(c, current, "5"), 0xC1);

  rig.task({{}, {}, {'A', 5}});
  const int32_t task = rig.task({});
  DIT* ctl = rig.item(MODEL_CTRL_GUI0_STATIC, 'A', "##-##");  // no flags, whatever it shows
  EXPECT_EQ(pic_field_flags(ctl, task, nullptr), 0);
  EXPECT_EQ(ctl->rec()->pic_flags, 0);

  DIT* unbound = rig.item(MODEL_CTRL_GUI0_EDIT, 'A', "X5");  // not bound to a task field: no length to compare
  EXPECT_EQ(pic_field_flags(unbound, task, nullptr), 0);
  DIT* choice_as_numeric = item('A', "X5", 3, true, 'N');  // only A and B fields are choices
  // X5 in a field of 3 gives 0x80, but the range adds no 0x40 because the field itself is numeric.
  EXPECT_EQ(pic_field_flags(choice_as_numeric, current, nullptr), 0x80);
  EXPECT_EQ(pic_field_flags(nullptr, current, nullptr), 0);
}

// Measures the format text, 3 characters for X10, and not the 10 positions it describes. An item
// without a format and a null item both give 0.
TEST_F(PictureFieldFlags, FormatLength) {
  DIT* d = item('A', "X10", 10);
  EXPECT_EQ(pic_item_format_len(d), 3);
  DIT* none = rig.item(MODEL_CTRL_GUI0_EDIT, 'A', nullptr, 1, 3);
  EXPECT_EQ(pic_item_format_len(none), 0);
  EXPECT_EQ(pic_item_format_len(nullptr), 0);
}

}  // namespace
