// The record cycle hands a deferred transaction's writes to its change
// list, and its reads see the pending changes, over SQLite: nothing reaches
// the database before the commit.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fm/txn/defer.h"
#include "fm/txn/trans.h"
#include "support/blob_table.h"
#include "support/sqlite_engine.h"

namespace {

class DEFER_CYCLE : public SQLITE_VIEW_TEST {
 protected:
  DEFER_CYCLE() { count_step = 10; }
  // The view belongs to the context's deferred transaction (its cursor
  // open there gives it its transaction slot).
  void begin() {
    ASSERT_EQ(fm_trans(*ctx, 2, 'R', 0), 0);
    ASSERT_NE(fm_trans_defer(*ctx, 0), nullptr);
    view->rec.trans_key = 0;
  }
  int32_t exec(char op, int64_t row) {
    view->at_row(row);
    return ctx->fm_exec(op, &view->rec, 1);
  }
  // (ID, CNT) of every record a cursor in key order fetches.
  std::vector<std::pair<int, int>> scan() {
    std::vector<std::pair<int, int>> got;
    view->rec.key_index = 0;
    if (ctx->fm_exec('o', &view->rec, 1) != 0) return got;
    while (ctx->fm_exec('F', &view->rec, 1) == 0) got.emplace_back(view->get(0), view->get(1));
    ctx->fm_exec('c', &view->rec, 1);
    view->rec.key_index = 255;
    return got;
  }
  const std::map<int, int> before{{1, 10}, {2, 20}, {3, 30}};
};

TEST_F(DEFER_CYCLE, WritesWaitForTheCommitAndReadsSeeThem) {
  begin();
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  row(2, 5, true);
  ASSERT_EQ(exec('U', 2), 0);
  ASSERT_EQ(exec('D', 3), 0);
  EXPECT_EQ(read_counters(dir), before);
  // Reads through the record cycle see the pending changes.
  view->put(1, -1);
  ASSERT_EQ(exec('G', 2), 0);
  EXPECT_EQ(view->get(1), 5);
  EXPECT_EQ(exec('G', 3), 47);
  view->put(1, -1);
  ASSERT_EQ(exec('G', 1), 0);
  EXPECT_EQ(view->get(1), 10);
  EXPECT_EQ(scan(), (std::vector<std::pair<int, int>>{{1, 10}, {2, 5}, {10, 100}}));
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 10}, {2, 5}, {10, 100}}));
}

// The transaction slot comes with the list's view of the cursor: the cursor
// open inside the deferred transaction gives it, the close takes it back.
// A cursor opened before the transaction began has none and its fetches
// read the database alone; its get-again still sees the pending values.
TEST_F(DEFER_CYCLE, TheCursorOpenGivesTheSlotTheFetchesReadThrough) {
  FM_OPREC& r = view->rec;
  EXPECT_EQ(r.trans_slot, -1);
  r.key_index = 0;
  ASSERT_EQ(ctx->fm_exec('o', &r, 1), 0);  // before the transaction
  begin();
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &r, 1), 0);
  row(2, 5, true);
  ASSERT_EQ(exec('U', 2), 0);
  EXPECT_EQ(r.trans_slot, -1);
  std::vector<std::pair<int, int>> got;
  while (ctx->fm_exec('F', &r, 1) == 0) got.emplace_back(view->get(0), view->get(1));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));
  view->put(1, -1);
  ASSERT_EQ(exec('G', 2), 0);
  EXPECT_EQ(view->get(1), 5);
  ASSERT_EQ(ctx->fm_exec('c', &r, 1), 0);
  // Opened inside: the slot is the view's and the fetches see the list.
  ASSERT_EQ(ctx->fm_exec('o', &r, 1), 0);
  EXPECT_NE(r.trans_slot, -1);
  ASSERT_EQ(fm_trans_defer(*ctx, 0)->views.size(), 1u);
  got.clear();
  while (ctx->fm_exec('F', &r, 1) == 0) got.emplace_back(view->get(0), view->get(1));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 10}, {2, 5}, {3, 30}, {10, 100}}));
  ASSERT_EQ(ctx->fm_exec('c', &r, 1), 0);
  EXPECT_EQ(r.trans_slot, -1);
  EXPECT_TRUE(fm_trans_defer(*ctx, 0)->views.empty());
  r.key_index = 255;
  EXPECT_EQ(read_counters(dir), before);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 10}, {2, 5}, {3, 30}, {10, 100}}));
}

