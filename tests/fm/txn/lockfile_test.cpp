// The shared lock file: terminal numbers, registrations, record, gate and
// mode locks between processes and between registrations of one process.
#include "fm/txn/lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fm/ctx/fm_ctx.h"
#include "base/text/local_lib.h"
#include "base/text/str_hash.h"
#include "fm/txn/txn_ctx.h"
#include "settings/sect_hooks.h"
#include "support/background_mode_scope.h"
#include "support/fm_env.h"
#include "support/fork_child.h"

namespace {

// Drives the lock file manager directly, without the lock table. Starting it is left to the tests,
// since some must first set the version or mode, or fork a child that has to be the first station.
class LOCKFILE : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder_.path() + "/";
  }
  void TearDown() override {
    lockfile_stop();
    lockfile_wait_set(nullptr);
  }
  void start() { lockfile_start(nullptr, "qnlock.lck", 10); }
  // Starts the manager in a child and registers the folder.
  static int child_register(const std::string& dir, int32_t db, int32_t* terminal) {
    // A forked child is a station of its own and needs its own start. This is its first
    // registration, so the tests pass 0 as its registration index.
    lockfile_start(nullptr, "qnlock.lck", 10);
    int32_t index = -1;
    const int32_t st = lockfile_register(nullptr, dir.c_str(), &index, db, 0);
    *terminal = lockfile_terminal(index);
    return st;
  }

  struct FOLDER {
    std::string path_;
    FOLDER() {
      char t[] = "/tmp/qnlockXXXXXX";
      path_ = mkdtemp(t) ? t : "";
    }
    ~FOLDER() {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
  } folder_;
  FM_TEST_ENV env_;
  // Interactive unless a test says otherwise.
  BACKGROUND_MODE_SCOPE background_{false};
  std::string dir;
};

TEST(LOCK_LAYOUT, ModeLettersAndCodes) {
  const struct {
    int letter, code;
  } rows[] = {{'R', 1}, {'W', 2}, {'N', 3}, {'X', 0}, {' ', 0}, {0, 0}};
  for (const auto& r : rows) EXPECT_EQ(lock_mode_code(r.letter), r.code) << r.letter;
  EXPECT_EQ(lock_mode_letter(1), 'R');
  EXPECT_EQ(lock_mode_letter(2), 'W');
  EXPECT_EQ(lock_mode_letter(3), 'N');
  EXPECT_EQ(lock_mode_letter(0), ' ');
  // The low part is turned into a letter and the rest is kept: 0x502 keeps 0x500 and turns 2 into
  // W, while 7 is no known code and gives a blank.
  EXPECT_EQ(lock_mode_letter(0x502), 0x500 | 'W');
  EXPECT_EQ(lock_mode_letter(0x507), 0x500 | ' ');
}

TEST(LOCK_LAYOUT, OffsetsAndFolds) {
  // Version 5: (key AND 0x0FFFF0FF) OR ((access OR share << 2) << 8).
  EXPECT_EQ(lockfile_mode_offset(0xFFFFFFFFu, 'W', 'N'), 0x0FFFF0FFu | ((2u | (3u << 2)) << 8));
  // R,R gives 1 | (1 << 2) = 5. The mask clears bits 8 to 11 of the key to make room for it and
  // drops the top four bits: 0x12345678 becomes 0x02345078 and then 0x02345578.
  EXPECT_EQ(lockfile_mode_offset(0x12345678u, 'R', 'R'), (0x12345678u & 0x0FFFF0FFu) | (5u << 8));
  // Mode J: 0x20000000 | fold16 << 12 | share << 10 | access << 8 | terminal.
  const uint32_t key = 0xABCD1234u;
  // 0xABCD ^ 0x1234 = 0xB9F9, and the whole offset is 0x2B9F9E11: the fold in bits 12 to 27, share
  // 3 and access 2 as 0xE00, and terminal 17 as 0x11.
  const uint32_t fold = ((key >> 16) ^ key) & 0xFFFF;
  EXPECT_EQ(lock_offset_j(2, 3, 17, key), 0x20000000u | (fold << 12) | (3u << 10) | (2u << 8) | 17u);
  // The 28-bit fold, computed independently.
  const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  const uint32_t v = (0x2211u << 16) | 0x4433u;
  // The top four bits are folded into the next four before they are cut off, so they still count.
  // With fk 0, v is 0x22114433 and the result 0x00114433; with 0xF0000000 the result is
  // 0x0F114433.
  for (uint32_t fk : {0u, 0xF0000000u, 0x12345678u}) {
    uint32_t x = v ^ fk;
    x ^= (x & 0xF0000000u) >> 4;
    EXPECT_EQ(lock_key_fold28(bytes, fk), x & 0x0FFFFFFFu);
    EXPECT_EQ(lock_key_fold28(bytes, fk) >> 28, 0u);
  }
  char name[16];
  lockfile_key_name(name, sizeof name, "Customers");
  EXPECT_STREQ(name, "CUSTOMERS");
}

