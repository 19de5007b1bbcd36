// The ten-column table the gateway benches read and write (an ID, four
// texts, four integers and a float) in database BENCH of DBMS 4, served by
// the gateway module a bench names, and a view of all its fields.
#pragma once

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
#include "fm/fm_install.h"
#include "fm/gw/driver_locate.h"
#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_props.h"

namespace bench_table {

constexpr int32_t DBMS = 4;
inline const char* const kNames[10] = {"ID", "T1", "T2", "T3", "T4", "N1", "N2", "N3", "N4", "F1"};
inline const FLD_SPEC kSpecs[10] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10},      FLD_SPEC{'A', 1, 20},
                                    FLD_SPEC{'A', 1, 12},      FLD_SPEC{'A', 1, 16},      FLD_SPEC{'N', 4, 4, 9, 0},
                                    FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 6, 8, 12, 0}, FLD_SPEC{'N', 4, 2, 4, 0},
                                    FLD_SPEC{'N', 6, 8, 10, 4}};

// A folder of its own for the database file (removed after the table).
struct BENCH_DIR {
  std::string dir, file;
  BENCH_DIR() {
    std::string t = (std::filesystem::temp_directory_path() / "qnbenchXXXXXX").string();
    dir = mkdtemp(t.data());
    file = dir + "/bench.db";
  }
  ~BENCH_DIR() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A data-layer context with the table "rows" defined (keys: its number of
// keys and segments, described by the bench).
struct TABLE {
  std::unique_ptr<ENV_INI_FILE> ini;
  std::unique_ptr<FM_MODEL_DEFAULTS> defaults;
  std::unique_ptr<FM_TEST_ENV> env;
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<TEST_DSRC> src;
  FM_OPEN_FILE ofr{};
  TABLE(const char* module, const std::string& location, int32_t keys) {
    ini = std::make_unique<ENV_INI_FILE>(std::string("[QUARN_GATEWAYS]\nQNDB04=") + module + "\n");
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    // The data layer asks its services of the engine's layers: the tables
    // quarn's start-up fills.
    startup_services_install(quarn_layers());
    fm_lower_services_install();
    fm_props_storage_install();
    defaults = std::make_unique<FM_MODEL_DEFAULTS>();
    env = std::make_unique<FM_TEST_ENV>();
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    env->rec.set_server_line("DEFAULT", "1,NONE");
    env->rec.set_database_line("BENCH", ("5,,,,," + location).c_str());
    src = std::make_unique<TEST_DSRC>(10, keys, keys, 0, 0);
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
  ~TABLE() {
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
  TABLE(const TABLE&) = delete;
  TABLE& operator=(const TABLE&) = delete;
};

// A second table of the same database: "groups" with ID (N) and LABEL (A 12),
// no key.
struct GROUPS {
  TEST_DSRC src{2, 0, 0, 0, 0};
  FM_OPEN_FILE ofr{};
  GROUPS() {
    src.d.dbms = DBMS;
    src.set_text(DSRC_TEXT_NAME, "Groups");
    src.set_text(DSRC_TEXT_PHYS, "groups");
    src.set_text(DSRC_TEXT_DATABASE, "BENCH");
    const FLD_SPEC specs[2] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 12}};
    const char* names[2] = {"ID", "LABEL"};
    for (int i = 0; i < 2; ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], specs[i]);
      fld_def_set_name(&src.d.fields[i], names[i]);
    }
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~GROUPS() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
  GROUPS(const GROUPS&) = delete;
  GROUPS& operator=(const GROUPS&) = delete;
};

// The rows and the groups of a SQLite database in a folder of its own, both
// tables made by the gateway (empty).
struct TWO_TABLES : BENCH_DIR, TABLE {
  GROUPS groups;
  TWO_TABLES() : BENCH_DIR(), TABLE("QNSQLITE", file, 0) {
    for (FM_OPEN_FILE* f : {&ofr, &groups.ofr}) {
      fm_datafile_open(*ctx, f, nullptr, 'W', 'N', 'N');
      fm_datafile_close(*ctx, f);
    }
  }
};

// All ten fields in key `key` (255: none), blank values (texts of blanks,
// numbers 0), every field marked changed, inserts allowed.
struct VIEW {
  FM_OPREC rec{};
  int32_t fields[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  VAL_BUF position{};
  std::vector<uint8_t> values, changed;
  VIEW(FM_OPEN_FILE* ofr, uint8_t key) {
    rec_view_init(&rec, ofr, 10, fields, key, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), ' ');
    NUM_TYPE zero;
    num_from_int(zero, 0);
    for (int i = 0; i < 10; ++i)
      if (kSpecs[i].attribute == 'N') std::memcpy(values.data() + rec.slots[i].offset, zero.b, NUM_SIZE);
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
  VIEW(const VIEW&) = delete;
  VIEW& operator=(const VIEW&) = delete;
};

// The table's data file and a cursor of the view opened, and closed again.
inline void view_open(TABLE& w, VIEW& v, char access, char share) {
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, access, share, 'N');
  w.ctx->fm_exec('p', &v.rec, 1);
  w.ctx->fm_exec('b', &v.rec, 1);
}
inline void view_close(TABLE& w, VIEW& v) {
  w.ctx->fm_exec('e', &v.rec, 1);
  w.ctx->fm_exec('r', &v.rec, 1);
  fm_datafile_close(*w.ctx, &w.ofr);
}
// Every record of the open view read once; the count (not inlined, so that
// a profiler can limit its count to the read).
[[gnu::noinline]] inline int64_t read_all(TABLE& w, VIEW& v) {
  int64_t rows = 0;
  w.ctx->fm_exec('o', &v.rec, 1);
  while (w.ctx->fm_exec('F', &v.rec, 1) == 0) ++rows;
  w.ctx->fm_exec('c', &v.rec, 1);
  return rows;
}
// n records inserted through the open view in one transaction of the
// gateway (ID and N1 numbered on from *next); not inlined, as read_all.
[[gnu::noinline]] inline void insert_batch(TABLE& w, VIEW& v, int n, int64_t* next) {
  DB_GATEWAY* g = dbms_object(*w.ctx, DBMS);
  gw_slots_a(g)->trans_step(g, 4, DBMS);
  for (int i = 0; i < n; ++i) {
    NUM_TYPE num;
    num_from_int(num, static_cast<int32_t>(*next));
    std::memcpy(v.values.data() + v.rec.slots[0].offset, num.b, NUM_SIZE);
    std::memcpy(v.values.data() + v.rec.slots[5].offset, num.b, NUM_SIZE);
    w.ctx->fm_exec('I', &v.rec, 1);
    ++*next;
  }
  gw_slots_a(g)->trans_step(g, 8, DBMS);
}

}  // namespace bench_table
