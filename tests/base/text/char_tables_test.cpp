// Casing, string functions, conversion tables and padded copies without a
// local-language library (no library lies beside this test program).
#include "base/text/char_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "support/settings_rig.h"
#include "support/startup_context.h"

namespace {

TEST(LocalInactive, NoLibraryMeansDefaults) {
  local_dll_load();
  EXPECT_EQ(local_dll_active(), 0);
  for (int e = 0; e < LOCAL_ENTRY_COUNT; ++e) EXPECT_EQ(local_entry(static_cast<LOCAL_ENTRY>(e)), nullptr);
  EXPECT_EQ(local_flag_ask("AnySwitch", 1), 1);
  EXPECT_EQ(local_flag_ask("AnySwitch", 0), 0);
  EXPECT_EQ(local_setting_query("EX"), 0);
  EXPECT_STREQ(local_entry_name(LOCAL_INIT), "local_init");
  EXPECT_STREQ(local_entry_name(LOCAL_MIME_ENCODE_STRING), "local_mime_encode_string");
  EXPECT_EQ(local_entry_name(LOCAL_ENTRY_COUNT), nullptr);
  EXPECT_EQ(local_entry_name(-1), nullptr);
}

TEST(DoubleByte, WithoutALibraryEveryByteIsACharacter) {
  const char t[] = "\x95\x5C\x8E\xA6z";
  EXPECT_EQ(dbcs_char_count(t, 5), 5);
  EXPECT_EQ(dbcs_byte_len(t, 3), 3);
  EXPECT_EQ(dbcs_byte_span(t, 1, 99), 99);
  EXPECT_FALSE(dbcs_is_lead(t, 0));
  EXPECT_FALSE(dbcs_is_trail(t, 1));
  EXPECT_EQ(text_find_char(t, '\\', -1, 1), t + 1);
}

// ---- case -------------------------------------------------------------------------

struct CaseTables {
  unsigned char upper[256], lower[256];
  CaseTables() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<unsigned char>(c - 32), lower[c - 32] = static_cast<unsigned char>(c);
    upper[0xE9] = 0xC9, lower[0xC9] = 0xE9;  // é É in CP1252
  }
};

TEST(Case, RuntimeCasingChangesAsciiLettersOnly) {
  set_case_tables(0);
  char t[] = "ab\xE9Z1\xC9-";
  str_upper_n(t, 7);
  EXPECT_STREQ(t, "AB\xE9Z1\xC9-");
  str_lower_n(t, 7);
  EXPECT_STREQ(t, "ab\xE9z1\xC9-");
  str_upper_n(t, 1);  // only the length given
  EXPECT_STREQ(t, "Ab\xE9z1\xC9-");
  str_upper_n(t, 0);
  str_upper_n(t, -5);
  str_upper_n(nullptr, 3);
  EXPECT_STREQ(t, "Ab\xE9z1\xC9-");
}

TEST(Case, TablesOfTheConstantFileTakeOver) {
  CaseTables tables;
  set_case_tables(1, tables.upper, tables.lower);
  EXPECT_TRUE(case_tables_on());
  char t[] = "\xE9t\xE9";
  str_upper_n(t, 3);
  EXPECT_STREQ(t, "\xC9T\xC9");
  str_lower_n(t, 3);
  EXPECT_STREQ(t, "\xE9t\xE9");
  EXPECT_EQ(hotkey_char("&\xE9t\xE9", 4), '\xC9');
  set_case_tables(0);  // the switch off: back to ASCII casing, tables kept
  EXPECT_FALSE(case_tables_on());
  EXPECT_EQ(case_table_upper()[0xE9], 0xC9);
  str_upper_n(t, 3);
  EXPECT_STREQ(t, "\xE9T\xE9");
}

