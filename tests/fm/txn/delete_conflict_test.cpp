// A locked delete refused because another context holds the record: 1,
// and under the lock manager's mode J the delete conflict 58.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "base/text/local_lib.h"
#include "fm/txn/lockfile.h"
#include "settings/sect_hooks.h"
#include "support/sqlite_engine.h"

namespace {

class DELETE_CONFLICT : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qndelXXXXXX";
    dir = mkdtemp(t);
    engine = std::make_unique<SQLITE_ENGINE>(dir);
    a = std::make_unique<FM_CTX>(nullptr);
    b = std::make_unique<FM_CTX>(nullptr);
    a->fm_init();
    b->fm_init();
    a->context_id = 1;
    b->context_id = 2;
    engine->databases();
    ta = std::make_unique<COUNTERS>();
    tb = std::make_unique<COUNTERS>();
    va = std::make_unique<COUNTER_VIEW>(*ta);
    vb = std::make_unique<COUNTER_VIEW>(*tb);
    ASSERT_EQ(open_view(*a, *ta, *va), 0);
    ASSERT_EQ(open_view(*b, *tb, *vb), 0);
    va->put(0, 1);
    va->put(1, 0);
    ASSERT_EQ(a->fm_exec('I', &va->rec, 1), 0);
    // a reads the row under a lock.
    va->rec.options.set_flag(OPT_LOCK);
    ASSERT_EQ(a->fm_exec('o', &va->rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &va->rec, 1), 0);
  }
  void TearDown() override {
    a->fm_exec('c', &va->rec, 1);
    close_view(*a, *ta, *va);
    close_view(*b, *tb, *vb);
    va.reset();
    vb.reset();
    ta.reset();
    tb.reset();
    a->fm_term();
    b->fm_term();
    a.reset();
    b.reset();
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  int32_t delete_by_b() {
    VAL_BUF::assign(&vb->position, &va->position);
    fm_cursor_of(*b, &vb->rec)->options.set_flag(CUR_LOCK);
    return b->fm_exec('D', &vb->rec, 1);
  }
  std::string dir;
  std::unique_ptr<SQLITE_ENGINE> engine;
  std::unique_ptr<FM_CTX> a, b;
  std::unique_ptr<COUNTERS> ta, tb;
  std::unique_ptr<COUNTER_VIEW> va, vb;
};

TEST_F(DELETE_CONFLICT, IsALockConflictOutsideModeJ) {
  lockfile_switches_read();
  ASSERT_FALSE(lockfile_mode_j());
  EXPECT_EQ(delete_by_b(), 1);
}

TEST_F(DELETE_CONFLICT, IsADeleteConflictInModeJ) {
  const char saved_letter = local_language_letter();
  local_language_letter_set('J');
  unsetenv("QN502");
  setenv("QN430", "on", 1);
  lockfile_switches_read();
  ASSERT_TRUE(lockfile_mode_j());
  EXPECT_EQ(delete_by_b(), 58);
  unsetenv("QN430");
  local_language_letter_set(saved_letter);
  lockfile_switches_read();
  EXPECT_FALSE(lockfile_mode_j());
}

}  // namespace
