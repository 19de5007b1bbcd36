// Reads 1,000,000 rows of a 10-column table through fm_exec on the SQLite
// gateway beside a raw sqlite3_step loop over the same query, and inserts
// 100,000 rows both ways (one transaction each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/cycle_install.h"
#include "fm/fm_install.h"
#include "fm/gw/driver_locate.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/num_text.h"

namespace {

constexpr int32_t DBMS = 4;
constexpr int kReadRows = 1000000;
constexpr int kInsertRows = 100000;

// ID, four texts, four integers and a float.
const char* const kNames[10] = {"ID", "T1", "T2", "T3", "T4", "N1", "N2", "N3", "N4", "F1"};
const FLD_SPEC kSpecs[10] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10},      FLD_SPEC{'A', 1, 20},
                             FLD_SPEC{'A', 1, 12},      FLD_SPEC{'A', 1, 16},      FLD_SPEC{'N', 4, 4, 9, 0},
                             FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 4, 8, 12, 0}, FLD_SPEC{'N', 4, 2, 4, 0},
                             FLD_SPEC{'N', 6, 8, 10, 4}};

struct WORLD {
  std::string dir;
  std::unique_ptr<ENV_INI_FILE> ini;
  std::unique_ptr<FM_MODEL_DEFAULTS> defaults;
  std::unique_ptr<FM_TEST_ENV> env;
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<TEST_DSRC> src;
  FM_OPEN_FILE ofr{};
  std::string file;
  WORLD() {
    std::string t = (std::filesystem::temp_directory_path() / "qnbenchXXXXXX").string();
    dir = mkdtemp(t.data());
    file = dir + "/bench.db";
    ini = std::make_unique<ENV_INI_FILE>("[QUARN_GATEWAYS]\nQNDB04=QNSQLITE\n");
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    defaults = std::make_unique<FM_MODEL_DEFAULTS>();
    env = std::make_unique<FM_TEST_ENV>();
    fm_lower_services_install();
    fm_cycle_units_install();
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    env->rec.set_server_line("DEFAULT", "1,NONE");
    env->rec.set_database_line("BENCH", ("5,,,,," + file).c_str());
    src = std::make_unique<TEST_DSRC>(10, 0, 0, 0, 0);
    DSRC_DEF& d = src->d;
    d.dbms = DBMS;
    src->set_text(DSRC_TEXT_NAME, "Bench");
    src->set_text(DSRC_TEXT_PHYS, "rows");
    src->set_text(DSRC_TEXT_DATABASE, "BENCH");
    for (int i = 0; i < 10; ++i) {
      fld_def_free(&d.fields[i]);
      fld_make(&d.fields[i], kSpecs[i]);
      fld_def_set_name(&d.fields[i], kNames[i]);
    }
    ofr.def = &d;
    ofr.slot = -1;
  }
  ~WORLD() {
    if (ofr.open_count) fm_datafile_close(*ctx, &ofr);
    ctx->fm_term();
    ctx.reset();
    env->rec.free_databases();
    env->rec.free_servers();
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
    src.reset();
    env.reset();
    defaults.reset();
    gw_cache_free();
    ini_close();
    ini.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct VIEW {
  FM_OPREC rec{};
  int32_t fields[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  VAL_BUF position{};
  std::vector<uint8_t> values, changed;
  explicit VIEW(FM_OPEN_FILE* ofr) {
    rec_view_init(&rec, ofr, 10, fields, 255, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), ' ');
    rec.values = values.data();
    changed.assign(10, 1);
    rec.changed = changed.data();
    rec.options.set_flag(OPT_INSERT);
  }
  ~VIEW() {
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
};

// Fills the table with n rows through raw SQLite (the table made by the gateway first).
void fill(WORLD& w, int n) {
  VIEW v(&w.ofr);
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'W', 'N', 'N');
  fm_datafile_close(*w.ctx, &w.ofr);
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_text(s, 2, "alpha", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, "a longer text here", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, "city name", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 5, "sixteen chars..", -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 6, i * 3);
    sqlite3_bind_int(s, 7, -i);
    sqlite3_bind_int64(s, 8, static_cast<int64_t>(i) * 1000);
    sqlite3_bind_int(s, 9, i % 1000);
    sqlite3_bind_double(s, 10, i * 0.25);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_FmRead(benchmark::State& state) {
  WORLD w;
  fill(w, kReadRows);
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
  benchmark::DoNotOptimize(v.values.data());
  state.SetItemsProcessed(rows);
  w.ctx->fm_exec('e', &v.rec, 1);
  w.ctx->fm_exec('r', &v.rec, 1);
}

void BM_RawRead(benchmark::State& state) {
  WORLD w;
  fill(w, kReadRows);
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, ID, T1, T2, T3, T4, N1, N2, N3, N4, F1 FROM rows ORDER BY rowid", -1, &s,
                     nullptr);
  struct ROW {
    int64_t rowid;
    int32_t id;
    char t[4][24];
    int64_t n[4];
    double f;
  } row{};
  int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      row.rowid = sqlite3_column_int64(s, 0);
      row.id = sqlite3_column_int(s, 1);
      for (int i = 0; i < 4; ++i) {
        const int n = sqlite3_column_bytes(s, 2 + i);
        std::memcpy(row.t[i], sqlite3_column_text(s, 2 + i), static_cast<std::size_t>(n < 23 ? n : 23));
      }
      for (int i = 0; i < 4; ++i) row.n[i] = sqlite3_column_int64(s, 6 + i);
      row.f = sqlite3_column_double(s, 10);
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    sqlite3_reset(s);
  }
  state.SetItemsProcessed(rows);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

void BM_FmInsert(benchmark::State& state) {
  WORLD w;
  fill(w, 0);
  VIEW v(&w.ofr);
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'W', 'N', 'N');
  w.ctx->fm_exec('p', &v.rec, 1);
  w.ctx->fm_exec('b', &v.rec, 1);
  DB_GATEWAY* g = dbms_object(*w.ctx, DBMS);
  int64_t rows = 0;
  for (auto _ : state) {
    gw_slots_a(g)->trans_step(g, 4, DBMS);
    for (int i = 0; i < kInsertRows; ++i) {
      const NUM_TYPE n = num_int(static_cast<int32_t>(rows));
      std::memcpy(v.values.data() + v.rec.slots[0].offset, n.b, NUM_SIZE);
      std::memcpy(v.values.data() + v.rec.slots[5].offset, n.b, NUM_SIZE);
      w.ctx->fm_exec('I', &v.rec, 1);
      ++rows;
    }
    gw_slots_a(g)->trans_step(g, 8, DBMS);
  }
  state.SetItemsProcessed(rows);
  w.ctx->fm_exec('e', &v.rec, 1);
  w.ctx->fm_exec('r', &v.rec, 1);
}

void BM_RawInsert(benchmark::State& state) {
  WORLD w;
  fill(w, 0);
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows (ID, T1, T2, T3, T4, N1, N2, N3, N4, F1) VALUES (?,?,?,?,?,?,?,?,?,?)", -1,
                     &s, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kInsertRows; ++i) {
      sqlite3_bind_int(s, 1, static_cast<int>(rows));
      for (int c = 2; c <= 5; ++c) sqlite3_bind_text(s, c, "", 0, SQLITE_STATIC);
      sqlite3_bind_int(s, 6, static_cast<int>(rows));
      for (int c = 7; c <= 9; ++c) sqlite3_bind_int(s, c, 0);
      sqlite3_bind_double(s, 10, 0);
      sqlite3_step(s);
      sqlite3_reset(s);
      ++rows;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(rows);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

BENCHMARK(BM_FmRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FmInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
