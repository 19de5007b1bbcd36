// 100,000 records of a SQLite table updated by a task in task transactions
// of 100 records each (the runtime's transaction decisions, the data
// layer's cursor read and change of every record), beside the same updates
// in a raw sqlite3 program: BEGIN, 100 UPDATEs by row id, COMMIT. The task
// is a level of a real task definition on a real context's tree, over the
// tables the start-up installs. Report: the ratio of the two rates.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

#include "fm/cycle/trans_exec.h"
#include "fm/txn/trans.h"
#include "fm/txn/txn_ctx.h"
#include "gateways/bench_table.h"
#include "gateways/sqlite/sqlite_rows.h"
#include "rt/run/gctx.h"
#include "rt/trans/trans.h"
#include "settings/env_context.h"
#include "support/task_levels.h"

namespace {

constexpr int kRows = 100000;
constexpr int kPerTransaction = 100;

using bench_table::BENCH_DIR;

struct WORLD : BENCH_DIR, bench_table::TABLE {
  WORLD() : BENCH_DIR(), TABLE("QNSQLITE", file, 0) {
    fm_datafile_open(*ctx, &ofr, nullptr, 'W', 'N', 'N');
    fm_datafile_close(*ctx, &ofr);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite_rows_insert(db, kRows);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

int64_t g_begins = 0;

void BM_TaskTransactions(benchmark::State& state) {
  WORLD w;
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_LEVELS run{ctx};
  // The runtime's context made its own settings current: the database is
  // the table's, and the context's data layer works the table.
  ENV_RECORD* const env_before = env_current_set(&w.env->rec);
  ctx.fm_start();
  std::unique_ptr<FM_CTX> table_ctx = std::move(w.ctx);
  w.ctx.reset(&ctx.fm);
  // The begins the data layer sees.
  const FM_TRANS_TEST_POINT kept = fm_trans_test_point_set([](int kind, int32_t, int32_t) -> int32_t {
    if (kind == 1 || kind == 2) ++g_begins;
    return 0;
  });
  RT_TASK* task = run.push(run.task("UPDATER", 'B'));
  task->trans_mode = 'T';
  task->kind = 'B';
  RT& rt = ctx.rt;
  bench_table::VIEW v(&w.ofr, 255);
  v.rec.options.set_flag(OPT_UPDATE);
  bench_table::view_open(w, v, 'W', 'N');
  int64_t updated = 0;
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    if (const int32_t r = w.ctx->fm_exec('o', &v.rec, 1)) {
      state.SkipWithError(("the scan did not open: " + std::to_string(r)).c_str());
      break;
    }
    int in_batch = 0;
    for (;;) {
      if (in_batch == 0 && !rt.trans_decide(1, 'T', 'P', 0)) {
        state.SkipWithError("the transaction did not begin");
        break;
      }
      const int32_t f = w.ctx->fm_exec('F', &v.rec, 1);
      if (f == 60) break;
      if (f != 0) {
        state.SkipWithError(("a read failed: " + std::to_string(f)).c_str());
        break;
      }
      NUM_TYPE n;
      num_from_int(n, round);
      std::memcpy(v.values.data() + v.rec.slots[6].offset, n.b, NUM_SIZE);
      std::memset(v.changed.data(), 0, v.changed.size());
      v.changed[6] = 1;
      if (const int32_t u = w.ctx->fm_exec('U', &v.rec, 1)) {
        state.SkipWithError(("an update failed: " + std::to_string(u)).c_str());
        break;
      }
      ++updated;
      if (++in_batch == kPerTransaction) {
        rt.trans_decide(6, 'T', 'P', 0);
        in_batch = 0;
      }
    }
    rt.trans_decide(6, 'T', 'P', 0);  // the last batch (or the begin before the scan's end)
    w.ctx->fm_exec('c', &v.rec, 1);
  }
  bench_table::view_close(w, v);
  fm_trans_test_point_set(kept);
  (void)w.ctx.release();
  w.ctx = std::move(table_ctx);
  env_current_set(env_before);
  txn_ctx_free(ctx.fm);
  state.SetItemsProcessed(updated);
  state.counters["transactions"] = static_cast<double>(g_begins);
}

void BM_RawSqliteTransactions(benchmark::State& state) {
  WORLD w;
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* up = nullptr;
  sqlite3_prepare_v2(db, "UPDATE rows SET N2 = ? WHERE rowid = ?", -1, &up, nullptr);
  int64_t updated = 0;
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int row = 1; row <= kRows; ++row) {
      if ((row - 1) % kPerTransaction == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_bind_int(up, 1, round);
      sqlite3_bind_int64(up, 2, row);
      sqlite3_step(up);
      sqlite3_reset(up);
      ++updated;
      if (row % kPerTransaction == 0 || row == kRows) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(up);
  sqlite3_close(db);
  state.SetItemsProcessed(updated);
}

}  // namespace

BENCHMARK(BM_TaskTransactions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqliteTransactions)->Unit(benchmark::kMillisecond)->Iterations(3);

