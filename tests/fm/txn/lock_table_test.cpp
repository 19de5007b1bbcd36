// The lock table: letters compatibility, attach and detach, record and
// mode locks shared or refused between the contexts of one process.
#include "fm/txn/lock_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/txn/lockfile.h"
#include "fm/txn/txn_ctx.h"
#include "support/background_mode_scope.h"
#include "support/fm_env.h"

namespace {

// The block is zeroed and one byte longer than the text, so the copy ends in a zero byte. The
// caller gives it back through mem_release.
char* text_block(const std::string& s) {
  auto* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(s.size() + 1)));
  std::memcpy(p, s.data(), s.size());
  return p;
}

// Two contexts of one process stand ready attached, and reg is a numbered registration of the
// temporary folder. Tests choose the route by the pair's file: reg for a data file,
// lock_default_key() for the default file.
class LOCK_TABLE : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qnltabXXXXXX";
    dir_ = mkdtemp(t);
    // Both paths are set before the first lock_attach, because that call starts the manager and
    // registers the default file from resource_lock_file_path.
    env_.rec.k.lock_file = text_block("qnlock.lck");
    env_.rec.k.resource_lock_file_path = text_block(dir_ + "/resource.lck");
    one.context_id = 1;
    two.context_id = 2;
    lock_attach(one);
    lock_attach(two);
    ASSERT_EQ(lockfile_register(&one, (dir_ + "/").c_str(), &reg, 1, 0), 0);
  }
  void TearDown() override {
    // A test may have detached one or both contexts already. With one gone the count is 1, the
    // repeated detach of it changes nothing, and the next line detaches the other; with both gone
    // neither call is made.
    if (lock_attach_count() > 0) lock_detach(one);
    if (lock_attach_count() > 0) lock_detach(two);
    mem_release(env_.rec.k.lock_file);
    mem_release(env_.rec.k.resource_lock_file_path);
    env_.rec.k.lock_file = env_.rec.k.resource_lock_file_path = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  FM_TEST_ENV env_;
  // The contexts of one process share the lock table in background mode.
  BACKGROUND_MODE_SCOPE background_{true};
  FM_CTX one{nullptr};
  FM_CTX two{nullptr};
  int32_t reg = -1;
};

TEST(LOCK_LETTERS, CompatibilityFollowsTheTable) {
  // Each letter pair is access, then share. Held R,W admits R,R, R,W, W,R and W,W, while W,R
  // admits R,W alone; a share letter N on either side refuses all six. The table is symmetric, so
  // swapping held and requested gives the same answers.
  const char* m[6] = {"RR", "RW", "RN", "WR", "WW", "WN"};
  // held (row) against requested (column)
  const int table[6][6] = {
      {1, 1, 0, 0, 0, 0}, {1, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0},
  };
  for (int h = 0; h < 6; ++h)
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(lock_letters_compatible(m[h][0], m[h][1], m[r][0], m[r][1]), table[h][r] == 1)
          << "held " << m[h] << " requested " << m[r];
  // 'X' and blank held letters always allow; a blank request is read, share write.
  EXPECT_TRUE(lock_letters_compatible('X', 'X', 'W', 'N'));
  EXPECT_TRUE(lock_letters_compatible('W', 'N', 'X', 'X'));
  EXPECT_TRUE(lock_letters_compatible(' ', ' ', 'W', 'N'));
  EXPECT_EQ(lock_letters_compatible('R', 'W', ' ', ' '), lock_letters_compatible('R', 'W', 'R', 'W'));
  EXPECT_EQ(lock_letters_compatible('W', 'R', ' ', ' '), lock_letters_compatible('W', 'R', 'R', 'W'));
}

TEST_F(LOCK_TABLE, AttachStartsTheManagerAndTheLastDetachStopsIt) {
  EXPECT_TRUE(lockfile_started());
  EXPECT_EQ(lock_attach_count(), 2);
  ASSERT_GE(lock_default_key(), 0);
  EXPECT_EQ(std::string(lockfile_path(lock_default_key())), dir_ + "/resource.lck");
  EXPECT_EQ(lockfile_terminal(reg), 0);
  lock_detach(one);
  EXPECT_TRUE(lockfile_started());
  lock_detach(two);
  EXPECT_FALSE(lockfile_started());
  EXPECT_EQ(lock_default_key(), -1);
}