TEST(Case, NoCaseSearchStaysAscii) {
  set_case_tables(1, CaseTables().upper, CaseTables().lower);
  const char t[] = "x\xC9y";
  EXPECT_EQ(text_find_char_nocase(t, '\xE9', -1), nullptr);
  EXPECT_EQ(text_find_char_nocase(t, 'Y', -1), t + 2);
  EXPECT_EQ(text_find(t, "\xE9Y", -1, 0), nullptr);
  set_case_tables(0);
}

// ---- search, replace, copy ---------------------------------------------------------

TEST(TextSearch, Find) {
  const char t[] = "Hello, World hello";
  struct {
    const char* pattern;
    int32_t limit;
    int case_sensitive;
    int expected;  // position, -1 not found
  } cases[] = {
      {"hello", -1, 1, 13}, {"hello", -1, 0, 0},  {"WORLD", -1, 0, 7},  {"WORLD", -1, 1, -1},
      {"World", 12, 1, 7},  {"World", 11, 1, -1}, {"hello", 17, 1, -1}, {"hello", 18, 1, 13},
      {"o", 5, 1, 4},       {"o", 4, 1, -1},      {"hello!", -1, 1, -1}, {"", -1, 1, 0},
      {"llo", 0, 1, -1},    {"d h", -1, 1, 11},   {"Hello, World hello and more", -1, 1, -1},
  };
  for (const auto& c : cases) {
    char* got = text_find(t, c.pattern, c.limit, c.case_sensitive);
    EXPECT_EQ(got ? got - t : -1, c.expected) << c.pattern << " limit " << c.limit;
  }
  EXPECT_EQ(text_find(nullptr, "a", -1, 1), nullptr);
  EXPECT_EQ(text_find(t, nullptr, -1, 1), nullptr);
}

TEST(TextSearch, FindCharWithinLimitOrTerminator) {
  const char fixed[] = {'a', 'b', 0, 'c', 'd'};
  EXPECT_EQ(text_find_char(fixed, 'c', -1, 1), nullptr);  // stops at the zero byte
  EXPECT_EQ(text_find_char(fixed, 'c', 5, 1), fixed + 3);  // a limit reads past zero bytes
  EXPECT_EQ(text_find_char(fixed, 'd', 4, 1), nullptr);
  EXPECT_EQ(text_find_char(fixed, 'B', 5, 0), fixed + 1);
  EXPECT_EQ(text_find_char(nullptr, 'a', 5, 1), nullptr);
}

TEST(TextSearch, ReplaceChar) {
  char t[] = "a.b.c.d";
  EXPECT_EQ(text_replace_char(t, '.', '/', 4), 2);
  EXPECT_STREQ(t, "a/b/c.d");
  EXPECT_EQ(text_replace_char(t, '.', '/', -1), 1);
  EXPECT_STREQ(t, "a/b/c/d");
  EXPECT_EQ(text_replace_char(t, 'x', 'y', -1), 0);
}

TEST(StrCopy, Cases) {
  struct {
    const char* source;
    int32_t length;
    int terminate, pad;
    char pad_byte;
    std::string expected;  // bytes written, up to the marker bytes left alone
    int32_t copied;
  } cases[] = {
      {"abcdef", 4, 1, 0, ' ', std::string("abc\0", 4), 3},
      {"ab", 5, 1, 1, ' ', std::string("ab  \0", 5), 2},
      {"ab", 5, 0, 1, '*', "ab***", 2},
      {"abcdef", 4, 0, 0, ' ', "abcd", 4},
      {"ab", 5, 1, 0, ' ', std::string("ab\0", 3), 2},
      {"abcdef", -1, 1, 1, ' ', std::string("abcdef\0", 7), 6},
      {"abcdef", 1, 1, 1, ' ', std::string("\0", 1), 0},
      {"abcdef", 0, 1, 1, ' ', "", 0},   // no room even for the zero byte: nothing written
      {"abcdef", -7, 1, 1, ' ', "", 0},
      {"", 3, 1, 1, '.', std::string("..\0", 3), 0},
  };
  for (const auto& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(str_copy_ex(out, c.source, c.length, c.terminate, c.pad, c.pad_byte), c.copied)
        << c.source << " " << c.length;
    EXPECT_EQ(std::string(out, c.expected.size()), c.expected) << c.source << " " << c.length;
    EXPECT_EQ(out[c.expected.size()], '#') << "wrote past the bound: " << c.source << " " << c.length;
  }
  char out[4] = "xy";
  EXPECT_EQ(str_copy_pad(out, nullptr, 3, 1, '-'), 0);
  EXPECT_STREQ(out, "--");
}

