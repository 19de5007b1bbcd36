#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace {

TEST(Event, AutoResetReleasesOneWaitThenClears) {
  plat::event e(plat::event::auto_reset);
  EXPECT_FALSE(e.wait(0));
  e.set();
  e.set();  // two sets before one wait satisfy only that wait
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.is_set());
  EXPECT_FALSE(e.wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  plat::event e(plat::event::manual_reset);
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(0));
  e.reset();
  EXPECT_FALSE(e.wait(0));
  plat::event initially(plat::event::manual_reset, true);
  EXPECT_TRUE(initially.wait(0));
}

TEST(Event, TimedWaitEndsAfterTimeout) {
  plat::event e;
  uint64_t t0 = plat::ticks_ms();
  EXPECT_FALSE(e.wait(30));
  EXPECT_GE(plat::ticks_ms() - t0, 29u);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  plat::event go, done(plat::event::manual_reset);
  plat::thread t([&] {
    go.wait();
    done.set();
  });
  go.set();
  EXPECT_TRUE(done.wait(5000));
  EXPECT_TRUE(t.join(5000));
}

TEST(WaitAny, FirstListedSignalledWinsAndOnlyItIsReset) {
  plat::event a, b;
  a.set();
  b.set();
  EXPECT_EQ(plat::wait_any({&a, &b}, 0), 0);
  EXPECT_FALSE(a.is_set());
  EXPECT_TRUE(b.is_set());
  EXPECT_EQ(plat::wait_any({&a, &b}, 0), 1);
  EXPECT_EQ(plat::wait_any({&a, &b}, 10), plat::WAIT_TIMED_OUT);
}

TEST(WaitAny, WakesOnLaterEvent) {
  plat::event a, b;
  plat::thread t([&] { b.set(); });
  EXPECT_EQ(plat::wait_any({&a, &b}, 5000), 1);
  t.join();
}

TEST(WaitAny, WakesWhenAnyOfItsEventsIsSetFromAnotherThread) {
  for (int which = 0; which < 3; ++which) {
    plat::event a, b, c, waiting(plat::event::manual_reset);
    std::atomic<int> got{-2};
    plat::thread t([&] {
      waiting.set();
      got = plat::wait_any({&a, &b, &c}, 5000);
    });
    ASSERT_TRUE(waiting.wait(5000));
    plat::sleep_ms(5);  // asleep by now, most likely
    plat::event* evs[] = {&a, &b, &c};
    evs[which]->set();
    ASSERT_TRUE(t.join(5000));
    EXPECT_EQ(got, which);
    EXPECT_FALSE(evs[which]->is_set()) << "the auto-reset event that ended the wait is reset";
  }
}

// Waiters on one event alone and on two at once take the signals of the
// same auto-reset events: every set releases exactly one of them.
TEST(WaitAny, EachSetOfAnAutoResetEventReleasesExactlyOneWaiter) {
  constexpr int SETS = 600;
  plat::event a, b, ack;
  std::atomic<bool> stop{false};
  std::atomic<int> released_a{0}, released_b{0};
  std::vector<plat::thread> waiters;
  for (int w = 0; w < 6; ++w) {
    waiters.emplace_back([&, w] {
      while (!stop) {
        int r;
        if (w % 3 == 0) r = a.wait(20) ? 0 : plat::WAIT_TIMED_OUT;  // a alone
        else if (w % 3 == 1) r = plat::wait_any({&a, &b}, 20);
        else {
          const int ba = plat::wait_any({&b, &a}, 20);  // listed the other way round
          r = ba == 0 ? 1 : ba == 1 ? 0 : plat::WAIT_TIMED_OUT;
        }
        if (r == 0) ++released_a;
        if (r == 1) ++released_b;
        if (r >= 0) ack.set();
      }
    });
  }
  int sets_a = 0, sets_b = 0, unanswered = -1;
  for (int i = 0; i < SETS && unanswered < 0; ++i) {
    if (i % 3 == 0) {
      b.set();
      ++sets_b;
    } else {
      a.set();
      ++sets_a;
    }
    if (!ack.wait(5000)) unanswered = i;
  }
  plat::sleep_ms(60);  // room for a second release that should not come
  stop = true;
  EXPECT_EQ(unanswered, -1) << "a set that released no waiter";
  for (auto& t : waiters) ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(released_a, sets_a);
  EXPECT_EQ(released_b, sets_b);
  EXPECT_FALSE(a.is_set());
  EXPECT_FALSE(b.is_set());
}

