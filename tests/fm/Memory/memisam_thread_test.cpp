// Threads on the in-memory ISAM: files of their own at once, and one shared
// file serialised by the callers' lock.
#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Eight threads drive the in-memory ISAM through inserts, deletes, keyed reads and walks, first on
// a file each, then on one shared file under a mutex, then with every thread also starting and
// stopping the library itself. Workers count problems in an atomic, and the main thread joins them
// before it asserts on that count. Each record names its thread and sequence number, so a lost or
// foreign record shows up when the file is read back.
struct T {
  int32_t thread;
  int32_t seq;
  int32_t group;
};

// Offsets and lengths mirror the layout of T: thread at 0, seq at 4, group at 8. Changing T means
// changing these too.
const MEMISAM_SEG_DEF kWho[] = {{0, 4, 'N', 0}, {4, 4, 'N', 0}};
const MEMISAM_SEG_DEF kGroup[] = {{8, 4, 'N', 0}};
// Key 0 is unique over thread and seq, so threads sharing a file never collide; key 1 holds many
// records per group.
const MEMISAM_KEY_DEF kKeys[] = {{MEMISAM_KEY_UNIQUE, 2, kWho}, {0, 1, kGroup}};

constexpr int kThreads = 8;
constexpr int kPerThread = 4000;

class MemIsamThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0); }
  void TearDown() override { memisam_stop(); }
};

TEST_F(MemIsamThreads, EightFilesAtOnceLoseNothing) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      // Each round reopens the same name and inserts the same unique keys, so it passes only if
      // the previous close left no records behind.
      for (int round = 0; round < 3; ++round) {
        std::string name = "thread file " + std::to_string(t);
        MEMISAM_DEF def{name.c_str(), sizeof(T), 2, kKeys, 0, 0};
        MEMISAM_CURSOR cur{};
        int32_t h = memisam_open(&def, &cur);
        if (h < 0) {
          ++failures;
          return;
        }
        for (int i = 0; i < kPerThread; ++i) {
          // 7919 and 4000 share no factor, so i * 7919 % 4000 hits each seq from 0 to 3999 once,
          // out of order: 0, 3919, 3838 and so on.
          T r{t, (i * 7919) % kPerThread, i % 13};
          if (_insert(h, &cur, &r) != 0) ++failures;
          if (i % 5 == 4 && _delete(h, &cur) != 0) ++failures;  // every fifth goes again
        }
        int count = 0;
        T r{};
        // Starts below the lowest seq, so that seq 0 passes the strictly ascending check.
        int32_t prev = -1;
        for (int32_t rc = _get(h, &cur, 0, MEMISAM_FIRST, &r); rc == 0; rc = _get(h, &cur, 0, MEMISAM_NEXT, &r)) {
          if (r.thread != t || r.seq <= prev) ++failures;
          prev = r.seq;
          ++count;
        }
        // 4000 inserts less 800 deletes leave 3200, both by walking and by the library's own
        // count.
        if (count != kPerThread - kPerThread / 5 || memisam_record_count(h) != count) ++failures;
        memisam_cursor_free(&cur);
        if (memisam_close(h) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(MemIsamThreads, OneSharedFileUnderTheCallersLockLosesNothing) {
  std::mutex file_lock;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures, &file_lock] {
      MEMISAM_DEF def{"Shared", sizeof(T), 2, kKeys, 0, 0};
      MEMISAM_CURSOR cur{};
      int32_t h;
      {
        std::lock_guard<std::mutex> g(file_lock);
        h = memisam_open(&def, &cur);
      }
      if (h < 0) {
        ++failures;
        return;
      }
      for (int i = 0; i < kPerThread; ++i) {
        std::lock_guard<std::mutex> g(file_lock);
        T r{t, i, i % 13};
        if (_insert(h, &cur, &r) != 0) ++failures;
        // Read back a record of this thread through this thread's cursor.
        T probe{t, i / 2, 0};
        // Key 0 ignores group, so the probe's 0 there doesn't matter. An odd seq is read at i = 2
        // * seq and again at 2 * seq + 1, where it is deleted, so no probe looks for a record
        // already gone.
        if (_get(h, &cur, 0, MEMISAM_EQ, &probe) != 0 || probe.seq != i / 2) ++failures;
        if (i % 4 == 3 && _delete(h, &cur) != 0) ++failures;  // deletes seq 2k+1
      }
      // Only the cursor is freed; the handle stays open, so the records are still there for the
      // check after the join.
      memisam_cursor_free(&cur);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Check every thread's records by key.
  MEMISAM_DEF def{"shared", sizeof(T), 2, kKeys, 0, 0};
  MEMISAM_CURSOR cur{};
  int32_t h = memisam_open(&def, &cur);
  ASSERT_GE(h, 0);
  std::vector<std::vector<bool>> present(kThreads, std::vector<bool>(kPerThread, false));
  T r{};
  int count = 0;
  // Walks key 1, the group key, so its tree must also hold each surviving record exactly once.
  for (int32_t rc = _get(h, &cur, 1, MEMISAM_FIRST, &r); rc == 0; rc = _get(h, &cur, 1, MEMISAM_NEXT, &r), ++count) {
    // Must come before the lookup below, which uses both fields as indexes.
    ASSERT_TRUE(r.thread >= 0 && r.thread < kThreads && r.seq >= 0 && r.seq < kPerThread);
    ASSERT_FALSE(present[r.thread][r.seq]);
    present[r.thread][r.seq] = true;
  }
  EXPECT_EQ(count, memisam_record_count(h));
  for (int t = 0; t < kThreads; ++t) {
    // Deleted: the odd sequence numbers 2k+1 read back at i = 4k+3.
    for (int i = 0; i < kPerThread; ++i) {
      bool deleted = i % 2 == 1 && 2 * i + 1 < kPerThread;
      EXPECT_EQ(present[t][i], !deleted) << t << " " << i;
    }
  }
  memisam_cursor_free(&cur);
  memisam_close(h);
}

// Uses no fixture, so the threads' own starts and stops are the only ones. One thread's stop may
// fall in the middle of another's round, whose 50 records must survive it.
TEST(MemIsamStartStop, ThreadsStartingAndStoppingKeepTheirFiles) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 40; ++round) {
        memisam_start(-1, 8, 0, nullptr);
        std::string name = "start stop " + std::to_string(t);
        MEMISAM_DEF def{name.c_str(), sizeof(T), 2, kKeys, 0, 0};
        MEMISAM_CURSOR cur{};
        int32_t h = memisam_open(&def, &cur);
        for (int i = 0; h >= 0 && i < 50; ++i) {
          T r{t, i, round};
          if (_insert(h, &cur, &r) != 0) ++failures;
        }
        if (h < 0 || memisam_record_count(h) != 50) ++failures;
        memisam_cursor_free(&cur);
        if (memisam_close(h) != 0) ++failures;
        memisam_stop();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every start was paired with a stop, so the library must be down once all threads have
  // finished.
  EXPECT_EQ(memisam_ready(), 0);
}

}  // namespace
