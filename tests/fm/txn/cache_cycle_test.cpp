// The record cache on the road of fm_exec over SQLite: inserts and reads
// fill it, a get-again is answered from it, writes keep it in step.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fm/txn/rec_cache.h"
#include "support/sqlite_engine.h"

namespace {

class CACHE_CYCLE : public SQLITE_VIEW_TEST {
 protected:
  CACHE_CYCLE() { count_step = 10; }
  void before_open(COUNTER_VIEW& v) override { v.rec.cache_handle = 0; }  // the view asks for a cache
  // Changes a count behind the engine's back.
  void poke(int id, int cnt) {
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/sales.db").c_str(), &db);
    const std::string sql = "UPDATE \"counters\" SET CNT = " + std::to_string(cnt) + " WHERE ID = " + std::to_string(id);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  int32_t get(int64_t row) {
    view->at_row(row);
    view->put(1, -1);
    return ctx->fm_exec('G', &view->rec, 1);
  }
};

TEST_F(CACHE_CYCLE, ReadsComeFromTheCacheAndWritesKeepItInStep) {
  ASSERT_GE(view->rec.cache_handle, 0);
  poke(2, 99);
  ASSERT_EQ(get(2), 0);
  EXPECT_EQ(view->get(1), 20);  // the cached record, not the poked one
  int32_t hits = 0, total = 0;
  rec_cache_stats(*ctx, view->rec.cache_handle, &hits, &total);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(total, 1);
  // An update refreshes the cached record.
  view->put(1, 5);
  view->changed[0] = 0;
  view->changed[1] = 1;
  ASSERT_EQ(ctx->fm_exec('U', &view->rec, 1), 0);
  ASSERT_EQ(get(2), 0);
  EXPECT_EQ(view->get(1), 5);
  // A delete drops it: the next read goes to the database and finds none.
  view->at_row(2);
  ASSERT_EQ(ctx->fm_exec('D', &view->rec, 1), 0);
  EXPECT_EQ(get(2), 47);
  rec_cache_stats(*ctx, view->rec.cache_handle, &hits, &total);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(total, 3);
  // Emptied by 'H', a read goes to the database again.
  poke(3, 77);
  ASSERT_EQ(ctx->fm_exec('H', &view->rec, 1), 0);
  ASSERT_EQ(get(3), 0);
  EXPECT_EQ(view->get(1), 77);
}

TEST_F(CACHE_CYCLE, AViewWithoutACacheIsNotCached) {
  COUNTERS t2;
  COUNTER_VIEW v2(t2);
  ASSERT_EQ(open_view(*ctx, t2, v2), 0);
  EXPECT_EQ(v2.rec.cache_handle, -1);
  EXPECT_EQ(ctx->fm_exec('H', &v2.rec, 1), 60);
  close_view(*ctx, t2, v2);
}

TEST_F(CACHE_CYCLE, AFetchedRecordIsCachedForTheNextGetAgain) {
  ASSERT_EQ(ctx->fm_exec('H', &view->rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('o', &view->rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &view->rec, 1), 0);
  ASSERT_EQ(view->get(0), 1);
  ctx->fm_exec('c', &view->rec, 1);
  poke(1, 55);
  ASSERT_EQ(get(1), 0);
  EXPECT_EQ(view->get(1), 10);  // from the cache
  poke(2, 66);
  ASSERT_EQ(get(2), 0);
  EXPECT_EQ(view->get(1), 66);  // never fetched: from the database
}

}  // namespace
