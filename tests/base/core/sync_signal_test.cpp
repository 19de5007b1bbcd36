#include "base/core/sync_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/core/rqthread.h"

namespace {

TEST(SyncSignalTest, StartsEmptyAndTimesOut) {
  SYNC_SIGNAL s;
  EXPECT_GE(s.event(), 0);
  EXPECT_EQ(s.pending(), 0);
  EXPECT_EQ(s.take(0), 0);
  EXPECT_EQ(s.take(5), 0);
}

TEST(SyncSignalTest, SignalsBeforeTheWaitAreTakenAtOnce) {
  SYNC_SIGNAL s;
  for (int i = 0; i < 3; ++i) s.signal();
  EXPECT_EQ(s.pending(), 3);
  EXPECT_EQ(s.take(0), 3);
  EXPECT_EQ(s.pending(), 0);
  // The event set by those signals does not wake the next wait for nothing.
  EXPECT_EQ(s.take(0), 0);
  s.signal();
  EXPECT_EQ(s.take(-1), 1);
}

TEST(SyncSignalTest, DestroyFreesTheEvent) {
  int slot;
  {
    SYNC_SIGNAL s;
    slot = s.event();
    ASSERT_GE(slot, 0);
  }
  // The slot is free again and its event gone.
  EXPECT_EQ(rqthread_event_wait(slot, 0), RQ_WAIT_ERR);
}

// One receiver signals N times while the loop waits and counts: every signal
// is counted exactly once, whether the loop is quick or wakes late.
void stress(int32_t n, bool late) {
  SYNC_SIGNAL s;
  std::atomic<bool> sent{false};
  std::thread receiver([&] {
    thread_lock_rec_attach();
    for (int32_t i = 0; i < n; ++i) {
      s.signal();
      if (late && i % 50000 == 0) std::this_thread::yield();
    }
    sent = true;
    thread_lock_rec_detach();
  });
  int64_t counted = 0;
  int64_t wakes = 0;
  thread_lock_rec_attach();
  while (counted < n) {
    if (late && wakes % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    int32_t got = s.take(2000);
    if (got == 0) {
      ASSERT_FALSE(sent.load()) << "a signal was lost: " << counted << " of " << n;
    }
    counted += got;
    ++wakes;
  }
  thread_lock_rec_detach();
  receiver.join();
  EXPECT_EQ(counted, n);
  EXPECT_EQ(s.pending(), 0);
  EXPECT_EQ(s.take(0), 0);
}

TEST(SyncSignalTest, EverySignalIsCountedOnce) { stress(1000000, false); }

TEST(SyncSignalTest, EverySignalIsCountedOnceWhenTheWaiterWakesLate) { stress(1000000, true); }

}  // namespace