TEST(WaitAny, ManualResetEventReleasesEveryWaiterOfEitherKind) {
  plat::event go(plat::event::manual_reset), other;
  std::atomic<int> ready{0}, released{0};
  std::vector<plat::thread> waiters;
  for (int w = 0; w < 8; ++w) {
    waiters.emplace_back([&, w] {
      ++ready;
      const bool ok = w % 2 ? go.wait(5000) : plat::wait_any({&other, &go}, 5000) == 1;
      if (ok) ++released;
    });
  }
  while (ready < 8) plat::sleep_ms(1);
  plat::sleep_ms(5);
  go.set();
  for (auto& t : waiters) ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(released, 8);
  EXPECT_TRUE(go.is_set());
}

TEST(WaitAny, TimesOutWhileOtherEventsAreBusy) {
  // Events of other threads, set and waited for all the time, neither end
  // nor hold up a timed wait on events of its own.
  plat::event mine1, mine2, busy;
  std::atomic<bool> stop{false};
  plat::thread setter([&] {
    while (!stop) busy.set();
  });
  plat::thread taker([&] {
    while (!stop) busy.wait(1);
  });
  const uint64_t t0 = plat::ticks_ms();
  EXPECT_EQ(plat::wait_any({&mine1, &mine2}, 50), plat::WAIT_TIMED_OUT);
  EXPECT_FALSE(mine1.wait(20));
  const uint64_t took = plat::ticks_ms() - t0;
  stop = true;
  busy.set();
  ASSERT_TRUE(setter.join(5000));
  ASSERT_TRUE(taker.join(5000));
  EXPECT_GE(took, 69u);
  EXPECT_LT(took, 3000u);
}

TEST(Interrupt, WaitOnSeveralEventsUnwindsToo) {
  plat::event a, b, waiting(plat::event::manual_reset);
  std::atomic<bool> after_wait{false};
  plat::thread t([&] {
    waiting.set();
    plat::wait_any({&a, &b}, -1);
    after_wait = true;
  });
  ASSERT_TRUE(waiting.wait(5000));
  plat::sleep_ms(5);
  t.request_interrupt();
  ASSERT_TRUE(t.join(5000));
  EXPECT_FALSE(after_wait);
  // The interrupted wait left no trace on the events: a later set is kept.
  a.set();
  EXPECT_EQ(plat::wait_any({&a, &b}, 0), 0);
}

int64_t thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(Interrupt, WaitsWhileAnExceptionUnwindsSleepTheirTimeAndKeepTheRequest) {
  // A request that comes while an exception unwinds cannot be delivered: the
  // waits of the destructors on the way sleep their time (without spinning)
  // and the request stays for the next interruption point.
  plat::event go(plat::event::manual_reset), unwinding(plat::event::manual_reset), requested(plat::event::manual_reset);
  std::atomic<int64_t> waited_ms{-1}, cpu_ms{-1};
  std::atomic<bool> pending_after{false};
  plat::thread t([&] {
    struct waits_in_destructor {
      plat::event& unwinding;
      plat::event& requested;
      std::atomic<int64_t>& waited_ms;
      std::atomic<int64_t>& cpu_ms;
      ~waits_in_destructor() {
        unwinding.set();
        requested.wait(5000);
        plat::event never, other;
        const uint64_t t0 = plat::ticks_ms();
        const int64_t c0 = thread_cpu_ms();
        never.wait(100);
        plat::wait_any({&never, &other}, 100);
        plat::sleep_ms(100);
        cpu_ms = thread_cpu_ms() - c0;
        waited_ms = static_cast<int64_t>(plat::ticks_ms() - t0);
      }
    };
    try {
      waits_in_destructor w{unwinding, requested, waited_ms, cpu_ms};
      go.wait();
      throw 1;
    } catch (int) {
    }
    pending_after = plat::interruption_pending();
  });
  go.set();
  ASSERT_TRUE(unwinding.wait(5000));
  t.request_interrupt();
  requested.set();
  ASSERT_TRUE(t.join(5000));
  EXPECT_GE(waited_ms, 299);
  EXPECT_LT(cpu_ms, 30) << "the waits slept";
  EXPECT_TRUE(pending_after);
}

