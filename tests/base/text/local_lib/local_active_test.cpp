// The active road: the general stand-in library (letter 'J', Shift-JIS
// double-byte tests) is found in the engine's folder and bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/code_page.h"
#include "base/text/local_lib.h"
#include "base/text/utf8.h"
#include "platform/dynlib.h"
#include "settings/ini/ini_file.h"
#include "support/settings_rig.h"

namespace {

int g_reports = 0;
void count_report(plat::load_failure, const char*, const char*) { ++g_reports; }

class LocalActive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    plat::set_load_failure_hook(count_report);
    local_dll_load();
  }
};

TEST_F(LocalActive, BindsTheLibraryAndItsEntries) {
  EXPECT_EQ(local_dll_active(), 1);
  EXPECT_EQ(g_reports, 0) << "entries the library lacks are not failures";
  for (LOCAL_ENTRY e : {LOCAL_INIT, LOCAL_SET_CALLBACK, LOCAL_GET_LANGUAGE, LOCAL_STR_CHR_1ST_BYT,
                        LOCAL_STR_CHR_2ND_BYT, LOCAL_STR_INI, LOCAL_QUARN_FLAG})
    EXPECT_NE(local_entry(e), nullptr) << local_entry_name(e);
  for (LOCAL_ENTRY e : {LOCAL_TRM, LOCAL_STR_UPPER, LOCAL_STR_QN_2_NATIVE, LOCAL_FUNCTIONS, LOCAL_MIME_ENCODE_STRING})
    EXPECT_EQ(local_entry(e), nullptr) << local_entry_name(e);
  local_dll_load();  // never bound twice
  EXPECT_EQ(local_dll_active(), 1);
}

TEST_F(LocalActive, TheLibraryLetterWinsOverTheConstantFile) {
  local_language_letter_set('E');
  EXPECT_EQ(local_language_letter(), 'J');
  SETTINGS_RIG env;
  EXPECT_EQ(code_page_ansi(), "CP932");
  env.set_value("AnsiCodePage", "1252");
  EXPECT_EQ(code_page_ansi(), "CP1252");
}

TEST_F(LocalActive, TheServiceRecordReachesTheLibrary) {
  EXPECT_EQ(local_flag_ask("count", 0), 6);
  EXPECT_EQ(local_flag_ask("callback", 0), 1);
  EXPECT_EQ(local_flag_ask("alloc", 0), 1);
  EXPECT_EQ(local_flag_ask("append", 0), 106);  // one element left, holding 6
  EXPECT_EQ(local_flag_ask("other", 3), 7);
  EXPECT_EQ(local_flag_ask("ini", 0), 1);  // no INI file yet: nothing copied, buffer emptied
  // The library's section and key read from the INI layer.
  SETTINGS_RIG env;
  ini_write("S", "K", "abc", 3, 1);
  EXPECT_EQ(local_flag_ask("ini", 0), 30);
  ini_write("S", "K", "", 0, 1);
  EXPECT_EQ(local_flag_ask("ini", 0), 1);  // the key gone: nothing copied
}

TEST_F(LocalActive, SettingQueryAnswersTheFourSettings) {
  SETTINGS_RIG env;
  const ENV_KEYS loaded = env.rec.k;
  using FIELD = int32_t ENV_KEYS::*;
  struct {
    const char* query;
    FIELD field;    // null: as loaded
    int32_t value;  // the record's field
    int32_t expected;
  } cases[] = {
      {"ES", nullptr, 0, 'N'},
      {"ES", &ENV_KEYS::new_ime_ctrl, 'R', 'R'},
      {"ES", &ENV_KEYS::new_ime_ctrl, 'K', 'K'},
      {"ES", &ENV_KEYS::new_ime_ctrl, 'Y', 'Y'},
      {"EO", nullptr, 0, 0},
      {"EO", &ENV_KEYS::ime_auto_off, 1, 1},
      {"ED", nullptr, 0, '/'},
      {"ED", &ENV_KEYS::print_queue_delimit, ';', ';'},
      {"EC", nullptr, 0, 1},
      {"EC", &ENV_KEYS::print_cancel, 0, 0},
      {"EC", &ENV_KEYS::print_cancel, 1, 1},
      {"EX", &ENV_KEYS::new_ime_ctrl, 'Y', 0},
      {"E", &ENV_KEYS::new_ime_ctrl, 'Y', 0},
      {"ESS", &ENV_KEYS::new_ime_ctrl, 'Y', 0},
      {"XS", &ENV_KEYS::new_ime_ctrl, 'Y', 0},
  };
  const FIELD fields[] = {&ENV_KEYS::new_ime_ctrl, &ENV_KEYS::ime_auto_off, &ENV_KEYS::print_queue_delimit,
                          &ENV_KEYS::print_cancel};
  for (const auto& c : cases) {
    for (FIELD f : fields) env.rec.k.*f = loaded.*f;
    if (c.field) env.rec.k.*c.field = c.value;
    EXPECT_EQ(local_flag_ask((std::string("query:") + c.query).c_str(), -1), c.expected)
        << c.query << " " << c.value;
  }
}

