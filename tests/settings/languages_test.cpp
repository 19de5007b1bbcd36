#include "settings/languages.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/sys/translation_file.h"
#include "base/text/local_lib.h"
#include "settings/edited_flag.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/engine_ctx_rig.h"
#include "support/env_ini_file.h"
#include "support/file_bytes.h"
#include "trans_writer/trans_writer.h"

namespace {

using LINES = std::vector<std::pair<std::string, std::string>>;

// The language list over the INI layer and a real context: the INI file in
// a scratch folder, with the folder as the logical name TR and the
// language section the test gives; the translation files in the folder.
struct Languages : ::testing::Test {
  ENV_INI_FILE ini{(ini_reset(), std::string())};
  ENGINE_CTX_RIG rig;

  Languages() {
    trans("de.trn", {{"Cancel", "Abbrechen"}});
    trans("fr.trn", {{"Cancel", "Annuler"}});
    section({{"Deutsch", "%TR%/de.trn"}, {"Francais", "%TR%/fr.trn"}, {"deutsch", "x.trn"}});
    ini_open(0);
    rig.env().load_logical_names();
    ini_close();
    lang_list_load();
  }
  ~Languages() override {
    lang_list_free();
    rig.ctx().translation.close();
    ini_reset();
  }
  GCTX* ctx() { return rig.gctx(); }
  TRANSLATION_FILE& tf() { return rig.ctx().translation; }
  std::string cancel() { return tf().translate("Cancel", 6); }
  std::vector<std::string> names() {
    std::vector<std::string> r;
    for (int32_t i = 0; i < lang_list_count(); ++i) r.emplace_back(lang_list_entry(i)->name);
    return r;
  }
  void trans(const std::string& name, const std::vector<TRANS_PAIR>& pairs) {
    std::string error;
    EXPECT_TRUE(trans_file_write(ini.dir() + "/" + name, pairs, &error)) << error;
  }
  // Writes the INI file with these lines in the language section.
  void section(const LINES& lines) {
    std::string text = "[QUARN_LOGICAL_NAMES]\r\nTR=" + ini.dir() + "\r\n[" + LANG_SECTION + "]\r\n";
    for (const auto& [key, value] : lines) text += key + "=" + value + "\r\n";
    ini.write(text);
  }
  std::string file() const { return slurp(ini.path()); }
  // The value of a key of the language section as the file on disk holds
  // it (keys compared without regard to case), or none.
  std::optional<std::string> disk_value(const std::string& key) const {
    std::istringstream in(file());
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] == '[') {
        inside = line == std::string("[") + LANG_SECTION + "]";
        continue;
      }
      const std::size_t eq = line.find('=');
      if (!inside || eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      if (strcasecmp(k.c_str(), key.c_str()) == 0) return v;
    }
    return std::nullopt;
  }
};

TEST_F(Languages, ListKeepsTheSectionOrder) {
  EXPECT_EQ(names(), (std::vector<std::string>{"Deutsch", "Francais", "deutsch"}));
  EXPECT_STREQ(lang_list_entry(1)->file, "%TR%/fr.trn");
  EXPECT_EQ(lang_list_entry(3), nullptr);

  // Every open was closed: a reload reads the file again.
  section({{"Deutsch", "%TR%/de.trn"}, {"Francais", "%TR%/fr.trn"}, {"deutsch", "x.trn"}, {"Italiano", "it.trn"}});
  lang_list_reload();
  EXPECT_EQ(lang_list_count(), 4);
  lang_list_free();
  EXPECT_FALSE(lang_list_exists());
  EXPECT_EQ(lang_list_count(), 0);
}

TEST_F(Languages, SelectSwitchesTheCurrentLanguageAndItsTranslation) {
  EXPECT_EQ(lang_current_file(ctx()), nullptr);  // no current language
  EXPECT_EQ(lang_index_of("Francais", ctx()), 0);

  EXPECT_EQ(lang_select("Deutsch", ctx()), 1);
  EXPECT_STREQ(lang_current(ctx()), "Deutsch");
  EXPECT_STREQ(rig.env().setting_str(97), "Deutsch");
  EXPECT_STREQ(lang_current_file(ctx()), "%TR%/de.trn");
  EXPECT_EQ(cancel(), "Abbrechen");
  EXPECT_EQ(lang_index_of("Francais", ctx()), 2);
  EXPECT_EQ(lang_index_of("francais", ctx()), 0);  // exact names

  EXPECT_EQ(lang_select("Francais", ctx()), 1);
  EXPECT_EQ(cancel(), "Annuler");
  EXPECT_STREQ(lang_current_file(ctx()), "%TR%/fr.trn");
}

TEST_F(Languages, SelectingTheCurrentLanguageAgainDoesNotReopen) {
  ASSERT_EQ(lang_select("Deutsch", ctx()), 1);
  ::unlink((ini.dir() + "/de.trn").c_str());  // a reopen would now turn translation off
  EXPECT_EQ(lang_select("Deutsch", ctx()), 1);
  EXPECT_EQ(cancel(), "Abbrechen");
}

TEST_F(Languages, UnknownNamesChangeNothing) {
  ASSERT_EQ(lang_select("Deutsch", ctx()), 1);
  for (const char* name : {"DEUTSCH", "Klingon", ""}) {
    EXPECT_EQ(lang_select(name, ctx()), 0) << name;
    EXPECT_STREQ(lang_current(ctx()), "Deutsch");
    EXPECT_EQ(cancel(), "Abbrechen");
  }
  // Names compare case included: "deutsch" is an entry of its own.
  EXPECT_EQ(lang_select("deutsch", ctx()), 1);
  EXPECT_STREQ(lang_current_file(ctx()), "x.trn");
  EXPECT_EQ(cancel(), "Cancel");  // its file does not exist: translation off
}

