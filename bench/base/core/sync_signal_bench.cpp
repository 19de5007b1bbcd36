// 1,000,000 signals from one thread to a waiting one: the signal object
// beside a std::mutex, std::condition_variable and counter doing the same.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/core/critsec.h"
#include "base/core/sync_signal.h"

namespace {

// Signals sent per iteration, and the count the waiting side must reach.
constexpr int32_t kSignals = 1000000;

// The started thread signals and the benchmark's thread takes. Both attach a lock record of their
// own, and both detach it when done.
void BM_SyncSignal(benchmark::State& state) {
  thread_lock_rec_attach();
  for (auto _ : state) {
    SYNC_SIGNAL s;
    std::thread receiver([&] {
      thread_lock_rec_attach();
      for (int32_t i = 0; i < kSignals; ++i) s.signal();
      thread_lock_rec_detach();
    });
    // Sums what take returns, since one call may account for several signals; the loop ends on the
    // total, not on a number of calls.
    int64_t counted = 0;
    while (counted < kSignals) counted += s.take(-1);
    receiver.join();
    benchmark::DoNotOptimize(counted);
  }
  thread_lock_rec_detach();
  state.SetItemsProcessed(state.iterations() * kSignals);
}
BENCHMARK(BM_SyncSignal)->Unit(benchmark::kMillisecond);

void BM_StdMutexCondvar(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    int64_t pending = 0;
    std::thread receiver([&] {
      for (int32_t i = 0; i < kSignals; ++i) {
        {
          // The guard's scope closes before the notify, so the woken thread doesn't run straight
          // into a held mutex.
          std::lock_guard<std::mutex> g(m);
          ++pending;
        }
        cv.notify_one();
      }
    });
    int64_t counted = 0;
    while (counted < kSignals) {
      std::unique_lock<std::mutex> g(m);
      // The predicate covers spurious wake-ups and signals that came before the wait began.
      cv.wait(g, [&] { return pending > 0; });
      // Takes the whole backlog under the lock, so a million signals may need far fewer wake-ups.
      counted += pending;
      pending = 0;
    }
    receiver.join();
    benchmark::DoNotOptimize(counted);
  }
  state.SetItemsProcessed(state.iterations() * kSignals);
}
BENCHMARK(BM_StdMutexCondvar)->Unit(benchmark::kMillisecond);

}  // namespace