TEST_F(DEFER_CYCLE, ARollbackWritesNothing) {
  begin();
  row(11, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  ASSERT_EQ(exec('D', 1), 0);
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), before);
}

TEST_F(DEFER_CYCLE, TheViewsOwnSwitchWritesAtOnce) {
  begin();
  view->rec.options2.set_flag(OPT2_NO_TRANS);
  row(12, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  row(2, 7, true);
  ASSERT_EQ(exec('U', 2), 0);
  ASSERT_EQ(exec('D', 3), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 10}, {2, 7}, {12, 1}}));
  EXPECT_EQ(defer_has_changes(*fm_trans_defer(*ctx, 0), nullptr), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
}

// The transaction slot belongs to the reads: a view without one stores its
// writes in the list all the same, and they reach the database at the
// commit alone.
TEST_F(DEFER_CYCLE, WritesWithoutATransactionSlotWaitForTheCommit) {
  begin();
  view->rec.trans_slot = -1;
  row(13, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  row(2, 8, true);
  ASSERT_EQ(exec('U', 2), 0);
  ASSERT_EQ(exec('D', 1), 0);
  EXPECT_EQ(read_counters(dir), before);
  FM_DEFER* list = fm_trans_defer(*ctx, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->changes.size(), 3u);
  const int32_t kinds[] = {DEFER_INSERT, DEFER_UPDATE, DEFER_DELETE};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list->changes[i]->kind, kinds[i]) << i;
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{2, 8}, {3, 30}, {13, 1}}));
}

// A read step begun inside the deferred transaction (a read-only record,
// key 0) is ended by its own commit: the deferred transaction stays open
// with its changes, written at its own commit.
TEST_F(DEFER_CYCLE, AReadStepInsideEndsItselfNotTheDeferredTransaction) {
  begin();
  view->rec.trans_slot = -1;
  row(14, 4);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  ASSERT_EQ(fm_trans(*ctx, 5, 'R', 0), 0);
  ASSERT_EQ(fm_trans_count(*ctx), 2);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  ASSERT_EQ(fm_trans_count(*ctx), 1);
  EXPECT_EQ(fm_trans_has_sql(*ctx, 0), 1);
  EXPECT_EQ(read_counters(dir), before);
  ASSERT_EQ(fm_trans(*ctx, 5, 'R', 0), 0);
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(fm_trans_has_sql(*ctx, 0), 1);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  std::map<int, int> after = before;
  after[14] = 4;
  EXPECT_EQ(read_counters(dir), after);
}

// The flush's failure road: a pending insert the database refuses (a
// duplicate key) fails the commit; the flush
// rolled back the changes it wrote before it, restarted once and rolled
// back again, and the transaction's record is gone with the commit.
TEST_F(DEFER_CYCLE, ARefusedChangeFailsTheCommitAndLeavesTheDatabaseAsItWas) {
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several);
    begin();
    view->rec.trans_slot = -1;
    if (several) {
      row(15, 5);
      ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
      row(3, 33, true);
      ASSERT_EQ(exec('U', 3), 0);
    }
    row(2, 99);  // the key of a record the database holds
    ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
    EXPECT_EQ(read_counters(dir), before);
    ctx->last_error = 0;
    // The refused write went through the error policy: given up on, it is
    // the reported failure, and the database's status is the last error.
    const int32_t st = fm_trans(*ctx, 6, 'R', 0);
    EXPECT_EQ(st, 10001);
    EXPECT_EQ(ctx->last_error, 5);
    EXPECT_EQ(fm_trans_count(*ctx), 0);
    EXPECT_EQ(read_counters(dir), before);
  }
  // The database is free for the next transaction: a plain write stands.
  row(16, 6);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  std::map<int, int> after = before;
  after[16] = 6;
  EXPECT_EQ(read_counters(dir), after);
}

