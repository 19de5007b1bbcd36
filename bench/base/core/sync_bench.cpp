/*
 * Measures the cost of the engine's locks, its counter and the platform events. The lock is
 * entered and left uncontended, once without and once with a lock record attached to the thread.
 * Events are timed first within one thread, then as round trips between two threads, then with
 * several pairs at once.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/init_counter.h"
#include "platform/event.h"
#include "platform/thread.h"

static void BM_CritsecUntracked(benchmark::State& state) {
  CRITSEC lock;
  for (auto _ : state) {
    critsec_enter(&lock);
    critsec_leave(&lock);
  }
}
BENCHMARK(BM_CritsecUntracked);

static void BM_CritsecTracked(benchmark::State& state) {
  CRITSEC lock;
  // Attached before the loop and detached after it, so only the tracked enter and leave are timed.
  thread_lock_rec_attach();
  for (auto _ : state) {
    critsec_enter(&lock);
    critsec_leave(&lock);
  }
  thread_lock_rec_detach();
}
BENCHMARK(BM_CritsecTracked);

static void BM_InitCounterIncrement(benchmark::State& state) {
  INIT_COUNTER counter;
  for (auto _ : state) benchmark::DoNotOptimize(counter.increment());
}
BENCHMARK(BM_InitCounterIncrement);

static void BM_EventSetWait(benchmark::State& state) {
  plat::event e;
  for (auto _ : state) {
    e.set();
    benchmark::DoNotOptimize(e.wait(0));
  }
}
BENCHMARK(BM_EventSetWait);

// One round trip between two threads through two auto-reset events.
static void BM_EventPingPong(benchmark::State& state) {
  plat::event ping, pong;
  std::atomic<bool> stop{false};
  plat::thread t([&] {
    for (;;) {
      ping.wait();
      if (stop) return;
      pong.set();
    }
  });
  for (auto _ : state) {
    ping.set();
    pong.wait();
  }
  // stop must be set before the last ping: the thread wakes, sees it and returns. Without that
  // ping it would stay in wait() and join() would never return.
  stop = true;
  ping.set();
  t.join();
}
BENCHMARK(BM_EventPingPong);

// Independent pairs of threads, each pair with events of its own, making
// round trips at the same time; the time is per round trip of one pair.
static void BM_EventPingPongPairs(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  constexpr int ROUNDS = 2000;
  for (auto _ : state) {
    std::vector<plat::thread> threads;
    std::vector<std::unique_ptr<plat::event>> events;
    for (int p = 0; p < 2 * pairs; ++p) events.push_back(std::make_unique<plat::event>());
    for (int p = 0; p < pairs; ++p) {
      plat::event& ping = *events[2 * p];
      plat::event& pong = *events[2 * p + 1];
      threads.emplace_back([&ping, &pong] {
        for (int i = 0; i < ROUNDS; ++i) {
          ping.wait();
          pong.set();
        }
      });
      threads.emplace_back([&ping, &pong] {
        for (int i = 0; i < ROUNDS; ++i) {
          ping.set();
          pong.wait();
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  // Counts the rounds of one pair, whatever the number of pairs, so perfect scaling would keep the
  // rate equal for 1 and 4.
  state.SetItemsProcessed(state.iterations() * ROUNDS);
}
// Real time is used because the work runs in the started threads while the benchmark's own thread
// mostly waits in join().
BENCHMARK(BM_EventPingPongPairs)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

