// A joined view under the engine's own record locks (the shared lock file)
// over SQLite: a locked fetch locks every member's record in the lock file
// before the gateway does, another context's locked read of a member's
// record is refused, and the lock step releases them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fm/cycle/join_ops.h"
#include "support/sqlite_engine.h"

namespace {

class SqliteJoinLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qnjlXXXXXX";
    dir = mkdtemp(t);
    engine = std::make_unique<SQLITE_ENGINE>(dir);
    for (int i = 0; i < 2; ++i) {
      ctx[i] = std::make_unique<FM_CTX>(nullptr);
      ctx[i]->fm_init();
      ctx[i]->context_id = i + 1;
    }
    engine->databases(true);
    for (int i = 0; i < 2; ++i) {
      counts[i].src.set_text(DSRC_TEXT_PHYS, "counters");
      extra[i].src.set_text(DSRC_TEXT_PHYS, "extra");
      ASSERT_EQ(fm_datafile_open(*ctx[i], &counts[i].ofr, nullptr, 'W', 'W', 'N'), 0);
      ASSERT_EQ(fm_datafile_open(*ctx[i], &extra[i].ofr, nullptr, 'W', 'W', 'N'), 0);
    }
    // Rows (id, id * 10) in both tables, written by context 0.
    for (COUNTERS* t : {&counts[0], &extra[0]}) {
      COUNTER_VIEW v(*t);
      ASSERT_EQ(ctx[0]->fm_exec('p', &v.rec, 1), 0);
      ASSERT_EQ(ctx[0]->fm_exec('b', &v.rec, 1), 0);
      for (int id = 1; id <= 3; ++id) {
        v.put(0, id);
        v.put(1, id * 10);
        ASSERT_EQ(ctx[0]->fm_exec('I', &v.rec, 1), 0);
      }
      ctx[0]->fm_exec('e', &v.rec, 1);
      ctx[0]->fm_exec('r', &v.rec, 1);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (!ctx[i]) continue;
      fm_datafile_close(*ctx[i], &extra[i].ofr);
      fm_datafile_close(*ctx[i], &counts[i].ofr);
      ctx[i]->fm_term();
      ctx[i].reset();
    }
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<SQLITE_ENGINE> engine;
  std::unique_ptr<FM_CTX> ctx[2];
  COUNTERS counts[2], extra[2];
};

TEST_F(SqliteJoinLock, FetchLocksEveryMemberInTheLockFile) {
  // Context 0: counters joined to extra on ID, read under lock.
  COUNTER_VIEW leader(counts[0]), first(counts[0]), second(extra[0]);
  const FM_JOIN_LINK link{0, 0, 0};
  FM_JOIN_MEMBER members[2] = {{&first.rec, 'I', 0, nullptr}, {&second.rec, 'I', 1, &link}};
  leader.rec.members = members;
  leader.rec.member_count = 2;
  leader.rec.options.set_flag(OPT_LOCK);
  leader.rec.options2.set_flag(OPT2_NO_TRANS);
  ASSERT_EQ(fm_join_define(*ctx[0], &leader.rec, 1), 0);
  ASSERT_EQ(ctx[0]->fm_exec('b', &leader.rec, 1), 0);
  ASSERT_EQ(ctx[0]->fm_exec('o', &leader.rec, 1), 0);
  ASSERT_EQ(ctx[0]->fm_exec('F', &leader.rec, 1), 0);
  EXPECT_EQ(first.get(0), 1);
  EXPECT_EQ(second.get(1), 10);
  // Context 1 reads each member's record with a lock: refused while held.
  COUNTER_VIEW other(extra[1]), other_first(counts[1]);
  for (COUNTER_VIEW* v : {&other, &other_first}) {
    v->rec.options.set_flag(OPT_LOCK);
    v->rec.options2.set_flag(OPT2_NO_TRANS);
    ASSERT_EQ(ctx[1]->fm_exec('p', &v->rec, 1), 0);
    ASSERT_EQ(ctx[1]->fm_exec('b', &v->rec, 1), 0);
    v->at_row(1);
    EXPECT_EQ(ctx[1]->fm_exec('G', &v->rec, 1), 1);
  }
  // The joined lock step gives both back.
  EXPECT_EQ(ctx[0]->fm_exec('u', &leader.rec, 1), 0);
  for (COUNTER_VIEW* v : {&other, &other_first}) {
    v->at_row(1);
    EXPECT_EQ(ctx[1]->fm_exec('G', &v->rec, 1), 0);
    EXPECT_EQ(v->get(0), 1);
    EXPECT_EQ(ctx[1]->fm_exec('u', &v->rec, 1), 0);
    ctx[1]->fm_exec('e', &v->rec, 1);
    ctx[1]->fm_exec('r', &v->rec, 1);
  }
  // The next joined record is locked as the first was.
  ASSERT_EQ(ctx[0]->fm_exec('F', &leader.rec, 1), 0);
  EXPECT_EQ(second.get(0), 2);
  other.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(ctx[1]->fm_exec('p', &other.rec, 1), 0);
  ASSERT_EQ(ctx[1]->fm_exec('b', &other.rec, 1), 0);
  other.at_row(2);
  EXPECT_EQ(ctx[1]->fm_exec('G', &other.rec, 1), 1);
  ctx[1]->fm_exec('e', &other.rec, 1);
  ctx[1]->fm_exec('r', &other.rec, 1);
  ctx[0]->fm_exec('c', &leader.rec, 1);
  ctx[0]->fm_exec('e', &leader.rec, 1);
  EXPECT_EQ(fm_join_close(*ctx[0], &leader.rec), 0);
}

}  // namespace
