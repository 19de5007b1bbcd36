// The record cycle hands a deferred transaction's writes to its change
// list, and its reads see the pending changes, over SQLite: nothing reaches
// the database before the commit.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fm/txn/defer.h"
#include "fm/txn/trans.h"
#include "support/sqlite_engine.h"

namespace {

class DEFER_CYCLE : public SQLITE_VIEW_TEST {
 protected:
  DEFER_CYCLE() { count_step = 10; }
  // The view belongs to the context's deferred transaction.
  void begin() {
    ASSERT_EQ(fm_trans(*ctx, 2, 'R', 0), 0);
    ASSERT_NE(fm_trans_defer(*ctx, 0), nullptr);
    view->rec.trans_slot = 0;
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

TEST_F(DEFER_CYCLE, ARollbackWritesNothing) {
  begin();
  row(11, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  ASSERT_EQ(exec('D', 1), 0);
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(read_counters(dir), before);
}

TEST_F(DEFER_CYCLE, TheViewsOwnSwitchAndNoTransactionSlotWriteAtOnce) {
  begin();
  view->rec.options2.set_flag(OPT2_NO_TRANS);
  row(12, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  view->rec.options2.reset_flag(OPT2_NO_TRANS);
  view->rec.trans_slot = -1;
  row(13, 1);
  ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
  EXPECT_EQ(read_counters(dir).count(12), 1u);
  EXPECT_EQ(read_counters(dir).count(13), 1u);
  EXPECT_EQ(defer_has_changes(*fm_trans_defer(*ctx, 0), nullptr), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
}

}  // namespace