TEST(LOCK_KEYS, FileAndRecordKeysFollowTheSwitches) {
  const uint8_t pos[5] = {1, 2, 3, 4, 5};
  unsetenv("QN502");
  unsetenv("QN430");
  // This call takes the switches from the environment; each change of a variable below is followed
  // by another one so that the key functions see it.
  lockfile_switches_read();
  ASSERT_FALSE(lockfile_alternate_hash());
  ASSERT_FALSE(lockfile_mode_j());
  const uint32_t plain = lock_file_key("Cust", 3);
  // The name is put in capitals and the number 3 is added as one byte, so files of the same name
  // but different numbers get different hash input. A record key is the hash of its position XORed
  // with the file key.
  EXPECT_EQ(plain, str_hash("CUST\x03", 5));
  EXPECT_EQ(lock_record_key(plain, pos, 5, 0), str_hash(pos, 5) ^ plain);

  setenv("QN502", "ON please", 1);
  lockfile_switches_read();
  ASSERT_TRUE(lockfile_alternate_hash());
  const uint32_t alt = lock_file_key("Cust", 3);
  EXPECT_EQ(alt, str_hash24("CUST", 4));
  // A 5-byte position is padded to 8 bytes, with zeros or with 0xFF as the last argument says, so
  // the two forms give different hash input.
  const uint8_t zero_pad[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  const uint8_t ff_pad[8] = {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(lock_record_key(alt, pos, 5, 0), str_hash24(zero_pad, 8) ^ alt);
  EXPECT_EQ(lock_record_key(alt, pos, 5, 1), str_hash24(ff_pad, 8) ^ alt);

  setenv("QN502", "off", 1);
  lockfile_switches_read();
  EXPECT_FALSE(lockfile_alternate_hash());
  EXPECT_FALSE(lockfile_mode_j());  // QN502 set: never mode J

  unsetenv("QN502");
  setenv("QN430", "on", 1);
  // Mode J is reached here with QN502 unset, QN430 on and the language letter J. The letter is
  // shared by the process, so it is saved and later put back and the switches are read again;
  // otherwise later tests would compute mode J keys.
  const char saved_letter = local_language_letter();
  local_language_letter_set('J');
  lockfile_switches_read();
  ASSERT_TRUE(lockfile_mode_j());
  char name[100] = {};
  std::memcpy(name, "CUST", 4);
  const uint32_t j = lock_file_key("Cust", 3);
  EXPECT_EQ(j, str_hash(name, 100));
  // The fold takes the first four bytes of the position; the fifth has no part in the key.
  EXPECT_EQ(lock_record_key(j, pos, 5, 0), lock_key_fold28(pos, j));
  local_language_letter_set(saved_letter);
  unsetenv("QN430");
  lockfile_switches_read();
  EXPECT_FALSE(lockfile_mode_j());
}

TEST_F(LOCKFILE, FirstStationGetsZeroNextOneAndALeaverIsReplaced) {
  // The child is forked before the parent starts its manager and reports once it is registered, so
  // it is surely the first station. Codes such as 10 are its exit status, which wait() checks.
  FORK_CHILD first([&](FORK_CHILD& me) {
    int32_t t = -1;
    if (child_register(dir, 1, &t) != 0) return 10;
    me.send(static_cast<uint8_t>(t));
    me.receive();  // until told to leave
    lockfile_stop();
    me.send(1);
    return 0;
  });
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.receive(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "qnlock.lck"));
  start();
  int32_t index = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &index, 1, 0), 0);
  EXPECT_EQ(lockfile_terminal(index), 1);
  first.send(1);
  EXPECT_EQ(first.receive(), 1);
  EXPECT_EQ(first.wait(), 0);
  FORK_CHILD second([&](FORK_CHILD& me) {
    int32_t t = -1;
    if (child_register(dir, 1, &t) != 0) return 10;
    me.send(static_cast<uint8_t>(t));
    return 0;
  });
  EXPECT_EQ(second.receive(), 0);  // terminal 0 is free again
  EXPECT_EQ(second.wait(), 0);
  // The file stays when a station leaves.
  lockfile_stop();
  EXPECT_TRUE(std::filesystem::exists(dir + "qnlock.lck"));
}

