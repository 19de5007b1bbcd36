/*
 * Checks how number, alpha, logical, date and time values become text under a picture, and how
 * number and logical text is read back. Many tests run a table of cases through a fixture whose
 * helpers use buffers of exact size, filled beforehand so that unwritten bytes show up in the
 * comparison. Separators and digit precision come from the settings rig, so a test that changes
 * them does so before the call it checks. The last tests cover list splitting, the ASIS keyword
 * and the reordering of Hebrew and Latin text, which depends on a language letter kept outside the
 * fixture.
 */
#include "base/value/valtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "support/settings_rig.h"
#include "support/num_text.h"

namespace {

class ValText : public ::testing::Test {
 protected:
  // The expected texts count on these separators: 26 is the one between digit groups and 27 the
  // decimal one. gtest builds a new fixture for each test, so the values are set again before each
  // one.
  ValText() { env.set(1, "E").set(26, ",").set(27, ".").set(28, "/").set(29, ":"); }

  // Formats into a buffer of exactly len bytes (overruns show under ASan);
  // checks the result length against the display.
  std::string fmt(const NUM_TYPE& n, const char* picture, int len, int* used = nullptr) {
    // The '?' fill makes a position that to_text leaves unwritten visible in the returned string.
    std::vector<char> buf(static_cast<size_t>(len), '?');
    NUM_CTX num;
    int r = num.to_text(buf.data(), len, n, picture);
    if (used) *used = r;
    EXPECT_GE(r, 0);
    EXPECT_LE(r, len);
    // Returns the whole field and not just the r characters of the display, so the expected text
    // must include the blanks behind it.
    return std::string(buf.data(), static_cast<size_t>(len));
  }

  // The copy has no terminating zero, so from_text must stop at the length it is given. num_hexs
  // of the result shows the stored form as well as the value.
  NUM_TYPE read(const std::string& text, const char* picture) {
    std::vector<char> buf(text.begin(), text.end());
    NUM_TYPE out;
    // Without this fill, a result that from_text left unset could pass for a real number by
    // chance.
    std::memset(&out, 0xAB, sizeof out);
    NUM_CTX().from_text(out, buf.data(), static_cast<int32_t>(buf.size()), picture);
    return out;
  }

