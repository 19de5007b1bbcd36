// The deferred change list: temporary positions, folding of inserts,
// updates and deletes, overlaid reads, the SQL log texts, and the flush
// over the SQLite gateway with its one restart.
#include "fm/txn/defer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fm/def/stor_conv.h"
#include "fm/txn/trans.h"
#include "fm/txn/txn_ctx.h"
#include "support/sqlite_engine.h"

namespace {

char* text_block(const char* s) {
  auto* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(std::strlen(s) + 1)));
  std::strcpy(p, s);
  return p;
}

class DEFER_LIST : public ::testing::Test {
 protected:
  void SetUp() override {
    t.ofr.phys_name = text_block("counters");
    list = defer_new(ctx);
  }
  void TearDown() override {
    defer_free(list);
    txn_ctx_free(ctx);
  }
  int32_t temp_position() const {
    const uint8_t* d = v.position.data();
    return static_cast<int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (d[3] << 24));
  }
  int live() const {
    int n = 0;
    for (const FM_DEFER_REC* c : list->changes) n += c->state != DEFER_CANCELLED ? 1 : 0;
    return n;
  }
  void row(int32_t id, int32_t cnt, bool only_cnt = false) {
    v.put(0, id);
    v.put(1, cnt);
    v.changed[0] = only_cnt ? 0 : 1;
    v.changed[1] = 1;
  }

  FM_MODEL_DEFAULTS defaults_;
  FM_CTX ctx{nullptr};
  COUNTERS t;
  COUNTER_VIEW v{t};
  FM_DEFER* list = nullptr;
};

TEST_F(DEFER_LIST, TwoInsertsGetTemporaryPositionsOneAndTwo) {
  row(1, 0);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  EXPECT_EQ(temp_position(), 1);
  row(2, 0);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  EXPECT_EQ(temp_position(), 2);
  EXPECT_EQ(list->changes.size(), 2u);
  EXPECT_EQ(list->changes[0]->kind, DEFER_INSERT);
  EXPECT_EQ(list->changes[1]->state, DEFER_FIRST);
  EXPECT_EQ(defer_has_changes(*list, &t.ofr), 1);
  EXPECT_EQ(defer_has_changes(*list, nullptr), 1);
  COUNTERS other;
  EXPECT_EQ(defer_has_changes(*list, &other.ofr), 0);
}

TEST_F(DEFER_LIST, AnInsertFollowedByADeleteLeavesNothingToWrite) {
  row(1, 0);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  v.rec.options.set_flag(OPT_DEFER_FROM_LIST);
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(defer_get_again(*list, &v.rec), 60);
  static int calls = 0;
  calls = 0;
  defer_exec_set([](FM_CTX&, char, FM_OPREC*) { return ++calls, 0; });
  EXPECT_EQ(defer_flush(*list), 0);
  EXPECT_EQ(calls, 0);
  defer_exec_set(nullptr);
}

