#include <benchmark/benchmark.h>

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
  stop = true;
  ping.set();
  t.join();
}
BENCHMARK(BM_EventPingPong);

BENCHMARK_MAIN();
