// Temporary definitions for a database name, database slots, and the
// data-file open and close under the error policy with the switch back to
// the held letters on 1008, over the test gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/gw/dbms_table.h"
#include "support/fm_ctx_fixture.h"

namespace {

class TableLoops : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    ASSERT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
    gw->log.clear();
  }
  std::string log() {
    std::string s = gw->joined();
    gw->log.clear();
    return s;
  }
};

TEST_F(TableLoops, TemporaryDefinitionNamesTheDatabaseAndItsDbms) {
  DSRC_DEF* d = dsrc_temp_for_name(*ctx, "SALES");
  ASSERT_NE(d, nullptr);
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, d, 0, DSRC_TEXT_DATABASE, nullptr);
  EXPECT_STREQ(text, "SALES");
  EXPECT_EQ(d->dbms, TGW_DBMS);
  DB_DEF db{};
  EXPECT_EQ(db_def_for_source(*ctx, d, &db, 0), 0);
  EXPECT_STREQ(db.location, "/data/sales");
  db_entry_free(&db);
  dsrc_temp_free(d);
  DSRC_DEF* none = dsrc_temp_for_name(*ctx, "NOSUCH");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->dbms, 0);
  EXPECT_EQ(db_def_for_source(*ctx, none, &db, 0), 1005);
  dsrc_temp_free(none);
  EXPECT_EQ(dsrc_temp_for_name(*ctx, nullptr), nullptr);
}

TEST_F(TableLoops, DatabaseSlotsCountUsesAndShrinkBack) {
  const int32_t uses = dbms_entry(TGW_DBMS)->use_count;
  std::vector<int32_t> slots;
  for (int i = 0; i < 12; ++i) {
    const int32_t s = fm_db_slot_open(*ctx, "SALES");
    ASSERT_EQ(s, i);
    slots.push_back(s);
  }
  EXPECT_GE(ctx->file_slot_count, 12);
  const FILE_SLOT& first = ctx->file_slots[0];
  EXPECT_EQ(first.in_use, 1);
  EXPECT_EQ(first.dbms, TGW_DBMS);
  ASSERT_EQ(first.open_depth, 1);
  EXPECT_EQ(first.access_stack[0].access, 'W');
  EXPECT_EQ(first.access_stack[0].share, 'W');
  EXPECT_EQ(first.access_stack[0].mode, 'N');
  EXPECT_STREQ(first.db.location, "/data/sales");
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses + 12);
  EXPECT_EQ(fm_db_slot_open(*ctx, "NOSUCH"), -1);
  // A freed slot in the middle is taken again; the end shrinks to five.
  fm_db_slot_close(*ctx, 3);
  EXPECT_EQ(fm_db_slot_open(*ctx, "SALES"), 3);
  for (int i = 11; i >= 0; --i) fm_db_slot_close(*ctx, i);
  EXPECT_EQ(ctx->file_slot_count, 5);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses);
  fm_db_slot_close(*ctx, 2);  // a free slot: nothing happens
  fm_db_slot_close(*ctx, 99);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses);
  EXPECT_EQ(log(), "");  // no gateway call
}

TEST_F(TableLoops, FileOpenAndCloseUnderThePolicy) {
  FM_TEST_TABLE t;
  EXPECT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'R', 'R', 'N'), 0);
  EXPECT_EQ(t.ofr.open_count, 1);
  EXPECT_EQ(fm_file_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(t.ofr.slot, -1);
}

TEST_F(TableLoops, RefusedNestedOpenGoesBackToTheHeldLetters) {
  FM_TEST_TABLE t;
  ASSERT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'R', 'R', 'N'), 0);
  log();
  messages_.lines.clear();
  // Neither the wanted nor the held letters open again inside the data
  // file: it closes (1008); the loop opens it with the held letters.
  gw->answers["A9"] = {7, 7};
  EXPECT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'W', 'N', 'N'), 15);
  EXPECT_EQ(log(),
            "A10 1 close\nA9 1 open customers WNN\nA9 1 open customers RRN\nA9 1 open customers RRN\n");
  EXPECT_EQ(t.ofr.open_count, 1);
  ASSERT_GE(t.ofr.slot, 0);
  EXPECT_EQ(ctx->file_slots[t.ofr.slot].access_stack[0].access, 'R');
  EXPECT_FALSE(messages_.lines.empty());  // the refusal is reported
  EXPECT_EQ(fm_file_close(*ctx, &t.ofr), 0);
}

}  // namespace
