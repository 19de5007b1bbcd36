// The process-wide DBMS table over the test gateway modules.
#include "fm/gw/dbms_table.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/sect_hooks.h"
#include "support/fm_env.h"
#include "support/fm_gateways.h"
#include "support/fm_messages.h"

namespace {

// Follows the process-wide DBMS table from its placeholder entries, through the build from the
// test gateway modules, to its release. Tests mark a DBMS as started by hand and then read from
// the gateway's TGW_STATE which calls reached it. TearDown releases the table while the fixture's
// gateways still exist, so a table left built by one test does not reach the next.
class DbmsTable : public ::testing::Test {
 protected:
  FM_TEST_ENV env_;
  FM_TEST_GATEWAYS gateways_;
  FM_TEST_MESSAGES messages_;
  void TearDown() override {
    int32_t words[2] = {0, 0};
    dbms_table_release(words, 0);
  }
};

}  // namespace

TEST_F(DbmsTable, WithoutATableEveryIndexIsThePlaceholder) {
  EXPECT_FALSE(dbms_table_built());
  // An entry can be read at any of these indexes without a null check, even at -1 and 30, which
  // lie outside the table. The name and version text come back null instead, so their callers have
  // to check.
  for (int32_t i : {-1, 0, TGW_DBMS, 29, 30}) {
    const DBMS_ENTRY* e = dbms_entry(i);
    EXPECT_STREQ(e->name, "Unknown");
    EXPECT_TRUE(dbms_is_b(e));
    EXPECT_EQ(e->use_count, 0);
    EXPECT_EQ(dbms_name(i), nullptr);
    EXPECT_EQ(dbms_version_text(i), nullptr);
  }
}

TEST_F(DbmsTable, BuildTakesTheGatewaysEntriesAndReleaseGivesThemBack) {
  ASSERT_EQ(dbms_table_init(), 0);
  EXPECT_TRUE(dbms_table_built());
  // This pointer is read again after the release below, where the use count and the context block
  // must have been reset in the entry itself.
  DBMS_ENTRY* e = dbms_entry(TGW_DBMS);
  ASSERT_STRNE(e->name, "Unknown");
  EXPECT_STREQ(dbms_name(TGW_DBMS), "TESTDB0005");
  EXPECT_STREQ(dbms_name(TGW_DBMS2), "TESTDB0006");
  EXPECT_STREQ(dbms_version_text(TGW_DBMS), "test 1.0");
  EXPECT_EQ(dbms_name(0), nullptr);
  EXPECT_EQ(e->use_count, 1);
  EXPECT_EQ(e->started, 0);
  EXPECT_EQ(e->context_block, &fm_engine_rec());
  EXPECT_EQ(fm_engine_rec().collate, &fm_collate_rec());
  TGW_STATE* s = FM_TEST_GATEWAYS::state(TGW_DBMS);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(e->option_text1, nullptr);
  EXPECT_STREQ(e->option_text1, "");
  // The table releases: a DBMS never started is not terminated.
  int32_t words[2] = {0, 0};
  EXPECT_EQ(dbms_table_release(words, 7), 0);
  EXPECT_FALSE(dbms_table_built());
  EXPECT_EQ(e->use_count, 0);
  EXPECT_EQ(e->context_block, nullptr);
  EXPECT_EQ(s->joined().find("terminate"), std::string::npos);
}

TEST_F(DbmsTable, StartedDbmsIsTerminatedOnceWithTheContextWords) {
  dbms_table_init();
  DBMS_ENTRY* a = dbms_entry(TGW_DBMS);
  DBMS_ENTRY* b = dbms_entry(TGW_DBMS2);
  a->started = 1;
  TGW_STATE* sa = FM_TEST_GATEWAYS::state(TGW_DBMS);
  TGW_STATE* sb = FM_TEST_GATEWAYS::state(TGW_DBMS2);
  // The scripted answer 5 must come back as the result of the release.
  sa->answers["terminate"] = {5};
  int32_t words[2] = {0, 0};
  EXPECT_EQ(dbms_table_release(words, 9), 5);
  EXPECT_EQ(sa->joined(), "terminate 4 9\n");
  EXPECT_EQ(sb->joined(), "");
  // With started cleared, the second release in TearDown finds nothing left to terminate.
  EXPECT_EQ(a->started, 0);
  EXPECT_EQ(b->use_count, 0);
}

TEST_F(DbmsTable, LogModeReachesStartedDbmsOnly) {
  dbms_table_init();
  dbms_entry(TGW_DBMS2)->started = 1;
  dbms_log_mode_all(1);
  EXPECT_EQ(FM_TEST_GATEWAYS::state(TGW_DBMS2)->joined(), "log mode 1\n");
  EXPECT_EQ(FM_TEST_GATEWAYS::state(TGW_DBMS)->joined(), "");
  // Reset by hand so that the release in TearDown does not send this gateway a terminate.
  dbms_entry(TGW_DBMS2)->started = 0;
}

TEST_F(DbmsTable, TheSettingsLayerSeesLoadedSlotsOnly) {
  dbms_table_init();
  EXPECT_EQ(dbms_settings_slot(1), nullptr);
  // Slots count from 1 and table indexes from 0, so slot 1 is index 0, which has no gateway here,
  // and slot 31 is past the end.
  DBMS_SETTINGS* s = dbms_settings_slot(TGW_DBMS + 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->use_count, 1);
  EXPECT_STREQ(s->name, "TESTDB0005");
  EXPECT_EQ(s->flags, 0u);  // interface A
  EXPECT_EQ(dbms_settings_slot(31), nullptr);
}