TEST_F(DEFER_LIST, AnUpdateFollowedByADeleteBecomesOneDelete) {
  v.at_row(7);
  row(7, 3, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  v.rec.options.set_flag(OPT_DEFER_FOLD);
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  ASSERT_EQ(live(), 1);
  EXPECT_EQ(list->changes[0]->kind, DEFER_DELETE);
  EXPECT_EQ(defer_get_again(*list, &v.rec), 47);
  // The transaction layer may cancel the delete.
  EXPECT_EQ(defer_cancel_delete(*list, &v.rec), 1);
  EXPECT_EQ(defer_cancel_delete(*list, &v.rec), 0);
}

TEST_F(DEFER_LIST, LaterUpdatesChainAndReadsSeeTheMergedValues) {
  v.at_row(4);
  row(4, 1);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  row(4, 9, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  ASSERT_EQ(list->changes.size(), 2u);
  EXPECT_EQ(list->changes[0]->state, DEFER_FIRST);
  EXPECT_EQ(list->changes[0]->next, 1);
  EXPECT_EQ(list->changes[1]->state, DEFER_LATER);
  v.put(1, 0);
  ASSERT_EQ(defer_get_again(*list, &v.rec), 0);
  EXPECT_EQ(v.get(1), 9);
  EXPECT_TRUE(v.rec.options.is_flag_set(OPT_DEFER_OVERLAID));
  // With option 17 a third update folds into the last change.
  v.rec.options.set_flag(OPT_DEFER_FOLD);
  row(4, 11, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  EXPECT_EQ(list->changes.size(), 2u);
  ASSERT_EQ(defer_get_again(*list, &v.rec), 0);
  EXPECT_EQ(v.get(1), 11);
  v.at_row(5);
  EXPECT_EQ(defer_get_again(*list, &v.rec), 60);
}

// Each change keeps the NULL flags of its fields; chained and folded
// updates take the later flag, and reads see it.
TEST_F(DEFER_LIST, NullFlagsFollowTheLaterChange) {
  uint8_t nulls[2] = {0, 1};
  v.rec.nulls = nulls;
  v.at_row(4);
  row(4, 1);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  EXPECT_EQ(list->changes[0]->fields[1].is_null, 1);
  auto read_null = [&] {
    nulls[1] = 7;
    EXPECT_EQ(defer_get_again(*list, &v.rec), 0);
    return nulls[1];
  };
  EXPECT_EQ(read_null(), 1);
  nulls[1] = 0;
  row(4, 9, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  EXPECT_EQ(read_null(), 0);
  v.rec.options.set_flag(OPT_DEFER_FOLD);
  nulls[1] = 1;
  row(4, 11, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  EXPECT_EQ(list->changes.size(), 2u);
  EXPECT_EQ(read_null(), 1);
}

TEST_F(DEFER_LIST, SqlLogTexts) {
  fld_def_set_name(&t.src.d.fields[1], "CNT");
  t.src.d.fields[1].allow_null = 1;
  row(5, 2);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  EXPECT_EQ(defer_sql_text(*list->changes[0], 0), "INSERT INTO counters (ID, CNT) VALUES (5, 2)");
  list->changes[0]->fields[1].is_null = 1;
  EXPECT_EQ(defer_sql_text(*list->changes[0], 0), "INSERT INTO counters (ID, CNT) VALUES (5,  NULL)");
  v.at_row(9);
  row(9, 4, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  FM_DEFER_REC& u = *list->changes[1];
  EXPECT_EQ(defer_sql_text(u, 0), "UPDATE counters SET CNT = 4 WHERE Rowid = " + std::string("9"));
  u.fields[1].mode = 89;
  EXPECT_EQ(defer_sql_text(u, 1), "UPDATE counters SET CNT = CNT + 4 WHERE Internal Position = 9");
  u.fields[1].is_null = 1;
  u.fields[1].mode = 0;
  EXPECT_EQ(defer_sql_text(u, 0), "UPDATE counters SET CNT = NULL WHERE Rowid = 9");
  v.at_row(9);
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  EXPECT_EQ(defer_sql_text(*list->changes.back(), 0), "DELETE FROM counters WHERE Rowid = 9");
}

TEST_F(DEFER_LIST, AKeyConditionFromThePositionKey) {
  // Position key 0 (ID), position values: per segment a 2-byte length and
  // the stored value.
  t.src.d.position_kind = 'U';
  t.src.d.position_key = 0;
  v.at_row(0);
  const int32_t len = fld_def_stored_len(&t.src.d.fields[0]);
  std::vector<uint8_t> stored(static_cast<std::size_t>(len) + 8, 0);
  const NUM_TYPE n = num_int(42);
  fld_to_storage(stor_conv_thread(), &t.src.d.fields[0], stored.data(), n.b);
  uint8_t* d = v.position.data();
  d[0] = static_cast<uint8_t>(len);
  d[1] = 0;
  std::memcpy(d + 2, stored.data(), static_cast<std::size_t>(len));
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  EXPECT_EQ(defer_sql_text(*list->changes[0], 0), "DELETE FROM counters WHERE ID = 42");
  std::memset(d, 0, v.position.size);
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  EXPECT_EQ(defer_sql_text(*list->changes[1], 0), "DELETE FROM counters WHERE ID = NULL");
}

// ---- the flush over SQLite ----

using DEFER_FLUSH = SQLITE_VIEW_TEST;

TEST_F(DEFER_FLUSH, TheCommitWritesEveryChangeInOnePass) {
  ASSERT_EQ(fm_trans(*ctx, 2, 'R', 0), 0);
  FM_DEFER* l = fm_trans_defer(*ctx, 0);
  ASSERT_NE(l, nullptr);
  row(10, 0);
  ASSERT_EQ(defer_insert(*l, &view->rec), 0);
  view->at_row(2);
  row(2, 5, true);
  ASSERT_EQ(defer_update(*l, &view->rec), 0);
  view->at_row(3);
  ASSERT_EQ(defer_delete(*l, &view->rec), 0);
  row(11, 0);
  ASSERT_EQ(defer_insert(*l, &view->rec), 0);
  row(11, 7, true);
  ASSERT_EQ(defer_update(*l, &view->rec), 0);  // chained behind the insert
  // Nothing is written before the commit.
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 0}, {2, 0}, {3, 0}}));
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 0}, {2, 5}, {10, 0}, {11, 7}}));
}

// A chain folded at the commit writes the later change's NULL flags: an
// insert and an update of it to NULL store NULL, an update of a NULL back
// to a value stores the value.
TEST_F(DEFER_FLUSH, AFoldedChainWritesTheLaterNullFlags) {
  uint8_t nulls[2] = {0, 0};
  view->rec.nulls = nulls;
  ASSERT_EQ(fm_trans(*ctx, 2, 'R', 0), 0);
  FM_DEFER* l = fm_trans_defer(*ctx, 0);
  ASSERT_NE(l, nullptr);
  row(11, 3);
  ASSERT_EQ(defer_insert(*l, &view->rec), 0);
  nulls[1] = 1;
  row(11, 4, true);
  ASSERT_EQ(defer_update(*l, &view->rec), 0);  // chained behind the insert
  view->at_row(2);
  row(2, 5, true);
  ASSERT_EQ(defer_update(*l, &view->rec), 0);
  nulls[1] = 0;
  row(2, 6, true);
  ASSERT_EQ(defer_update(*l, &view->rec), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/sales.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  std::vector<std::pair<int, std::string>> got;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ID, CNT IS NULL, CNT FROM \"counters\" ORDER BY ID", -1, &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    got.emplace_back(sqlite3_column_int(s, 0),
                     sqlite3_column_int(s, 1) ? std::string("NULL") : std::to_string(sqlite3_column_int(s, 2)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "0"}, {2, "6"}, {3, "0"}, {11, "NULL"}}));
}

