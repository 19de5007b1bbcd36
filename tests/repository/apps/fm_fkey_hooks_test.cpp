// The data layer's foreign-key services as the application table answers
// them: definitions by data-source number, copied deep, freed again.
#include <gtest/gtest.h>

#include <cstring>

#include "fm/cycle/table_ops.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "repository/apps/ctl_app.h"
#include "apps_fixture.h"
#include "repository/apps/hooks.h"

namespace {

class FkeyHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    previous_ = fm_fkey_services_set(FM_FKEY_SERVICES{});
    fm_fkey_services_install();
    services_ = fm_fkey_services_set(FM_FKEY_SERVICES{});
    fm_fkey_services_set(services_);
  }
  void TearDown() override {
    fm_fkey_services_set(previous_);
    reset();
  }
  static void reset() { apps_test::table_reset(); }
  // File 1 of the main application has its detail loaded: two fields, a
  // unique key on the first; file 2 has three fields that are not loaded
  // (its stored detail is empty).
  static void files_set() {
    FILE_REPOS& files = ctl_vec().get_app(0)->sec.files;
    files.alloc(2);
    DSRC_DEF* d = files.entry(1);
    d->number = 1;
    d->field_count = 2;
    d->key_count = 1;
    d->seg_count = 1;
    d->len_phys = 6;
    d->name_len = 6;
    dsrc_def_alloc(d);
    std::memcpy(d->texts, "Citiescities", 12);
    fld_def_set_name(&d->fields[0], "ID");
    fld_def_set_name(&d->fields[1], "NAME");
    d->keys[0].seg_count = 1;
    d->keys[0].flags = 1;
    files.entry(2)->number = 2;
    files.entry(2)->field_count = 3;
  }
  FM_FKEY_SERVICES previous_{};
  FM_FKEY_SERVICES services_{};
};

TEST_F(FkeyHooks, GivesADeepCopyOfTheNumberedDefinition) {
  files_set();
  ASSERT_NE(services_.ref_def_load, nullptr);
  ASSERT_NE(services_.ref_def_free, nullptr);
  DSRC_DEF* copy = services_.ref_def_load(nullptr, 1);
  ASSERT_NE(copy, nullptr);
  const DSRC_DEF* entry = ctl_vec().get_app(0)->sec.files.entry(1);
  EXPECT_NE(copy->fields, entry->fields);
  EXPECT_NE(copy->keys, entry->keys);
  EXPECT_EQ(copy->field_count, 2);
  EXPECT_STREQ(copy->fields[1].name, "NAME");
  EXPECT_EQ(copy->keys[0].flags, 1u);
  char phys[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(phys, copy, 0, DSRC_TEXT_PHYS, nullptr);
  EXPECT_STREQ(phys, "cities");
  // The copy is the caller's: changing it leaves the repository's entry.
  dsrc_def_text_set("towns", 5, copy, 0, DSRC_TEXT_PHYS);
  dsrc_def_text_cbuf(phys, entry, 0, DSRC_TEXT_PHYS, nullptr);
  EXPECT_STREQ(phys, "cities");
  services_.ref_def_free(copy);
}

TEST_F(FkeyHooks, UnknownOrUnreadableDefinitionsGiveNothing) {
  files_set();
  EXPECT_EQ(services_.ref_def_load(nullptr, 0), nullptr);
  EXPECT_EQ(services_.ref_def_load(nullptr, -3), nullptr);
  EXPECT_EQ(services_.ref_def_load(nullptr, 3), nullptr);  // past the files
  services_.ref_def_free(nullptr);
}

TEST_F(FkeyHooks, ADetailNotLoadedIsReadForTheCopyAndReleased) {
  files_set();
  DSRC_DEF* copy = services_.ref_def_load(nullptr, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->field_count, 3);
  EXPECT_NE(copy->fields, nullptr);
  const DSRC_DEF* second = ctl_vec().get_app(0)->sec.files.entry(2);
  EXPECT_EQ(second->fields, nullptr);
  EXPECT_EQ(second->use_count, 0);
  services_.ref_def_free(copy);
}

TEST_F(FkeyHooks, AnApplicationWithoutFilesGivesNothing) {
  EXPECT_EQ(services_.ref_def_load(nullptr, 1), nullptr);
}

}  // namespace
