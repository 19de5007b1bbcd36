// The record cycle's own record locks over SQLite: the data-file open
// registers the lock file, 'G' and 'F' with option 7 lock the record in it
// before the gateway does, 'u' releases it; between two contexts of one
// process and between two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "support/fork_child.h"
#include "support/sqlite_engine.h"

namespace {

struct SIDE {
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<COUNTERS> table;
  std::unique_ptr<COUNTER_VIEW> view;
  FILE_SLOT& slot() { return ctx->file_slots[table->ofr.slot]; }
  int32_t exec(char op, int64_t row) {
    view->at_row(row);
    view->put(1, -1);
    return ctx->fm_exec(op, &view->rec, 1);
  }
};

class RECORD_LOCK_CYCLE : public ::testing::Test {
 protected:
  // record_locks: the database asks for the engine's record locks.
  void start(bool record_locks) {
    char t[] = "/tmp/qnrlcXXXXXX";
    start_in(mkdtemp(t), record_locks);
  }
  void start_in(const std::string& folder, bool record_locks) {
    dir = folder;
    engine = std::make_unique<SQLITE_ENGINE>(dir);
    for (int i = 0; i < 2; ++i) {
      SIDE& s = side[i];
      s.ctx = std::make_unique<FM_CTX>(nullptr);
      s.ctx->fm_init();
      s.ctx->context_id = i + 1;
      if (i == 0) engine->databases(record_locks);
      s.table = std::make_unique<COUNTERS>();
      s.view = std::make_unique<COUNTER_VIEW>(*s.table);
      s.view->rec.options2.set_flag(OPT2_NO_TRANS);
      ASSERT_EQ(open_view(*s.ctx, *s.table, *s.view), 0);
    }
    COUNTER_VIEW& v = *side[0].view;
    for (int id = 1; id <= 3; ++id) {
      v.put(0, id);
      v.put(1, id * 10);
      ASSERT_EQ(side[0].ctx->fm_exec('I', &v.rec, 1), 0);
    }
    for (SIDE& s : side) s.view->rec.options.set_flag(OPT_LOCK);
  }
  void TearDown() override {
    for (SIDE& s : side) {
      if (!s.ctx) continue;
      close_view(*s.ctx, *s.table, *s.view);
      s.view.reset();
      s.table.reset();
      s.ctx->fm_term();
      s.ctx.reset();
    }
    engine.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<SQLITE_ENGINE> engine;
  SIDE side[2];
};

TEST_F(RECORD_LOCK_CYCLE, OpenRegistersTheLockFileOfTheDatabaseFolder) {
  start(true);
  FILE_SLOT& s = side[0].slot();
  ASSERT_GE(s.lock_file, 0);
  EXPECT_EQ(s.lock_flags, 1);
  EXPECT_EQ(std::string(lockfile_path(s.lock_file)), std::filesystem::canonical(dir).string() + "/qnlock.lck");
  EXPECT_EQ(static_cast<uint32_t>(s.lock_key), lock_file_key(side[0].table->ofr.phys_name, s.dbms));
  // The second context shares the registration and its terminal.
  EXPECT_EQ(side[1].slot().lock_file, s.lock_file);
  EXPECT_TRUE(std::filesystem::exists(dir + "/qnlock.lck"));
}

TEST_F(RECORD_LOCK_CYCLE, WithoutEngineRecordLocksNoLockFileIsUsed) {
  start(false);
  EXPECT_EQ(side[0].slot().lock_file, -1);
  EXPECT_EQ(side[0].slot().lock_flags, 0);
  // The gateway's own lock still holds between the contexts.
  ASSERT_EQ(side[0].exec('G', 2), 0);
  EXPECT_EQ(lock_rows_in_use(), 0);
  EXPECT_EQ(side[1].exec('G', 2), 1);
}

TEST_F(RECORD_LOCK_CYCLE, GetAgainLocksAndTheLockStepReleases) {
  start(true);
  ASSERT_EQ(side[0].exec('G', 2), 0);
  EXPECT_EQ(side[0].view->get(1), 20);
  LOCK_PAIR pair{};
  ASSERT_TRUE(lock_pair_of_record(*side[0].ctx, &side[0].view->rec, &pair));
  EXPECT_EQ(lock_held(*side[0].ctx, pair), 1);
  EXPECT_TRUE(VAL_BUF::equal(&side[0].view->rec.lock_positions[0], &side[0].view->position));
  // Read again by its holder: still one lock.
  ASSERT_EQ(side[0].exec('G', 2), 0);
  EXPECT_EQ(lock_rows_in_use(), 1);
  // Refused to the other context, without reading; another row is free.
  EXPECT_EQ(side[1].exec('G', 2), 1);
  EXPECT_EQ(side[1].view->get(1), -1);
  EXPECT_EQ(side[1].exec('G', 3), 0);
  EXPECT_EQ(side[1].exec('u', 3), 0);
  // Released by 'u': the lock file and the gateway let the other one in.
  ASSERT_EQ(side[0].exec('u', 2), 0);
  EXPECT_EQ(lock_held(*side[0].ctx, pair), 0);
  EXPECT_EQ(side[0].view->rec.lock_positions[0].is_null, 1);
  EXPECT_EQ(lock_rows_in_use(), 0);
  EXPECT_EQ(side[1].exec('G', 2), 0);
  EXPECT_EQ(side[1].view->get(1), 20);
  // A row that is gone: 47, and no lock is kept.
  EXPECT_EQ(side[1].exec('G', 9), 47);
  EXPECT_EQ(lock_rows_in_use(), 1);
}

TEST_F(RECORD_LOCK_CYCLE, FetchOfALockedRecordGivesItsValuesUnlocked) {
  start(true);
  ASSERT_EQ(side[0].exec('G', 1), 0);
  SIDE& b = side[1];
  ASSERT_EQ(b.ctx->fm_exec('o', &b.view->rec, 1), 0);
  // Row 1 is held: read, not locked (22); row 2 is locked by the fetch.
  EXPECT_EQ(b.ctx->fm_exec('F', &b.view->rec, 1), 22);
  EXPECT_EQ(b.view->get(1), 10);
  EXPECT_EQ(b.ctx->fm_exec('F', &b.view->rec, 1), 0);
  EXPECT_EQ(b.view->get(1), 20);
  LOCK_PAIR pair{};
  ASSERT_TRUE(lock_pair_of_record(*b.ctx, &b.view->rec, &pair));
  EXPECT_EQ(lock_held(*b.ctx, pair), 1);
  b.ctx->fm_exec('c', &b.view->rec, 1);
  EXPECT_EQ(side[0].exec('G', 2), 1);
}

TEST_F(RECORD_LOCK_CYCLE, ALockHeldInAnotherProcessIsRefused) {
  // The child starts from a process without an engine, and opens the
  // database once the parent has filled it.
  char t[] = "/tmp/qnrlcXXXXXX";
  const std::string d = mkdtemp(t);
  FORK_CHILD child([d](FORK_CHILD& me) {
    if (me.receive() < 0) return 19;
    SQLITE_ENGINE e(d);
    FM_CTX c(nullptr);
    c.fm_init();
    c.context_id = 7;
    e.databases(true);
    COUNTERS t;
    COUNTER_VIEW v(t);
    v.rec.options2.set_flag(OPT2_NO_TRANS);
    v.rec.options.set_flag(OPT_LOCK);
    if (open_view(c, t, v) != 0) return 20;
    v.at_row(3);
    const int32_t got = c.fm_exec('G', &v.rec, 1);
    me.send(static_cast<uint8_t>(got));
    me.receive();  // the parent tried
    c.fm_exec('u', &v.rec, 1);
    me.send(0);
    me.receive();
    close_view(c, t, v);
    c.fm_term();
    return 0;
  });
  start_in(d, true);
  child.send(1);
  ASSERT_EQ(child.receive(), 0);
  EXPECT_EQ(side[0].exec('G', 3), 1);
  child.send(1);
  ASSERT_EQ(child.receive(), 0);
  EXPECT_EQ(side[0].exec('G', 3), 0);
  EXPECT_EQ(side[0].view->get(1), 30);
  child.send(1);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