TEST_F(DEFER_FLUSH, AFailingChangeRestartsOnceThenRollsBackEverything) {
  ASSERT_EQ(fm_trans(*ctx, 2, 'R', 0), 0);
  FM_DEFER* l = fm_trans_defer(*ctx, 0);
  ASSERT_NE(l, nullptr);
  row(12, 0);
  ASSERT_EQ(defer_insert(*l, &view->rec), 0);
  row(1, 0);  // a duplicate of the unique key
  ASSERT_EQ(defer_insert(*l, &view->rec), 0);
  // The refused insert went through the error policy: the commit fails
  // with its final status, the database's own (5) is the last error.
  ctx->last_error = 0;
  EXPECT_EQ(fm_trans(*ctx, 6, 'R', 0), 10001);
  EXPECT_EQ(ctx->last_error, 5);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 0}, {2, 0}, {3, 0}}));
  // The rollback of a deferred transaction writes nothing.
  ASSERT_EQ(fm_trans(*ctx, 3, 'R', 0), 0);
  row(13, 0);
  ASSERT_EQ(defer_insert(*fm_trans_defer(*ctx, 0), &view->rec), 0);
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir).count(13), 0u);
}

}  // namespace

// ---- cursors reading through the list ----

namespace {

// Database rows (id, cnt) handed out by position 100 + index, then 60.
std::vector<std::pair<int32_t, int32_t>> g_rows;
std::size_t g_next = 0;
COUNTER_VIEW* g_view = nullptr;

int32_t fake_fetch(FM_CTX&, FM_OPREC*) {
  if (g_next >= g_rows.size()) return 60;
  g_view->put(0, g_rows[g_next].first);
  g_view->put(1, g_rows[g_next].second);
  g_view->at_row(static_cast<int64_t>(100 + g_next));
  ++g_next;
  return 0;
}

class DEFER_CURSOR : public DEFER_LIST {
 protected:
  void SetUp() override {
    DEFER_LIST::SetUp();
    v.rec.key_index = 0;  // key 0: ID
    g_view = &v;
    g_next = 0;
  }
  std::vector<int32_t> scan() {
    std::vector<int32_t> ids;
    EXPECT_EQ(defer_cursor_open(*list, &v.rec), 0);
    g_next = 0;
    for (int guard = 0; guard < 100; ++guard) {
      const int32_t st = defer_fetch(*list, &v.rec, fake_fetch);
      if (st != 0) {
        EXPECT_EQ(st, 60);
        break;
      }
      ids.push_back(v.get(0) * 100 + v.get(1));
    }
    defer_cursor_close(*list, &v.rec);
    return ids;
  }
};

TEST_F(DEFER_CURSOR, AnEmptyTableGivesThePendingInsertsInKeyOrderThen60) {
  g_rows.clear();
  for (int id : {30, 10, 20}) {
    row(id, 1);
    ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  }
  EXPECT_EQ(scan(), (std::vector<int32_t>{1001, 2001, 3001}));
}

TEST_F(DEFER_CURSOR, ADescendingSegmentOrdersFromTheHighestDown) {
  g_rows.clear();
  t.src.d.segs[0].flags |= SEG_DESCENDING;
  for (int id : {30, 10, 20}) {
    row(id, 1);
    ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  }
  EXPECT_EQ(scan(), (std::vector<int32_t>{3001, 2001, 1001}));
  t.src.d.segs[0].flags &= static_cast<uint8_t>(~SEG_DESCENDING);
}

TEST_F(DEFER_CURSOR, DatabaseRowsAndPendingChangesMergeInKeyOrder) {
  g_rows = {{10, 0}, {20, 0}, {30, 0}, {40, 0}};
  row(25, 5);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  row(5, 5);
  ASSERT_EQ(defer_insert(*list, &v.rec), 0);
  // Row 20 (position 101) gets a new count, row 30 (102) is deleted,
  // row 40 (103) moves to key 15.
  v.at_row(101);
  row(20, 9, true);
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  v.at_row(102);
  ASSERT_EQ(defer_delete(*list, &v.rec), 0);
  v.at_row(103);
  row(15, 0);
  v.changed[1] = 0;
  ASSERT_EQ(defer_update(*list, &v.rec), 0);
  EXPECT_EQ(scan(), (std::vector<int32_t>{505, 1000, 1500, 2009, 2505}));
  g_rows.clear();
}

}  // namespace