  SETTINGS_RIG env;
};

// ---- numbers to text ---------------------------------------------------------------

struct FMT_CASE {
  const char* value;  // decimal text; "i:" prefix for the short form
  const char* picture;
  // Also the result expected from to_text, so it must equal the display width, or the field length
  // where the display is longer. "N10.2C" takes 1 sign position, 10 digits, 3 group separators,
  // the point and 2 decimals, which makes 17.
  int len;
  const char* expected;
};

// The prefix picks the stored form, so the same value can be tried in both: "i:-5" goes through
// num_int and "-5" through num_dec.
NUM_TYPE value_of(const char* v) {
  if (std::strncmp(v, "i:", 2) == 0) return num_int(static_cast<int32_t>(std::stol(v + 2)));
  return num_dec(v);
}

TEST_F(ValText, NumbersUnderEveryDirective) {
  // Sign texts count towards the width even when they are not shown. "N5-(,)" has 1 + 5 + 1 = 7
  // positions: -42 gives three blanks and "(42)", while 42 has no suffix, so its digits move right
  // into that place behind five blanks.
  const FMT_CASE cases[] = {
      {"1234567.891", "N10.2C", 17, "     1,234,567.89"},
      {"i:-5", "N5", 6, "    -5"},
      {"i:-5", "5", 5, "    5"},                // without "N" the magnitude
      {"-5", "5", 5, "    5"},
      {"i:5", "N5", 6, "     5"},
      {"i:0", "5Z*", 5, "*****"},               // zero character
      {"0", "5Z*", 5, "*****"},
      {"0.001", "5.2Z-", 8, "--------"},        // rounds to zero
      {"i:7", "5Z*", 5, "    7"},
      {"i:42", "5P0", 5, "00042"},
      {"i:42", "5LP*", 5, "42***"},
      {"i:42", "5L", 5, "42   "},
      {"i:-42", "N5L", 6, "-42   "},
      {"i:-42", "N5P*", 6, "-***42"},
      {"i:-42", "N5LP*", 6, "-42***"},
      {"i:12345", "3", 3, "***"},
      {"0.5", ".2", 3, ".50"},
      {"0.5", "1.2", 4, "0.50"},
      {"0", ".2", 3, ".00"},
      {"i:0", ".2", 3, ".00"},
      {"i:0", "N.3", 5, " .000"},               // no "0" in front of the point, room or not
      {"i:0", "5.2", 8, "    0.00"},
      {"5.5", ".2", 3, "***"},                  // a whole digit has no room
      {"i:1234", "##/##", 5, "12/34"},
      {"i:-1234", "N##/##", 6, "-12/34"},
      {"i:1234", "N##/##-(,)", 7, "  12/34"},  // literal follows the shorter suffix
      {"i:-1234", "N##/##-(,)", 7, "(12/34)"},
      {"i:-42", "N5-(,)", 7, "   (42)"},
      {"i:42", "N5-(,)", 7, "     42"},
      {"i:-42", "N5-,CR", 7, "   42CR"},
      {"i:42", "N5+\\+", 6, "   +42"},
      {"i:1234567", "N9C", 12, "   1,234,567"},
      {"i:-1234567", "N9C", 12, "  -1,234,567"},
      {"i:-2147483647", "N10C", 14, "-2,147,483,647"},
      {"2.675", "3.2", 6, "  2.68"},            // half away from zero
      {"-2.675", "N3.2", 7, "  -2.68"},
      {"1234.5", "N4.2", 8, " 1234.50"},
      {"99.995", "2.2", 5, "*****"},            // rounding carries out of the field
      {"0.005", "1.3", 5, "0.005"},
      {"123456789012345678", "N18C", 24, " 123,456,789,012,345,678"},
      {"i:42", "N10", 5, "*****"},              // display longer than the field
  };
  for (const auto& c : cases) {
    int used = 0;
    EXPECT_EQ(fmt(value_of(c.value), c.picture, c.len, &used), c.expected) << c.value << " under " << c.picture;
    EXPECT_EQ(used, c.len) << c.picture;
  }
}

TEST_F(ValText, SeparatorsFromSettings) {
  // fmt creates its NUM_CTX on each call, so the context used below is built after this change.
  env.set(26, ".").set(27, ",");
  EXPECT_EQ(fmt(num_dec("1234567.891"), "N10.2C", 17), "     1.234.567,89");
  env.set(26, "'");
  EXPECT_EQ(fmt(num_int(1234567), "9C", 11), "  1'234'567");
  env.set(27, " ");  // a blank decimal separator stands for "."
  EXPECT_EQ(fmt(num_dec("1.5"), "2.1", 4, nullptr), " 1.5");
}

TEST_F(ValText, RestOfFieldIsBlankAndOverflowIsStars) {
  int used = 0;
  // The display of "N5" is 6 wide, sign position included. The other 4 of the 10 bytes are blanked
  // but not counted in the result.
  EXPECT_EQ(fmt(num_int(-5), "N5", 10, &used), "    -5    ");
  EXPECT_EQ(used, 6);
  NUM_TYPE over;
  num_set_overflow(over);
  // The stars cover the display, not the field: 1 + 10 + 1 + 2 = 14 stars, then 2 blanks. In the
  // field of 5 below, the field is the limit.
  EXPECT_EQ(fmt(over, "N10.2", 16, &used), "**************  ");
  EXPECT_EQ(used, 14);
  EXPECT_EQ(fmt(over, "N10.2", 5, &used), "*****");
  EXPECT_EQ(used, 5);
  num_set_overflow(over, true);  // a number that does not fit shows no sign
  EXPECT_EQ(fmt(over, "N10.2", 16, &used), "**************  ");
  EXPECT_EQ(used, 14);
  char buf[21];
  // There is no picture to give a display width here, so the stars fill all 21 bytes.
  EXPECT_EQ(NUM_CTX().to_text_auto(over, buf, 21), 21);
  EXPECT_EQ(std::string(buf, 21), std::string(21, '*'));
}

TEST_F(ValText, ParsedPictureWithItsMask) {
  PIC_INFO pic{};
  std::vector<char> dst(8);
  // The parsed mask is written into the same buffer that later receives the text. Nothing may
  // write to dst between this call and to_text_rec, and a further value needs the mask parsed
  // again, because the text replaces it.
  PICTURE().parse_numeric(&pic, reinterpret_cast<PIC_MASK*>(dst.data()), 8, "###/###", false);
  NUM_CTX num;
  EXPECT_EQ(num.to_text_rec(dst.data(), 8, num_int(123456), pic), 7);
  EXPECT_EQ(std::string(dst.data(), 8), "123/456 ");
  // Without literals the destination need not hold the mask.
  PICTURE().parse_numeric(&pic, nullptr, 0, "N6C", false);
  // The 'x' fill shows that no mask is expected in the buffer: "N6C" has no literals, and pic
  // alone gives the width of 1 + 6 + 1 = 8.
  std::vector<char> out(9, 'x');
  EXPECT_EQ(num.to_text_rec(out.data(), 9, num_int(-123456), pic), 8);
  EXPECT_EQ(std::string(out.data(), 9), "-123,456 ");
}

TEST_F(ValText, XxlNumericSize) {
  const NUM_TYPE big = num_dec("1234567890123456789012.5");
  // The digits past the 18th are cut, not rounded: the kept part ends in 678 although a 9 follows,
  // and zeros hold the remaining places.
  EXPECT_EQ(fmt(big, "22.1", 24), "1234567890123456780000.0");  // 18 digits kept
  // The number was built before this switch and still shows all its digits afterwards, so the cut
  // above happens in formatting and not in num_dec.
  env.rec.k.xxl_numeric_size = 1;
  EXPECT_EQ(fmt(big, "22.1", 24), "1234567890123456789012.5");
}

TEST_F(ValText, OverLongPicturesAndWorkAreas) {
  // 300 digit positions: the picture is cut to 255 characters, safely.
  std::string pic(300, '#');
  int used = 0;
  std::string out = fmt(num_int(42), pic.c_str(), 300, &used);
  EXPECT_EQ(used, 255);
  // The display ends at position 255 with the digits right-aligned in it. The remaining 45 of the
  // 300 bytes are blanks.
  EXPECT_EQ(out.substr(250), "   42" + std::string(45, ' '));
  // Left-aligned and literal pictures wider than the 128-character work area.
  out = fmt(num_int(42), "N200L", 205, &used);
  EXPECT_EQ(used, 201);
  EXPECT_EQ(out, "42" + std::string(203, ' '));
  // The width is 1 + 150 + 1 + 1 = 153. The 2 fills the position behind the slash, the 4 ends the
  // run of 150, and the sign stands directly before the 4.
  out = fmt(num_int(-42), "N150/#", 160, &used);
  EXPECT_EQ(used, 153);
  EXPECT_EQ(out.substr(145), "    -4/2" + std::string(7, ' '));
  // Sign texts longer than 20 characters are cut to 20.
  const std::string sign(30, 's');
  const std::string signed_pic = "N3-" + sign;
  out = fmt(num_int(-7), signed_pic.c_str(), 25, &used);
  // The 20 characters kept of the sign and 3 digit positions make 23. Reading back below works
  // only if from_text cuts the sign of the same picture to the same length.
  EXPECT_EQ(used, 23);
  EXPECT_EQ(out, "  " + std::string(20, 's') + "7  ");
  NUM_TYPE back;
  NUM_CTX().from_text(back, out.data(), used, signed_pic.c_str());
  EXPECT_EQ(num_hexs(back), "FF F9 FF FF FF");
  // A repeat count far above the field: stars over the field only.
  EXPECT_EQ(fmt(num_int(1), "N32000", 40), std::string(40, '*'));
}

TEST_F(ValText, AutomaticPicture) {
  NUM_CTX num;
  char buf[21];
  EXPECT_EQ(num.to_text_auto(num_dec("12.5"), buf, 21), 5);
  EXPECT_EQ(std::string(buf, 5), " 12.5");
  char ref[21];
  // The automatic result must equal the explicit picture over all 21 bytes, blanks behind the
  // display included. "N##.#" keeps a sign position, hence the blank before 12.5.
  num.to_text(ref, 21, num_dec("12.5"), "N##.#");
  EXPECT_EQ(std::string(buf, 21), std::string(ref, 21));
  // A short-form integer is left-aligned in a display of 10 positions, whatever its digit count.
  // The negative number below takes one more for its sign, and zero takes a single position.
  EXPECT_EQ(num.to_text_auto(num_int(7), buf, 21), 10);
  EXPECT_EQ(std::string(buf, 10), "7         ");
  EXPECT_EQ(num.to_text_auto(num_int(-2000000000), buf, 21), 11);
  EXPECT_EQ(std::string(buf, 11), "-2000000000");
  EXPECT_EQ(num.to_text_auto(num_int(0), buf, 21), 1);
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(num.to_text_auto(num_dec("-0.25"), buf, 21), 4);
  EXPECT_EQ(std::string(buf, 4), "-.25");
}

// ---- text to numbers -----------------------------------------------------------------

struct READ_CASE {
  const char* text;
  const char* picture;
  // Bytes as num_hexs prints them. FF marks the short form, followed by the integer with its low
  // byte first: FF D2 04 is 0x04D2 = 1234. Otherwise the first byte is the exponent, 0x40 plus the
  // number of digit pairs before the point, with 0x80 added for a negative number, and each
  // further byte is one pair: C2 0C 22 32 is -12 34 . 50.
  const char* expected_hex;
};

TEST_F(ValText, ReadUnderPictures) {
  // The digits read decide the form, not the size of the value: "1234" gives the short form, while
  // the ten digits of "0000000001" give 41 01. A change that keeps the value but alters the form
  // fails here, since the bytes are compared.
  const READ_CASE cases[] = {
      {"-1,234.50", "N10.2C", "C2 0C 22 32"},
      {"     1,234,567.89", "N10.2C", "44 01 17 2D 43 59"},
      {"1234", "N10", "FF D2 04"},
      {"12-", "N5", "FF F4 FF FF FF"},
      {"    -5", "N5", "FF FB FF FF FF"},
      {"-5", "5", "FF 05"},                 // no "N": no sign
      {"   (42)", "N5-(,)", "FF D6 FF FF FF"},
      {"     42", "N5-(,)", "FF 2A"},
      {"   42CR", "N5-,CR", "FF D6 FF FF FF"},
      {"   42C", "N5-,CR", "FF 2A"},       // a partial match is no match
      {"42    ", "N5L", "FF 2A"},
      {"-42***", "N5LP*", "FF D6 FF FF FF"},
      {"12/34", "##/##", "FF D2 04"},
      {"1234567890", "N10", "45 0C 22 38 4E 5A"},
      {"0000000001", "N10", "41 01"},
      {"abc-12x3", "", "FF 7B"},            // every character, no sign
      {"", "N5", "FF"},
      {"", "", "FF"},
      {"12", "N5+P,;-", "FF 0C"},           // looking for "P": no sign at all is positive
      {"12-", "N5+P,;-", "FF F4 FF FF FF"}, // another sign is negative
      {"P12", "N5+P,;-", "FF 0C"},
      // The sign text is matched at the first character that is no digit or
      // separator, blanks and pad characters behind the digits included.
      {"12   ", "N5+P,;-", "FF F4 FF FF FF"},
      {"12 P ", "N5+P,;-", "FF F4 FF FF FF"},
      {"12***", "N5LP*+P,;-", "FF F4 FF FF FF"},
      {"42 -", "N5", "FF 2A"},
      {"42*-", "N5LP*", "FF 2A"},
      {"12 CR", "N5-,CR", "FF 0C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(num_hexs(read(c.text, c.picture)), c.expected_hex) << '"' << c.text << "\" under " << c.picture;
}

TEST_F(ValText, ReadWithSwappedSeparators) {
  env.set(26, ".").set(27, ",");
  // The points are skipped as group separators and the comma starts the decimals, which gives the
  // same bytes as "1,234,567.89" under the default settings.
  EXPECT_EQ(num_hexs(read("1.234.567,89", "N10.2C")), "44 01 17 2D 43 59");
}

TEST_F(ValText, ReadsOnlyItsInput) {
  // Text cut to the display, and huge texts without a picture.
  EXPECT_EQ(num_hexs(read("12345678", "3")), "FF 7B");
  // A one with 100000 zeros is far beyond the exponent range. The result must be the overflow mark
  // with the sign of the text, which from_digits shows below for the negative case.
  std::string huge = "1" + std::string(100000, '0');
  EXPECT_TRUE(num_is_overflow(read(huge, "")));
  EXPECT_FALSE(num_is_negative(read(huge, "")));
  const std::string neg_text = "-" + huge;
  NUM_TYPE neg_huge;
  NUM_CTX().from_digits(neg_huge, neg_text.data(), static_cast<int32_t>(neg_text.size()));
  EXPECT_TRUE(num_is_overflow(neg_huge));
  EXPECT_TRUE(num_is_negative(neg_huge));
  EXPECT_EQ(num_hexs(read(huge, "N5")), "FF A0 86 01");  // 100000, cut to 6 positions
  // Too small a number ends as zero and not as overflow.
  std::string tiny = "0." + std::string(300, '0') + "1";
  EXPECT_TRUE(num_is_zero(read(tiny, "")));
  // A display beyond the 255 mask positions read: 255 digits, too many for a number.
  EXPECT_TRUE(num_is_overflow(read(std::string(400, '9'), "400")));
  // The 250 blanks and 5 digits end exactly at position 255, the last one read, so no digit is
  // lost: 12345 is 0x3039.
  EXPECT_EQ(num_hexs(read(std::string(250, ' ') + "12345", "400")), "FF 39 30");
  // A length of zero reads nothing behind the pointer.
  NUM_TYPE out;
  NUM_CTX().from_text(out, "123", 0, "N5");
  EXPECT_EQ(num_hexs(out), "FF");
}

TEST_F(ValText, DigitsToNumber) {
  struct {
    const char* text;
    const char* hex;
    // The return value repeats the first byte of the number, sign bit included. In "0.05" the pair
    // 05 follows the point directly, giving 0x40; in "0.005" the first pair is 00 and is dropped,
    // so the exponent falls to 0x3F and the pair left is 50, or 0x32.
    int exponent;
  } cases[] = {
      {"007.50", "41 07 32", 0x41},
      {"-0", "00", 0},
      {"1,234.5", "42 0C 22 32", 0x42},
      {"0.05", "40 05", 0x40},
      {"0.005", "3F 32", 0x3F},
      {"- 12", "C1 0C", 0xC1},
      {"x", "00", 0},
  };
  // One context serves all cases, so state left over from one text would show in the next.
  NUM_CTX num;
  for (const auto& c : cases) {
    NUM_TYPE out;
    EXPECT_EQ(num.from_digits(out, c.text, static_cast<int32_t>(std::strlen(c.text))), c.exponent) << c.text;
    EXPECT_EQ(num_hexs(out), c.hex) << c.text;
  }
}

TEST_F(ValText, DigitsToNumberPrecision) {
  const char* digits = "1234567890123456789012345678901234567890";
  NUM_TYPE out;
  NUM_CTX().from_digits(out, digits, 40);
  // 40 digits are 20 pairs, so the exponent is 0x40 + 20 = 0x54 even though just nine pairs are
  // stored. The digits dropped still count towards the size of the number.
  EXPECT_EQ(num_hexs(out), "54 0C 22 38 4E 5A 0C 22 38 4E");  // 18 digits
  env.rec.k.xxl_numeric_size = 1;
  NUM_CTX().from_digits(out, digits, 40);
  // The larger size stores 19 pairs, or 38 digits, so the last pair of the 40 digits is still
  // dropped.
  EXPECT_EQ(num_hexs(out), "54 0C 22 38 4E 5A 0C 22 38 4E 5A 0C 22 38 4E 5A 0C 22 38 4E");
  NUM_CTX().from_digits(out, "123", 3);  // odd: the first byte holds one digit
  EXPECT_EQ(num_hexs(out), "42 01 17");
}

TEST_F(ValText, RoundTrips) {
  const struct {
    const char* value;
    const char* picture;
  } cases[] = {
      {"1234567.89", "N10.2C"}, {"-1234567.89", "N10.2C"}, {"-0.5", "N3.2"},  {"i:-42", "N5-(,)"},
      {"i:-42", "N5-,CR"},      {"i:42", "N5-,CR"},         {"i:-7", "N5LP*"}, {"i:123456", "N###/###"},
      {"0.25", ".2"},           {"i:-99", "N4+\\+;"},
      // Only the positive sign has a text: a left-aligned negative number ends in blanks or pad characters.
      {"i:-12", "N5L+P,;-"},    {"i:12", "N5L+P,;-"},      {"i:-12", "N5LP*+P,;-"}, {"i:12", "N5LP*+P,;-"},
  };
  NUM_CTX num;
  for (const auto& c : cases) {
    const NUM_TYPE n = value_of(c.value);
    char buf[40];
    const int used = num.to_text(buf, sizeof buf, n, c.picture);
    NUM_TYPE back;
    num.from_text(back, buf, used, c.picture);
    // Compares by value, not by bytes, because reading may choose another stored form than the one
    // value_of built.
    EXPECT_EQ(num_cmp(back, n, num.prec()), 0) << c.value << " under " << c.picture << ": \""
                                               << std::string(buf, used) << '"';
  }
}

// ---- alpha values --------------------------------------------------------------------

struct ALPHA_CASE {
  const char* value;
  const char* picture;
  int len;
  const char* choices;
  // Whether U and L in the picture change the letters; without it "abc" under "UUU" stays as it
  // is.
  bool apply_case;
  const char* expected;
};

TEST_F(ValText, AlphaValues) {
  // With choices, a value longer than the picture is replaced by the first item that agrees with
  // it over the picture's width, ignoring case. "wedx" under "XXX" is compared as "wed" and
  // becomes "Wednesday". "Apricot" under "XX" passes over the range A-C, matches "Apple" on "Ap"
  // and is cut to the field of 4. "Zebra" finds no item and is cut to the picture.
  const ALPHA_CASE cases[] = {
      {"ABCDEF", "XX-XX", 5, nullptr, false, "AB-CD"},
      {"abc", "UUU", 3, nullptr, true, "ABC"},
      {"abc", "UUU", 3, nullptr, false, "abc"},
      {"ABC", "LXU", 3, nullptr, true, "aBC"},
      {"ab", "X5", 8, nullptr, false, "ab      "},
      {"abcdef", "", 4, nullptr, false, "abcd"},
      {"12345", "##-##-##", 8, nullptr, false, "12-34-5 "},
      {"Wed", "XXX", 10, "Monday,Tuesday,Wednesday", false, "Wed       "},  // not longer: kept
      {"Wednes", "XXX", 10, "Monday,Tuesday,Wednesday", false, "Wednesday "},
      {"wedx", "XXX", 10, "Monday,Tuesday,Wednesday", false, "Wednesday "},
      {"Apricot", "XX", 4, "A-C,Apple", false, "Appl"},  // range starts skipped, cut to the field
      {"Zebra", "XX", 4, "A-C,Apple", false, "Ze  "},
  };
  PIC_FMT fmt;
  for (const auto& c : cases) {
    std::vector<char> dst(static_cast<size_t>(c.len), '?');
    // The result is 0 for these pictures; the Rtl tests below get 1 for pictures with "H".
    EXPECT_EQ(fmt.alpha_to_text(dst.data(), c.len, c.value, static_cast<int32_t>(std::strlen(c.value)), c.picture,
                                c.choices, c.apply_case),
              0);
    EXPECT_EQ(std::string(dst.data(), dst.size()), c.expected) << c.value << " under " << c.picture;
  }
}

TEST_F(ValText, AlphaOverLongInputs) {
  PIC_FMT fmt;
  std::string value(5000, 'v');
  std::vector<char> dst(10);
  fmt.alpha_to_text(dst.data(), 10, value.data(), static_cast<int32_t>(value.size()), "X20", nullptr, true);
  EXPECT_EQ(std::string(dst.data(), 10), std::string(10, 'v'));
  // The literal stands behind 400 positions and so outside the field of 300 bytes; it must not
  // turn up in the output.
  std::string pic = std::string(400, 'X') + "-";
  std::vector<char> wide(300);
  fmt.alpha_to_text(wide.data(), 300, "ab", 2, pic.c_str(), nullptr, false);
  EXPECT_EQ(std::string(wide.data(), 300), "ab" + std::string(298, ' '));
}

// ---- logical values ------------------------------------------------------------------

TEST_F(ValText, LogicalToText) {
  // The first choice stands for true and the second for false, and any value other than 0 counts
  // as true, as the 7 shows. A picture wider than the field gives stars, while a word longer than
  // the picture is just cut to it.
  const struct {
    int value;
    const char* picture;
    int len;
    const char* choices;
    const char* expected;
  } cases[] = {
      {1, "", 5, nullptr, "True "},
      {0, "", 5, nullptr, "False"},
      {1, "XXX", 3, nullptr, "Tru"},
      {1, "XXX", 2, nullptr, "**"},
      {0, "XXXX", 6, "Yes,No", "No    "},
      {1, "[X]", 3, "Y,N", "[Y]"},
      {7, "X2", 4, "", "Tr  "},
  };
  PIC_FMT fmt;
  for (const auto& c : cases) {
    std::vector<char> dst(static_cast<size_t>(c.len), '?');
    EXPECT_EQ(fmt.logical_to_text(dst.data(), c.len, c.value, c.picture, c.choices), 0);
    EXPECT_EQ(std::string(dst.data(), dst.size()), c.expected) << c.picture;
  }
  // Words longer than 50 characters are cut.
  std::string choices = std::string(80, 'y') + ",n";
  // Field and picture both have room for 60 characters, so the ten blanks expected can come only
  // from the cut of the word.
  std::vector<char> dst(60);
  fmt.logical_to_text(dst.data(), 60, 1, "X60", choices.c_str());
  EXPECT_EQ(std::string(dst.data(), 60), std::string(50, 'y') + std::string(10, ' '));
}

TEST_F(ValText, LogicalFromText) {
  // A result of 0 means a word was recognized and 1 that none was, in which case truth stays
  // untouched. Words are compared over the shorter length and without regard to case, so both "t"
  // and "Truest" match "True". With rtl set, the Hebrew pair replaces the English one and "t" is
  // no longer known.
  const struct {
    const char* text;
    const char* choices;
    int rtl;
    int result;
    int truth;
  } cases[] = {
      {"t", nullptr, 0, 0, 1},        {"yes", nullptr, 0, 1, -1},   {"false  ", nullptr, 0, 0, 0},
      {"", nullptr, 0, 0, 0},         {"   ", nullptr, 0, 0, 0},     {"F", nullptr, 0, 0, 0},
      {"n", "Yes,No", 0, 0, 0},       {"YES", "Yes,No", 0, 0, 1},   {"Truest", nullptr, 0, 0, 1},
      {"\xE0", nullptr, 1, 0, 1},     {"\xF9\xF7", nullptr, 1, 0, 0}, {"t", nullptr, 1, 1, -1},
  };
  PIC_FMT fmt;
  for (const auto& c : cases) {
    std::vector<char> text(c.text, c.text + std::strlen(c.text));
    // -1 is neither truth value, so the cases that fail can prove that nothing was stored.
    int truth = -1;
    EXPECT_EQ(fmt.logical_from_text(text.data(), static_cast<int32_t>(text.size()), &truth, c.choices, c.rtl),
              c.result)
        << '"' << c.text << '"';
    EXPECT_EQ(truth, c.truth) << '"' << c.text << '"';
  }
}

// ---- by attribute --------------------------------------------------------------------

TEST_F(ValText, ValueByAttribute) {
  PIC_FMT fmt;
  char dst[16];
  int32_t used = -1;
  EXPECT_EQ(fmt.value_to_text(dst, 16, num_int(-5), 'N', "N5", &used, nullptr), 0);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(std::string(dst, 16), "    -5          ");
  fmt.value_to_text(dst, 16, num_int(730120), 'D', "##/##/####", &used, nullptr);
  EXPECT_EQ(std::string(dst, 16), "01/01/2000      ");
  EXPECT_EQ(used, 10);
  // The fraction of a day number is ignored: 730120.75 shows the same date as 730120.
  fmt.value_to_text(dst, 16, num_dec("730120.75"), 'D', "##/##/####", &used, nullptr);
  EXPECT_EQ(std::string(dst, 10), "01/01/2000");
  // 3661 seconds are 3600 + 60 + 1, or 01:01:01.
  fmt.value_to_text(dst, 16, num_int(3661), 'T', "HH:MM:SS", &used, nullptr);
  EXPECT_EQ(std::string(dst, 16), "01:01:01        ");
  // A time that does not fit is starred, not cut, since "01:0" could be taken for a value.
  fmt.value_to_text(dst, 4, num_int(3661), 'T', "HH:MM:SS", &used, nullptr);
  EXPECT_EQ(std::string(dst, 4), "****");
  // With a parsed picture whose mask the destination holds.
  PIC_INFO pic{};
  // The mask has to be parsed into dst just before its use, because the calls above left their
  // text there. With pic given, the picture text and the used length may be null.
  PICTURE().parse_numeric(&pic, reinterpret_cast<PIC_MASK*>(dst), 16, "##/##", false);
  fmt.value_to_text(dst, 16, num_int(1234), 'N', nullptr, nullptr, &pic);
  EXPECT_EQ(std::string(dst, 16), "12/34           ");
}

// ---- lists, keywords, reordering -----------------------------------------------------

std::vector<std::string> items_of(const char* buf, const char* end) {
  std::vector<std::string> out;
  // The items lie one behind the other, each closed by a zero, so the step is the item's length
  // plus 1. The walk also ends at an empty item.
  for (const char* p = buf; p < end && *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

TEST(SplitList, ItemsAndSeparators) {
  const struct {
    const char* text;
    bool upper, no_range;
    std::vector<std::string> items;
    // One character for each gap between two items, telling a range from a list: a, b and c with
    // ",-" mean a, then b to c. With no_range the hyphen stays in the item, and a backslash makes
    // the next character plain text.
    const char* seps;
  } cases[] = {
      {"a, b-c,\\,d", false, false, {"a", "b", "c", ",d"}, ",-,"},
      {"a, b-c", false, true, {"a", "b-c"}, ","},
      {"x\\-y-z", true, false, {"X-Y", "Z"}, "-"},
      {"", false, false, {}, ""},
      {"one", false, false, {"one"}, ""},
  };
  for (const auto& c : cases) {
    // Room for the text, its zero and one more closing zero. The '#' fill exposes a terminator
    // that was not written.
    const size_t n = std::strlen(c.text) + 2;
    std::vector<char> buf(n, '#'), seps(n, '#');
    char* end = str_split_list(buf.data(), seps.data(), c.text, c.upper, c.no_range);
    EXPECT_EQ(*end, 0);
    EXPECT_LT(end, buf.data() + n);
    EXPECT_EQ(items_of(buf.data(), end), c.items) << c.text;
    EXPECT_STREQ(seps.data(), c.seps) << c.text;
  }
}

// The length given limits the comparison to at most the four letters of the keyword: "ASXX" with
// length 2 is compared as "AS" and matches, and "ASISX" matches on its first four. Letter case
// counts.
TEST(PicIsAsis, Keyword) {
  EXPECT_EQ(pic_is_asis("", 0), 1);
  EXPECT_EQ(pic_is_asis(nullptr, 5), 1);
  EXPECT_EQ(pic_is_asis("ASIS", 4), 1);
  EXPECT_EQ(pic_is_asis("ASISX", 5), 1);
  EXPECT_EQ(pic_is_asis("AS", 2), 1);
  EXPECT_EQ(pic_is_asis("ASXX", 2), 1);
  EXPECT_EQ(pic_is_asis("ASIT", 4), 0);
  EXPECT_EQ(pic_is_asis("asis", 4), 0);
  EXPECT_EQ(pic_is_asis("N5", 2), 0);
}

class Rtl : public ::testing::Test {
 protected:
  // The letter outlives the fixture, so it is reset here, also after a skipped or failed test;
  // otherwise later tests would run with Hebrew reordering on.
  ~Rtl() override { local_language_letter_set(0); }
  static std::string v2l(std::string s) {
    rtl_visual_to_logical(s.data(), static_cast<int32_t>(s.size()));
    return s;
  }
  static std::string l2v(std::string s) {
    rtl_logical_to_visual(s.data(), static_cast<int32_t>(s.size()));
    return s;
  }
};

TEST_F(Rtl, OnlyInTheHebrewEdition) {
  local_language_letter_set(0);
  EXPECT_EQ(v2l("\x80 abc \x81"), "\x80 abc \x81");
  EXPECT_EQ(l2v("ab\x80"), "ab\x80");
}

TEST_F(Rtl, Reordering) {
  local_language_letter_set('H');
  if (local_language_letter() != 'H') GTEST_SKIP() << "a bound library decides the letter";
  // A run reaches from its first Latin letter to the next Hebrew one, blank included: "abc " turns
  // into " cba", which is why two blanks now stand before it and none behind.
  EXPECT_EQ(v2l("\x80\x81 abc \x82"), "\x80\x81  cba\x82");
  EXPECT_EQ(v2l("\x80 ab."), "\x80 ba.");      // a run to the end keeps its last character
  EXPECT_EQ(v2l("12 \x80"), "12 \x80");         // runs begin with a Latin letter
  // The literal is split because a and b are hex digits and would otherwise be read as part of the
  // escape \x80.
  EXPECT_EQ(l2v("ab\x80"), "\x80" "ab");
  EXPECT_EQ(l2v("ab\x80" "cd"), "dc\x80" "ab");
  // A right-to-left logical picture shows the Hebrew pair by default.
  SETTINGS_RIG env;
  PIC_FMT fmt;
  char dst[4];
  EXPECT_EQ(fmt.logical_to_text(dst, 4, 0, "HX3", nullptr), 1);
  EXPECT_EQ(std::string(dst, 4), "\xF9\xF7\xF8 ");
  EXPECT_EQ(fmt.alpha_to_text(dst, 4, "ab", 2, "HX4", nullptr, false), 1);
  // Through the character layer.
  char text[] = "\x80 ab.";
  // Reorders text in place; the rtl_v2l calls below start from this new order.
  EXPECT_EQ(text_to_logical(text, 5, 'L'), 5);
  EXPECT_EQ(std::string(text, 5), "\x80 ba.");
  // Over buffers: no more than the shortest length, the input kept.
  char out[6] = {};
  // The output length of 3 is the shortest, so just the first three characters are taken. The
  // zeros in out end the string for the comparison.
  EXPECT_EQ(rtl_v2l(5, text, 5, out, 3, 0, 0, 0, 0), 3);
  EXPECT_EQ(std::string(out), "\x80 b");
  EXPECT_EQ(std::string(text, 5), "\x80 ba.");
  EXPECT_EQ(rtl_v2l(5, nullptr, 5, out, 5, 0, 0, 0, 0), 0);
  char logical[] = "ab\x80";
  char visual[4] = {};
  EXPECT_EQ(rtl_l2v(logical, visual, nullptr, 3, 0, 0, 0), 3);
  EXPECT_EQ(std::string(visual), "\x80" "ab");
  EXPECT_EQ(rtl_l2v(logical, visual, nullptr, 0, 0, 0, 0), 0);
  // The length: the built-in reordering keeps every character.
  EXPECT_EQ(rtl_v2l_len(text, 5), 5);
  EXPECT_EQ(rtl_v2l_len(text, 0), 0);
  EXPECT_EQ(rtl_v2l_len(nullptr, 3), 0);
}

}  // namespace