TEST(StrCopy, OverLongSourceIsCutAtTheBound) {
  std::string long_text(100000, 'q');
  std::vector<char> out(300, '#');
  EXPECT_EQ(str_copy_pad(out.data(), long_text.c_str(), 256, 1, ' '), 255);
  EXPECT_EQ(out[255], 0);
  EXPECT_EQ(out[256], '#');
}

TEST(Padding, PadBlank) {
  char t[] = "abc\0xxxxx";
  text_pad_blank(t, 3, 8, 1);  // end lowered by one for the zero byte
  EXPECT_EQ(std::string(t, 9), std::string("abc    \0x", 9));
  char u[] = "abcdef";
  text_pad_blank(u, 2, 4, 0);
  EXPECT_STREQ(u, "ab  ef");
  char v[] = "abcdef";
  text_pad_blank(v, 5, 3, 0);  // nothing to pad, no library: unchanged
  EXPECT_STREQ(v, "abcdef");
  char w[] = "ab\0zzz";
  text_pad_blank_c(w, 6, 1);
  EXPECT_EQ(std::string(w, 6), std::string("ab   \0", 6));
  char x[] = "abcdefgh";
  text_pad_blank_c(x, 4, 1);  // the text is longer than the end: cut there
  EXPECT_EQ(std::string(x, 5), std::string("abc\0e", 5));
  text_pad_blank(nullptr, 0, 3, 1);
  text_pad_blank(x, 0, 0, 1);  // no room at all: nothing written
  EXPECT_EQ(x[0], 'a');
}

TEST(Padding, TrimRight) {
  char blanks[] = "     ";
  EXPECT_STREQ(str_trim_right(blanks, -1), "");
  char fixed[] = {'a', 'b', ' ', 0, ' ', 'z', 0};
  EXPECT_STREQ(str_trim_right(fixed, 5), "ab");
  char inner[] = "a b  ";
  EXPECT_STREQ(str_trim_right(inner, -1), "a b");
  char part[] = "ab  cd";
  EXPECT_STREQ(str_trim_right(part, 4), "ab");
  char none[] = "abc";
  EXPECT_STREQ(str_trim_right(none, 0), "abc");  // an empty field: nothing to trim, nothing written
  EXPECT_EQ(str_trim_right(nullptr, 3), nullptr);
}

TEST(Padding, TrimRightNeverWritesPastAFullField) {
  // A field with nothing to trim is left as it is: the byte after it is not
  // the field's.
  char full[] = {'a', 'b', 'c', 'd', '#'};
  EXPECT_EQ(str_trim_right(full, 4), full);
  EXPECT_EQ(std::string(full, 5), "abcd#");
  char one_blank[] = {'a', 'b', 'c', ' ', '#'};
  str_trim_right(one_blank, 4);
  EXPECT_EQ(std::string(one_blank, 5), std::string("abc\0#", 5));
}

TEST(Hotkey, Cases) {
  struct {
    const char* caption;
    int32_t length;
    char expected;
  } cases[] = {
      {"E&xit", 5, 'X'}, {"Exit", 4, 0},   {"&File", 5, 'F'}, {"Save &As", 8, 'A'},
      {"Tail&", 5, 0},   {"E&xit", 1, 0},  {"E&xit", 2, 0},   {"E&xit", 3, 'X'},
      {"a&&b", 4, '&'},  {"E&xit", 0, 0},  {"E&xit", -1, 0},  {"E&xit", 1000, 'X'},  // length past the text
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_char(c.caption, c.length), c.expected) << c.caption << " " << c.length;
  std::string long_caption(70000, 'a');
  long_caption += "&q";
  EXPECT_EQ(hotkey_char(long_caption.c_str(), static_cast<int32_t>(long_caption.size())), 'Q');
  EXPECT_EQ(hotkey_char(nullptr, 3), 0);
}

