// Reads 1,000,000 rows of a 10-column table through fm_exec on the SQLite
// gateway beside a raw sqlite3_step loop over the same query, and inserts
// 100,000 rows both ways (one transaction each). Opens and closes the data
// file of the known table again and again (a sub-task's file opened for
// every record of its caller).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "support/num_text.h"
#include "../bench_table.h"
#include "sqlite_rows.h"

namespace {

constexpr int kReadRows = 1000000;
constexpr int kInsertRows = 100000;

using bench_table::BENCH_DIR;

struct WORLD : BENCH_DIR, bench_table::TABLE {
  WORLD() : BENCH_DIR(), TABLE("QNSQLITE", file, 0) {}
};

struct VIEW : bench_table::VIEW {
  explicit VIEW(FM_OPEN_FILE* ofr) : bench_table::VIEW(ofr, 255) {}
};

// Fills the table with n rows through raw SQLite (the table made by the gateway first).
void fill(WORLD& w, int n) {
  VIEW v(&w.ofr);
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'W', 'N', 'N');
  fm_datafile_close(*w.ctx, &w.ofr);
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite_rows_insert(db, n);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_FmRead(benchmark::State& state) {
  WORLD w;
  fill(w, kReadRows);
  VIEW v(&w.ofr);
  bench_table::view_open(w, v, 'R', 'W');
  int64_t rows = 0;
  for (auto _ : state) rows += bench_table::read_all(w, v);
  benchmark::DoNotOptimize(v.values.data());
  state.SetItemsProcessed(rows);
  bench_table::view_close(w, v);
}

// Every row of the query read once into row; the count. A function of its
// own, so that a profiler's count can be limited to the read.
[[gnu::noinline]] int64_t raw_read_all(sqlite3_stmt* s, RAW_ROW& row) {
  int64_t rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    raw_row_read(s, row);
    benchmark::DoNotOptimize(row);
    ++rows;
  }
  sqlite3_reset(s);
  return rows;
}

void BM_RawRead(benchmark::State& state) {
  WORLD w;
  fill(w, kReadRows);
  // Opened as the gateway opens its connections (no mutex of SQLite's own:
  // a connection is used by one thread), so that both do the same work.
  sqlite3* db = nullptr;
  sqlite3_open_v2(w.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, ID, T1, T2, T3, T4, N1, N2, N3, N4, F1 FROM rows ORDER BY rowid", -1, &s,
                     nullptr);
  RAW_ROW row{};
  int64_t rows = 0;
  for (auto _ : state) rows += raw_read_all(s, row);
  state.SetItemsProcessed(rows);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

void BM_FmInsert(benchmark::State& state) {
  WORLD w;
  fill(w, 0);
  VIEW v(&w.ofr);
  bench_table::view_open(w, v, 'W', 'N');
  int64_t rows = 0;
  for (auto _ : state) bench_table::insert_batch(w, v, kInsertRows, &rows);
  state.SetItemsProcessed(rows);
  bench_table::view_close(w, v);
}

// n rows inserted in one transaction (ID numbered on from *next).
[[gnu::noinline]] void raw_insert_batch(sqlite3* db, sqlite3_stmt* s, int n, int64_t* next) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(s, 1, static_cast<int>(*next));
    for (int c = 2; c <= 5; ++c) sqlite3_bind_text(s, c, "", 0, SQLITE_STATIC);
    sqlite3_bind_int(s, 6, static_cast<int>(*next));
    for (int c = 7; c <= 9; ++c) sqlite3_bind_int(s, c, 0);
    sqlite3_bind_double(s, 10, 0);
    sqlite3_step(s);
    sqlite3_reset(s);
    ++*next;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_RawInsert(benchmark::State& state) {
  WORLD w;
  fill(w, 0);
  sqlite3* db = nullptr;
  sqlite3_open_v2(w.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows (ID, T1, T2, T3, T4, N1, N2, N3, N4, F1) VALUES (?,?,?,?,?,?,?,?,?,?)", -1,
                     &s, nullptr);
  int64_t rows = 0;
  for (auto _ : state) raw_insert_batch(db, s, kInsertRows, &rows);
  state.SetItemsProcessed(rows);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// The data file's first open and its close in one context, the table
// known to the connection: the cost of each pair.
void BM_FmReopen(benchmark::State& state) {
  WORLD w;
  fill(w, 10);
  for (auto _ : state) {
    if (fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'R', 'W', 'N') != 0) {
      state.SkipWithError("the data file did not open");
      break;
    }
    fm_datafile_close(*w.ctx, &w.ofr);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FmRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FmInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FmReopen)->Unit(benchmark::kMicrosecond);

}  // namespace