TEST(Interrupt, RequestsWhileEventsAreSetAndWaitedForNeverDeadlock) {
  plat::event a, b;
  std::atomic<bool> stop{false};
  std::atomic<int> interrupted{0};
  std::vector<plat::thread> waiters;
  for (int w = 0; w < 4; ++w) {
    waiters.emplace_back([&, w] {
      while (!stop) {
        try {
          if (w % 2) a.wait(10);
          else plat::wait_any({&a, &b}, 10);
        } catch (const plat::thread_interrupted&) {
          ++interrupted;
        }
      }
    });
  }
  plat::thread setter([&] {
    while (!stop) {
      a.set();
      b.set();
    }
  });
  for (int round = 0; round < 300; ++round)
    for (auto& t : waiters) t.request_interrupt();
  stop = true;
  a.set();
  for (auto& t : waiters) ASSERT_TRUE(t.join(5000));
  ASSERT_TRUE(setter.join(5000));
  EXPECT_GT(interrupted, 0);
}

TEST(Interrupt, WaitingThreadUnwindsToItsTop) {
  plat::event never, waiting(plat::event::manual_reset);
  std::atomic<bool> after_wait{false}, unwound{false};
  plat::thread t([&] {
    struct guard {
      std::atomic<bool>& f;
      ~guard() { f = true; }
    } g{unwound};
    waiting.set();
    never.wait();
    after_wait = true;
  });
  ASSERT_TRUE(waiting.wait(5000));
  t.request_interrupt();
  ASSERT_TRUE(t.join(5000));
  EXPECT_FALSE(after_wait);
  EXPECT_TRUE(unwound);
  EXPECT_EQ(t.exit_code(), 0);
}

TEST(Interrupt, RequestIsConsumedOnDeliveryAndSeenAtCheckPoints) {
  plat::event ready(plat::event::manual_reset);
  std::atomic<int> caught{0};
  std::atomic<bool> continued{false};
  plat::thread t([&] {
    try {
      ready.set();
      for (;;) plat::interruption_point();
    } catch (const plat::thread_interrupted&) {
      ++caught;
    }
    EXPECT_FALSE(plat::interruption_pending());
    plat::sleep_ms(1);  // no second delivery
    continued = true;
  });
  ASSERT_TRUE(ready.wait(5000));
  t.request_interrupt();
  ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(caught, 1);
  EXPECT_TRUE(continued);
}

TEST(Interrupt, SleepIsInterruptible) {
  plat::event ready(plat::event::manual_reset);
  plat::thread t([&] {
    ready.set();
    plat::sleep_ms(60000);
  });
  ASSERT_TRUE(ready.wait(5000));
  uint64_t t0 = plat::ticks_ms();
  t.request_interrupt();
  ASSERT_TRUE(t.join(5000));
  EXPECT_LT(plat::ticks_ms() - t0, 5000u);
}

TEST(Thread, ExitCodeAndBoundedJoin) {
  plat::event release;
  plat::thread t([&] {
    release.wait();
    throw plat::thread_exit{7};
  });
  EXPECT_NE(t.id(), 0u);
  EXPECT_NE(t.id(), plat::current_thread_id());
  EXPECT_FALSE(t.join(10));
  EXPECT_FALSE(t.finished());
  release.set();
  EXPECT_TRUE(t.join(5000));
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.exit_code(), 7);
}

TEST(Thread, SuspendedThreadPausesAtItsNextCheckPoint) {
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  plat::thread t([&] {
    while (!stop) {
      plat::interruption_point();
      ++rounds;
    }
  });
  EXPECT_EQ(t.suspend(), 0);
  EXPECT_EQ(t.suspend(), 1);
  plat::sleep_ms(20);
  int seen = rounds;
  plat::sleep_ms(20);
  EXPECT_LE(rounds - seen, 1);
  EXPECT_EQ(t.resume(), 2);
  EXPECT_EQ(t.resume(), 1);
  while (rounds < seen + 10) plat::sleep_ms(1);
  stop = true;
  EXPECT_TRUE(t.join(5000));
}

TEST(Thread, PriorityLoweringIsAllowed) {
  plat::thread t([] { EXPECT_TRUE(plat::set_thread_priority(plat::current_thread_id(), plat::priority::lowest)); });
  t.join();
}

