// MTblGet reading a memory table of 100,000 records of ten fields into a
// vector value through the interpreter, beside a plain sqlite3 loop reading
// the same rows into a std::vector of structs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "builtins/register.h"
#include "expr/exp_services.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/storage_pick.h"
#include "fm/fm_install.h"
#include "fm/gw/driver_locate.h"
#include "repository/apps/ctl_app.h"
#include "rt/rt_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "support/env_ini_file.h"
#include "support/exp_code_builder.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_props.h"
#include "support/startup_context.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr uint16_t MTBLGET = 415;
const char* const kNames[10] = {"ID", "T1", "T2", "T3", "T4", "N1", "N2", "N3", "N4", "F1"};
const FLD_SPEC kSpecs[10] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10},      FLD_SPEC{'A', 1, 20},
                             FLD_SPEC{'A', 1, 12},      FLD_SPEC{'A', 1, 16},      FLD_SPEC{'N', 4, 4, 9, 0},
                             FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 6, 8, 12, 0}, FLD_SPEC{'N', 4, 2, 4, 0},
                             FLD_SPEC{'N', 6, 8, 10, 4}};

std::string text_of(int32_t i, int k, std::size_t len) {
  std::string s = "t";  // appended piece by piece: "t" + std::string draws a false -Wrestrict from g++ 12
  s += std::to_string(k);
  s += '_';
  s += std::to_string(i);
  s.resize(len, ' ');
  return s;
}

// The engine: the in-memory gateway, a context whose application's data
// source 1 is the memory table "ROWS", filled once.
struct ENGINE {
  ENV_INI_FILE ini{"[QUARN_GATEWAYS]\nQNDB21=QNMEM\n"};
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_ENV env;
  GCTX* ctx = nullptr;
  GCTX_USE* use = nullptr;
  TEST_DSRC src{10, 1, 1, 0, 0};
  ENGINE() {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    startup_tables_install();
    ctx = new GCTX(GCTX_DEFAULT_ID);
    use = new GCTX_USE(ctx);
    ctx->fm_start();
    for (ENV_RECORD* r : {&env.rec, &ctx->env}) r->set_server_line("DEFAULT", "1,NONE");
    DSRC_DEF& d = src.d;
    d.dbms = 21;
    d.number = 1;
    src.set_text(DSRC_TEXT_NAME, "Rows");
    src.set_text(DSRC_TEXT_PHYS, "ROWS");
    src.set_text(DSRC_TEXT_DATABASE, "QuarnInternalDataBase");
    for (int i = 0; i < 10; ++i) {
      fld_def_free(&d.fields[i]);
      fld_make(&d.fields[i], kSpecs[i]);
      fld_def_set_name(&d.fields[i], kNames[i]);
    }
    src.unique_first_key();
    d.use_count = 1;
    d.rec_len = dsrc_def_rec_len(&d);
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    ctl_vec().get_app(0)->sec.files.alloc(1);
    ctx->rt.file_entry(1).def = &d;
    fill();
  }
  void fill() {
    FM_OPEN_FILE ofr{};
    ofr.def = &src.d;
    ofr.slot = -1;
    FM_OPREC rec{};
    int32_t fields[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    VAL_BUF position{};
    rec_view_init(&rec, &ofr, 10, fields, 255, &position, 20);
    std::vector<uint8_t> values(static_cast<std::size_t>(rec.values_len), ' ');
    std::vector<uint8_t> changed(10, 1);
    rec.values = values.data();
    rec.changed = changed.data();
    rec.options.set_flag(OPT_INSERT);
    FM_CTX& fm = ctx->fm;
    if (fm_datafile_open(fm, &ofr, nullptr, 'W', 'W', 'N') != 0) std::fprintf(stderr, "memory table not opened\n");
    fm.fm_exec('p', &rec, 1);
    fm.fm_exec('b', &rec, 1);
    for (int32_t i = 1; i <= kRows; ++i) {
      for (int f = 0; f < 10; ++f) {
        uint8_t* at = values.data() + rec.slots[f].offset;
        if (kSpecs[f].attribute == 'A') {
          const std::string t = text_of(i, f, static_cast<std::size_t>(rec.slots[f].size));
          std::memcpy(at, t.data(), t.size());
        } else {
          const NUM_TYPE n = num_int(i * (f + 1));
          std::memcpy(at, n.b, std::min<std::size_t>(NUM_SIZE, static_cast<std::size_t>(rec.slots[f].size)));
        }
      }
      fm.fm_exec('I', &rec, 1);
    }
    fm.fm_exec('e', &rec, 1);
    fm.fm_exec('r', &rec, 1);
    fm_datafile_close(fm, &ofr);
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

ENGINE& engine() {
  static ENGINE* e = new ENGINE();
  return *e;
}

// The same rows in an SQLite file.
struct SQLITE_ROWS {
  std::string dir, file;
  SQLITE_ROWS() {
    std::string t = (std::filesystem::temp_directory_path() / "qnmtblXXXXXX").string();
    dir = mkdtemp(t.data());
    file = dir + "/rows.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE rows (ID INTEGER PRIMARY KEY, T1 TEXT, T2 TEXT, T3 TEXT, T4 TEXT, N1 INTEGER, "
                 "N2 INTEGER, N3 INTEGER, N4 INTEGER, F1 REAL); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)", -1, &s, nullptr);
    const std::size_t lens[10] = {0, 10, 20, 12, 16, 0, 0, 0, 0, 0};
    for (int32_t i = 1; i <= kRows; ++i) {
      for (int f = 0; f < 10; ++f) {
        if (f >= 1 && f <= 4) {
          const std::string t = text_of(i, f, lens[f]);
          sqlite3_bind_text(s, f + 1, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(s, f + 1, static_cast<sqlite3_int64>(i) * (f + 1));
        }
      }
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~SQLITE_ROWS() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct ROW {
  int64_t id;
  std::string t[4];
  int64_t n[4];
  double f;
};

void BM_MTblGet(benchmark::State& state) {
  ENGINE& e = engine();
  XCODE code = x_call(MTBLGET, {x_int(1), x_text("")});
  for (auto _ : state) {
    void* buffer = nullptr;
    int32_t length = 0, is_null = 0, nulls = 0;
    e.ctx->evaluator.exec(code.data(), -1, &length, &buffer, 'N', &is_null, 'O', code.size(), 0, &nulls);
    if (is_null) state.SkipWithError("MTblGet gave NULL");
    if (buffer) {
      blob_free_data(static_cast<BLOB_TYPE*>(buffer), 1);
      mem_release(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MTblGet)->Unit(benchmark::kMillisecond);

void BM_Sqlite3RowsToVector(benchmark::State& state) {
  static SQLITE_ROWS rows;
  sqlite3* db = nullptr;
  sqlite3_open(rows.file.c_str(), &db);
  for (auto _ : state) {
    std::vector<ROW> out;
    out.reserve(kRows);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID, T1, T2, T3, T4, N1, N2, N3, N4, F1 FROM rows", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      ROW r;
      r.id = sqlite3_column_int64(s, 0);
      for (int k = 0; k < 4; ++k) r.t[k] = reinterpret_cast<const char*>(sqlite3_column_text(s, 1 + k));
      for (int k = 0; k < 4; ++k) r.n[k] = sqlite3_column_int64(s, 5 + k);
      r.f = sqlite3_column_double(s, 9);
      out.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    if (out.size() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(out.data());
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Sqlite3RowsToVector)->Unit(benchmark::kMillisecond);

}  // namespace

