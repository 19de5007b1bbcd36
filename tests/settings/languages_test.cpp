#include "settings/languages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/sys/translation_file.h"
#include "base/text/local_lib.h"
#include "settings/edited_flag.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/fake_lang_ini.h"
#include "support/trans_fixture.h"

namespace {

struct Languages : ::testing::Test {
  FAKE_LANG_INI ini;
  TRANS_TEST_CTX files;
  ENV_RECORD env;
  ENV_BINDING bind{&env};
  TRANSLATION_FILE tf{files.gctx()};
  static inline Languages* self = nullptr;
  LANG_CTX_SERVICES previous;

  Languages() {
    self = this;
    LANG_CTX_SERVICES s;
    s.env = [](GCTX*) { return &self->env; };
    s.translation = [](GCTX*) { return &self->tf; };
    previous = lang_ctx_services_set(s);
    files.write("de.trn", {{"Cancel", "Abbrechen"}});
    files.write("fr.trn", {{"Cancel", "Annuler"}});
    ini.section(LANG_SECTION) = {{"Deutsch", "%TR%/de.trn"}, {"Francais", "%TR%/fr.trn"}, {"deutsch", "x.trn"}};
    lang_list_load();
  }
  ~Languages() override {
    lang_list_free();
    lang_ctx_services_set(previous);
    self = nullptr;
  }
  GCTX* ctx() { return files.gctx(); }
  std::string cancel() { return tf.translate("Cancel", 6); }
  std::vector<std::string> names() {
    std::vector<std::string> r;
    for (int32_t i = 0; i < lang_list_count(); ++i) r.emplace_back(lang_list_entry(i)->name);
    return r;
  }
};

TEST_F(Languages, ListKeepsTheSectionOrder) {
  EXPECT_EQ(names(), (std::vector<std::string>{"Deutsch", "Francais", "deutsch"}));
  EXPECT_STREQ(lang_list_entry(1)->file, "%TR%/fr.trn");
  EXPECT_EQ(lang_list_entry(3), nullptr);
  EXPECT_EQ(ini.open_users, 0);  // every open was closed

  ini.section(LANG_SECTION).push_back({"Italiano", "it.trn"});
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
  EXPECT_STREQ(env.setting_str(97), "Deutsch");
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
  ::unlink(files.path("de.trn").c_str());  // a reopen would now turn translation off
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
  EXPECT_FALSE(tf.is_open());
  EXPECT_EQ(lang_current_file(ctx()), nullptr);
  local_language_letter_set(before);
}

TEST_F(Languages, TranslationFileOpensTheCurrentLanguagesFile) {
  lang_translation_hook_install();
  EXPECT_EQ(tf.open(nullptr), 0);
  ASSERT_EQ(lang_select("Francais", ctx()), 1);
  tf.close();
  EXPECT_EQ(tf.open(nullptr), 1);
  EXPECT_EQ(cancel(), "Annuler");
}

// ---- Editor operations -------------------------------------------------------------

TEST_F(Languages, EditorChecksBeforeConfirming) {
  ini.section(LANG_SECTION).pop_back();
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
  ini.section(LANG_SECTION) = {{"Deutsch", "de.trn"}, {"Francais", "fr.trn"}, {"Italiano", "it.trn"},
                               {"Espanol", "es.trn"}, {"Dansk", "da.trn"}, {"Language4", ""},
                               {"Language5", ""}, {"Language3", ""}};
  lang_list_load();
  ASSERT_EQ(lang_list_count(), 5);
  {
    LANG_EDIT ed;
    ed.delete_row(4);
    ed.delete_row(3);
    EXPECT_TRUE(ed.changed());
    ed.finish(189);
  }
  EXPECT_EQ(ini.find(LANG_SECTION, "Espanol"), nullptr);
  EXPECT_EQ(ini.find(LANG_SECTION, "Dansk"), nullptr);
  EXPECT_EQ(ini.find(LANG_SECTION, "Language4"), nullptr);  // numbered keys past the new count
  EXPECT_EQ(ini.find(LANG_SECTION, "Language5"), nullptr);
  EXPECT_NE(ini.find(LANG_SECTION, "Language3"), nullptr);  // within the new count: kept
  EXPECT_EQ(ini.flushes, 1);
  EXPECT_EQ(ini.open_users, 0);

  {
    // A cleared name disappears; a renamed row replaces its old key.
    LANG_EDIT ed;
    ed.set_name(0, "");
    ed.set_name(1, "French");
    ed.finish(189);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"French", "Italiano"}));
  EXPECT_EQ(ini.find(LANG_SECTION, "Deutsch"), nullptr);
  EXPECT_EQ(ini.find(LANG_SECTION, "Francais"), nullptr);
  ASSERT_NE(ini.find(LANG_SECTION, "French"), nullptr);
  EXPECT_EQ(*ini.find(LANG_SECTION, "French"), "fr.trn");
  EXPECT_NE(ini.find(LANG_SECTION, "Italiano"), nullptr);
}

TEST_F(Languages, CancelReloadsAndExitKeepsTheEditsUnsaved) {
  {
    LANG_EDIT ed;
    ed.delete_row(0);
    ed.finish(33);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Deutsch", "Francais", "deutsch"}));
  EXPECT_EQ(ini.flushes, 0);
  {
    LANG_EDIT ed;
    ed.delete_row(0);
    ed.finish(14);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Francais", "deutsch"}));
  EXPECT_NE(ini.find(LANG_SECTION, "Deutsch"), nullptr);
  EXPECT_EQ(ini.flushes, 0);
  EXPECT_EQ(ini.opens, ini.closes);
}

}  // namespace