TEST_F(LOCKFILE, SameLocationAndNumberReusesTheRegistration) {
  start();
  int32_t a = -1, b = -1, c = -1, x = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 1, 0), 0);
  EXPECT_EQ(a, b);
  // The location is the same but the number differs, so this is a new registration and counts as
  // another station: it takes terminal 1 although the process already holds 0.
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &c, 2, 0), 0);
  EXPECT_NE(c, a);
  EXPECT_EQ(lockfile_terminal(a), 0);
  EXPECT_EQ(lockfile_terminal(c), 1);
  // An exact registration takes no terminal number.
  ASSERT_EQ(lockfile_register(nullptr, (dir + "resource.lck").c_str(), &x, -1, 1), 0);
  EXPECT_EQ(lockfile_terminal(x), 0);
  EXPECT_EQ(std::string(lockfile_path(x)), dir + "resource.lck");
  int32_t y = -1;
  ASSERT_EQ(lockfile_register(nullptr, (dir + "resource.lck").c_str(), &y, -2, 0), 0);
  EXPECT_EQ(lockfile_terminal(y), 0);  // the exact one held no terminal byte
}

TEST_F(LOCKFILE, UnopenableLockFileGives3001) {
  start();
  int32_t index = 5;
  EXPECT_EQ(lockfile_register(nullptr, (dir + "missing/folder/").c_str(), &index, 1, 0), 3001);
  EXPECT_EQ(index, -1);
}

TEST_F(LOCKFILE, RecordLocksConflictAcrossProcesses) {
  FORK_CHILD child([&](FORK_CHILD& me) {
    int32_t t = -1;
    if (child_register(dir, 1, &t) != 0) return 10;
    if (!lockfile_rec_lock(nullptr, 0x123, 0)) return 11;
    me.send(1);
    me.receive();
    lockfile_rec_unlock(nullptr, 0x123, 0);
    me.send(2);
    me.receive();
    return 0;
  });
  // The parent goes on after the child's message, so the lock is held by then and the refusal does
  // not hang on timing.
  ASSERT_EQ(child.receive(), 1);
  start();
  int32_t r = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &r, 1, 0), 0);
  EXPECT_EQ(lockfile_rec_lock(nullptr, 0x123, r), 0);
  EXPECT_EQ(lockfile_rec_lock(nullptr, 0x124, r), 1);
  child.send(1);
  ASSERT_EQ(child.receive(), 2);
  EXPECT_EQ(lockfile_rec_lock(nullptr, 0x123, r), 1);
  child.send(1);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LOCKFILE, TwoContextsThroughOneRegistrationConflictOnPlainLocks) {
  start();
  int32_t r = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &r, 1, 0), 0);
  FM_CTX one(nullptr), two(nullptr);
  EXPECT_EQ(lockfile_rec_lock(&one, 77, r), 1);
  EXPECT_EQ(lockfile_rec_lock(&two, 77, r), 0);
  EXPECT_EQ(lockfile_gate_lock(&one, 5, r), 1);
  EXPECT_EQ(lockfile_gate_lock(&two, 5, r), 0);
  EXPECT_EQ(lockfile_gate_unlock(&one, 5, r), 1);
  EXPECT_EQ(lockfile_gate_lock(&two, 5, r), 1);
  EXPECT_EQ(lockfile_rec_unlock(&one, 77, r), 1);
  EXPECT_EQ(lockfile_rec_lock(&two, 77, r), 1);
  txn_ctx_free(one);
  txn_ctx_free(two);
}

