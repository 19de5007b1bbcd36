/*
 * Exercises recursive locks together with the per-thread record that lists the locks a thread
 * holds. Bodies that attach a record run in a thread started for them, so they begin without one.
 * Entering and leaving locks then fills and clears the record's slots, and the last detach or the
 * thread's end leaves whatever is still held. Whether a lock came free is judged from another
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/critsec.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

// Runs body in a fresh attached thread and waits for its end.
template <typename F>
void in_thread(F body) {
  plat::thread t([&] { body(); });
  ASSERT_TRUE(t.join(5000));
}

// The try runs in a new thread because the lock is recursive: the thread that holds it would get
// in again and prove nothing. A successful try is undone at once, so the lock stays as it was
// found.
bool free_for_others(CRITSEC& lock) {
  bool got = false;
  in_thread([&] {
    got = critsec_try_enter(&lock);
    if (got) critsec_leave(&lock);
  });
  return got;
}

TEST(Critsec, RecursiveEntryStaysListedUntilLastLeave) {
  in_thread([] {
    CRITSEC a;
    thread_lock_rec_attach();
    THREAD_LOCKS* rec = thread_lock_rec();
    ASSERT_NE(rec, nullptr);
    critsec_enter(&a);
    critsec_enter(&a);
    EXPECT_EQ(a.recursion(), 2);
    critsec_leave(&a);
    // The second entry took no slot of its own, so with recursion back from 2 to 1 the single slot
    // still points at a.
    ASSERT_EQ(rec->entry_count(), 1);
    EXPECT_EQ(rec->entry(0), &a);
    critsec_leave(&a);
    EXPECT_EQ(rec->entry(0), nullptr);
    EXPECT_EQ(a.recursion(), 0);
    thread_lock_rec_detach();
    EXPECT_EQ(thread_lock_rec(), nullptr);
  });
}

TEST(Critsec, FreedSlotIsReused) {
  in_thread([] {
    CRITSEC a, b, c, d;
    thread_lock_rec_attach();
    THREAD_LOCKS* rec = thread_lock_rec();
    critsec_enter(&a);
    critsec_enter(&b);
    critsec_enter(&c);
    critsec_leave(&b);
    // Leaving b clears slot 1 without moving c down: the count covers slots, empty ones included,
    // so it stays 3 with two locks held.
    ASSERT_EQ(rec->entry_count(), 3);
    EXPECT_EQ(rec->entry(0), &a);
    EXPECT_EQ(rec->entry(1), nullptr);
    EXPECT_EQ(rec->entry(2), &c);
    critsec_enter(&d);
    EXPECT_EQ(rec->entry(1), &d);
    EXPECT_EQ(rec->entry_count(), 3);
    critsec_leave(&d);
    critsec_leave(&c);
    critsec_leave(&a);
    thread_lock_rec_detach();
  });
}

TEST(Critsec, UnattachedThreadLocksWithoutTracking) {
  in_thread([] {
    CRITSEC a;
    critsec_enter(&a);
    EXPECT_EQ(thread_lock_rec(), nullptr);
    EXPECT_TRUE(a.held_by_me());
    critsec_leave(&a);
    EXPECT_FALSE(a.held_by_me());
  });
}

TEST(Critsec, NestedAttachKeepsRecordUntilLastDetach) {
  in_thread([] {
    thread_lock_rec_attach();
    THREAD_LOCKS* rec = thread_lock_rec();
    thread_lock_rec_attach();
    EXPECT_EQ(thread_lock_rec(), rec);
    EXPECT_EQ(rec->attach_count(), 2);
    thread_lock_rec_detach();
    EXPECT_EQ(thread_lock_rec(), rec);
    thread_lock_rec_detach();
    EXPECT_EQ(thread_lock_rec(), nullptr);
  });
}

TEST(Critsec, DetachLeavesEveryHeldLockCompletely) {
  CRITSEC once, twice;
  in_thread([&] {
    thread_lock_rec_attach();
    critsec_enter(&once);
    critsec_enter(&twice);
    critsec_enter(&twice);
    critsec_enter(&twice);
    // One leave would take twice only from recursion 3 to 2, so the detach has to undo all three
    // entries.
    thread_lock_rec_detach();
    EXPECT_FALSE(once.held_by_me());
    EXPECT_FALSE(twice.held_by_me());
  });
  EXPECT_TRUE(free_for_others(once));
  EXPECT_TRUE(free_for_others(twice));
}

TEST(Critsec, ThreadEndingWithoutDetachLeavesItsLocks) {
  CRITSEC held;
  in_thread([&] {
    thread_lock_rec_attach();
    critsec_enter(&held);
    critsec_enter(&held);
  });
  EXPECT_TRUE(free_for_others(held));
  // Also for a thread that the platform layer did not start.
  std::thread plain([&] {
    thread_lock_rec_attach();
    critsec_enter(&held);
  });
  plain.join();
  EXPECT_TRUE(free_for_others(held));
}

TEST(Critsec, InterruptedThreadLeavesItsLocksAtItsEnd) {
  CRITSEC held;
  plat::event entered(plat::event::manual_reset), never;
  plat::thread t([&] {
    thread_lock_rec_attach();
    critsec_enter(&held);
    entered.set();
    // Nothing sets this event, so only the interrupt request ends the wait, with the lock still
    // held.
    never.wait();
  });
  ASSERT_TRUE(entered.wait(5000));
  EXPECT_FALSE(free_for_others(held));
  t.request_interrupt();
  ASSERT_TRUE(t.join(5000));
  EXPECT_TRUE(free_for_others(held));
}

TEST(Critsec, OtherThreadWaitsForTheOwner) {
  CRITSEC lock;
  std::atomic<bool> entered{false};
  critsec_enter(&lock);
  plat::thread t([&] {
    critsec_enter(&lock);
    entered = true;
    critsec_leave(&lock);
  });
  // A slow start of t cannot fail the next check, since entered stays false for as long as this
  // thread owns the lock.
  plat::sleep_ms(20);
  EXPECT_FALSE(entered);
  critsec_leave(&lock);
  ASSERT_TRUE(t.join(5000));
  EXPECT_TRUE(entered);
}

}  // namespace
