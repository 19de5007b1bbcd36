// Code pages by setting and edition; conversions between ANSI, OEM, UTF-8 and
// 16-bit values, with characters that do not map and limited room.
#include "base/text/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "platform/loggw.h"
#include "support/settings_rig.h"

namespace {

TEST(CodePage, DefaultsFollowTheEdition) {
  // No code page is set in this rig, so the edition letter alone decides the ANSI page, while the
  // OEM page stays CP850 for each letter tried.
  SETTINGS_RIG env;
  struct {
    char letter;
    const char* ansi;
  } cases[] = {{0, "CP1252"}, {'E', "CP1252"}, {'H', "CP1255"}, {'J', "CP932"}};
  for (const auto& c : cases) {
    local_language_letter_set(c.letter);
    EXPECT_EQ(code_page_ansi(), c.ansi) << c.letter;
    EXPECT_EQ(code_page_oem(), "CP850") << c.letter;
    // The number 0 names the current ANSI code page, so it has to follow the letter as well.
    EXPECT_EQ(code_page_name(0), c.ansi);
  }
  // The letter outlives this test. Left at 'J', it would turn the CP1252 fallbacks expected in the
  // next test into CP932.
  local_language_letter_set(0);
}

TEST(CodePage, SettingsChooseTheCodePages) {
  SETTINGS_RIG env;
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so the previous sink must be put back before
  // this test returns.
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { lines.push_back(line); });
  struct {
    const char* value;
    const char* ansi;
  } cases[] = {
      {"1255", "CP1255"}, {" 932 ", "CP932"}, {"CP1250", "CP1250"}, {"65001", "UTF-8"},
      {"", "CP1252"},     {"NOSUCHPAGE", "CP1252"}, {"99999", "CP1252"}, {"123456789012", "CP1252"},
  };
  // A bare number gets the CP prefix once its blanks are dropped (" 932 " gives CP932), and 65001
  // becomes UTF-8. An empty or unusable value falls back to the edition's default.
  for (const auto& c : cases) {
    env.set_value(ANSI_CODE_PAGE_KEY, c.value);
    EXPECT_EQ(code_page_ansi(), c.ansi) << c.value;
  }
  env.set_value(OEM_CODE_PAGE_KEY, "437");
  EXPECT_EQ(code_page_oem(), "CP437");
  loggw_set_sink(previous);
  ASSERT_FALSE(lines.empty());
  // Being the first line logged, this also shows that the valid values and the empty one before it
  // were accepted silently.
  EXPECT_NE(lines[0].find("NOSUCHPAGE"), std::string::npos);
  EXPECT_EQ(code_page_name(1252), "CP1252");
  EXPECT_EQ(code_page_name(65001), "UTF-8");
}