// ---- right-to-left reordering ------------------------------------------------------

// The built-in converters reorder; direction 'H' reverses the text as well
// (before the reordering to logical order, after the one to visual order),
// and a text ends at its zero byte.
TEST(RightToLeft, TheBuiltInConvertersReorderAndHReverses) {
  struct LETTER_BACK {
    char kept = local_language_letter();
    ~LETTER_BACK() { local_language_letter_set(kept); }
  } letter_back;
  // Outside the Hebrew edition only the reversal.
  local_language_letter_set(0);
  char t[] = "abc\0zz";
  EXPECT_EQ(text_to_logical(t, 6, 'H'), 3);
  EXPECT_EQ(std::string(t, 6), std::string("cba\0zz", 6));
  EXPECT_EQ(text_to_logical(t, 2, 'L'), 2);
  EXPECT_EQ(std::string(t, 3), "cba");
  EXPECT_EQ(text_to_logical(t, 0, 'H'), 0);
  char empty[] = "";
  EXPECT_EQ(text_to_logical(empty, 5, 'H'), 0);
  char v[] = "xyz";
  text_to_visual(v, 3, 'H');
  EXPECT_STREQ(v, "zyx");
  text_to_visual(v, 0, 'H');
  EXPECT_STREQ(v, "zyx");
  text_to_visual(v, 3, 'L');
  EXPECT_STREQ(v, "zyx");
  // In the Hebrew edition the Latin runs are reordered too.
  local_language_letter_set('H');
  if (local_language_letter() != 'H') GTEST_SKIP() << "a bound library decides the letter";
  char l[] = "\x80 ab.";
  EXPECT_EQ(text_to_logical(l, 5, 'L'), 5);
  EXPECT_EQ(std::string(l, 5), "\x80 ba.");
  char h[] = ".ab \x80";
  EXPECT_EQ(text_to_logical(h, 5, 'H'), 5);
  EXPECT_EQ(std::string(h, 5), "\x80 ab.");
  char w[] = "ab\x80";
  text_to_visual(w, 3, 'L');
  EXPECT_EQ(std::string(w, 3), "\x80" "ab");
  char x[] = "ab\x80";
  text_to_visual(x, 3, 'H');
  EXPECT_EQ(std::string(x, 3), "ba\x80");
}

// ---- conversion tables -------------------------------------------------------------

// A table file: heading, 16 lines, heading, 16 lines. The ANSI-to-OEM table
// maps every byte to its value + 1, the other direction to value - 1.
std::string table_file(int bad_line = -1, int long_line = -1) {
  std::string s = "ANSI to OEM\r\n";
  for (int table = 0; table < 2; ++table) {
    if (table == 1) s += "OEM to ANSI\n";
    for (int k = 0; k < 16; ++k) {
      std::string line;
      for (int j = 0; j < 16; ++j) {
        int v = (16 * k + j + (table == 0 ? 1 : 255)) & 0xFF;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", v);
        if (j) line += (table == 0 && k == bad_line && j == 5) ? " " : ",";
        line += hex;
      }
      if (table == 0 && k == long_line) line += std::string(200, ' ') + "FF";  // past 100 bytes: dropped
      s += line + "\n";
    }
  }
  return s;
}