// Events share no lock: a thread stopped anywhere in its use of one event
// (here parked in a signal handler, wherever the signal finds it: inside
// the event's lock as often as not) never holds up another thread's use of
// another event. With one lock for all events, some of these 50 stops find
// the other thread waiting for that lock.
int g_park_pipe[2];
std::atomic<bool> g_parked{false};
void park_here(int) {
  g_parked = true;
  char c;
  while (::read(g_park_pipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  g_parked = false;
}

TEST(Event, AThreadStoppedInsideOneEventHoldsUpNoOther) {
  ASSERT_EQ(::pipe(g_park_pipe), 0);
  struct sigaction park{}, old{};
  park.sa_handler = park_here;
  sigemptyset(&park.sa_mask);
  park.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGUSR1, &park, &old), 0);
  std::atomic<bool> stop{false}, looping{false};
  plat::event a;
  std::thread busy([&] {
    while (!stop) {
      a.set();
      a.wait(0);
      looping = true;
    }
  });
  // Stopped only inside its loop, never in its own start (where the
  // allocator's locks are held).
  while (!looping) std::this_thread::yield();
  int held_up = 0;
  for (int k = 0; k < 50; ++k) {
    pthread_kill(busy.native_handle(), SIGUSR1);
    while (!g_parked) std::this_thread::yield();
    std::atomic<bool> done{false};
    std::thread other([&] {
      plat::event b;
      for (int i = 0; i < 1000; ++i) {
        b.set();
        b.wait(0);
      }
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) ++held_up;
    const char go = 1;
    ASSERT_EQ(::write(g_park_pipe[1], &go, 1), 1);
    other.join();
    while (g_parked) std::this_thread::yield();
  }
  stop = true;
  busy.join();
  sigaction(SIGUSR1, &old, nullptr);
  ::close(g_park_pipe[0]);
  ::close(g_park_pipe[1]);
  EXPECT_EQ(held_up, 0) << "another event's user waited for a stopped thread " << held_up << " times of 50";
}

TEST(RecursiveLock, OwnerAndDepth) {
  plat::recursive_lock l;
  EXPECT_EQ(l.owner(), 0u);
  l.lock();
  l.lock();
  EXPECT_TRUE(l.held_by_me());
  EXPECT_EQ(l.depth(), 2);
  bool other_got_it = true;
  plat::thread t([&] { other_got_it = l.try_lock(); });
  t.join();
  EXPECT_FALSE(other_got_it);
  l.unlock();
  l.unlock();
  EXPECT_EQ(l.owner(), 0u);
  plat::thread t2([&] {
    other_got_it = l.try_lock();
    if (other_got_it) l.unlock();
  });
  t2.join();
  EXPECT_TRUE(other_got_it);
}

void count_destroyed(void* p) { ++*static_cast<std::atomic<int>*>(p); }

TEST(ThreadSlots, ValuesArePerThreadAndDestroyedAtThreadEnd) {
  int slot = plat::tls_alloc(count_destroyed);
  ASSERT_GE(slot, 0);
  std::atomic<int> destroyed{0};
  int mine = 5;
  EXPECT_TRUE(plat::tls_set(slot, &mine));
  plat::thread t([&] {
    EXPECT_EQ(plat::tls_get(slot), nullptr);
    plat::tls_set(slot, &destroyed);
  });
  t.join();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(plat::tls_get(slot), &mine);
  EXPECT_TRUE(plat::tls_free(slot));
  EXPECT_FALSE(plat::tls_set(slot, &mine));
  EXPECT_EQ(plat::tls_get(slot), nullptr);
  // A slot handed out again starts null, also for threads that had a value.
  int again = plat::tls_alloc();
  ASSERT_EQ(again, slot);
  EXPECT_EQ(plat::tls_get(again), nullptr);
  plat::tls_free(again);
  EXPECT_FALSE(plat::tls_free(-1));
  EXPECT_FALSE(plat::tls_set(plat::TLS_CAPACITY, &mine));
}

TEST(ThreadSlots, RunOutGivesMinusOne) {
  std::vector<int> slots;
  for (int s; (s = plat::tls_alloc()) >= 0;) slots.push_back(s);
  EXPECT_LE(slots.size(), static_cast<std::size_t>(plat::TLS_CAPACITY));
  EXPECT_EQ(plat::tls_alloc(), -1);
  for (int s : slots) plat::tls_free(s);
}

}  // namespace