// The fatal exit's teardown detaches a context before its end does: the
// second detach of one context leaves the others attached.
TEST_F(LOCK_TABLE, AContextDetachesOnce) {
  // The count goes from 2 to 1 and stays there. If the repeat were counted too, it would reach 0
  // and stop the manager under the other context.
  lock_detach(one);
  lock_detach(one);
  EXPECT_EQ(lock_attach_count(), 1);
  EXPECT_TRUE(lockfile_started());
  lock_attach(two);  // already attached: not counted again
  EXPECT_EQ(lock_attach_count(), 1);
  lock_detach(two);
  EXPECT_EQ(lock_attach_count(), 0);
  EXPECT_FALSE(lockfile_started());
}

TEST_F(LOCK_TABLE, BackgroundContextsConflictOnADefaultFileRecordThroughTheTable) {
  const LOCK_PAIR p{lock_default_key(), 0x1234};
  int fresh = -1;
  EXPECT_EQ(lock_record(one, p, &fresh), 1);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(lock_record(one, p, &fresh), 1);  // held already: no second lock
  EXPECT_EQ(fresh, 0);
  // lock_take gives 2 for this refusal where lock_record gives 0 for the same one, so a caller
  // must not test the result of lock_take as a plain yes or no.
  EXPECT_EQ(lock_take(two, p, 'W', 'N'), 2);  // the table answers
  EXPECT_EQ(lock_record(two, p, &fresh), 0);
  EXPECT_EQ(lock_held(one, p), 1);
  EXPECT_EQ(lock_held(two, p), 0);
  int released = -1;
  // The two grants to one made a count of 2: the first release lowers it to 1 and reports 0, the
  // second frees the record and reports 1, and then two can lock it.
  lock_record_release(one, p, &released);
  EXPECT_EQ(released, 0);  // counted twice
  lock_record_release(one, p, &released);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(lock_record(two, p, &fresh), 1);
}

TEST_F(LOCK_TABLE, BackgroundContextsConflictOnADataFileRecordThroughTheLockFile) {
  const LOCK_PAIR p{reg, 0x55};
  int fresh = 0;
  EXPECT_EQ(lock_record(one, p, &fresh), 1);
  EXPECT_EQ(lock_record(two, p, &fresh), 0);
  EXPECT_EQ(lock_rows_in_use(), 1);  // the refused row was removed again
}

TEST_F(LOCK_TABLE, OutsideBackgroundTheProcessHoldsOneLock) {
  background_.set(false);
  const LOCK_PAIR p{reg, 0x56};
  int fresh = -1;
  EXPECT_EQ(lock_record(one, p, &fresh), 1);
  // The grant comes with fresh at 0, since the process already holds the lock that one took; its
  // contexts do not exclude one another here.
  EXPECT_EQ(lock_record(two, p, &fresh), 1);
  EXPECT_EQ(fresh, 0);
}

TEST_F(LOCK_TABLE, DetachReleasesTheContextsLocks) {
  const LOCK_PAIR p{reg, 0x77};
  const LOCK_PAIR q{lock_default_key(), 0x78};
  int fresh = 0;
  ASSERT_EQ(lock_record(one, p, &fresh), 1);
  // A second lock brings the count for p to 2, so the detach has to drop the whole count, not just
  // one step, for two to get the record.
  ASSERT_EQ(lock_record(one, p, &fresh), 1);
  ASSERT_EQ(lock_record(one, q, &fresh), 1);
  ASSERT_EQ(lock_file_mode_change(one, LOCK_PAIR{reg, 0x900}, 'W', 'N', ' ', ' '), 1);
  ASSERT_EQ(lock_open_gate(one, LOCK_PAIR{reg, 0x901}, 1), 1);
  ASSERT_EQ(lock_file_gate(one, LOCK_PAIR{reg, 0x902}, 1), 1);
  EXPECT_EQ(lock_record(two, p, &fresh), 0);
  EXPECT_EQ(lock_open_gate(two, LOCK_PAIR{reg, 0x901}, 1), 0);
  lock_detach(one);
  EXPECT_EQ(lock_open_gate(two, LOCK_PAIR{reg, 0x901}, 1), 1);
  EXPECT_EQ(lock_file_gate(two, LOCK_PAIR{reg, 0x902}, 1), 1);
  EXPECT_EQ(lock_record(two, p, &fresh), 1);
  EXPECT_EQ(lock_record(two, q, &fresh), 1);
  EXPECT_EQ(lock_file_mode_change(two, LOCK_PAIR{reg, 0x900}, 'R', 'R', ' ', ' '), 1);
}

