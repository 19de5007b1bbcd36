// An engine process over the SQLite gateway for tests of locks and
// transactions: the environment with the database "SALES" in a folder, the
// record cycle installed (background mode, multi-user, the lock file
// "qnlock.lck"), a table COUNTERS (ID, CNT) with a view of both fields,
// and a test fixture of one context with that view.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/fm_services.h"
#include "fm/gw/driver_locate.h"
#include "settings/ini/ini_file.h"
#include "support/background_mode_scope.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_messages.h"
#include "support/num_text.h"

#ifndef QUARN_GW_DIR
#error "the test needs QUARN_GW_DIR (the folder of the gateway modules)"
#endif

// COUNTERS: ID (N, 4 bytes), CNT (N, 4 bytes).
struct COUNTERS {
  TEST_DSRC src{2, 1, 1, 0, 0};
  FM_OPEN_FILE ofr{};
  COUNTERS() {
    DSRC_DEF& d = src.d;
    d.dbms = 4;
    d.number = 9;
    src.set_text(DSRC_TEXT_NAME, "Counters");
    src.set_text(DSRC_TEXT_PHYS, "counters");
    src.set_text(DSRC_TEXT_DATABASE, "SALES");
    const char* names[2] = {"ID", "CNT"};
    for (int i = 0; i < 2; ++i) {
      fld_def_free(&d.fields[i]);
      fld_make(&d.fields[i], FLD_SPEC{'N', 4, 4, 9, 0});
      fld_def_set_name(&d.fields[i], names[i]);
    }
    src.unique_first_key();
    ofr.def = &d;
    ofr.slot = -1;
  }
  ~COUNTERS() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

struct COUNTER_VIEW {
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  explicit COUNTER_VIEW(COUNTERS& t) {
    rec_view_init(&rec, &t.ofr, 2, fields, 255, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(2, 1);
    rec.changed = changed.data();
    for (uint8_t o : {OPT_INSERT, OPT_UPDATE, OPT_DELETE}) rec.options.set_flag(o);
  }
  ~COUNTER_VIEW() {
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
  int32_t get(int f) const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[f].offset, NUM_SIZE);
    return num_to_long(n, NUM_PREC_STD);
  }
  void put(int f, int32_t v) {
    const NUM_TYPE n = num_int(v);
    std::memcpy(values.data() + rec.slots[f].offset, n.b, NUM_SIZE);
  }
  void at_row(int64_t row) {
    std::memset(position.data(), 0, position.size);
    for (int b = 0; b < 8; ++b) position.data()[b] = static_cast<uint8_t>(row >> (8 * b));
    position.is_null = 0;
  }
};

// One engine process: the environment, the gateway, the record cycle.
struct SQLITE_ENGINE {
  ENV_INI_FILE ini{"[QUARN_GATEWAYS]\nQNDB04=QNSQLITE\n"};
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_ENV env;
  FM_TEST_MESSAGES messages;
  BACKGROUND_MODE_SCOPE background{true};
  explicit SQLITE_ENGINE(const std::string& dir) {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    env.rec.k.multi_user = 1;
    lock_file_ = static_cast<char*>(mem_zalloc(16));
    std::strcpy(lock_file_, "qnlock.lck");
    env.rec.k.lock_file = lock_file_;
    dir_ = dir;
  }
  // After the first fm_init, which reloads the database list.
  // With record_locks the engine locks the records of SALES itself.
  void databases(bool record_locks = false) {
    env.rec.set_server_line("DEFAULT", "1,NONE");
    env.rec.set_database_line("SALES",
                              ("5,,,,," + dir_ + "/sales.db" + (record_locks ? ",,,QuarnRecordLock" : "")).c_str());
  }
  std::string dir_;
  ~SQLITE_ENGINE() {
    env.rec.k.lock_file = nullptr;
    mem_release(lock_file_);
    env.rec.free_databases();
    env.rec.free_servers();
    gw_cache_free();
    ini_close();
  }
  char* lock_file_ = nullptr;
};

inline int32_t open_view(FM_CTX& c, COUNTERS& t, COUNTER_VIEW& v) {
  int32_t r = fm_datafile_open(c, &t.ofr, nullptr, 'W', 'W', 'N');
  if (r == 0) r = c.fm_exec('p', &v.rec, 1);
  if (r == 0) r = c.fm_exec('b', &v.rec, 1);
  return r;
}
inline void close_view(FM_CTX& c, COUNTERS& t, COUNTER_VIEW& v) {
  c.fm_exec('e', &v.rec, 1);
  c.fm_exec('r', &v.rec, 1);
  if (t.ofr.open_count) fm_datafile_close(c, &t.ofr);
}

// ID -> CNT of the table, read straight from the file.
inline std::map<int, int> read_counters(const std::string& dir) {
  std::map<int, int> got;
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/sales.db").c_str(), &db) != SQLITE_OK) return got;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT ID, CNT FROM \"counters\" ORDER BY ID", -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) got[sqlite3_column_int(s, 0)] = sqlite3_column_int(s, 1);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return got;
}

// A test with one context and a view of COUNTERS holding rows 1 to 3
// (CNT = id * count_step), in a fresh folder.
class SQLITE_VIEW_TEST : public ::testing::Test {
 protected:
  // Called before the view's table opens (a view may ask for a cache).
  virtual void before_open(COUNTER_VIEW&) {}
  void SetUp() override {
    char t[] = "/tmp/qnviewXXXXXX";
    dir = mkdtemp(t);
    engine = std::make_unique<SQLITE_ENGINE>(dir);
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    engine->databases();
    table = std::make_unique<COUNTERS>();
    view = std::make_unique<COUNTER_VIEW>(*table);
    before_open(*view);
    ASSERT_EQ(open_view(*ctx, *table, *view), 0);
    for (int id = 1; id <= 3; ++id) {
      view->put(0, id);
      view->put(1, id * count_step);
      ASSERT_EQ(ctx->fm_exec('I', &view->rec, 1), 0);
    }
  }
  void TearDown() override {
    close_view(*ctx, *table, *view);
    view.reset();
    table.reset();
    ctx->fm_term();
    ctx.reset();
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The view's values: ID and CNT, with CNT alone marked changed when asked.
  void row(int32_t id, int32_t cnt, bool only_cnt = false) {
    view->put(0, id);
    view->put(1, cnt);
    view->changed[0] = only_cnt ? 0 : 1;
    view->changed[1] = 1;
  }
  int32_t count_step = 0;
  std::string dir;
  std::unique_ptr<SQLITE_ENGINE> engine;
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<COUNTERS> table;
  std::unique_ptr<COUNTER_VIEW> view;
};
