// Take and release of one context from 16 threads over 5,000 contexts,
// beside a std::unordered_map under one std::mutex doing the same look-ups
// with an in-use flag; and one idle pass over 5,000 contexts. Report the
// ratio of the two take/release times.
//
// Each thread draws from its own share of the contexts, so that no take
// meets a context another thread holds (the table would wait 100 ms for it,
// the map would give up): both sides do the same work, and a take that
// fails is a fault, reported as the benchmark's error.
//
// The result of a take is not passed through benchmark::DoNotOptimize: with
// g++ 12 under -fsanitize=address,undefined at -O2, its "+m,r" operand loses
// the value stored into the variable, so the variable reads as null after it
// and the context would never be released.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/rq/rq.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "settings/env_context.h"
#include "support/env_ini_file.h"
#include "support/startup_context.h"

namespace {

constexpr int kContexts = 5000;

struct TABLE {
  GCTX* main = nullptr;
  std::vector<double> ids;
  std::vector<std::array<uint8_t, RQ_TOKEN_SIZE>> tokens;
};

TABLE& table() {
  static TABLE* t = [] {
    static ENV_INI_FILE ini("[QUARN_ENV]\r\nOwner = Quarn Test\r\n");
    startup_tables_install();
    env_globals().background_mode = 1;
    auto* x = new TABLE;
    x->main = new GCTX(GCTX_DEFAULT_ID);
    for (int i = 0; i < kContexts; ++i) {
      GCTX* c = CTX_MGR::instance()->new_context();
      x->ids.push_back(c->context_id());
      std::array<uint8_t, RQ_TOKEN_SIZE> tok{};
      CTX_MGR::instance()->token(c->context_id(), tok.data());
      x->tokens.push_back(tok);
    }
    // Each context taken once before timing: the first take binds its login.
    for (int i = 0; i < kContexts; ++i) {
      int status = 0;
      if (CTX_MGR::instance()->take(x->ids[i], x->tokens[i].data(), "ann", &status))
        CTX_MGR::instance()->release(x->ids[i]);
    }
    return x;
  }();
  return *t;
}

// The share of the contexts of one thread: [first, first + size).
struct SHARE {
  size_t first;
  size_t size;
};
SHARE share_of(const benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.threads());
  const size_t k = static_cast<size_t>(state.thread_index());
  const size_t first = kContexts * k / n;
  return {first, kContexts * (k + 1) / n - first};
}

void BM_TableTakeRelease(benchmark::State& state) {
  TABLE& t = table();
  CTX_MGR* m = CTX_MGR::instance();
  const SHARE share = share_of(state);
  std::mt19937 rng(static_cast<uint32_t>(state.thread_index()) + 1);
  for (auto _ : state) {
    const size_t i = share.first + rng() % share.size;
    int status = 0;
    if (!m->take(t.ids[i], t.tokens[i].data(), "ann", &status)) {
      state.SkipWithError(status == CTX_TAKE_BUSY ? "a take found its context busy" : "a take found no context");
      break;
    }
    m->release(t.ids[i]);
  }
}
BENCHMARK(BM_TableTakeRelease)->Threads(1)->Threads(16)->UseRealTime();

struct PLAIN {
  std::mutex mutex;
  std::unordered_map<double, std::pair<void*, bool>> map;
};

PLAIN& plain() {
  static PLAIN* p = [] {
    auto* x = new PLAIN;
    for (double id : table().ids) x->map[id] = {nullptr, false};
    return x;
  }();
  return *p;
}

void BM_UnorderedMapTakeRelease(benchmark::State& state) {
  PLAIN& p = plain();
  TABLE& t = table();
  const SHARE share = share_of(state);
  std::mt19937 rng(static_cast<uint32_t>(state.thread_index()) + 1);
  for (auto _ : state) {
    const double id = t.ids[share.first + rng() % share.size];
    bool got = false;
    {
      std::lock_guard<std::mutex> g(p.mutex);
      auto& e = p.map[id];
      if (!e.second) got = e.second = true;
    }
    if (!got) {
      state.SkipWithError("a take found its entry busy");
      break;
    }
    std::lock_guard<std::mutex> g(p.mutex);
    p.map[id].second = false;
  }
}
BENCHMARK(BM_UnorderedMapTakeRelease)->Threads(1)->Threads(16)->UseRealTime();

void BM_IdlePass(benchmark::State& state) {
  table();
  CTX_MGR* m = CTX_MGR::instance();
  // Nothing is due: the pass visits every record.
  for (auto _ : state) benchmark::DoNotOptimize(m->idle_pass(&close_context));
}
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMicrosecond);

}  // namespace
