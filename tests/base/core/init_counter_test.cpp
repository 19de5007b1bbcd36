#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "base/core/init_counter.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

TEST(InitCounter, SecondBeginWaitsUntilFirstUserUnlocks) {
  INIT_COUNTER counter;
  std::atomic<int> arrived{0}, returned{0}, ones{0};
  std::atomic<bool> unlocked{false}, early_return{false};
  plat::event first_in(plat::event::manual_reset), finish(plat::event::manual_reset);
  auto user = [&] {
    ++arrived;
    int r = counter.begin(true);
    ++returned;
    if (r == 1) {
      ++ones;
      first_in.set();
      finish.wait();  // the set-up takes until the test lets it finish
      unlocked = true;
      counter.unlock();
    } else if (!unlocked) {
      early_return = true;
    }
  };
  plat::thread a(user);
  plat::thread b(user);
  ASSERT_TRUE(first_in.wait(5000));
  while (arrived < 2) plat::sleep_ms(1);
  plat::sleep_ms(20);
  EXPECT_EQ(returned, 1);  // the second user still waits in begin
  finish.set();
  ASSERT_TRUE(a.join(5000));
  ASSERT_TRUE(b.join(5000));
  EXPECT_EQ(ones, 1);
  EXPECT_EQ(returned, 2);
  EXPECT_FALSE(early_return);
  EXPECT_EQ(counter.count(), 2);
}

TEST(InitCounter, ReleaseCountsUsersDownAndSaysWhenTheLastLeft) {
  INIT_COUNTER counter;
  EXPECT_EQ(counter.release(true), 0);  // never set up
  EXPECT_EQ(counter.release(false), 0);
  EXPECT_EQ(counter.count(), 0);
  ASSERT_EQ(counter.first_use(), 1);
  counter.unlock();
  EXPECT_EQ(counter.first_use(), 0);
  EXPECT_EQ(counter.first_use(), 0);
  EXPECT_EQ(counter.release(false), 1);  // a query only
  EXPECT_EQ(counter.count(), 3);
  EXPECT_EQ(counter.release(true), 0);
  EXPECT_EQ(counter.release(true), 0);
  EXPECT_EQ(counter.release(true), 1);  // the last user tears down
  EXPECT_EQ(counter.release(true), 0);
  EXPECT_EQ(counter.count(), 0);
  // Set up again after the tear-down.
  EXPECT_EQ(counter.begin(true), 1);
  counter.unlock();
}

TEST(InitCounter, OnceOnlyBeginDoesNotCount) {
  INIT_COUNTER counter;
  ASSERT_EQ(counter.begin(false), 1);
  counter.unlock();
  EXPECT_EQ(counter.begin(false), 0);
  EXPECT_EQ(counter.begin(false), 0);
  EXPECT_EQ(counter.count(), 1);
}

TEST(InitCounter, IncrementAndDec) {
  INIT_COUNTER counter;
  EXPECT_EQ(counter.increment(), 1);
  EXPECT_EQ(counter.increment(), 2);
  EXPECT_EQ(counter.dec(), 2);
  EXPECT_EQ(counter.count(), 1);
  EXPECT_EQ(counter.dec(), 1);
  EXPECT_EQ(counter.dec(), 0);
  EXPECT_EQ(counter.count(), 0);
}

TEST(InitCounter, LockIsLeftOnceTheCallerUnlocks) {
  INIT_COUNTER counter;
  ASSERT_EQ(counter.begin(true), 1);
  bool other_got = true;
  plat::thread t([&] {
    other_got = critsec_try_enter(counter.lock_object());
    if (other_got) critsec_leave(counter.lock_object());
  });
  t.join();
  EXPECT_FALSE(other_got);
  counter.unlock();
  plat::thread t2([&] {
    other_got = critsec_try_enter(counter.lock_object());
    if (other_got) critsec_leave(counter.lock_object());
  });
  t2.join();
  EXPECT_TRUE(other_got);
}

bool free_for_others(CRITSEC& lock) {
  bool got = false;
  plat::thread t([&] {
    got = critsec_try_enter(&lock);
    if (got) critsec_leave(&lock);
  });
  t.join();
  return got;
}

TEST(CsGuard, LeavesAsOftenAsEnteredOnScopeEnd) {
  CRITSEC lock;
  {
    CS_GUARD g(&lock);
    g.enter();
    g.enter();
    g.leave();
    EXPECT_EQ(g.entries(), 1);
    EXPECT_EQ(lock.recursion(), 1);
  }
  EXPECT_FALSE(lock.held_by_me());
  EXPECT_TRUE(free_for_others(lock));
  {
    CS_GUARD g(&lock);
    g.leave();  // not entered: nothing happens
    EXPECT_EQ(g.entries(), 0);
  }
  EXPECT_TRUE(free_for_others(lock));
}

TEST(CsGuard, LeavesOnException) {
  CRITSEC lock;
  try {
    CS_GUARD g(&lock);
    g.enter();
    g.enter();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(free_for_others(lock));
}

}  // namespace

namespace {
// A process-wide counter is ready before any dynamic initialisation.
constinit INIT_COUNTER g_static_counter;

TEST(InitCounter, StaticCounterIsConstantInitialised) {
  EXPECT_EQ(g_static_counter.begin(true), 1);
  g_static_counter.unlock();
  EXPECT_EQ(g_static_counter.release(true), 1);
}
}  // namespace