// A first pass refused on the unique key (row 2 takes ID 1 before row 1
// gives it up) is not the flush's failure: nothing goes to the error policy
// (no report, no last error), and the folded restart writes everything.
TEST_F(DEFER_CYCLE, AFirstPassTheRestartWritesInFullReportsNothing) {
  begin();
  row(1, 11, true);
  ASSERT_EQ(exec('U', 1), 0);
  row(1, 20);
  ASSERT_EQ(exec('U', 2), 0);
  row(9, 11);
  ASSERT_EQ(exec('U', 1), 0);
  EXPECT_EQ(read_counters(dir), before);
  ctx->last_error = 0;
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(ctx->last_error, 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(read_counters(dir), (std::map<int, int>{{1, 20}, {3, 30}, {9, 11}}));
}

TEST_F(DEFER_CYCLE, PendingRecordsOutsideTheViewsRangeAreNotReturned) {
  begin();
  row(10, 5);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);  // ID outside the range
  row(4, 5);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);  // inside
  row(5, 70);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);  // CNT outside the range
  row(20, 30);
  ASSERT_EQ(exec('U', 3), 0);  // the key moves out of the range
  row(1, 99, true);
  ASSERT_EQ(exec('U', 1), 0);  // CNT moves out of the range
  // Range: ID 1 to 6, CNT 0 to 50.
  FM_OPREC& r = view->rec;
  r.range_from_count = 2;
  r.range_from = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * 2));
  r.range_from[0] = FM_SEG_ITEM{0, 1, 1, {0, 0}};
  r.range_from[1] = FM_SEG_ITEM{1, 1, 1, {0, 0}};
  keyseg_bufs_alloc(&r);
  const NUM_TYPE bounds[4] = {num_int(1), num_int(6), num_int(0), num_int(50)};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(r.range_from_values[i].low, bounds[2 * i].b, NUM_SIZE);
    std::memcpy(r.range_from_values[i].high, bounds[2 * i + 1].b, NUM_SIZE);
  }
  r.range_active = 1;
  EXPECT_EQ(scan(), (std::vector<std::pair<int, int>>{{2, 20}, {4, 5}}));
  r.range_active = 0;
  keyseg_bufs_free(&r);
  mem_release(r.range_from);
  r.range_from = nullptr;
  r.range_from_count = 0;
  EXPECT_EQ(scan(), (std::vector<std::pair<int, int>>{{1, 99}, {2, 20}, {4, 5}, {5, 70}, {10, 5}, {20, 30}}));
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
}

// ID -> DATA of the table "docs", read straight from the file.
std::map<int, std::string> read_docs(const std::string& dir) {
  std::map<int, std::string> got;
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/sales.db").c_str(), &db) != SQLITE_OK) return got;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT \"ID\", \"DATA\" FROM \"docs\" ORDER BY \"ID\"", -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 1));
      got[sqlite3_column_int(s, 0)] = data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(s, 1))) : "";
    }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return got;
}

TEST_F(DEFER_CYCLE, BlobValuesAreKeptWholeUntilTheCommit) {
  BLOB_TABLE docs("docs");
  BLOB_VIEW d(docs);
  ASSERT_EQ(fm_datafile_open(*ctx, &docs.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(ctx->fm_exec('p', &d.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('b', &d.rec, 1), 0);
  d.set(1, "first");
  ASSERT_EQ(ctx->fm_exec('I', &d.rec, 1), 0);
  begin();
  d.rec.trans_key = 0;
  std::string big(5000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 1);
  d.set(2, big);
  ASSERT_EQ(ctx->fm_exec('I', &d.rec, 1), 0);
  // The caller's block changes and is freed before the commit.
  d.set(3, "other");
  ASSERT_EQ(ctx->fm_exec('I', &d.rec, 1), 0);
  BLOB_TYPE b = d.blob();
  blob_free_data(&b, 1);
  std::memcpy(d.values.data() + d.rec.slots[1].offset, static_cast<const void*>(&b), sizeof b);
  // A pending record read back gets a copy of its own.
  ASSERT_EQ(ctx->fm_exec('o', &d.rec, 1), 0);
  std::vector<std::pair<int, std::string>> seen;
  while (ctx->fm_exec('F', &d.rec, 1) == 0) seen.emplace_back(d.id(), d.data());
  ctx->fm_exec('c', &d.rec, 1);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, big}, {3, "other"}}));
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(read_docs(dir), (std::map<int, std::string>{{1, "first"}, {2, big}, {3, "other"}}));
  ctx->fm_exec('e', &d.rec, 1);
  ctx->fm_exec('r', &d.rec, 1);
  fm_datafile_close(*ctx, &docs.ofr);
}

}  // namespace

