// Windows-1252 and UTF-8 without a converter, against iconv: every byte of
// the code page both ways, the five unassigned bytes through their C1
// stand-ins, malformed UTF-8 and missing characters as '?', cuts between
// characters, and the exact road that names the first refused character.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text/code_page.h"
#include "base/text/cp1252_utf8.h"

namespace {

bool unassigned(int b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

std::string iconv_text(const char* from, const char* to, const std::string& in) {
  std::string out(in.size() * 4 + 4, '\0');
  const int32_t n = code_page_convert(from, to, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                      static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Cp1252Utf8, EveryByteAgreesWithIconvBothWays) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    const std::string u = cp1252::to_utf8(one);
    if (unassigned(b)) {
      // The C1 control of the same value.
      const std::string c1{static_cast<char>(0xC2), static_cast<char>(b)};
      EXPECT_EQ(u, c1);
    } else {
      EXPECT_EQ(u, iconv_text("CP1252", "UTF-8", one));
    }
    char back[4] = {};
    ASSERT_EQ(cp1252::from_utf8(u.data(), u.size(), back, sizeof back), 1u);
    EXPECT_EQ(back[0], one[0]);
    std::string exact;
    std::size_t bad = 99;
    EXPECT_TRUE(cp1252::from_utf8_exact(u, &exact, &bad));
    EXPECT_EQ(exact, one);
  }
  EXPECT_TRUE(cp1252::ascii("plain text, longer than a word", 30));
  EXPECT_FALSE(cp1252::ascii("plain text, longer than a word\xE9", 31));
  EXPECT_FALSE(cp1252::ascii("\x80", 1));
}

// Random texts of valid characters: the conversion agrees with iconv's,
// which gives '?' where the code page lacks a character (//TRANSLIT off).
TEST(Cp1252Utf8, RandomCharactersAgreeWithIconv) {
  std::mt19937 rng(1252);
  const char32_t pool[] = {U'a', U'Z', U' ', U'\u00E9', U'\u00DF', U'\u00FF', U'\u20AC', U'\u0152', U'\u2122',
                           U'\u65E5', U'\u0410', U'\U0001F600', U'\u00A0', U'\u0178'};
  for (int round = 0; round < 200; ++round) {
    std::u32string text;
    for (int i = rng() % 12; i > 0; --i) text.push_back(pool[rng() % (sizeof pool / sizeof pool[0])]);
    std::string u;
    std::string want;
    for (char32_t c : text) {
      const std::string enc = iconv_text("UTF-32LE", "UTF-8", std::string(reinterpret_cast<const char*>(&c), 4));
      u += enc;
      const std::string cp = iconv_text("UTF-8", "CP1252", enc);
      want += cp.size() == 1 ? cp : "?";
    }
    std::string got(u.size(), '\0');
    bool lossy = false;
    got.resize(cp1252::from_utf8(u.data(), u.size(), got.data(), got.size(), &lossy));
    EXPECT_EQ(got, want) << u;
    EXPECT_EQ(lossy, want.find('?') != std::string::npos);
    if (!lossy) {
      EXPECT_EQ(cp1252::to_utf8(got), u);
    }
  }
}

TEST(Cp1252Utf8, MalformedPartsAndCutsGiveOneMarkEach) {
  struct CASE {
    std::string in, out;
  } cases[] = {
      {"a\xC3", "a?"},                 // cut short at the end
      {"\xC3" "b", "?b"},              // a byte that does not continue it
      {"\xC0\xAF", "??"},              // over-long lead, stray continuation
      {"\xE0\x80\x80", "???"},         // over-long three-byte form
      {"\xED\xA0\x80", "???"},         // a surrogate
      {"\xF4\x90\x80\x80", "????"},    // above U+10FFFF
      {"\xE2\x82", "?"},               // a three-byte sequence cut short
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\x80?"},
      {"\xFF\xFE", "??"},
  };
  for (const CASE& c : cases) {
    std::string got(c.in.size(), '\0');
    bool lossy = false;
    got.resize(cp1252::from_utf8(c.in.data(), c.in.size(), got.data(), got.size(), &lossy));
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(lossy);
    std::string exact;
    std::size_t bad = 99;
    EXPECT_FALSE(cp1252::from_utf8_exact(c.in, &exact, &bad)) << c.in;
  }
  // The room cuts between characters: three of the five.
  const std::string e5 = "\xC3\xA9\xE2\x82\xAC\xC3\xA9" "ab";
  char out[3];
  ASSERT_EQ(cp1252::from_utf8(e5.data(), e5.size(), out, sizeof out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xE9\x80\xE9");
  // The exact road names the first refused character's offset.
  std::string exact;
  std::size_t bad = 0;
  EXPECT_FALSE(cp1252::from_utf8_exact("caf\xC3\xA9 \xE6\x97\xA5", &exact, &bad));
  EXPECT_EQ(bad, 6u);
  EXPECT_TRUE(cp1252::from_utf8_exact("?\xC3\xA9", &exact, &bad));
  EXPECT_EQ(exact, "?\xE9");
}

}  // namespace