// The compatibility table: request (row) against a mode held by another
// station (column); 1 granted.
TEST_F(LOCKFILE, FileModesFollowTheCompatibilityTable) {
  const char* modes[6] = {"RR", "RW", "RN", "WR", "WW", "WN"};
  const int table[6][6] = {
      {1, 1, 0, 0, 0, 0}, {1, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0},
  };
  start();
  int32_t a = -1, b = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 2, 0), 0);
  const uint32_t key = 0x00ABCD12u;
  for (int held = 0; held < 6; ++held) {
    // Granted for each mode since nothing else is held at this point; a release missed in the
    // round before would show up here.
    ASSERT_EQ(lockfile_file_lock(nullptr, key, b, modes[held][0], modes[held][1], ' ', ' '), 1) << modes[held];
    for (int req = 0; req < 6; ++req) {
      const int got = lockfile_file_lock(nullptr, key, a, modes[req][0], modes[req][1], ' ', ' ');
      EXPECT_EQ(got, table[req][held]) << "request " << modes[req] << " held " << modes[held];
      // A granted request is dropped at once, so the next one meets nothing but b's mode.
      if (got) lockfile_file_unlock(nullptr, key, a, modes[req][0], modes[req][1]);
    }
    lockfile_file_unlock(nullptr, key, b, modes[held][0], modes[held][1]);
  }
}

TEST_F(LOCKFILE, FileModesConflictAcrossProcessesAndARefusedChangeKeepsTheOldMode) {
  const uint32_t key = 0x4242u;
  FORK_CHILD child([&](FORK_CHILD& me) {
    int32_t t = -1;
    if (child_register(dir, 1, &t) != 0) return 10;
    if (!lockfile_file_lock(nullptr, key, 0, 'R', 'R', ' ', ' ')) return 11;
    me.send(1);
    me.receive();
    // The parent's R,R forbids a writer.
    const int first = lockfile_file_lock(nullptr, key, 0, 'W', 'R', 'R', 'R');
    me.send(static_cast<uint8_t>(first));
    me.receive();
    const int second = lockfile_file_lock(nullptr, key, 0, 'W', 'R', 'R', 'R');
    me.send(static_cast<uint8_t>(second));
    return 0;
  });
  ASSERT_EQ(child.receive(), 1);
  start();
  int32_t r = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &r, 1, 0), 0);
  EXPECT_EQ(lockfile_file_lock(nullptr, key, r, 'W', 'R', ' ', ' '), 0);  // against the child's R,R
  ASSERT_EQ(lockfile_file_lock(nullptr, key, r, 'R', 'R', ' ', ' '), 1);
  // A refused change from R,R to W,N leaves R,R held.
  EXPECT_EQ(lockfile_file_lock(nullptr, key, r, 'W', 'N', 'R', 'R'), 0);
  child.send(1);
  // The 0 shows that the parent's R,R outlived its own refused change to W,N: nothing else stands
  // against the child's W,R.
  EXPECT_EQ(child.receive(), 0);
  ASSERT_EQ(lockfile_file_unlock(nullptr, key, r, 'R', 'R'), 1);
  child.send(1);
  EXPECT_EQ(child.receive(), 1);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LOCKFILE, BackgroundContextsShareCountedModeBytes) {
  background_.set(true);
  start();
  int32_t a = -1, b = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 2, 0), 0);
  const uint32_t key = 0x777u;
  EXPECT_EQ(lockfile_file_lock(nullptr, key, a, 'W', 'W', ' ', ' '), 1);
  EXPECT_EQ(lockfile_file_lock(nullptr, key, a, 'W', 'W', ' ', ' '), 1);  // counted: no second system lock
  // Two grants made a count of 2; this leaves 1, which still refuses b's W,N, and the next unlock
  // gives the byte back.
  lockfile_file_unlock(nullptr, key, a, 'W', 'W');
  EXPECT_EQ(lockfile_file_lock(nullptr, key, b, 'W', 'N', ' ', ' '), 0);  // still held once
  lockfile_file_unlock(nullptr, key, a, 'W', 'W');
  EXPECT_EQ(lockfile_file_lock(nullptr, key, b, 'W', 'N', ' ', ' '), 1);
  // Releasing a counted range not held succeeds.
  EXPECT_EQ(lockfile_file_unlock(nullptr, 0x999u, a, 'R', 'R'), 1);
}

TEST_F(LOCKFILE, OutsideBackgroundASecondOpenOfTheSameModeIsRefused) {
  start();
  int32_t a = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x777u, a, 'W', 'W', ' ', ' '), 1);
  // Compatibility is not the reason, as W,W admits W,W: without background mode this registration
  // refuses to take a mode it already holds.
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x777u, a, 'W', 'W', ' ', ' '), 0);
}

