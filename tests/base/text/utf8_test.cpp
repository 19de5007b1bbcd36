// UTF-8 decoding and encoding, and the evaluator's code page.
#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "rt/run/gctx.h"
#include "support/settings_rig.h"

namespace {

TEST(Utf8, DecodeTable) {
  struct {
    std::string bytes;
    char16_t value;
    int32_t used;
  } cases[] = {
      {"A", u'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\xC3\xA9", 233, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x9F\x98\x80", UTF8_NO_CHAR, 4},       // above U+FFFF
      {"\xF8\x88\x80\x80\x80", UTF8_NO_CHAR, 5},   // five-byte form
      {"\xFC\x84\x80\x80\x80\x80", UTF8_NO_CHAR, 6},
      {"\xA9z", UTF8_NO_CHAR, 1},                   // a continuation byte without a lead
      {"\xC3z", UTF8_NO_CHAR, 1},                   // cut short by a byte that does not continue it
      {"\xE2\x82z", UTF8_NO_CHAR, 2},
      {std::string("\xE2\0\xAC", 3), UTF8_NO_CHAR, 1},  // never read past a zero byte
      {"\xC0\xAF", UTF8_NO_CHAR, 2},                // over-long '/'
      {"\xE0\x80\xAF", UTF8_NO_CHAR, 3},
      {"\xF0\x8F\xBF\xBF", UTF8_NO_CHAR, 4},
      {"\xC2\x80", 0x80, 2},
      {"\xE0\xA0\x80", 0x800, 3},
  };
  for (const auto& c : cases) {
    char16_t v = 1;
    EXPECT_EQ(utf8_char_decode(c.bytes.c_str(), &v), c.used) << c.bytes;
    EXPECT_EQ(v, c.value) << c.bytes;
    EXPECT_EQ(utf8_char_decode(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &v), c.used) << c.bytes;
  }
  char16_t v = 0;
  EXPECT_EQ(utf8_char_decode("\xE2\x82\xAC", 2, &v), 2);  // cut by the end of the bytes
  EXPECT_EQ(v, UTF8_NO_CHAR);
  EXPECT_EQ(utf8_char_decode("abc", 0, &v), 0);
}

TEST(Utf8, EncodeAndRoundTrip) {
  struct {
    char16_t value;
    std::string bytes;
  } cases[] = {{u'A', "A"}, {127, "\x7F"}, {128, "\xC2\x80"}, {233, "\xC3\xA9"},
               {2047, "\xDF\xBF"}, {2048, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"}};
  for (const auto& c : cases) {
    char out[5] = {'#', '#', '#', '#', '#'};
    int32_t n = utf8_char_encode(c.value, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
    EXPECT_EQ(out[n], 0);
    char16_t back = 0;
    EXPECT_EQ(utf8_char_decode(out, &back), n);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Utf8, TextsBothWays) {
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  char16_t values[16];
  int32_t n = utf8_to_ucs2(text, sizeof text - 1, values, 16);
  EXPECT_EQ(std::u16string(values, static_cast<size_t>(n)), std::u16string(u"a\u00E9\u20AC\u25A0z"));
  EXPECT_EQ(utf8_to_ucs2(text, sizeof text - 1, values, 2), 2);  // most values
  EXPECT_EQ(utf8_to_ucs2(text, 2, values, 16), 2);              // the cut sequence ends the bytes
  EXPECT_EQ(values[1], UTF8_NO_CHAR);
  EXPECT_EQ(utf8_to_ucs2("ab\0cd", 5, values, 16), 2);         // a zero byte ends the text

  const char16_t wide[] = u"a\u00E9\u20AC";
  char out[16];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(ucs2_to_utf8(wide, 3, out, 16), 6);
  EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC");
  // Room: a character that does not fit is left out, nothing is written past it.
  for (int32_t room = 0; room <= 7; ++room) {
    std::memset(out, '#', sizeof out);
    int32_t expected = room >= 6 ? 6 : room >= 3 ? 3 : room >= 1 ? 1 : 0;
    EXPECT_EQ(ucs2_to_utf8(wide, 3, out, room), expected) << room;
    for (int32_t k = room; k < 16; ++k) ASSERT_EQ(out[k], '#') << "room " << room << " byte " << k;
    if (expected < room) {
      EXPECT_EQ(out[expected], 0);
    }
  }
  const char16_t zero_inside[] = {u'x', 0, u'y'};
  EXPECT_EQ(ucs2_to_utf8(zero_inside, 3, out, 16), 1);
}

TEST(Utf8, OverLongInputIsCutSafely) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "\xE2\x82\xAC";
  std::vector<char16_t> values(101, u'#');
  EXPECT_EQ(utf8_to_ucs2(big.data(), static_cast<int32_t>(big.size()), values.data(), 100), 100);
  EXPECT_EQ(values[100], u'#');
  std::u16string wide(70000, u'\u20AC');
  std::vector<char> out(301, '#');
  EXPECT_EQ(ucs2_to_utf8(wide.data(), static_cast<int32_t>(wide.size()), out.data(), 299), 297);
  EXPECT_EQ(out[297], 0);
  EXPECT_EQ(out[299], '#');
}

// A context whose evaluator converts in the Hebrew code page.
struct HEBREW_CTX {
  GCTX ctx{GCTX_DEFAULT_ID + 31};
  HEBREW_CTX() { ctx.evaluator.code_page = 1255; }
};

TEST(Utf8, MultibyteToSixteenBitInTheEvaluatorsCodePage) {
  SETTINGS_RIG env;
  char16_t* values = nullptr;
  EXPECT_EQ(mbcs_to_utf16(nullptr, "x", 0, &values, 0), 0);
  EXPECT_EQ(values, nullptr);
  ASSERT_EQ(mbcs_to_utf16(nullptr, "\xE9\xF9", 2, &values, 0), 2);  // the ANSI code page
  EXPECT_EQ(mem_block_len(values), 6);
  EXPECT_EQ(values[0], 0xE9);
  EXPECT_EQ(values[1], 0xF9);
  EXPECT_EQ(values[2], 0);
  mem_release(values);

  HEBREW_CTX hebrew;
  EXP_CTX* evaluator = utf8_context_evaluator(&hebrew.ctx);
  EXPECT_EQ(evaluator, &hebrew.ctx.evaluator);
  EXPECT_EQ(evaluator_code_page(evaluator), 1255);
  EXPECT_EQ(utf8_context_evaluator(nullptr), nullptr);
  EXPECT_EQ(evaluator_code_page(nullptr), 0);
  char16_t room[4] = {};
  char16_t* given = room;
  EXPECT_EQ(mbcs_to_utf16(evaluator, "\xF9\xE0\xE9", 3, &given, 2), 2);  // no more than the room
  EXPECT_EQ(given, room);
  EXPECT_EQ(room[0], 0x05E9);
  EXPECT_EQ(room[1], 0x05D0);
  EXPECT_EQ(room[2], 0);
  char back[4] = {};
  EXPECT_EQ(utf16_to_mbcs(evaluator, room, 2, back, 4), 2);
  EXPECT_STREQ(back, "\xF9\xE0");
  hebrew.ctx.evaluator.code_page = 0;
  EXPECT_EQ(evaluator_code_page(evaluator), 0);
}

TEST(Utf8Str, FromAnsiAndBack) {
  SETTINGS_RIG env;
  struct {
    const char* ansi;
    int32_t length;
    const char* utf8;
  } cases[] = {
      {"", 0, ""},
      {"caf\xE9", 0, "caf\xC3\xA9"},
      {"caf\xE9 \x80", 3, "caf"},
      {"\x80\xFC", 0, "\xE2\x82\xAC\xC3\xBC"},
      {"a\x81z", 0, "a\xEF\xBF\xBDz"},  // a byte CP1252 does not define
  };
  for (const auto& c : cases) {
    UTF8_STR s;
    s.from_ansi(c.ansi, c.length);
    EXPECT_STREQ(s.c_str(), c.utf8) << c.ansi;
    EXPECT_EQ(s.length(), std::strlen(c.utf8));
  }
  UTF8_STR s;
  s.from_ansi(nullptr);
  EXPECT_EQ(s.length(), 0u);
  s.from_ansi("\xE9t\xE9");
  EXPECT_STREQ(s.to_ansi(), "\xE9t\xE9");
  EXPECT_EQ(s.length(), 3u);
}

TEST(Utf8Str, ToAnsiMarksWhatTheCodePageLacks) {
  SETTINGS_RIG env;
  struct {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"\xE6\x97\xA5x", "?x"},               // 日 is not in CP1252: the string gets shorter
      {"\xF0\x9F\x98\x80!", "?!"},           // above U+FFFF
      {"\xC3(", "?("},                       // malformed
      {"\xE2\x82\xAC", "\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    UTF8_STR s;
    s.assign(c.utf8);
    EXPECT_STREQ(s.to_ansi(), c.ansi) << c.utf8;
    EXPECT_EQ(s.length(), std::strlen(c.ansi));
  }
  UTF8_STR t;
  t.assign(" \t x y \r\n").trim();
  EXPECT_STREQ(t.c_str(), "x y");
}

TEST(Utf8Str, ContextChoosesTheCodePage) {
  SETTINGS_RIG env;
  HEBREW_CTX context;
  UTF8_STR hebrew(&context.ctx);
  hebrew.from_ansi("\xF9\xE0");
  EXPECT_STREQ(hebrew.c_str(), "\xD7\xA9\xD7\x90");
  EXPECT_STREQ(hebrew.to_ansi(), "\xF9\xE0");
  UTF8_STR plain;  // no context: the ANSI code page
  plain.from_ansi("\xF9");
  EXPECT_STREQ(plain.c_str(), "\xC3\xB9");
}

TEST(Utf8Str, LongTexts) {
  SETTINGS_RIG env;
  std::string ansi(100000, '\xE9');
  UTF8_STR s;
  s.from_ansi(ansi.c_str());
  EXPECT_EQ(s.length(), 200000u);
  EXPECT_EQ(std::string(s.to_ansi()), ansi);
  s.from_ansi(ansi.c_str(), 10);
  EXPECT_EQ(s.length(), 20u);
}

}  // namespace
