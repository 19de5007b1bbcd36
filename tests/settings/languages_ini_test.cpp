// The language list reads the real INI layer when no fake is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/ini/ini_file.h"
#include "settings/languages.h"

TEST(LanguagesOverIni, ListComesFromTheLanguageSectionOfTheIniFile) {
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/languages_ini_test.ini";
  std::ofstream(path) << "[QUARN_ENV]\nOwner=x\n[" << LANG_SECTION << "]\nDeutsch=de.trn\nFrancais=fr.trn\n";
  setenv("QNENV", path.c_str(), 1);
  ini_reset();
  lang_list_reload();
  ASSERT_EQ(lang_list_count(), 2);
  EXPECT_STREQ(lang_list_entry(0)->name, "Deutsch");
  EXPECT_STREQ(lang_list_entry(1)->file, "fr.trn");
  lang_list_free();
}