// The tables' file opened and the OEM switch read as the start-up's tables
// answer them: through the logical names, and from the calling thread's
// context.
class ConvTables : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/conv_tables_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path_ = std::string(dir) + "/oem.tab";
    dir_ = dir;
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    binding_.reset();
    use_.reset();
    ctx_.reset();
  }
  // The default context of the run layer (whose logical names translate the
  // tables' file name), made the calling thread's; the settings stay the
  // rig's record.
  GCTX& context() {
    if (!ctx_) {
      ctx_ = std::make_unique<GCTX>(GCTX_DEFAULT_ID);
      use_ = std::make_unique<GCTX_USE>(ctx_.get());
      binding_ = std::make_unique<ENV_BINDING>(&env_.rec);
    }
    return *ctx_;
  }
  // The context's OEM switch on.
  void oem_switch_on() {
    context().oem_switch = 1;
    ASSERT_EQ(char_tables_services().oem_switch(), 1);
  }
  void write(const std::string& content) {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  SETTINGS_RIG env_;
  std::string path_, dir_;
  std::unique_ptr<GCTX> ctx_;
  std::unique_ptr<GCTX_USE> use_;
  std::unique_ptr<ENV_BINDING> binding_;
};

TEST_F(ConvTables, LoadedTablesConvertBothWays) {
  write(table_file());
  env_.text(env_.rec.k.oem2ansi_file, path_);
  conv_tables_load();
  ASSERT_TRUE(conv_tables_loaded());
  char out[8];
  EXPECT_EQ(ansi_to_oem_pad(out, 6, "AB\xFF", 3), 3);
  EXPECT_EQ(std::string(out, 6), std::string("BC\x00   ", 6));
  EXPECT_EQ(oem_to_ansi_pad(out, 2, "BCD", 3), 2);  // the smaller length
  EXPECT_EQ(std::string(out, 2), "AB");
  char in_place[] = "abc";
  EXPECT_EQ(ansi_to_oem_pad(in_place, 3, in_place, 3), 3);
  EXPECT_STREQ(in_place, "bcd");

  conv_tables_load();  // a second user
  conv_tables_free();
  EXPECT_TRUE(conv_tables_loaded());
  conv_tables_free();  // the last user frees them
  EXPECT_FALSE(conv_tables_loaded());
  conv_tables_free();  // more frees than loads change nothing
  EXPECT_EQ(ansi_to_oem_pad(out, 3, "AB", 2), 2);
  EXPECT_EQ(std::string(out, 3), "AB ");
}

TEST_F(ConvTables, ALineWithFourteenCommasLoadsNothing) {
  write(table_file(9));  // the 10th table line
  env_.text(env_.rec.k.oem2ansi_file, path_);
  conv_tables_load();
  EXPECT_FALSE(conv_tables_loaded());
  // Conversion then follows the OEM switch: off copies, on converts CP1252 to CP850.
  char out[4];
  EXPECT_EQ(ansi_to_oem_pad(out, 4, "\xE9" "a", 2), 2);
  EXPECT_EQ(std::string(out, 4), "\xE9" "a  ");
  oem_switch_on();
  EXPECT_EQ(ansi_to_oem_pad(out, 4, "\xE9" "a", 2), 2);
  EXPECT_EQ(std::string(out, 4), "\x82" "a  ");
  conv_tables_free();
}

TEST_F(ConvTables, OverLongLinesAreCutAndTheirRestDropped) {
  write(table_file(-1, 3));
  env_.text(env_.rec.k.oem2ansi_file, path_);
  conv_tables_load();
  ASSERT_TRUE(conv_tables_loaded());
  char out[1];
  ansi_to_oem_pad(out, 1, "\x3F", 1);  // the last value of the long line
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x40);
  ansi_to_oem_pad(out, 1, "\x40", 1);  // the line after it is read as its own line
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x41);
  conv_tables_free();
}

