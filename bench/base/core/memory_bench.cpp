/*
 * Times one allocation and release through the engine's memory calls, for blocks of 16 and 1024
 * bytes.
 */
#include "base/core/memory.h"

#include <benchmark/benchmark.h>

static void BM_mem_zalloc_release(benchmark::State& state) {
  const auto len = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    void* p = mem_zalloc(len);
    benchmark::DoNotOptimize(p);
    mem_release(p);
  }
}
BENCHMARK(BM_mem_zalloc_release)->Arg(16)->Arg(1024);

