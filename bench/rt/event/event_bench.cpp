// Post and fetch of one million events through a context's event manager,
// single-threaded and with four posting threads, beside a std::deque guarded
// by a std::mutex (with a condition variable for the waiting reader).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sys/timer_tbl.h"
#include "rt/event/event_ctx.h"

namespace {

constexpr int EVENTS = 1000000;
constexpr int BATCH = 1000;
constexpr int POSTERS = 4;
constexpr uint16_t CODE = 50;

struct CONTEXT {
  EVENT_Q main{-1.0};
  EVENT_Q incoming{-1.0};
  EVENT_Q* saved = nullptr;
  TIMER_TBL timers{nullptr};
  std::unique_ptr<EVENT_CTX> ev;
  CONTEXT() {
    EVENT_CTX_LINKS links;
    links.main = &main;
    links.incoming = &incoming;
    links.saved = &saved;
    links.timers = &timers;
    ev = std::make_unique<EVENT_CTX>(nullptr, links);
    const uint16_t actions[] = {CODE, 0};
    ev->level_push(actions);
  }
};

EVENT_REC event_of(int32_t n) {
  EVENT_REC r;
  event_rec_set(r, CODE);
  r.target = n;
  return r;
}

void BM_EventCtx_PostFetch(benchmark::State& state) {
  CONTEXT c;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int b = 0; b < EVENTS / BATCH; ++b) {
      for (int i = 0; i < BATCH; ++i) c.ev->event_post(event_of(i), 0, false, 0);
      for (int i = 0; i < BATCH; ++i) {
        c.ev->event_fetch(0, 1);
        sum += c.ev->current.target;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_EventCtx_PostFetch)->Unit(benchmark::kMillisecond);

void BM_Deque_PostFetch(benchmark::State& state) {
  std::deque<EVENT_REC> q;
  std::mutex m;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int b = 0; b < EVENTS / BATCH; ++b) {
      for (int i = 0; i < BATCH; ++i) {
        std::lock_guard<std::mutex> g(m);
        q.push_back(event_of(i));
      }
      for (int i = 0; i < BATCH; ++i) {
        EVENT_REC r;
        {
          std::lock_guard<std::mutex> g(m);
          r = q.front();
          q.pop_front();
        }
        sum += r.target;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_Deque_PostFetch)->Unit(benchmark::kMillisecond);

void BM_EventCtx_FourPosters(benchmark::State& state) {
  CONTEXT c;
  for (auto _ : state) {
    std::vector<std::thread> posters;
    for (int t = 0; t < POSTERS; ++t)
      posters.emplace_back([&c] {
        for (int i = 0; i < EVENTS / POSTERS; ++i) c.ev->event_post(event_of(i), 0, false, 0);
      });
    int got = 0;
    while (got < EVENTS)
      if (c.ev->event_fetch(-1, 1) && c.ev->current.code == CODE) ++got;
    for (auto& p : posters) p.join();
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_EventCtx_FourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Deque_FourPosters(benchmark::State& state) {
  std::deque<EVENT_REC> q;
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    std::vector<std::thread> posters;
    for (int t = 0; t < POSTERS; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < EVENTS / POSTERS; ++i) {
          {
            std::lock_guard<std::mutex> g(m);
            q.push_back(event_of(i));
          }
          cv.notify_one();
        }
      });
    int got = 0;
    while (got < EVENTS) {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return !q.empty(); });
      q.pop_front();
      ++got;
    }
    for (auto& p : posters) p.join();
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_Deque_FourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