TEST_F(LOCKFILE, VersionSelectsTheBlockLayout) {
  start();
  EXPECT_EQ(lockfile_layout().block_length, 256u);
  EXPECT_EQ(lockfile_layout().record_base, 0x10000000u);
  lockfile_stop();
  // The version is set while the manager is stopped and takes effect at the next start. Blocks
  // grow from 256 to 1024 bytes, so the mask clears the low 10 bits and the mode code moves from
  // bit 8 to bit 10.
  env_.rec.k.special_lock_version = 6;
  start();
  EXPECT_EQ(lockfile_layout().block_length, 1024u);
  EXPECT_EQ(lockfile_layout().block_mask, 0xFFFFFC00u);
  EXPECT_EQ(lockfile_layout().gate_access, 'W');
  // Version 6 offsets: (key AND 0x1FFFE3FF) OR (((a-1) OR (s-1) << 1) << 10).
  EXPECT_EQ(lockfile_mode_offset(0xFFFFFFFFu, 'W', 'N'), 0x1FFFE3FFu | ((1u | (2u << 1)) << 10));
  int32_t a = -1, b = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 2, 0), 0);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x55u, a, 'R', 'R', ' ', ' '), 1);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x55u, b, 'R', 'R', ' ', ' '), 1);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x55u, b, 'W', 'W', 'R', 'R'), 0);
  env_.rec.k.special_lock_version = 0;
}

TEST_F(LOCKFILE, TheHolderTerminalIsFoundThroughTheMirror) {
  env_.rec.k.special_quarn_lock_display_terminal = 1;
  env_.rec.k.terminal = 3;
  start();
  int32_t a = -1, b = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 2, 0), 0);
  FM_CTX one(nullptr), two(nullptr);
  ASSERT_EQ(lockfile_rec_lock(&one, 0x42, a), 1);
  EXPECT_EQ(lockfile_rec_lock(&two, 0x42, b), 0);
  // The answer is the configured terminal, 3, and not the station number in the lock file, which
  // is 0 for a. The refused context is the one to ask.
  EXPECT_EQ(lockfile_holder(&two), 3);
  EXPECT_EQ(lockfile_rec_unlock(&one, 0x42, a), 1);
  EXPECT_EQ(lockfile_rec_lock(&two, 0x42, b), 1);
  env_.rec.k.special_quarn_lock_display_terminal = 0;
  env_.rec.k.terminal = 0;
  txn_ctx_free(one);
  txn_ctx_free(two);
}

int g_waits = 0;

TEST_F(LOCKFILE, AGateHeldElsewhereEndsTheModeChangeAtTheWaitLimit) {
  start();
  int32_t a = -1, b = -1;
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &a, 1, 0), 0);
  ASSERT_EQ(lockfile_register(nullptr, dir.c_str(), &b, 2, 0), 0);
  g_waits = 0;
  // The hook returns at once, and the count still comes to exactly 1200, so the limit is reckoned
  // in waits of 500 ms and not by the clock. That spares the test a real wait of ten minutes.
  lockfile_wait_set([](FM_CTX*, int32_t ms) {
    EXPECT_EQ(ms, 500);
    ++g_waits;
  });
  // A mode change needs the key's gate first. No mode is held on 0x31, so the gate alone makes b
  // wait and fail.
  ASSERT_EQ(lockfile_gate_lock_j(nullptr, 0x31u, a), 1);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x31u, b, 'R', 'R', ' ', ' '), 0);
  EXPECT_EQ(g_waits, 600000 / 500);  // the default wait limit of 600 s
  EXPECT_EQ(lockfile_gate_unlock_j(nullptr, 0x31u, a), 1);
  EXPECT_EQ(lockfile_file_lock(nullptr, 0x31u, b, 'R', 'R', ' ', ' '), 1);
  // The record gate waits the same way.
  g_waits = 0;
  // 1 takes the record gate and 2 releases it; the result is the gate's offset, or 0 when it was
  // not got. For 0x99 that is 0x20099000 | 0x10000000 = 0x30099000.
  const uint32_t at = lockfile_rec_gate(nullptr, 0x99u, a, 1);
  EXPECT_EQ(at, lock_offset_j(0, 0, 0, 0x99u) | 0x10000000u);
  EXPECT_EQ(lockfile_rec_gate(nullptr, 0x99u, b, 1), 0u);
  EXPECT_EQ(g_waits, 1200);
  EXPECT_EQ(lockfile_rec_gate(nullptr, 0x99u, a, 2), at);
  EXPECT_EQ(lockfile_rec_gate(nullptr, 0x99u, b, 1), at);
}

}  // namespace
