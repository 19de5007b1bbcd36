// Post and fetch of one million events through a context's event manager,
// single-threaded and with four posting threads, beside a std::deque guarded
// by a std::mutex (with a condition variable for the waiting reader).
// Before any time counts, a first round checks what each side fetches: the
// posted records in their order single-threaded, every record once (the sum
// of their targets) with four posters.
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

// The targets of the records fetched after posting BATCH records 0, 1, ...
// (the peer's order: first in, first out).
bool fifo_order(const std::vector<int32_t>& got) {
  if (got.size() != static_cast<std::size_t>(BATCH)) return false;
  for (int i = 0; i < BATCH; ++i)
    if (got[static_cast<std::size_t>(i)] != i) return false;
  return true;
}

// The sum of the targets four posters post, each 0 .. n / POSTERS - 1.
int64_t posted_sum(int n) {
  const int64_t per = n / POSTERS;
  return POSTERS * (per * (per - 1) / 2);
}

void BM_EventCtx_PostFetch(benchmark::State& state) {
  CONTEXT c;
  std::vector<int32_t> got;
  for (int i = 0; i < BATCH; ++i) c.ev->event_post(event_of(i), 0, false, 0);
  for (int i = 0; i < BATCH; ++i)
    if (c.ev->event_fetch(0, 1) && c.ev->current.code == CODE) got.push_back(c.ev->current.target);
  if (!fifo_order(got)) return state.SkipWithError("the records fetched are not those posted, in order");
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
  std::vector<int32_t> got;
  for (int i = 0; i < BATCH; ++i) q.push_back(event_of(i));
  for (; !q.empty(); q.pop_front()) got.push_back(q.front().target);
  if (!fifo_order(got)) return state.SkipWithError("the records fetched are not those posted, in order");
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

// n records posted by four threads and fetched by this one; the sum of the
// fetched records' targets.
int64_t engine_four_posters(CONTEXT& c, int n) {
  std::vector<std::thread> posters;
  for (int t = 0; t < POSTERS; ++t)
    posters.emplace_back([&c, n] {
      for (int i = 0; i < n / POSTERS; ++i) c.ev->event_post(event_of(i), 0, false, 0);
    });
  int got = 0;
  int64_t sum = 0;
  while (got < n)
    if (c.ev->event_fetch(-1, 1) && c.ev->current.code == CODE) {
      ++got;
      sum += c.ev->current.target;
    }
  for (auto& p : posters) p.join();
  return sum;
}

void BM_EventCtx_FourPosters(benchmark::State& state) {
  CONTEXT c;
  if (engine_four_posters(c, 40000) != posted_sum(40000))
    return state.SkipWithError("the records fetched are not those posted");
  for (auto _ : state) benchmark::DoNotOptimize(engine_four_posters(c, EVENTS));
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_EventCtx_FourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GUARDED_DEQUE {
  std::deque<EVENT_REC> q;
  std::mutex m;
  std::condition_variable cv;
  // As engine_four_posters.
  int64_t four_posters(int n) {
    std::vector<std::thread> posters;
    for (int t = 0; t < POSTERS; ++t)
      posters.emplace_back([this, n] {
        for (int i = 0; i < n / POSTERS; ++i) {
          {
            std::lock_guard<std::mutex> g(m);
            q.push_back(event_of(i));
          }
          cv.notify_one();
        }
      });
    int got = 0;
    int64_t sum = 0;
    while (got < n) {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return !q.empty(); });
      sum += q.front().target;
      q.pop_front();
      ++got;
    }
    for (auto& p : posters) p.join();
    return sum;
  }
};

void BM_Deque_FourPosters(benchmark::State& state) {
  GUARDED_DEQUE d;
  if (d.four_posters(40000) != posted_sum(40000)) return state.SkipWithError("the records fetched are not those posted");
  for (auto _ : state) benchmark::DoNotOptimize(d.four_posters(EVENTS));
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_Deque_FourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