TEST_F(Languages, EmptyNameSwitchesTranslationOffInTheJEdition) {
  const char before = local_language_letter();
  local_language_letter_set('J');
  if (local_language_letter() != 'J') GTEST_SKIP() << "a library letter is in effect";
  ASSERT_EQ(lang_select("Deutsch", ctx()), 1);
  EXPECT_EQ(lang_select("", ctx()), 1);
  EXPECT_STREQ(lang_current(ctx()), "");
  EXPECT_FALSE(tf().is_open());
  EXPECT_EQ(lang_current_file(ctx()), nullptr);
  local_language_letter_set(before);
}

TEST_F(Languages, TranslationFileOpensTheCurrentLanguagesFile) {
  EXPECT_EQ(tf().open(nullptr), 0);
  ASSERT_EQ(lang_select("Francais", ctx()), 1);
  tf().close();
  EXPECT_EQ(tf().open(nullptr), 1);
  EXPECT_EQ(cancel(), "Annuler");
}

// ---- Editor operations -------------------------------------------------------------

TEST_F(Languages, EditorChecksBeforeConfirming) {
  section({{"Deutsch", "%TR%/de.trn"}, {"Francais", "%TR%/fr.trn"}});
  lang_list_load();
  LANG_EDIT ed;
  settings_edited_clear();
  EXPECT_FALSE(ed.changed());
  EXPECT_FALSE(settings_edited());
  EXPECT_EQ(ed.confirm_check(), 0);

  const int32_t row = ed.insert_after(0);
  EXPECT_EQ(row, 1);
  EXPECT_TRUE(ed.row_changed(1));
  EXPECT_TRUE(ed.row_changed(2));  // following rows are flagged too
  EXPECT_FALSE(ed.row_changed(0));
  EXPECT_TRUE(ed.changed());
  EXPECT_TRUE(settings_edited());

  EXPECT_EQ(ed.confirm_check(), LANG_MSG_NO_FILE);
  EXPECT_EQ(ed.set_file(row, ""), LANG_MSG_NO_FILE);
  EXPECT_EQ(ed.set_file(row, "es.trn"), 0);
  ed.set_name(row, "FRANCAIS");
  EXPECT_EQ(ed.confirm_check(), LANG_MSG_DUPLICATE);  // names compare without case here
  ed.set_name(row, std::string(200, 'E').c_str());
  EXPECT_EQ(std::string(ed.row(row)->name), std::string(128, 'E'));
  EXPECT_EQ(ed.confirm_check(), 0);

  EXPECT_FALSE(ed.file_chosen(0, "%tr%/DE.TRN"));  // same name but for case
  EXPECT_TRUE(ed.file_chosen(0, "de2.trn"));
  EXPECT_STREQ(ed.row(0)->file, "de2.trn");
}

TEST_F(Languages, ConfirmWritesFlaggedRowsAndDeletesRemovedNames) {
  // Five languages; numbered keys of an older list (lines without a value,
  // which the enumeration skips) are still in the section.
  section({{"Deutsch", "de.trn"}, {"Francais", "fr.trn"}, {"Italiano", "it.trn"}, {"Espanol", "es.trn"},
           {"Dansk", "da.trn"}, {"Language4", ""}, {"Language5", ""}, {"Language3", ""}});
  lang_list_load();
  ASSERT_EQ(lang_list_count(), 5);
  {
    LANG_EDIT ed;
    ed.delete_row(4);
    ed.delete_row(3);
    EXPECT_TRUE(ed.changed());
    ed.finish(189);
  }
  // Written to the file.
  EXPECT_EQ(disk_value("Espanol"), std::nullopt);
  EXPECT_EQ(disk_value("Dansk"), std::nullopt);
  EXPECT_EQ(disk_value("Language4"), std::nullopt);  // numbered keys past the new count
  EXPECT_EQ(disk_value("Language5"), std::nullopt);
  EXPECT_NE(disk_value("Language3"), std::nullopt);  // within the new count: kept
  EXPECT_EQ(disk_value("Italiano"), "it.trn");

  {
    // A cleared name disappears; a renamed row replaces its old key.
    LANG_EDIT ed;
    ed.set_name(0, "");
    ed.set_name(1, "French");
    ed.finish(189);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"French", "Italiano"}));
  EXPECT_EQ(disk_value("Deutsch"), std::nullopt);
  EXPECT_EQ(disk_value("Francais"), std::nullopt);
  EXPECT_EQ(disk_value("French"), "fr.trn");
  EXPECT_EQ(disk_value("Italiano"), "it.trn");
}

TEST_F(Languages, CancelReloadsAndExitKeepsTheEditsUnsaved) {
  const std::string before = file();
  {
    LANG_EDIT ed;
    ed.delete_row(0);
    ed.finish(33);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Deutsch", "Francais", "deutsch"}));
  EXPECT_EQ(file(), before);  // nothing written
  {
    LANG_EDIT ed;
    ed.delete_row(0);
    ed.finish(14);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Francais", "deutsch"}));
  EXPECT_EQ(disk_value("Deutsch"), "%TR%/de.trn");
  EXPECT_EQ(file(), before);
  // Every open was closed: a reload reads the file again.
  section({{"Italiano", "it.trn"}});
  lang_list_reload();
  EXPECT_EQ(names(), (std::vector<std::string>{"Italiano"}));
}

}  // namespace
