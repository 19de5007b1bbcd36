// Two engine processes of four contexts each update the same 100 records
// of one SQLite database 10,000 times in all, each update a read and a
// write through fm_exec under a record lock of the shared lock file: no
// update is lost.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/cycle_install.h"
#include "fm/fm_install.h"
#include "fm/fm_services.h"
#include "fm/gw/driver_locate.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_messages.h"
#include "support/fork_child.h"
#include "support/num_text.h"

namespace {

constexpr int RECORDS = 100;
constexpr int PROCESSES = 2;
constexpr int CONTEXTS = 4;
constexpr int UPDATES = 10000;
constexpr int PER_CONTEXT = UPDATES / (PROCESSES * CONTEXTS);

int record_of(int context, int i) { return (context * 37 + i * 7) % RECORDS + 1; }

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
    d.keys[0].first_seg = 0;
    d.keys[0].seg_count = 1;
    d.keys[0].flags = 0x1;
    d.segs[0].field = 0;
    ofr.def = &d;
    ofr.slot = -1;
  }
  ~COUNTERS() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

struct VIEW {
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  explicit VIEW(COUNTERS& t) {
    rec.open_table = &t.ofr;
    rec.field_count = 2;
    rec.field_list = fields;
    rec.key_index = 255;
    rec.cache_handle = -1;
    rec.cursor_index = -1;
    rec.join_index = -1;
    rec.trans_slot = -1;
    rec.check_letter = 'N';
    VAL_BUF::setup(&position, 20);
    rec.position = &position;
    rec_layout_build(&rec);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(2, 1);
    rec.changed = changed.data();
    for (uint8_t o : {OPT_INSERT, OPT_UPDATE, OPT_DELETE}) rec.options.set_flag(o);
  }
  ~VIEW() {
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
struct ENGINE {
  ENV_INI_FILE ini{"[QUARN_GATEWAYS]\nQNDB04=QNSQLITE\n"};
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_ENV env;
  FM_TEST_MESSAGES messages;
  explicit ENGINE(const std::string& dir) {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    fm_lower_services_install();
    FM_SERVICES s = fm_services();
    s.background_mode = [] { return true; };
    fm_services_set(s);
    fm_cycle_units_install();
    env.rec.k.multi_user = 1;
    lock_file_ = static_cast<char*>(mem_zalloc(16));
    std::strcpy(lock_file_, "qnlock.lck");
    env.rec.k.lock_file = lock_file_;
    dir_ = dir;
  }
  // After the first fm_init, which reloads the database list.
  void databases() {
    env.rec.set_server_line("DEFAULT", "1,NONE");
    env.rec.set_database_line("SALES", ("5,,,,," + dir_ + "/sales.db").c_str());
  }
  std::string dir_;
  ~ENGINE() {
    env.rec.k.lock_file = nullptr;
    mem_release(lock_file_);
    env.rec.free_databases();
    env.rec.free_servers();
    gw_cache_free();
    ini_close();
  }
  char* lock_file_ = nullptr;
};

int32_t open_view(FM_CTX& c, COUNTERS& t, VIEW& v) {
  int32_t r = fm_datafile_open(c, &t.ofr, nullptr, 'W', 'W', 'N');
  if (r == 0) r = c.fm_exec('p', &v.rec, 1);
  if (r == 0) r = c.fm_exec('b', &v.rec, 1);
  return r;
}
void close_view(FM_CTX& c, COUNTERS& t, VIEW& v) {
  c.fm_exec('e', &v.rec, 1);
  c.fm_exec('r', &v.rec, 1);
  if (t.ofr.open_count) fm_datafile_close(c, &t.ofr);
}

int setup_process(const std::string& dir) {
  ENGINE e(dir);
  FM_CTX c(nullptr);
  c.fm_init();
  e.databases();
  COUNTERS t;
  VIEW v(t);
  if (const int32_t st = open_view(c, t, v)) {
    std::fprintf(stderr, "setup open: %d\n", st);
    return 20;
  }
  for (int id = 1; id <= RECORDS; ++id) {
    v.put(0, id);
    v.put(1, 0);
    if (c.fm_exec('I', &v.rec, 1) != 0) return 21;
  }
  close_view(c, t, v);
  c.fm_term();
  return 0;
}

struct WORKER {
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<COUNTERS> table;
  std::unique_ptr<VIEW> view;
  int32_t registration = -1;
  int failures = 0;
};

int worker_process(const std::string& dir, int process) {
  ENGINE e(dir);
  std::vector<WORKER> w(CONTEXTS);
  for (int i = 0; i < CONTEXTS; ++i) {
    w[i].ctx = std::make_unique<FM_CTX>(nullptr);
    w[i].ctx->fm_init();
    w[i].ctx->context_id = process * 10 + i + 1;
    if (i == 0) e.databases();
    w[i].table = std::make_unique<COUNTERS>();
    w[i].view = std::make_unique<VIEW>(*w[i].table);
    if (open_view(*w[i].ctx, *w[i].table, *w[i].view) != 0) return 30;
    if (lockfile_register(w[i].ctx.get(), (dir + "/").c_str(), &w[i].registration, 1, 0) != 0) return 31;
  }
  const uint32_t file_key = lock_file_key("counters", 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < CONTEXTS; ++i) {
    threads.emplace_back([&, i] {
      WORKER& me = w[i];
      FM_CTX& c = *me.ctx;
      VIEW& v = *me.view;
      const int global = process * CONTEXTS + i;
      for (int n = 0; n < PER_CONTEXT; ++n) {
        const int row = record_of(global, n);
        v.at_row(row);
        const LOCK_PAIR pair{me.registration, lock_record_key(file_key, v.position.data(), 8, 0)};
        int fresh = 0;
        while (!lock_record(c, pair, &fresh)) std::this_thread::yield();
        if (c.fm_exec('G', &v.rec, 1) != 0 || v.get(0) != row) {
          ++me.failures;
        } else {
          v.put(1, v.get(1) + 1);
          v.changed[0] = 0;
          v.changed[1] = 1;
          if (c.fm_exec('U', &v.rec, 1) != 0) ++me.failures;
        }
        int released = 0;
        lock_record_release(c, pair, &released);
        if (!released) ++me.failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int failures = 0;
  for (WORKER& x : w) {
    failures += x.failures;
    close_view(*x.ctx, *x.table, *x.view);
    x.ctx->fm_term();
  }
  return failures == 0 ? 0 : 40;
}

TEST(LOCK_STRESS, NoUpdateIsLostBetweenProcessesAndContexts) {
  char t[] = "/tmp/qnstressXXXXXX";
  const std::string dir = mkdtemp(t);
  {
    FORK_CHILD setup([&](FORK_CHILD&) { return setup_process(dir); });
    ASSERT_EQ(setup.wait(), 0);
  }
  {
    std::vector<std::unique_ptr<FORK_CHILD>> workers;
    for (int p = 0; p < PROCESSES; ++p)
      workers.push_back(std::make_unique<FORK_CHILD>([&, p](FORK_CHILD&) { return worker_process(dir, p); }));
    for (auto& wk : workers) EXPECT_EQ(wk->wait(), 0);
  }
  std::map<int, int> expected;
  for (int g = 0; g < PROCESSES * CONTEXTS; ++g)
    for (int n = 0; n < PER_CONTEXT; ++n) ++expected[record_of(g, n)];
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/sales.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ID, CNT FROM \"counters\" ORDER BY ID", -1, &s, nullptr), SQLITE_OK);
  std::map<int, int> got;
  int total = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    got[sqlite3_column_int(s, 0)] = sqlite3_column_int(s, 1);
    total += sqlite3_column_int(s, 1);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(total, UPDATES);
  EXPECT_EQ(got, expected);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
