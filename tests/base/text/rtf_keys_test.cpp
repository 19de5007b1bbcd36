#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/key_names.h"
#include "base/text/rtf_text.h"
#include "support/settings_rig.h"

namespace {

struct rtf_case {
  std::string in;
  int rc;
  std::string out;
};

std::string convert(const std::string& in, int* rc, int32_t size = 256) {
  std::string buf(static_cast<std::size_t>(size), 'X');
  *rc = rtf_to_text(in.c_str(), buf.data(), size);
  return std::string(buf.c_str());
}

TEST(RtfToText, PlainNestedEscapedAndDamagedTexts) {
  const rtf_case cases[] = {
      {"{\\rtf1 Hello\\par World}", 0, "Hello\nWorld"},
      {"{\\rtf1 a\\tab b}", 0, "ab"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", 0, "Text"},
      {"{\\rtf1 {\\b bold} and {\\i it{\\u under}}}", 0, "bold and itunder"},
      {"{\\rtf1 \\'e9}", 0, "\xE9"},
      {"{\\rtf1 \\'C9t\\'e9}", 0, "\xC9t\xE9"},
      {"{\\rtf1 \\'zz}", 4, ""},
      {"{\\rtf1 {abc}", 3, "abc"},
      {"{\\rtf1 abc}}", 1, "abc"},
      {"{\\rtf1 abc\\", 7, "abc"},
      {"{\\rtf1 abc\\li-", 7, "abc"},
      {"{\\rtf1 \\{x\\}\\\\}", 0, "{x}\\"},
      {"{\\rtf1 \\ldblquote q\\rdblquote \\lquote s\\rquote}", 0, "\"q\"'s'"},
      {"{\\rtf1 a\\endash b\\emdash c\\~d\\-e}", 0, "a-b-c\xA0" "d\xAD" "e"},
      {"{\\rtf1 {\\*\\unknowndest hidden}shown}", 0, "shown"},
      {"{\\rtf1 {\\unknownword kept}}", 0, "kept"},
      {"{\\rtf1 {\\*\\fonttbl x}y}", 0, "y"},
      {"{\\rtf1 {\\info{\\title T}{\\author A}}body}", 0, "body"},
      {"{\\rtf1 \\bin3 abcd}", 0, "abcd"},
      {"{\\rtf1 {\\pict\\bin2 }}}x}", 0, "x"},
      {"{\\rtf1 {\\pict\\bin2 }}x}", 3, ""},
      {"{\\rtf1 line\r\n}", 0, "line\r"},
      {"{\\rtf1 a\\par\r\n\\par\r\n}", 0, "a\n"},
      {"{\\rtf1 a\\par\r\nb}", 0, "a\n\rb"},
      {"{\\rtf1 x\r\n\r}", 0, "x\r\r"},
      {"{\\rtf1 \\b0\\li720\\paperw100 z}", 0, "z"},
      {"{\\rtf1 \\bullet}", 0, "\x95"},
      {"{\\rtf1 a\\verylongkeywordthatgoesonandonandonbeyondanylimit b}", 0, "ab"},
      {"plain text", 0, "plain text"},
      {"{\\rtf", 0, "{\\rtf"},
      {"{\\rtx1 not rtf}", 0, "{\\rtx1 not rtf}"},
  };
  for (const auto& c : cases) {
    int rc = -1;
    EXPECT_EQ(convert(c.in, &rc), c.out) << c.in;
    EXPECT_EQ(rc, c.rc) << c.in;
  }
}

TEST(RtfToText, CarriageReturnAfterClosingBraceBeforeAnyText) {
  int rc = -1;
  EXPECT_EQ(convert("{\\rtf1 {\\b}\rA}", &rc), "A");
  EXPECT_EQ(convert("{\\rtf1 A{\\b}\rB}", &rc), "A\rB");
}

TEST(RtfToText, TheByte183NeedsTheJapaneseEdition) {
  int rc = -1;
  EXPECT_EQ(convert("{\\rtf1 a\\'b7b}", &rc), "ab");
}

TEST(RtfToText, OutputSizeIsRespected) {
  int rc = -1;
  EXPECT_EQ(convert("{\\rtf1 abcdef}", &rc, 4), "abc");
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(convert("a long plain text", &rc, 5), "a lo");
  EXPECT_EQ(rc, 0);
  char out[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(rtf_to_text(nullptr, out, 4), 0);
  EXPECT_EQ(out[0], 0);
  out[0] = 'X';
  EXPECT_EQ(rtf_to_text("{\\rtf1 a}", out, 0), 0);
  EXPECT_EQ(out[0], 'X');
}

TEST(RtfToText, AFailedConversionLeavesNothingBehind) {
  int rc = -1;
  convert("{\\rtf1 {\\fonttbl {{{ \\bin5", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(convert("{\\rtf1 fresh}", &rc), "fresh");
  EXPECT_EQ(rc, 0);
}

TEST(RtfToText, NeverReadsPastTheInput) {
  // Every prefix of a text, in an exactly sized heap copy, so that the
  // sanitizer sees any read beyond its end.
  const std::string full = "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}\\'e9\\bin2 xy{\\*\\x y}\\par\\li-20 z\\'4}";
  for (std::size_t n = 0; n <= full.size(); ++n) {
    char* copy = new char[n + 1];
    std::memcpy(copy, full.data(), n);
    copy[n] = 0;
    char out[64];
    int rc = rtf_to_text(copy, out, sizeof out);
    EXPECT_GE(rc, 0);
    EXPECT_LE(rc, 8);
    EXPECT_LT(std::strlen(out), sizeof out);
    delete[] copy;
  }
  EXPECT_EQ(is_rtf_text(nullptr), 0);
  EXPECT_EQ(is_rtf_text("{\\rtf"), 1);
  EXPECT_EQ(is_rtf_text("{\\rt"), 0);
}

std::string name_of(int code, int width = 12) {
  std::string out(static_cast<std::size_t>(width), '#');
  int n = kbd_key_name(code, out.data(), width);
  EXPECT_EQ(out.find_last_not_of(' ') == std::string::npos ? 0 : out.find_last_not_of(' ') + 1,
            static_cast<std::size_t>(n));
  return out.substr(0, static_cast<std::size_t>(n));
}

struct key_case {
  int code;
  const char* name;
  char modifier;
  int vk;
};

TEST(KeyNames, EveryKeyClass) {
  const key_case cases[] = {
      {0, "", ' ', 0},           {8, "Ctrl+A", 'C', 65},       {33, "Ctrl+Z", 'C', 90},
      {34, "", ' ', 0},          {60, "Ctrl+0", 'C', 48},      {69, "Ctrl+9", 'C', 57},
      {70, "", ' ', 0},          {80, "F1", ' ', 112},         {89, "F10", ' ', 121},
      {90, "Shift+F1", 'S', 112}, {109, "Ctrl+F10", 'C', 121}, {110, "Alt+F1", 'A', 112},
      {120, "Home", ' ', 36},    {125, "Rght", ' ', 39},       {129, "Esc", ' ', 27},
      {130, "Shift+Home", 'S', 36}, {147, "Ctrl+PgDn", 'C', 34}, {159, "Alt+Esc", 'A', 27},
      {160, "Del", ' ', 46},     {161, "Back", ' ', 8},        {162, "Enter", ' ', 13},
      {163, "Plus", ' ', 43},    {164, "Minus", ' ', 45},      {165, "Ctrl+Space", 'C', 165},
      {166, "Clear", ' ', 255},  {167, "Help", ' ', 255},      {168, "", ' ', 0},
      {180, "Shift+Ins", 'S', 45}, {181, "Ctrl+Ins", 'C', 45}, {182, "Ctrl+Enter", 'C', 13},
      {183, "Alt+Back", 'A', 8}, {184, "Ins", ' ', 45},        {185, "Shift+Del", 'S', 46},
      {188, "F11", ' ', 122},    {189, "F12", ' ', 123},       {190, "Shift+F11", 'S', 122},
      {193, "Ctrl+F12", 'C', 123}, {195, "Alt+F12", 'A', 123}, {196, "", 'N', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.code), c.name) << c.code;
    EXPECT_EQ(key_modifier_letter(c.code), c.modifier) << c.code;
    EXPECT_EQ(key_vk_code(c.code), c.vk) << c.code;
    if (*c.name) {
      EXPECT_EQ(kbd_key_by_name(c.name, static_cast<int>(std::strlen(c.name))), c.code) << c.name;
    }
  }
}

TEST(KeyNames, NamesAreCutAndBlankFilledToTheWidth) {
  char out[8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(kbd_key_name(90, out, 5), 5);
  EXPECT_EQ(std::string(out, 6), "Shift#");
  EXPECT_EQ(kbd_key_name(80, out, 6), 2);
  EXPECT_EQ(std::string(out, 6), "F1    ");
  EXPECT_EQ(kbd_key_name(8, out, 0), 0);
}

TEST(KeyNames, LookUpByTheBeginningOfAName) {
  EXPECT_EQ(kbd_key_by_name("ctrl+a", 6), 8);
  EXPECT_EQ(kbd_key_by_name("F1", 2), 80);
  EXPECT_EQ(kbd_key_by_name("F10", 3), 89);
  EXPECT_EQ(kbd_key_by_name("Ctrl+", 5), 8);
  EXPECT_EQ(kbd_key_by_name("SHIFT+F12 and more", 9), 191);
  EXPECT_EQ(kbd_key_by_name("PrintScr", 8), 0) << "no key code carries that text";
  EXPECT_EQ(kbd_key_by_name("Nothing", 7), 0);
  EXPECT_EQ(kbd_key_by_name("F1", 0), 0);
  EXPECT_EQ(kbd_key_by_name("F", 5), 0) << "the text ends before the length";
}

TEST(MaskMap16, OrsTheMasksOfTheSetBits) {
  uint32_t table[16];
  for (int i = 0; i < 16; ++i) table[i] = 1u << (31 - i);
  EXPECT_EQ(mask_map16(5, table), table[0] | table[2]);
  EXPECT_EQ(mask_map16(0, table), 0u);
  EXPECT_EQ(mask_map16(0xFFFF0000u, table), 0u) << "only the low 16 bits count";
  EXPECT_EQ(mask_map16(0x8000, table), table[15]);
  uint32_t all = 0;
  for (uint32_t t : table) all |= t;
  EXPECT_EQ(mask_map16(0xFFFF, table), all);
}

TEST(CellText, CharacterBytesUpToTheLastNonBlank) {
  const unsigned char cells[] = {'a', 7, ' ', 7, 'b', 0x1F, ' ', 7, ' ', 7};
  char out[5];
  EXPECT_EQ(cell_text(cells, out, 5), 3);
  EXPECT_EQ(std::string(out, 5), "a b  ");
  const unsigned char blank[] = {' ', 1, ' ', 2};
  SETTINGS_RIG env;
  EXPECT_EQ(cell_text(blank, out, 2), 0);
  env.global(env_globals().special_empty_line_space, 1);
  EXPECT_EQ(cell_text(blank, out, 2), 1);
  EXPECT_EQ(cell_text(cells, out, 0), 0);
}

}  // namespace