TEST_F(LocalActive, ConversionTablesAreHandedToTheLibrary) {
  SETTINGS_RIG env;  // no OEM2ANSIFile: nothing to load
  int before = local_flag_ask("ini_tables", 0);
  conv_tables_load();
  EXPECT_EQ(local_flag_ask("ini_tables", 0), before + 1);
  EXPECT_EQ(local_flag_ask("tables_null", 0), 1);
  conv_tables_free();
}

// "a" 表 "\" "b": the second byte of 表 (0x95 0x5C) is a backslash.
const char KANJI_TEXT[] = "a\x95\x5C\\b";

TEST_F(LocalActive, DoubleByteTests) {
  EXPECT_TRUE(dbcs_is_lead(KANJI_TEXT, 1));
  EXPECT_FALSE(dbcs_is_lead(KANJI_TEXT, 2));
  EXPECT_TRUE(dbcs_is_trail(KANJI_TEXT, 2));
  EXPECT_FALSE(dbcs_is_trail(KANJI_TEXT, 3));
  EXPECT_EQ(dbcs_char_count(KANJI_TEXT, 5), 4);
  EXPECT_EQ(dbcs_char_count(KANJI_TEXT, 2), 2);  // a lead byte at the end counts once
  EXPECT_EQ(dbcs_byte_len(KANJI_TEXT, 2), 3);
  EXPECT_EQ(dbcs_byte_span(KANJI_TEXT, 1, 2), 3);
  EXPECT_EQ(dbcs_byte_span(KANJI_TEXT, 1, 50), 4);  // stops at the zero byte
}

TEST_F(LocalActive, SearchAndReplaceSkipSecondBytes) {
  EXPECT_EQ(text_find_char(KANJI_TEXT, '\\', -1, 1), KANJI_TEXT + 3);
  EXPECT_EQ(text_find_char(KANJI_TEXT, '\\', 3, 1), nullptr);
  EXPECT_EQ(text_find_char_nocase(KANJI_TEXT, 'B', -1), KANJI_TEXT + 4);
  EXPECT_EQ(text_find(KANJI_TEXT, "\\b", -1, 1), KANJI_TEXT + 3);
  EXPECT_EQ(text_find(KANJI_TEXT, "\x95\x5C", -1, 1), KANJI_TEXT + 1);

  // Case-insensitive: the byte after a lead byte must be equal.
  const char kana[] = "x\x83\x61y";
  EXPECT_EQ(text_find(kana, "\x83\x41", -1, 0), nullptr);
  EXPECT_EQ(text_find(kana, "\x83\x61Y", -1, 0), kana + 1);
  EXPECT_EQ(text_find(kana, "X", -1, 0), kana);

  char copy[sizeof KANJI_TEXT];
  std::memcpy(copy, KANJI_TEXT, sizeof copy);
  EXPECT_EQ(text_replace_char(copy, '\\', '/', -1), 1);
  EXPECT_STREQ(copy, "a\x95\x5C/b");
}

TEST_F(LocalActive, CopiesAndPaddingNeverSplitACharacter) {
  char out[8];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(str_copy_ex(out, KANJI_TEXT, 3, 1, 0, ' '), 2);  // room for "a" and the lead byte only
  EXPECT_STREQ(out, "a ");
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(str_copy_pad(out, KANJI_TEXT, 4, 1, '.'), 3);
  EXPECT_STREQ(out, "a\x95\x5C");

  char cut[] = "a\x95\x5C";
  text_pad_blank(cut, 3, 2, 0);  // the lead byte before the end becomes a blank
  EXPECT_STREQ(cut, "a \x5C");
  char whole[] = "a\x95\x5C";
  text_pad_blank(whole, 3, 3, 0);
  EXPECT_STREQ(whole, "a\x95\x5C");
}

TEST_F(LocalActive, HotkeyIgnoresAnAmpersandThatIsASecondByte) {
  EXPECT_EQ(hotkey_char("\x83&x&y", 5), 'Y');
  EXPECT_EQ(hotkey_char("\x83&x", 3), 0);
}

TEST_F(LocalActive, JapaneseEditionConvertsThroughCp932) {
  SETTINGS_RIG env;
  char16_t* values = nullptr;
  const char text[] = "\x95\x5C\x8E\xA6" "A\x95";  // 表示, A, a lead byte cut by the end
  int32_t n = mbcs_to_utf16(nullptr, text, 6, &values, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(values[0], u'\u8868');
  EXPECT_EQ(values[1], u'\u793A');
  EXPECT_EQ(values[2], u'A');
  EXPECT_EQ(values[3], CODE_PAGE_BAD_INPUT);
  char back[16] = {};
  EXPECT_EQ(utf16_to_mbcs(nullptr, values, 3, back, sizeof back), 5);
  EXPECT_STREQ(back, "\x95\x5C\x8E\xA6" "A");
  // Room for one and a half characters: only whole ones are written.
  std::memset(back, 0, sizeof back);
  EXPECT_EQ(utf16_to_mbcs(nullptr, values, 3, back, 3), 2);
  EXPECT_EQ(back[2], 0);
  mem_release(values);
}

}  // namespace