// The records the flush writes at a position of their own: the task
// runtime is told where each landed, and told again, the other way, when a
// failure rolls the flush back.
class DEFER_MOVES : public DEFER_CYCLE {
 protected:
  struct MOVE {
    VAL_BUF from{}, to{};
    const FM_OPEN_FILE* table = nullptr;
  };
  static std::vector<MOVE>& moves() {
    static std::vector<MOVE> m;
    return m;
  }
  void SetUp() override {
    DEFER_CYCLE::SetUp();
    FM_SERVICES s = fm_services();
    s.task_pos_moved = [](GCTX*, const VAL_BUF* from, const VAL_BUF* to, const FM_OPEN_FILE* table) {
      MOVE m;
      VAL_BUF::setup(&m.from, 0);
      VAL_BUF::setup(&m.to, 0);
      VAL_BUF::assign(&m.from, from);
      VAL_BUF::assign(&m.to, to);
      m.table = table;
      moves().push_back(m);
    };
    saved_ = fm_services_set(s);
  }
  void TearDown() override {
    fm_services_set(saved_);
    for (MOVE& m : moves()) {
      VAL_BUF::free(&m.from);
      VAL_BUF::free(&m.to);
    }
    moves().clear();
    DEFER_CYCLE::TearDown();
  }
  FM_SERVICES saved_{};
};

TEST_F(DEFER_MOVES, AnInsertedRecordLeavesItsTemporaryPositionForItsRow) {
  begin();
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  VAL_BUF temporary{};
  VAL_BUF::setup(&temporary, 0);
  VAL_BUF::assign(&temporary, view->rec.position);
  // An update of a record of the database keeps its row: no move.
  row(2, 5, true);
  ASSERT_EQ(exec('U', 2), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  ASSERT_EQ(moves().size(), 1u);
  EXPECT_TRUE(VAL_BUF::equal(&moves()[0].from, &temporary));
  EXPECT_FALSE(VAL_BUF::equal(&moves()[0].to, &temporary));
  EXPECT_EQ(moves()[0].table, view->rec.open_table);
  // The new position reads the inserted record.
  view->put(1, -1);
  VAL_BUF::assign(view->rec.position, &moves()[0].to);
  ASSERT_EQ(ctx->fm_exec('G', &view->rec, 1), 0);
  EXPECT_EQ(view->get(0), 10);
  EXPECT_EQ(view->get(1), 100);
  VAL_BUF::free(&temporary);
}

TEST_F(DEFER_MOVES, ARolledBackFlushGivesThePositionsBack) {
  begin();
  view->rec.trans_slot = -1;
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  VAL_BUF temporary{};
  VAL_BUF::setup(&temporary, 0);
  VAL_BUF::assign(&temporary, view->rec.position);
  // A second insert of an existing key: the database refuses it.
  row(1, 7);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  EXPECT_NE(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), before);
  // Each pass wrote the first record and moved it; each rollback moved it
  // back to the position it had before.
  ASSERT_GE(moves().size(), 2u);
  ASSERT_EQ(moves().size() % 2, 0u);
  for (std::size_t i = 0; i < moves().size(); i += 2) {
    EXPECT_TRUE(VAL_BUF::equal(&moves()[i].from, &temporary));
    EXPECT_TRUE(VAL_BUF::equal(&moves()[i + 1].from, &moves()[i].to));
    EXPECT_TRUE(VAL_BUF::equal(&moves()[i + 1].to, &temporary));
  }
  VAL_BUF::free(&temporary);
}
