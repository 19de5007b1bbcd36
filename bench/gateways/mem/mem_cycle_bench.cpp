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
#include "fm/ctx/datafile.h"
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
constexpr int kRows = 1000000;

const char* const kNames[10] = {"ID", "T1", "T2", "T3", "T4", "N1", "N2", "N3", "N4", "F1"};
const FLD_SPEC kSpecs[10] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10},      FLD_SPEC{'A', 1, 20},
                             FLD_SPEC{'A', 1, 12},      FLD_SPEC{'A', 1, 16},      FLD_SPEC{'N', 4, 4, 9, 0},
                             FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 4, 8, 12, 0}, FLD_SPEC{'N', 4, 2, 4, 0},
                             FLD_SPEC{'N', 6, 8, 10, 4}};

struct VIEW {
  FM_OPREC rec{};
  int32_t fields[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  VAL_BUF position{};
  std::vector<uint8_t> values, changed;
  explicit VIEW(FM_OPEN_FILE* ofr) {
    rec_view_init(&rec, ofr, 10, fields, 0, &position, 20);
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

struct WORLD {
  std::unique_ptr<ENV_INI_FILE> ini;
  std::unique_ptr<FM_MODEL_DEFAULTS> defaults;
  std::unique_ptr<FM_TEST_ENV> env;
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<TEST_DSRC> src;
  FM_OPEN_FILE ofr{};
  WORLD() {
    ini = std::make_unique<ENV_INI_FILE>("[QUARN_GATEWAYS]\nQNDB04=QNMEM\n");
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    fm_lower_services_install();
    fm_cycle_units_install();
    defaults = std::make_unique<FM_MODEL_DEFAULTS>();
    env = std::make_unique<FM_TEST_ENV>();
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    env->rec.set_server_line("DEFAULT", "1,NONE");
    env->rec.set_database_line("BENCH", "5,,,,,memory:bench");
    src = std::make_unique<TEST_DSRC>(10, 1, 1, 0, 0);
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
    d.keys[0].first_seg = 0;
    d.keys[0].seg_count = 1;
    d.keys[0].flags = 0x1;
    d.segs[0].field = 0;
    ofr.def = &d;
    ofr.slot = -1;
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

BENCHMARK_MAIN();