TEST_F(LOCK_TABLE, ARefusedModeChangeKeepsTheOldLetters) {
  const LOCK_PAIR f{reg, 0x4000};
  // The letters are the new access and share, then the old access and share; blanks say that no
  // mode is held yet.
  ASSERT_EQ(lock_file_mode_change(one, f, 'R', 'R', ' ', ' '), 1);
  ASSERT_EQ(lock_file_mode_change(two, f, 'R', 'W', ' ', ' '), 1);
  // one may not become a writer while two reads.
  EXPECT_EQ(lock_file_mode_change(one, f, 'W', 'N', 'R', 'R'), 0);
  // one still holds R,R: two cannot move to W,R.
  EXPECT_EQ(lock_file_mode_change(two, f, 'W', 'R', 'R', 'W'), 0);
  // With one's R,R gone nothing stands against W,R. The retry names R,W as the old mode again
  // because the refused change left it in place.
  lock_file_mode_release(one, f, 'R', 'R');
  EXPECT_EQ(lock_file_mode_change(two, f, 'W', 'R', 'R', 'W'), 1);
}

TEST_F(LOCK_TABLE, GatesAreTakenOncePerContext) {
  const LOCK_PAIR f{reg, 0x4100};
  EXPECT_EQ(lock_file_gate(one, f, 1), 1);
  // 1 takes the gate and 2 releases it. A repeat by the holder is granted but counted, so the gate
  // opens to two after the second release, not the first.
  EXPECT_EQ(lock_file_gate(one, f, 1), 1);
  EXPECT_EQ(lock_file_gate(two, f, 1), 0);
  lock_file_gate(one, f, 2);
  EXPECT_EQ(lock_file_gate(two, f, 1), 0);
  lock_file_gate(one, f, 2);
  EXPECT_EQ(lock_file_gate(two, f, 1), 1);
  // Outside mode J the open gate is the same byte.
  EXPECT_EQ(lock_open_gate(one, f, 1), 0);
  lock_file_gate(two, f, 2);
  EXPECT_EQ(lock_open_gate(one, f, 1), 1);
  EXPECT_EQ(lock_open_gate(two, f, 1), 0);
  EXPECT_EQ(lock_open_gate(one, f, 2), 1);
  EXPECT_EQ(lock_open_gate(two, f, 1), 1);
}

TEST_F(LOCK_TABLE, NameLocksHoldOneModePerKeyInTheDefaultFile) {
  EXPECT_EQ(lock_name_mode(one, 7, 99, 'W', 'N'), 1);
  // Another station sees the mode: a second registration of the same file.
  int32_t other = -1;
  ASSERT_EQ(lockfile_register(&two, (dir_ + "/resource.lck").c_str(), &other, -2, 1), 0);
  EXPECT_EQ(lockfile_file_lock(&two, 99, other, 'R', 'R', ' ', ' '), 0);
  EXPECT_EQ(lock_name_mode(one, 7, 99, 0, 0), 1);
  EXPECT_EQ(lockfile_file_lock(&two, 99, other, 'R', 'R', ' ', ' '), 1);
}

}  // namespace

namespace {

TEST_F(LOCK_TABLE, TheRecordPairComesFromTheSlotAndThePosition) {
  FILE_SLOT slots[1] = {};
  // slots lives on this test's stack, so the context gets its own array back at the end, before
  // TearDown detaches it.
  FILE_SLOT* saved_slots = one.file_slots;
  const int32_t saved_count = one.file_slot_count;
  one.file_slots = slots;
  one.file_slot_count = 1;
  slots[0].in_use = 1;
  slots[0].dbms = 0xFF;
  slots[0].lock_file = reg;
  slots[0].lock_key = 0x1234;
  FM_OPEN_FILE ofr{};
  ofr.slot = 0;
  FM_OPREC rec{};
  rec.open_table = &ofr;
  VAL_BUF pos{};
  VAL_BUF::setup(&pos, 8);
  pos.data()[0] = 7;
  rec.position = &pos;
  LOCK_PAIR p{};
  EXPECT_FALSE(lock_pair_of_record(one, &rec, &p));  // the slot does not lock
  slots[0].lock_flags = 1;
  ASSERT_TRUE(lock_pair_of_record(one, &rec, &p));
  EXPECT_EQ(p.file, reg);
  // The slot's lock_key is combined with all 8 position bytes. The expected value is computed by
  // the same helper, so the check holds whichever hash the switches select.
  EXPECT_EQ(p.key, lock_record_key(0x1234, pos.data(), 8, 0));
  int fresh = 0;
  EXPECT_EQ(lock_record(one, p, &fresh), 1);
  EXPECT_EQ(lock_record(two, p, &fresh), 0);
  VAL_BUF::free(&pos);
  one.file_slots = saved_slots;
  one.file_slot_count = saved_count;
}

}  // namespace
