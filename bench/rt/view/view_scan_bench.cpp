// A task's view scanning 1,000,000 rows of a 10-column SQLite table with a
// range (N4 from 0 to 499, every other row) and one joined link (the group
// of N4), beside the same join and filter written as one SQL statement and
// read by a raw sqlite3_step loop. Report: the ratio of the two rates.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gateways/bench_table.h"
#include "gateways/sqlite/sqlite_rows.h"
#include "support/view_fixture.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kGroups = 1000;  // N4 runs over the groups (sqlite_rows.h)

struct WORLD : bench_table::TWO_TABLES {
  WORLD() {
    // Raw SQLite fills the tables the gateway made.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite_rows_insert(db, kRows);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO groups VALUES (?,?)", -1, &s, nullptr);
    for (int i = 0; i < kGroups; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, ("group " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "CREATE INDEX groups_id ON groups (ID)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

void BM_ViewScan(benchmark::State& state) {
  WORLD w;
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  VIEW_DEF d;
  d.task_kind = 'B';
  d.main_ref = 1;
  d.main_table = &w.ofr;
  d.virtual_table = &virt.ofr;
  d.key = 0;
  d.tables = {VIEW_TABLE{1, 'R', 'N', 'N', 'W'}, VIEW_TABLE{2, 'R', 'N', 'N', 'W'}};
  for (int c = 1; c <= 10; ++c) {
    VIEW_FIELD f;
    f.column = c;
    d.fields.push_back(f);
  }
  d.fields[8].range_from = 1;
  d.fields[8].range_to = 2;
  eval.num(1, 0);
  eval.num(2, kGroups / 2 - 1);
  VIEW_LINK l;
  l.kind = 'J';
  l.table_ref = 2;
  l.table = &w.groups.ofr;
  l.first_field = 10;
  l.field_count = 2;
  d.links.push_back(l);
  VIEW_FIELD gid, label;
  gid.source = label.source = 1;
  gid.column = 1;
  gid.locate_from = gid.locate_to = 3;
  eval.ref(3, 8);
  label.column = 2;
  d.fields.push_back(gid);
  d.fields.push_back(label);
  d.steps.push_back(VIEW_STEP{3, 0});
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'R', 'W', 'N');
  fm_datafile_open(*w.ctx, &w.groups.ofr, nullptr, 'R', 'W', 'N');
  int64_t rows = 0;
  {
    TASK_VIEW v(&d, &eval, w.ctx.get());
    if (!test_view_start(v, eval)) state.SkipWithError("the view did not open");
    for (auto _ : state) {
      v.view_open_at(0, 0, nullptr);
      while (v.view_scan_run()) ++rows;
      v.view_cursor_close();
    }
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  state.SetItemsProcessed(rows);
  fm_datafile_close(*w.ctx, &w.groups.ofr);
}

void BM_RawJoinLoop(benchmark::State& state) {
  WORLD w;
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT r.rowid, r.ID, r.T1, r.T2, r.T3, r.T4, r.N1, r.N2, r.N3, r.N4, r.F1, g.rowid, g.ID, "
                     "g.LABEL FROM rows AS r JOIN groups AS g ON g.ID = r.N4 WHERE r.N4 >= ?1 AND r.N4 <= ?2 "
                     "ORDER BY r.rowid, g.rowid",
                     -1, &s, nullptr);
  struct ROW : RAW_ROW {
    int64_t grow;
    int32_t gid;
    char label[16];
  } row{};
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_int(s, 1, 0);
    sqlite3_bind_int(s, 2, kGroups / 2 - 1);
    while (sqlite3_step(s) == SQLITE_ROW) {
      raw_row_read(s, row);
      row.grow = sqlite3_column_int64(s, 11);
      row.gid = sqlite3_column_int(s, 12);
      const int n = sqlite3_column_bytes(s, 13);
      std::memcpy(row.label, sqlite3_column_text(s, 13), static_cast<std::size_t>(n < 15 ? n : 15));
      ++rows;
      benchmark::DoNotOptimize(row);
    }
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  state.SetItemsProcessed(rows);
}

BENCHMARK(BM_ViewScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawJoinLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

