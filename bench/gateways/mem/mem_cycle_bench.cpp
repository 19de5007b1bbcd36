// Reads 1,000,000 records of a 10-field table in key order through fm_exec
// on the in-memory gateway (interface B: record buffers, exchange, range
// checks and the storage conversion of every field) beside a plain walk of
// an in-memory ISAM file of the same records (_get NEXT on the same key).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/Memory/memisam.h"
#include "support/num_text.h"
#include "../bench_table.h"

namespace {

constexpr int kRows = 1000000;

struct VIEW : bench_table::VIEW {
  explicit VIEW(FM_OPEN_FILE* ofr) : bench_table::VIEW(ofr, 0) {}
};

// The table keyed on its ID, filled through the data layer.
struct WORLD : bench_table::TABLE {
  WORLD() : TABLE("QNMEM", "memory:bench", 1) {
    src->unique_first_key();
    // The rows, through the data layer.
    VIEW v(&ofr);
    fm_datafile_open(*ctx, &ofr, nullptr, 'W', 'N', 'N');
    ctx->fm_exec('p', &v.rec, 1);
    ctx->fm_exec('b', &v.rec, 1);
    for (int i = 0; i < kRows; ++i) {
      const NUM_TYPE n = num_int(i);
      std::memcpy(v.values.data() + v.rec.slots[0].offset, n.b, NUM_SIZE);
      std::memcpy(v.values.data() + v.rec.slots[5].offset, n.b, NUM_SIZE);
      ctx->fm_exec('I', &v.rec, 1);
    }
    ctx->fm_exec('e', &v.rec, 1);
    ctx->fm_exec('r', &v.rec, 1);
    fm_datafile_close(*ctx, &ofr);
  }
};

void BM_FmRead(benchmark::State& state) {
  WORLD w;
  VIEW v(&w.ofr);
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'R', 'W', 'N');
  w.ctx->fm_exec('p', &v.rec, 1);
  w.ctx->fm_exec('b', &v.rec, 1);
  int64_t rows = 0;
  for (auto _ : state) {
    w.ctx->fm_exec('o', &v.rec, 1);
    while (w.ctx->fm_exec('F', &v.rec, 1) == 0) ++rows;
    w.ctx->fm_exec('c', &v.rec, 1);
  }
  if (rows != static_cast<int64_t>(kRows) * state.iterations()) state.SkipWithError("wrong row count");
  benchmark::DoNotOptimize(v.values.data());
  state.SetItemsProcessed(rows);
  w.ctx->fm_exec('e', &v.rec, 1);
  w.ctx->fm_exec('r', &v.rec, 1);
}

// The same records in a file of the ISAM: the stored record of the ten
// fields (56 bytes here) and its serial, keyed on the leading 4-byte ID.
void BM_IsamWalk(benchmark::State& state) {
  constexpr int32_t kLen = 4 + 10 + 20 + 12 + 16 + 4 + 4 + 8 + 2 + 8 + 4;
  memisam_start(-1, 9, 0, nullptr);
  const MEMISAM_SEG_DEF seg[] = {{0, 4, 'N', 0}};
  const MEMISAM_KEY_DEF key[] = {{MEMISAM_KEY_UNIQUE | MEMISAM_KEY_NO_COLLATE, 1, seg}};
  MEMISAM_DEF def{"walk", kLen, 1, key, 500, 'N'};
  MEMISAM_CURSOR cur{};
  const int32_t h = memisam_open(&def, &cur);
  std::vector<uint8_t> rec(kLen, ' ');
  for (int32_t i = 0; i < kRows; ++i) {
    std::memcpy(rec.data(), &i, 4);
    _insert(h, &cur, rec.data());
  }
  std::vector<uint8_t> out(kLen);
  int64_t rows = 0;
  for (auto _ : state) {
    int32_t r = _get(h, &cur, 0, MEMISAM_FIRST, out.data());
    while (r == MEMISAM_OK) {
      benchmark::DoNotOptimize(out.data());
      ++rows;
      r = _get(h, &cur, 0, MEMISAM_NEXT, out.data());
    }
  }
  if (rows != static_cast<int64_t>(kRows) * state.iterations()) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(rows);
  memisam_cursor_free(&cur);
  memisam_close(h);
  memisam_stop();
}

BENCHMARK(BM_FmRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IsamWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