TEST(CodePage, ToAndFromSixteenBitValues) {
  struct {
    const char* code_page;
    std::string bytes;
    std::u16string values;
  } cases[] = {
      {"CP1252", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {"CP850", "\x82\x9C", u"\u00E9\u00A3"},
      {"CP1255", "\xF9\xE0", u"\u05E9\u05D0"},
      {"CP932", "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {"UTF-8", "\xC3\xA9", u"\u00E9"},
  };
  for (const auto& c : cases) {
    char16_t wide[16];
    int32_t n = code_page_to_utf16(c.code_page, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), wide, 16);
    // The result is cut by the returned count, which is in 16-bit values and not bytes: the four
    // CP932 bytes give 2.
    EXPECT_EQ(std::u16string(wide, static_cast<size_t>(n)), c.values) << c.code_page;
    char narrow[16];
    int32_t m = code_page_from_utf16(c.code_page, c.values.data(), static_cast<int32_t>(c.values.size()), narrow, 16);
    EXPECT_EQ(std::string(narrow, static_cast<size_t>(m)), c.bytes) << c.code_page;
  }
}

TEST(CodePage, BadInputAndMissingCharacters) {
  char16_t wide[8];
  // 0x81 is not defined in CP1252; a CP932 lead byte without its second byte.
  int32_t n = code_page_to_utf16("CP1252", "a\x81z", 3, wide, 8);
  EXPECT_EQ(std::u16string(wide, static_cast<size_t>(n)), u"a\uFFFDz");
  // CP1255 holds a letter back for its marks: it still comes before the replacement.
  n = code_page_to_utf16("CP1255", "\xF9\xFF\xE0", 3, wide, 8);
  EXPECT_EQ(std::u16string(wide, static_cast<size_t>(n)), u"\u05E9\uFFFD\u05D0");
  n = code_page_to_utf16("CP932", "a\x93", 2, wide, 8);
  EXPECT_EQ(std::u16string(wide, static_cast<size_t>(n)), u"a\uFFFD");

  char narrow[8];
  const char16_t missing[] = u"a\u65E5\u20AC";
  n = code_page_from_utf16("CP1252", missing, 3, narrow, 8);
  // The kanji has no CP1252 form and becomes '?', while the euro sign maps to the single byte
  // 0x80.
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), "a?\x80");
  // A lone surrogate and a pair: one '?' each.
  const char16_t surrogates[] = {u'x', 0xD800, u'y', 0xD83D, 0xDE00, u'z'};
  // Six values give five bytes, because 0xD83D and 0xDE00 are consumed together as one character.
  n = code_page_from_utf16("CP1252", surrogates, 6, narrow, 8);
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), "x?y?z");
  // ANSI to OEM directly.
  n = code_page_convert("CP1252", "CP850", "\xE9\x80!", 3, narrow, 8);
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), "\x82?!");
  // The literal is split because 'A' is a hex digit and would otherwise extend the \xFA escape.
  // The two-byte kanji gives one '?', not one per byte.
  n = code_page_convert("CP932", "CP1252", "\x93\xFA" "A", 3, narrow, 8);
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), "?A");
  EXPECT_EQ(code_page_to_utf16("NO-SUCH", "a", 1, wide, 8), 0);
}

TEST(CodePage, RoomIsNeverExceeded) {
  // Over-long input into small room: whole characters only, nothing past it.
  std::string long_text(50000, '\xE9');
  // The buffers are larger than the room passed and filled with '#', so a write just past the room
  // shows.
  std::vector<char16_t> wide(12, u'#');
  EXPECT_EQ(code_page_to_utf16("CP1252", long_text.data(), static_cast<int32_t>(long_text.size()), wide.data(), 10),
            10);
  EXPECT_EQ(wide[10], u'#');
  std::u16string kanji(30000, u'\u65E5');
  std::vector<char> narrow(12, '#');
  // Each kanji takes two bytes in CP932, so a room of 7 holds three of them, 6 bytes, and no half
  // character follows.
  EXPECT_EQ(code_page_from_utf16("CP932", kanji.data(), static_cast<int32_t>(kanji.size()), narrow.data(), 7), 6);
  EXPECT_EQ(narrow[7], '#');
  // The kanji bytes reached index 5, which the next check expects to be '#', so the marks are
  // renewed.
  narrow.assign(12, '#');
  // Each \xE9 becomes two bytes in UTF-8: two characters fill 4 of the 5 bytes.
  EXPECT_EQ(code_page_convert("CP1252", "UTF-8", long_text.data(), static_cast<int32_t>(long_text.size()),
                              narrow.data(), 5),
            4);
  EXPECT_EQ(narrow[5], '#');
  // No room, a negative length and a null source each convert nothing and return 0.
  EXPECT_EQ(code_page_to_utf16("CP1252", "abc", 3, wide.data(), 0), 0);
  EXPECT_EQ(code_page_to_utf16("CP1252", "abc", -1, wide.data(), 5), 0);
  EXPECT_EQ(code_page_from_utf16("CP1252", nullptr, 3, narrow.data(), 5), 0);
}

}  // namespace