TEST_F(ConvTables, ReaderRules) {
  unsigned char a[256], b[256];
  struct {
    std::string content;
    bool complete;
  } cases[] = {
      {table_file(), true},
      {"", false},
      {"heading only\n", false},
      {table_file().substr(0, table_file().size() - 40), false},  // the last line cut
      {table_file(0), false},
  };
  for (const auto& c : cases) {
    write(c.content);
    std::FILE* f = std::fopen(path_.c_str(), "r");
    EXPECT_EQ(conv_tables_read(f, a, b), c.complete) << c.content.size();
    std::fclose(f);
  }
  // Hex digits of a value, other characters skipped, low byte kept; the 16th
  // value takes the rest of the line, commas included.
  std::string s = "h\n";
  for (int k = 0; k < 16; ++k) s += "x1 2g,,3,4,5,6,7,8,9,a,b,c,d,e,f,1F,2\n";
  s += "h\n";
  for (int k = 0; k < 16; ++k) s += "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
  write(s);
  std::FILE* f = std::fopen(path_.c_str(), "r");
  ASSERT_TRUE(conv_tables_read(f, a, b));
  std::fclose(f);
  EXPECT_EQ(a[0], 0x12);
  EXPECT_EQ(a[1], 0x00);  // an empty value
  EXPECT_EQ(a[2], 0x03);
  EXPECT_EQ(a[15], 0xF2);  // "1F,2" gives 1F2
  EXPECT_FALSE(conv_tables_read(nullptr, a, b));
}

TEST_F(ConvTables, MissingFileLoadsNothing) {
  env_.text(env_.rec.k.oem2ansi_file, dir_ + "/absent.tab");
  conv_tables_load();
  EXPECT_FALSE(conv_tables_loaded());
  conv_tables_free();
  SETTINGS_RIG none;
  conv_tables_load();
  EXPECT_FALSE(conv_tables_loaded());
  conv_tables_free();
}

TEST_F(ConvTables, TheFileNameIsTranslatedByTheLogicalNames) {
  write(table_file());
  name_override(context(), "TABLES", path_);
  env_.text(env_.rec.k.oem2ansi_file, "%TABLES%");
  conv_tables_load();
  EXPECT_TRUE(conv_tables_loaded());
  char out[2];
  EXPECT_EQ(ansi_to_oem_pad(out, 2, "AB", 2), 2);
  EXPECT_EQ(std::string(out, 2), "BC");
  conv_tables_free();
  // A name no logical name translates opens nothing.
  env_.text(env_.rec.k.oem2ansi_file, "%NO_SUCH_NAME%");
  conv_tables_load();
  EXPECT_FALSE(conv_tables_loaded());
  conv_tables_free();
}

TEST_F(ConvTables, PlatformConversionMarksMissingCharacters) {
  oem_switch_on();
  struct {
    std::string ansi;
    std::string oem;
  } cases[] = {
      {"\xE9\xFC\xC7", "\x82\x81\x80"},  // é ü Ç
      {"\x80x", "?x"},                   // € has no CP850 form
      {"\x81", "?"},                     // a byte CP1252 does not define
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    char out[16];
    int32_t n = ansi_to_oem_pad(out, 10, c.ansi.data(), static_cast<int32_t>(c.ansi.size()));
    EXPECT_EQ(n, static_cast<int32_t>(c.ansi.size()));
    EXPECT_EQ(std::string(out, 10), c.oem + std::string(10 - c.oem.size(), ' '));
  }
  char back[4];
  EXPECT_EQ(oem_to_ansi_pad(back, 4, "\x82\x81", 2), 2);
  EXPECT_EQ(std::string(back, 4), "\xE9\xFC  ");
  env_.set_value("OemCodePage", "1252");  // the same code page both sides: copied
  EXPECT_EQ(ansi_to_oem_pad(back, 2, "\x80\x81", 2), 2);
  EXPECT_EQ(std::string(back, 2), "\x80\x81");
  EXPECT_EQ(ansi_to_oem_pad(nullptr, 2, "ab", 2), 0);
  EXPECT_EQ(ansi_to_oem_pad(back, 3, nullptr, 2), 0);
  EXPECT_EQ(std::string(back, 3), "   ");
}

}  // namespace
