/*
 * Exercises the register of request threads and events through its public calls, checking return
 * codes, the running count and the exact trace lines. The fixture redirects the log sink into
 * vectors guarded by a mutex, because the threads under test write to it while the test body runs.
 * Thread bodies are plain functions or lambdas without captures, so whatever they share with a
 * test is static or global. Counts are compared with a base read at the start, and a test's
 * threads have to leave the register before the fixture is torn down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/rqthread.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

// Collects the trace lines for the lifetime of the fixture.
class RqthreadTest : public ::testing::Test {
 protected:
  // The sink goes in before rqthread_ini, so lines written from that call onward are collected.
  // The base count is read last, once the register is set up.
  void SetUp() override {
    previous_ = loggw_set_sink([this](LOGGW_HANDLE h, double ctx, const std::string& line) {
      std::lock_guard<std::mutex> lk(mutex_);
      lines_.push_back(line);
      tids_.push_back(plat::current_thread_id());
      handles_.push_back(h);
      contexts_.push_back(ctx);
    });
    rqthread_ini(7, 2);
    base_count_ = rqthread_count();
  }
  // The order matters: the sink's lambda holds this fixture's address, so the threads must be gone
  // and the register closed before the old sink returns and the vectors are destroyed.
  void TearDown() override {
    // Every thread of the test has left the register before the next test.
    wait_count(base_count_ + count_change_);
    rqthread_trm();
    loggw_set_sink(previous_);
  }
  // Returns a copy taken under the lock, so a caller can walk it while other threads go on
  // appending.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(mutex_);
    return lines_;
  }
  // The lines written by the calling thread.
  std::vector<std::string> my_lines() {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (tids_[i] == plat::current_thread_id()) mine.push_back(lines_[i]);
    return mine;
  }
  bool logged(const std::string& line) {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Both vectors are emptied under one lock because my_lines pairs them by index.
  void clear() {
    std::lock_guard<std::mutex> lk(mutex_);
    lines_.clear();
    tids_.clear();
  }
  // Polls at most 1000 times with 2 ms between, so about two seconds, and then returns without
  // reporting anything. Callers that care check the count again afterwards.
  static void wait_count(int expected) {
    for (int i = 0; i < 1000 && rqthread_count() != expected; ++i) plat::sleep_ms(2);
  }

  int base_count_ = 0;
  // TearDown adds this to base_count_. A test that ends one below its base sets -1, or the
  // teardown would poll until its limit for a count that never comes.
  int count_change_ = 0;  // what the test leaves changed on purpose
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Runs in step with lines_: entry i is the id of the thread that wrote line i, since the sink is
  // called on the writing thread.
  std::vector<uint32_t> tids_;
  std::vector<LOGGW_HANDLE> handles_;
  std::vector<double> contexts_;
  loggw_sink previous_;
};

// Points at an event on the stack of the running test, so that test has to see its threads gone
// before it returns.
plat::event* g_release = nullptr;

// Keeps its slot occupied until the event is set, which lets a test fill the table and look at it
// while it is full.
void wait_for_release(void*) {
  g_release->wait();
  rqthread_exit();
}

// Starts 21 threads, one more than the twenty slots of the name, and expects the slots 0 to 20 in
// order of creation.
TEST_F(RqthreadTest, TableGrowsPastTwentyAndExitFreesSlots) {
  // Manual reset keeps the event set, so the single set() below releases all 21 waiting threads
  // and not just one.
  plat::event release(plat::event::manual_reset);
  g_release = &release;
  int base = rqthread_count();
  std::vector<int> slots;
  for (int i = 0; i < 21; ++i) slots.push_back(rqthread_create(&wait_for_release, nullptr, 0));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(slots[i], i);
  EXPECT_EQ(rqthread_count(), base + 21);
  EXPECT_NE(rqthread_thread_id(20), 0u);
  // An index outside the table answers 0, the same as a free slot.
  EXPECT_EQ(rqthread_thread_id(-1), 0u);
  EXPECT_TRUE(logged("rqthread_create (20) : thread id " + std::to_string(rqthread_thread_id(20))));
  release.set();
  wait_count(base);
  EXPECT_EQ(rqthread_count(), base);
  EXPECT_EQ(rqthread_thread_id(3), 0u);
  // Each thread logs its own slot (the line follows the count).
  for (int i = 0; i < 21; ++i) {
    std::string line = "rqthread_exit (" + std::to_string(i) + ")";
    for (int w = 0; w < 1000 && !logged(line); ++w) plat::sleep_ms(2);
    EXPECT_TRUE(logged(line)) << line;
  }
  ASSERT_FALSE(handles_.empty());
  // 7 is the handle SetUp passed to rqthread_ini.
  EXPECT_EQ(handles_[0], 7);
  EXPECT_EQ(contexts_[0], -1.0);
  EXPECT_EQ(lines()[0].rfind("rqthread_", 0), 0u);
}

// A thread started outside rqthread_create owns no slot. Its exit still lowers the count, here to
// one below the base, and the trace shows 20 in place of a slot number.
TEST_F(RqthreadTest, ExitOfUnregisteredThreadLowersCountAndLogsCapacity) {
  int base = rqthread_count();
  plat::thread t([] { rqthread_exit(); });
  t.join();
  count_change_ = -1;
  EXPECT_EQ(rqthread_count(), base - 1);
  EXPECT_TRUE(logged("rqthread_exit (20)"));
  EXPECT_EQ(rqthread_self(), -1);
}

TEST_F(RqthreadTest, SelfAndPriority) {
  // self and prio_low start at values the checks below do not accept, so a body that never stored
  // its results could not pass.
  static std::atomic<int> self{-2};
  static std::atomic<int> prio_low{1}, prio_bad{1};
  static plat::event done;
  int slot = rqthread_create(
      [](void*) {
        self = rqthread_self();
        prio_low = rqthread_set_priority(-1, 1);
        prio_bad = rqthread_set_priority(-1, 6);
        done.set();
        rqthread_exit();
      },
      nullptr, -1);
  ASSERT_GE(slot, 0);
  // The body sets the event only after its three stores, so the results are complete once this
  // wait succeeds.
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(self, slot);
  EXPECT_EQ(prio_low, 0);
  EXPECT_EQ(prio_bad, RQ_PRIORITY_REFUSED);
  EXPECT_EQ(rqthread_set_priority(-1, 0), RQ_PRIORITY_REFUSED);
  // Both tables are free again after a refused call.
  EXPECT_GE(rqthread_event_create(), 0);
  EXPECT_TRUE(logged("rqthread_set_priority (-1)"));
}

TEST_F(RqthreadTest, EventWaitsAndTrace) {
  int e = rqthread_event_create();
  int f = rqthread_event_create();
  ASSERT_GE(e, 0);
  ASSERT_GE(f, 0);
  // Drops the two creation lines, so that the expected trace starts with the first wait.
  clear();
  EXPECT_EQ(rqthread_event_wait(e, 0), RQ_WAIT_TIMEOUT);
  rqthread_event_signal(e);
  // Signals do not add up: the second one finds the event already set, so the first wait below
  // succeeds and the next one times out.
  rqthread_event_signal(e);
  EXPECT_EQ(rqthread_event_wait(e, 0), RQ_WAIT_OK);
  EXPECT_EQ(rqthread_event_wait(e, 0), RQ_WAIT_TIMEOUT);
  std::vector<std::string> expected = {
      "rqthread_event_wait (" + std::to_string(e) + "), timeout 0",
      "rqthread_event_wait (" + std::to_string(e) + ") : End of wait : TIMEOUT",
      "rqthread_event_signal (" + std::to_string(e) + ")",
      "rqthread_event_signal (" + std::to_string(e) + ")",
      "rqthread_event_wait (" + std::to_string(e) + "), timeout 0",
      "rqthread_event_wait (" + std::to_string(e) + ") : End of wait : OK",
  };
  // Only this thread's lines are compared, since a line from another thread could otherwise fall
  // between them.
  auto got = my_lines();
  // Cuts the trace to the six expected lines. If fewer were written, the shorter list stays as it
  // is and the comparison fails.
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);

  rqthread_event_signal(e);
  // Clearing takes back the pending signal, so the wait that follows runs into its 5 ms timeout.
  rqthread_event_clear(e);
  EXPECT_EQ(rqthread_event_wait(e, 5), RQ_WAIT_TIMEOUT);

  // The order in this array decides, not the order of signalling: e is signalled first, yet the
  // first wait reports f. Each successful wait uses up one event, which leaves e for the second.
  int both[] = {f, e};
  rqthread_event_signal(e);
  rqthread_event_signal(f);
  int out = -1;
  EXPECT_EQ(rqthread_event_wait_multiple(2, both, 0, &out), RQ_WAIT_OK);
  EXPECT_EQ(out, f);  // the first listed
  EXPECT_EQ(rqthread_event_wait_multiple(2, both, 0, &out), RQ_WAIT_OK);
  EXPECT_EQ(out, e);
  EXPECT_EQ(rqthread_event_wait_multiple(2, both, 10, &out), RQ_WAIT_TIMEOUT);
  EXPECT_TRUE(logged("rqthread_event_wait_multiple (), timeout 10"));
  EXPECT_TRUE(logged("rqthread_event_wait () : End of wait : TIMEOUT"));

  EXPECT_EQ(rqthread_event_del(e), 0);
  EXPECT_EQ(rqthread_event_del(e), RQ_WAIT_CLOSE_FAIL);
  EXPECT_TRUE(logged("rqthread_event_del (" + std::to_string(e) + ") : Unable to find event"));
  EXPECT_EQ(rqthread_event_wait(e, 0), RQ_WAIT_ERR);
  // One deleted event in the list is enough to make the whole wait fail, although f still exists.
  EXPECT_EQ(rqthread_event_wait_multiple(2, both, 0, &out), RQ_WAIT_ERR);
  EXPECT_EQ(rqthread_event_del(-1), 0);
  // A deleted slot is handed out again.
  EXPECT_EQ(rqthread_event_create(), e);
}

// The signal may come before or after the wait begins. Both orders pass, because the event stays
// set until a wait takes it.
TEST_F(RqthreadTest, EventSignalledFromAnotherThread) {
  static int ev;
  ev = rqthread_event_create();
  int slot = rqthread_create(
      [](void*) {
        rqthread_event_signal(ev);
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(rqthread_event_wait(ev, 5000), RQ_WAIT_OK);
}

// Two rounds show that a thread which catches the interruption can go on working and be
// interrupted again. The second started signal comes only after the first catch, so each interrupt
// meets its own round.
TEST_F(RqthreadTest, InterruptUnwindsCurrentWorkAndThreadGoesOn) {
  static int ev, started;
  static std::atomic<int> caught{0};
  // The static outlives the test, so it is reset here in case the test is repeated in one process.
  caught = 0;
  ev = rqthread_event_create();
  started = rqthread_event_create();
  int slot = rqthread_create(
      [](void*) {
        for (int round = 0; round < 2; ++round) {
          try {
            rqthread_event_signal(started);
            rqthread_event_wait(ev, -1);  // stuck request
          } catch (const plat::thread_interrupted&) {
            ++caught;
          }
        }
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_GE(slot, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(rqthread_event_wait(started, 5000), RQ_WAIT_OK);
    EXPECT_EQ(rqthread_interrupt(slot), 0);
  }
  for (int i = 0; i < 1000 && rqthread_thread_id(slot) != 0; ++i) plat::sleep_ms(2);
  EXPECT_EQ(caught, 2);
  EXPECT_EQ(rqthread_interrupt(slot), RQ_NOT_IN_USE);
}

// A loop that never blocks notices an interruption only through rqthread_check, which throws the
// same exception as an interrupted wait.
TEST_F(RqthreadTest, InterruptIsSeenByLoopCheck) {
  static std::atomic<bool> looping{false};
  static std::atomic<bool> unwound{false};
  looping = unwound = false;
  int base = rqthread_count();
  int slot = rqthread_create(
      [](void*) {
        try {
          for (;;) {
            looping = true;
            rqthread_check();
          }
        } catch (const plat::thread_interrupted&) {
          unwound = true;
        }
        rqthread_exit();
      },
      nullptr, 0);
  while (!looping) plat::sleep_ms(1);
  rqthread_interrupt(slot);
  wait_count(base);
  EXPECT_TRUE(unwound);
}

// The exception leaves the body before its rqthread_exit is reached, so the count and the slot
// must be given back by whatever called the body.
TEST_F(RqthreadTest, ThreadUnwoundToItsTopGivesItsSlotBack) {
  static int started;
  started = rqthread_event_create();
  int base = rqthread_count();
  int slot = rqthread_create(
      [](void*) {
        rqthread_event_signal(started);
        plat::event never;
        never.wait();  // no handler of its own: the interruption ends the thread
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_EQ(rqthread_event_wait(started, 5000), RQ_WAIT_OK);
  rqthread_interrupt(slot);
  wait_count(base);
  EXPECT_EQ(rqthread_count(), base);
  EXPECT_EQ(rqthread_thread_id(slot), 0u);
}

TEST_F(RqthreadTest, KillEndsThreadFreesSlotAndLowersCountOnce) {
  static int started;
  started = rqthread_event_create();
  int base = rqthread_count();
  int slot = rqthread_create(
      [](void*) {
        thread_lock_rec_attach();
        rqthread_event_signal(started);
        plat::event never;
        never.wait();
      },
      nullptr, 0);
  ASSERT_EQ(rqthread_event_wait(started, 5000), RQ_WAIT_OK);
  EXPECT_EQ(rqthread_count(), base + 1);
  // The checks after this call do not poll: when the kill returns 0, the slot is already free and
  // the count already lowered, though the body never calls rqthread_exit.
  EXPECT_EQ(rqthread_kill(slot), 0);
  EXPECT_EQ(rqthread_count(), base);
  EXPECT_EQ(rqthread_thread_id(slot), 0u);
  EXPECT_TRUE(logged("rqthread_kill (" + std::to_string(slot) + ")"));
  EXPECT_EQ(rqthread_kill(-1), 0);
}

// The body swallows the interruption and calls rqthread_exit although it was killed, so two paths
// could lower the count for one thread.
TEST_F(RqthreadTest, KilledThreadThatStillExitsIsNotCountedTwice) {
  static int started;
  started = rqthread_event_create();
  int base = rqthread_count();
  int slot = rqthread_create(
      [](void*) {
        try {
          rqthread_event_signal(started);
          plat::event never;
          never.wait();
        } catch (const plat::thread_interrupted&) {
        }
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_EQ(rqthread_event_wait(started, 5000), RQ_WAIT_OK);
  rqthread_kill(slot);
  // Leaves time for a second, late decrement to show up before the count is compared.
  plat::sleep_ms(10);
  EXPECT_EQ(rqthread_count(), base);
}

// A thread that spins without an interruption point until released.
std::atomic<bool> g_spin_release{false};
std::atomic<bool> g_spinning{false};
void spin_until_released(void*) {
  g_spinning = true;
  while (!g_spin_release) std::this_thread::yield();
  g_spinning = false;
  rqthread_check();  // an interruption still pending would end the thread here
  rqthread_exit();
}

// Starts a spinning thread and waits until it spins; its slot.
int start_spinner() {
  // Both flags are cleared before the thread exists. Left true by an earlier test, they would end
  // the spinning, or the wait for it, at once.
  g_spin_release = false;
  g_spinning = false;
  int slot = rqthread_create(spin_until_released, nullptr, 0);
  // Without a thread nothing would ever set g_spinning, so a failed creation must not enter the
  // loop.
  if (slot >= 0)
    while (!g_spinning) plat::sleep_ms(1);
  return slot;
}

TEST_F(RqthreadTest, KillOfAThreadThatDoesNotStopFailsAndKeepsItsSlot) {
  // The shorter wait lets the kill give up soon on a thread that will not stop. The setter returns
  // the old value, which is put back at the end.
  const int32_t old_wait = rqthread_kill_wait_set(50);
  int base = rqthread_count();
  int slot = start_spinner();
  ASSERT_GE(slot, 0);
  const uint32_t id = rqthread_thread_id(slot);
  EXPECT_NE(rqthread_kill(slot), 0);  // the thread is still running
  EXPECT_EQ(rqthread_thread_id(slot), id);
  EXPECT_EQ(rqthread_count(), base + 1);
  // The next thread does not get the slot of the running one.
  static plat::event* release = nullptr;
  plat::event next_release(plat::event::manual_reset);
  release = &next_release;
  int other = rqthread_create(
      [](void*) {
        release->wait();
        rqthread_exit();
      },
      nullptr, 0);
  EXPECT_NE(other, slot);
  next_release.set();
  // Once the thread ends (at its next interruption point) its slot is free.
  g_spin_release = true;
  // Two threads are still leaving here, the spinner and the one started after it, and the count
  // reaches the base only when both are gone.
  wait_count(base);
  EXPECT_EQ(rqthread_count(), base);
  EXPECT_EQ(rqthread_thread_id(slot), 0u);
  rqthread_kill_wait_set(old_wait);
}

// An interrupt that gives up returns 2 and must not stay pending. Otherwise rqthread_check in the
// spinner would throw, and its normal exit line would be missing from the trace.
TEST_F(RqthreadTest, InterruptNotTakenInTimeFailsAndIsWithdrawn) {
  const int32_t old_wait = rqthread_interrupt_wait_set(50);
  int base = rqthread_count();
  int slot = start_spinner();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(rqthread_interrupt(slot), 2);
  // Withdrawn: the thread passes its interruption point and exits normally.
  g_spin_release = true;
  wait_count(base);
  EXPECT_EQ(rqthread_count(), base);
  EXPECT_TRUE(logged("rqthread_exit (" + std::to_string(slot) + ")"));
  rqthread_interrupt_wait_set(old_wait);
}

TEST_F(RqthreadTest, TheRunnerAttachesTheLockRecordAndLeavesHeldLocks) {
  static CRITSEC lock;
  static std::atomic<bool> had_record{false};
  int base = rqthread_count();
  int slot = rqthread_create(
      [](void*) {
        had_record = thread_lock_rec() != nullptr;
        critsec_enter(&lock);  // never left by the body
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_GE(slot, 0);
  wait_count(base);
  bool got = false;
  // Polls because the lock may be released slightly after the count drops. Success leaves this
  // thread holding the lock, hence the critsec_leave at the end.
  for (int i = 0; i < 1000 && !(got = critsec_try_enter(&lock)); ++i) plat::sleep_ms(2);
  EXPECT_TRUE(had_record);
  ASSERT_TRUE(got);  // the thread's end left the lock
  critsec_leave(&lock);
}

TEST_F(RqthreadTest, SuspendAndResume) {
  static std::atomic<int> rounds{0};
  static std::atomic<bool> stop{false};
  rounds = 0;
  stop = false;
  int slot = rqthread_create(
      [](void*) {
        while (!stop) {
          rqthread_check();
          ++rounds;
          plat::sleep_ms(1);
        }
        rqthread_exit();
      },
      nullptr, 0);
  EXPECT_EQ(rqthread_suspend(slot), 0);
  plat::sleep_ms(20);
  int seen = rounds;
  plat::sleep_ms(20);
  // One more round is tolerated, for a body that had already passed rqthread_check.
  EXPECT_LE(rounds - seen, 1);
  EXPECT_EQ(rqthread_resume(slot), 0);
  while (rounds < seen + 3) plat::sleep_ms(1);
  stop = true;
  EXPECT_EQ(rqthread_suspend(-1), 0);
  // Waits for the slot to empty, as the next call expects the answer for a slot no longer in use.
  for (int i = 0; i < 1000 && rqthread_thread_id(slot) != 0; ++i) plat::sleep_ms(2);
  EXPECT_EQ(rqthread_suspend(slot), RQ_NOT_IN_USE);
}

}  // namespace
