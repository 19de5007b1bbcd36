// The record cycle hands a deferred transaction's writes to its change
// list, and its reads see the pending changes, over SQLite: nothing reaches
// the database before the commit.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "fm/txn/defer.h"
#include "fm/txn/trans.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/pos_cache.h"
#include "rt/view/view_hold.h"
#include "support/blob_table.h"
#include "support/sqlite_engine.h"
#include "support/view_fixture.h"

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

// The records the flush writes at a position of their own: the running
// task's view follows each to where it landed, and goes back with it, the
// other way, when a failure rolls the flush back. The data layer's context
// is a run-layer context's, whose current task has a view over the table
// standing at the record the test inserts.
class DEFER_MOVES : public DEFER_CYCLE {
 protected:
  void SetUp() override {
    DEFER_CYCLE::SetUp();
    run_ = std::make_unique<GCTX>(1);
    ctx->owner = run_.get();
    VIEW_DEF& d = hold_.def;
    d.task_kind = 'B';
    d.main_ref = 1;
    d.main_table = &table->ofr;
    d.virtual_table = &virt_.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    for (int c = 1; c <= 2; ++c) {
      VIEW_FIELD f;
      f.column = c;
      d.fields.push_back(f);
    }
    hold_.view = std::make_unique<TASK_VIEW>(&d, &eval_, nullptr);
    hold_.view->view_cursors_prepare('n');
    ASSERT_EQ(main_cursor().rec.open_table, view->rec.open_table);
    task_.views = &hold_;
    run_->tree.cur.rt = &task_;
  }
  void TearDown() override {
    if (run_) run_->tree.cur.rt = nullptr;
    task_.views = nullptr;
    hold_.view.reset();
    ctx->owner = nullptr;
    DEFER_CYCLE::TearDown();
    run_.reset();
  }
  TASK_VIEW& task_view() { return *hold_.view; }
  VIEW_CRSR& main_cursor() { return *hold_.view->main->main; }
  // The task's view and its main cursor stand at the position.
  void stand_at(const VAL_BUF* pos) {
    VAL_BUF::assign(&task_view().position, pos);
    VAL_BUF* at = main_cursor().rec.position;
    VAL_BUF::free(at);
    VAL_BUF::setup(at, pos->size);
    VAL_BUF::assign(at, pos);
  }
  bool stands_at(const VAL_BUF* pos) {
    return VAL_BUF::equal(&task_view().position, pos) && VAL_BUF::equal(main_cursor().rec.position, pos);
  }
  std::unique_ptr<GCTX> run_;
  RT_TASK task_;
  VIEW_HOLD hold_;
  VIEW_VIRTUALS virt_{true};
  TEST_VIEW_EVAL eval_;
};

TEST_F(DEFER_MOVES, AnInsertedRecordLeavesItsTemporaryPositionForItsRow) {
  begin();
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  VAL_BUF temporary{};
  VAL_BUF::setup(&temporary, 0);
  VAL_BUF::assign(&temporary, view->rec.position);
  stand_at(&temporary);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_FALSE(VAL_BUF::equal(&task_view().position, &temporary));
  EXPECT_TRUE(VAL_BUF::equal(main_cursor().rec.position, &task_view().position));
  // The new position reads the inserted record.
  view->put(1, -1);
  VAL_BUF::assign(view->rec.position, &task_view().position);
  ASSERT_EQ(ctx->fm_exec('G', &view->rec, 1), 0);
  EXPECT_EQ(view->get(0), 10);
  EXPECT_EQ(view->get(1), 100);
  VAL_BUF::free(&temporary);
}

// An update of a record of the database keeps its row: a view at it stays.
TEST_F(DEFER_MOVES, AnUpdatedRecordKeepsItsRowAndTheViewAtIt) {
  begin();
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  row(2, 5, true);
  ASSERT_EQ(exec('U', 2), 0);
  VAL_BUF updated{};
  VAL_BUF::setup(&updated, 0);
  VAL_BUF::assign(&updated, view->rec.position);
  stand_at(&updated);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_TRUE(stands_at(&updated));
  VAL_BUF::free(&updated);
}

TEST_F(DEFER_MOVES, ARolledBackFlushGivesThePositionsBack) {
  begin();
  view->rec.trans_slot = -1;
  row(10, 100);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  VAL_BUF temporary{};
  VAL_BUF::setup(&temporary, 0);
  VAL_BUF::assign(&temporary, view->rec.position);
  stand_at(&temporary);
  // The view's rows: the record at its temporary position, then a row
  // already at the position a pass writes it to (the row after the
  // table's three), the current one. A move looks for the position it
  // renews from the current row on: the way there renews the first row,
  // the way back the second, so the rows tell that the record moved.
  view->at_row(4);
  VAL_BUF landing{};
  VAL_BUF::setup(&landing, 0);
  VAL_BUF::assign(&landing, view->rec.position);
  POS_CACHE rows(1, 0);
  rows.row_append(&temporary);
  rows.row_append(&landing);
  rows.current = 2;
  task_view().pos_cache = &rows;
  // A second insert of an existing key: the database refuses it.
  row(1, 7);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  EXPECT_NE(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), before);
  // Each pass wrote the first record and moved the view to its row; each
  // rollback moved it back to the position it had before.
  EXPECT_TRUE(stands_at(&temporary));
  EXPECT_TRUE(VAL_BUF::equal(rows.row_pos(1), &landing));
  EXPECT_TRUE(VAL_BUF::equal(rows.row_pos(2), &temporary));
  task_view().pos_cache = nullptr;
  VAL_BUF::free(&landing);
  VAL_BUF::free(&temporary);
}
