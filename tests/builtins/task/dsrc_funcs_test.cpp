// The data-source functions through the interpreter, over tables of the
// SQLite gateway and the in-memory gateway, on a real context whose
// application lists the data sources.
#include "builtins/task/dsrc_funcs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "base/sys/timer_tbl.h"
#include "base/text/str_hash.h"
#include "base/value/prop_value.h"
#include "builtins/frame.h"
#include "builtins/vec/vector_val.h"
#include "fm/cycle/db_err.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/fm_services.h"
#include "fm/resident/resident.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/rec_cache.h"
#include "repository/apps/ctl_app.h"
#include "rt/event/event_services.h"
#include "rt/ops/ops_rig.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "support/exp_run.h"
#include "support/background_mode_scope.h"
#include "support/blob_table.h"
#include "support/const_texts_file.h"
#include "support/shown_messages.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

#include "dsrc_engine.h"

namespace {

enum : uint16_t {
  DBEXIST = 131, DBSIZE = 132, DBRECS = 133, DBDEL = 134, DBNAME = 155, DBERR = 170,
  DBCACHE = 184, DBRELOAD = 203, CURRPOSITION = 280, DISCSRVR = 211, DBCOPY = 239, DBDISCNT = 257, CLRCACHE = 260,
};
constexpr int32_t MEM_DBMS = 21;

// The engine's data layer over SQLite, the database "SALES" in a fresh folder.
struct DB_ENGINE : DSRC_ENGINE {
  DB_ENGINE() : DSRC_ENGINE("QNSQLITE") {}
  std::string sales() const { return dir.path() + "/sales.db"; }
};

class DsrcFuncs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first start reloads the database list: the lines go in after it.
    rig.ctx.fm_start();
    for (ENV_RECORD* r : {&engine.env.rec, &rig.ctx.env}) {
      r->set_server_line("DEFAULT", "1,NONE");
      r->set_database_line("SALES", ("5,,,,," + engine.sales()).c_str());
    }
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    CTL_APP* app = ctl_vec().get_app(0);
    ASSERT_NE(app, nullptr);
    app->sec.files.alloc(2);
    // Data source 1: SQLite "CUST"; 2: the in-memory "MEMO".
    mem.src.d.dbms = MEM_DBMS;
    mem.src.set_text(DSRC_TEXT_DATABASE, "QuarnInternalDataBase");
    // Loaded definitions, as the repository's read leaves them.
    for (SQL_TABLE* t : {&cust, &mem}) {
      t->src.d.use_count = 1;
      t->src.d.rec_len = dsrc_def_rec_len(&t->src.d);
    }
    rig.rt.file_entry(1).def = &cust.src.d;
    rig.rt.file_entry(2).def = &mem.src.d;
  }
  void TearDown() override {
    // The process's resident-table manager the built-ins made goes with
    // the settings it was made from.
    resident_manager_end();
    rig.rt.file_entry(1).def = nullptr;
    rig.rt.file_entry(2).def = nullptr;
    ctl_vec().close_current(rig.ctx.ctl_stack());
    rig.ctx.fm_stop();
    for (ENV_RECORD* r : {&engine.env.rec, &rig.ctx.env}) {
      r->free_databases();
      r->free_servers();
    }
  }
  // Rows (id) inserted into a table through the data layer.
  void fill(SQL_TABLE& t, int32_t rows) {
    SQL_VIEW v(t);
    ASSERT_EQ(view_open_on(rig.ctx.fm, t, v), 0);
    for (int32_t i = 1; i <= rows; ++i) {
      v.set(i, "N", "C");
      ASSERT_EQ(rig.ctx.fm.fm_exec('I', &v.rec, 1), 0);
    }
    view_close_on(rig.ctx.fm, t, v);
  }
  bool sqlite_has(const char* table) {
    sqlite3* db = nullptr;
    if (sqlite3_open(engine.sales().c_str(), &db) != SQLITE_OK) return false;
    sqlite3_stmt* s = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &s, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
      found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return found;
  }
  EXP_RESULT run(const XCODE& code, char want) { return exp_run(rig.ctx.evaluator, code, want); }
  bool logical(const XCODE& code) { return run(code, 'B').logical != 0; }
  int32_t number(const XCODE& code) { return run(code, 'N').as_int(); }
  std::string text(const XCODE& code) { return run(code, 'A').text; }

  DB_ENGINE engine;
  OPS_RIG rig;
  SQL_TABLE cust{"CUST"};
  SQL_TABLE mem{"MEMO"};
};

TEST_F(DsrcFuncs, NamesOfTheDataSources) {
  EXPECT_EQ(text(x_call(DBNAME, {x_int(1)})), "CUST");
  EXPECT_EQ(text(x_call(DBNAME, {x_int(2)})), "MEMO");
  EXPECT_EQ(text(x_call(DBNAME, {x_int(3)})), "");
  EXPECT_EQ(text(x_call(DBNAME, {x_int(0)})), "");
}

TEST_F(DsrcFuncs, ExistRecordsAndDeleteOverSqlite) {
  EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  fill(cust, 3);
  ASSERT_TRUE(sqlite_has("CUST"));
  EXPECT_TRUE(logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  // A number beyond the application's data sources.
  EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(9), x_text("")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(9), x_text("")})), 0);
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(1), x_text("")})));
  EXPECT_FALSE(sqlite_has("CUST"));
  EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  EXPECT_FALSE(logical(x_call(DBDEL, {x_int(1), x_text("")})));
}

TEST_F(DsrcFuncs, RecordsAndSizeOfAnSqliteTable) {
  fill(cust, 5);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 5);
  EXPECT_EQ(number(x_call(DBSIZE, {x_int(1), x_text("")})), 5 * cust.src.d.rec_len);
  // Open in the context: counted on the open record.
  SQL_VIEW v(cust);
  ASSERT_EQ(view_open_on(rig.ctx.fm, cust, v), 0);
  rig.rt.file_entry(1).open = &cust.ofr;
  v.set(6, "N", "C");
  ASSERT_EQ(rig.ctx.fm.fm_exec('I', &v.rec, 1), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 6);
  rig.rt.file_entry(1).open = nullptr;
  view_close_on(rig.ctx.fm, cust, v);
}

TEST_F(DsrcFuncs, ATableNameMustBeAKnownIdentifier) {
  fill(cust, 1);
  fill(mem, 1);
  // Another data source's table by its name: data source 1's definition
  // over the table of that name, which does not exist on SQLite.
  EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(1), x_text("memo")})));
  for (const char* bad : {"CUST; DROP TABLE CUST", "CUST\"", "1CUST", "x.", "OTHER"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(1), x_text(bad)})));
    EXPECT_FALSE(logical(x_call(DBDEL, {x_int(1), x_text(bad)})));
  }
  EXPECT_TRUE(sqlite_has("CUST"));
  EXPECT_TRUE(logical(x_call(DBEXIST, {x_int(1), x_text(" CUST ")})));
}

TEST_F(DsrcFuncs, RecordsAndSizeOfAMemoryTable) {
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 0);
  fill(mem, 4);
  EXPECT_TRUE(logical(x_call(DBEXIST, {x_int(2), x_text("")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 4);
  EXPECT_EQ(number(x_call(DBSIZE, {x_int(2), x_text("")})), 4 * mem.src.d.rec_len);
  EXPECT_GT(mem.src.d.rec_len, 0);
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(2), x_text("")})));
  EXPECT_FALSE(logical(x_call(DBEXIST, {x_int(2), x_text("")})));
}

TEST_F(DsrcFuncs, ATableOpenInTheContextIsNotDeleted) {
  fill(mem, 2);
  SQL_VIEW v(mem);
  ASSERT_EQ(view_open_on(rig.ctx.fm, mem, v), 0);
  rig.rt.file_entry(2).open = &mem.ofr;
  EXPECT_TRUE(logical(x_call(DBEXIST, {x_int(2), x_text("")})));
  EXPECT_FALSE(logical(x_call(DBDEL, {x_int(2), x_text("")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 2);
  rig.rt.file_entry(2).open = nullptr;
  view_close_on(rig.ctx.fm, mem, v);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 2);
}

// The rows of a table of the SQLite database, counted by SQLite itself.
int64_t sqlite_rows(const std::string& file, const char* table) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT COUNT(*) FROM \"") + table + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

TEST_F(DsrcFuncs, DbCopyCopiesTheRowsIntoANewTable) {
  fill(cust, 4);
  EXPECT_TRUE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("CUSTCOPY")})));
  EXPECT_EQ(sqlite_rows(engine.sales(), "CUSTCOPY"), 4);
  EXPECT_EQ(sqlite_rows(engine.sales(), "CUST"), 4);
  // The target exists now; names that are not identifiers reach nothing.
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("CUSTCOPY")})));
  for (const char* bad : {"", "X; DROP TABLE CUST", "\"X\"", "1X"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text(bad)})));
  }
  EXPECT_EQ(sqlite_rows(engine.sales(), "CUST"), 4);
  // A source that is missing, unknown or open in the context.
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(9), x_text(""), x_text("OTHER")})));
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text("NOPE"), x_text("OTHER")})));
  SQL_VIEW v(cust);
  ASSERT_EQ(view_open_on(rig.ctx.fm, cust, v), 0);
  rig.rt.file_entry(1).open = &cust.ofr;
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("OTHER")})));
  rig.rt.file_entry(1).open = nullptr;
  view_close_on(rig.ctx.fm, cust, v);
  EXPECT_FALSE(sqlite_has("OTHER"));
  // A table of access letter 'R' is not copied.
  cust.src.d.access_letter = 'R';
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("OTHER")})));
  cust.src.d.access_letter = 'N';
}

TEST_F(DsrcFuncs, DbReloadMakesAndRenewsTheResidentCopy) {
  // The pictures the internal DBMS's storage follows.
  fld_prop_text(&cust.src.d.fields[0], PROP_TYPE_PICTURE, "9");
  fld_prop_text(&cust.src.d.fields[1], PROP_TYPE_PICTURE, "X10");
  fld_prop_text(&cust.src.d.fields[2], PROP_TYPE_PICTURE, "X8");
  fill(cust, 3);
  cust.src.d.access_letter = 'D';
  // The process's manager over the internal database of the settings.
  ASSERT_NE(resident_manager(), nullptr);
  RESIDENT_MANAGER& manager = *resident_manager();
  // Access letter 'D': loaded as a resident table.
  EXPECT_TRUE(logical(x_call(DBRELOAD, {x_int(1), x_text("")})));
  EXPECT_EQ(manager.resident_has("CUST"), 1);
  fill(cust, 0);
  {
    // A row added to the source shows only after the next reload.
    SQL_VIEW v(cust);
    ASSERT_EQ(view_open_on(rig.ctx.fm, cust, v), 0);
    v.set(10, "New", "C");
    ASSERT_EQ(rig.ctx.fm.fm_exec('I', &v.rec, 1), 0);
    view_close_on(rig.ctx.fm, cust, v);
  }
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 3);
  EXPECT_EQ(number(x_call(DBSIZE, {x_int(1), x_text("")})), 3 * manager.resident_row_size("CUST"));
  EXPECT_TRUE(logical(x_call(DBRELOAD, {x_int(1), x_text("")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 4);
  // A resident table is not copied; DbDel empties the resident copy only.
  EXPECT_FALSE(logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("CUSTCOPY")})));
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(1), x_text("")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 0);
  EXPECT_EQ(sqlite_rows(engine.sales(), "CUST"), 4);
  // Access letter 'N': the table itself is read; a table the manager does
  // not hold is not loaded; an open table is not reloaded.
  cust.src.d.access_letter = 'N';
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 4);
  fill(mem, 1);
  EXPECT_FALSE(logical(x_call(DBRELOAD, {x_int(2), x_text("")})));
  EXPECT_EQ(manager.resident_has("MEMO"), 0);
  cust.src.d.access_letter = 'D';
  SQL_VIEW v(cust);
  ASSERT_EQ(view_open_on(rig.ctx.fm, cust, v), 0);
  rig.rt.file_entry(1).open = &cust.ofr;
  EXPECT_FALSE(logical(x_call(DBRELOAD, {x_int(1), x_text("")})));
  rig.rt.file_entry(1).open = nullptr;
  view_close_on(rig.ctx.fm, cust, v);
  cust.src.d.access_letter = 'N';
  resident_manager_end();
}

TEST_F(DsrcFuncs, DbDiscntKeepsADatabaseInUse) {
  // The status lines the context's message sink shows.
  SHOWN_MESSAGES shown({});
  ASSERT_TRUE(shown.loaded);
  const std::vector<std::string>& g_messages = shown.lines;
  fill(cust, 1);
  // A table open on "SALES" holds it.
  SQL_VIEW v(cust);
  ASSERT_EQ(view_open_on(rig.ctx.fm, cust, v), 0);
  rig.rt.file_entry(1).open = &cust.ofr;
  EXPECT_FALSE(logical(x_call(DBDISCNT, {x_text(" sales ")})));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("Customers"), std::string::npos) << g_messages[0];
  rig.rt.file_entry(1).open = nullptr;
  view_close_on(rig.ctx.fm, cust, v);
  // The application's own database holds it while its control file lies there.
  CTL_APP* app = ctl_vec().get_app(0);
  app->list_row.database = "SALES";
  app->list_row.flat = 0;
  EXPECT_FALSE(logical(x_call(DBDISCNT, {x_text("SALES")})));
  app->list_row.flat = 1;
  // Nothing holds it: the connection closes; a database nobody knows does not.
  EXPECT_TRUE(logical(x_call(DBDISCNT, {x_text("SALES")})));
  EXPECT_FALSE(logical(x_call(DBDISCNT, {x_text("NO_SUCH_DB")})));
  EXPECT_FALSE(logical(x_call(DBDISCNT, {x_text("")})));
  EXPECT_EQ(g_messages.size(), 1u);
  // The table reads again over a new connection.
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 1);
  app->list_row = APP_LIST_ROW{};
}

TEST_F(DsrcFuncs, DiscSrvrOfAServerWithoutALinkIsFalse) {
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("NOSUCH")})));
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("")})));
  // A known server that holds no link of this process.
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("DEFAULT")})));
}

// The view of the task under test, as the runtime hangs it from its record.

// A record cache entry of a cursor: `hits` reads of a record it holds, then
// `misses` reads of records it does not.
void cache_reads(FM_CTX& fm, VIEW_CRSR* c, VAL_BUF* position, int hits, int misses) {
  c->rec.position = position;
  c->rec.cache_handle = rec_cache_open(fm, &c->rec);
  VAL_BUF::setup(position, 8);
  position->is_null = 0;
  const int64_t row = 1;
  VAL_BUF::set_raw(position, &row);
  rec_cache_put(fm, &c->rec, 0, 0);
  for (int i = 0; i < hits; ++i) ASSERT_EQ(rec_cache_get(fm, &c->rec), 1);
  for (int i = 0; i < misses; ++i) {
    const int64_t other = 100 + i;
    VAL_BUF::set_raw(position, &other);
    ASSERT_EQ(rec_cache_get(fm, &c->rec), 0);
  }
  VAL_BUF::set_raw(position, &row);
}

TEST_F(DsrcFuncs, DbCacheAndClrCacheOverTheTasksView) {
  // The task reads data source 1 as its main source and by its first link,
  // and data source 2 by its second.
  RIG_TASK& t = rig.open('B', {});
  t.def->hdr->set_main_ref(COMP_REF{1, COMP_OWN});
  t.def->tab[TT_LINKS].assign(2 * static_cast<std::size_t>(TASK_TABS[TT_LINKS].size), 0);
  for (int32_t l = 0; l < 2; ++l) {
    uint8_t* e = t.def->entry(TT_LINKS, l);
    bytes::put_le32(e + LK_REF_AT, static_cast<uint32_t>(l + 1));
    bytes::put_le32(e + LK_REF_AT + 4, static_cast<uint32_t>(COMP_OWN));
  }
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  VIEW_DEF d;
  d.task_kind = 'B';
  d.main_ref = 1;
  d.main_table = &cust.ofr;
  d.virtual_table = &virt.ofr;
  d.tables = {VIEW_TABLE{1, 'R', 'N', 'Y', 'W'}, VIEW_TABLE{2, 'R', 'N', 'Y', 'W'}, VIEW_TABLE{3, 'R', 'N', 'Y', 'W'}};
  for (int32_t c = 1; c <= 3; ++c) {
    VIEW_FIELD f;
    f.column = c;
    d.fields.push_back(f);
  }
  for (int32_t l = 0; l < 2; ++l) {
    VIEW_LINK lk;
    lk.kind = 'R';
    lk.key = 1;
    lk.table_ref = l + 2;
    lk.table = l == 0 ? &cust.ofr : &mem.ofr;
    lk.first_field = static_cast<int32_t>(d.fields.size());
    VIEW_FIELD f;
    f.source = l + 1;
    f.column = 1;
    d.fields.push_back(f);
    lk.field_count = 1;
    d.links.push_back(lk);
  }
  // The view hung from the task's runtime record, where the runtime keeps it.
  VIEW_HOLD hold;
  hold.view = std::make_unique<TASK_VIEW>(&d, &eval, &rig.ctx.fm);
  TASK_VIEW& view = *hold.view;
  t.rt.views = &hold;
  view.view_cursors_prepare('n');
  ASSERT_NE(view.main, nullptr);
  ASSERT_NE(view.main->main, nullptr);
  ASSERT_EQ(view.links.size(), 2u);
  VAL_BUF positions[3]{};
  // Main: 3 hits, 1 miss; link 1: 1 hit, 1 miss; link 2: 5 hits.
  cache_reads(rig.ctx.fm, view.main->main, &positions[0], 3, 1);
  cache_reads(rig.ctx.fm, view.links[0].crsr, &positions[1], 1, 1);
  cache_reads(rig.ctx.fm, view.links[1].crsr, &positions[2], 5, 0);
  EXPECT_EQ(number(x_call(DBCACHE, {x_int(1), x_int(0)})), 4 * 100 / 6);
  EXPECT_EQ(number(x_call(DBCACHE, {x_int(2), x_int(0)})), 100);
  // 0x8000: the application's main program, here the task itself.
  EXPECT_EQ(number(x_call(DBCACHE, {x_int(1), x_int(0x8000)})), 4 * 100 / 6);
  // Data sources the task does not read, numbers beyond the application's,
  // generations past the chain.
  for (const auto& [n, gen] : std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {0, 0}, {-1, 0}, {1, 5}, {1, -1}}) {
    SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(gen));
    EXPECT_EQ(number(x_call(DBCACHE, {x_int(n), x_int(gen)})), 0);
  }
  // The task's current position as a position block; none: null.
  EXPECT_EQ(run(x_call(CURRPOSITION, {x_int(0)}), 'O').is_null, 1);
  VAL_BUF::setup(&view.position, 8);
  view.position.is_null = 0;
  const int64_t row = 7;
  VAL_BUF::set_raw(&view.position, &row);
  {
    const EXP_RESULT p = run(x_call(CURRPOSITION, {x_int(0)}), 'O');
    ASSERT_EQ(p.is_null, 0);
    BLOB_TYPE expect;
    VAL_BUF::to_blob(&view.position, &expect);
    EXPECT_EQ(p.blob, std::string(reinterpret_cast<const char*>(expect.data), expect.length));
    blob_free_data(&expect, 1);
  }
  EXPECT_EQ(run(x_call(CURRPOSITION, {x_int(3)}), 'O').is_null, 1);
  EXPECT_EQ(run(x_call(CURRPOSITION, {x_int(-1)}), 'O').is_null, 1);
  // Cleared: the cached record is read again from the table (a miss).
  EXPECT_TRUE(logical(x_call(CLRCACHE, {})));
  EXPECT_EQ(rec_cache_get(rig.ctx.fm, &view.main->main->rec), 0);
  EXPECT_EQ(rec_cache_get(rig.ctx.fm, &view.links[1].crsr->rec), 0);
  EXPECT_EQ(number(x_call(DBCACHE, {x_int(2), x_int(0)})), 5 * 100 / 6);
  // A task without a view: nothing to clear, no hits.
  t.rt.views = nullptr;
  EXPECT_TRUE(logical(x_call(CLRCACHE, {})));
  EXPECT_EQ(number(x_call(DBCACHE, {x_int(1), x_int(0)})), 0);
  for (VIEW_CRSR* c : {view.main->main, view.links[0].crsr, view.links[1].crsr}) {
    rec_cache_close(rig.ctx.fm, &c->rec);
    c->rec.position = nullptr;
  }
  for (VAL_BUF& p : positions) VAL_BUF::free(&p);
}

TEST_F(DsrcFuncs, TheLastDatabaseErrorOfTheContext) {
  enum : uint16_t { ERRPOS = 281, ERRTABLE = 285, ERRDB = 286, ERRCODE = 287, ERRMSG = 288, ERRNAME = 289 };
  // The context's own error state, fresh: empty texts, 0, null.
  DB_ERR_STATE& state = rig.ctx.rt.db_err;
  state.reset();
  EXPECT_EQ(text(x_call(ERRTABLE)), "");
  EXPECT_EQ(number(x_call(ERRCODE)), 0);
  EXPECT_EQ(run(x_call(ERRPOS), 'O').is_null, 1);
  CONST_TEXTS_FILE texts;
  texts.set(2614, "Duplicate key").set(2617, "Other database error");
  ASSERT_TRUE(texts.load());
  VAL_BUF pos{};
  VAL_BUF::setup(&pos, 8);
  pos.is_null = 0;
  const int64_t row = 42;
  VAL_BUF::set_raw(&pos, &row);
  state.set("CUST", "SALES", 19, "UNIQUE constraint failed", 5, &pos, &cust.src.d);
  EXPECT_EQ(text(x_call(ERRTABLE)), "CUST");
  EXPECT_EQ(text(x_call(ERRDB)), "SALES");
  EXPECT_EQ(number(x_call(ERRCODE)), 19);
  EXPECT_EQ(text(x_call(ERRMSG)), "UNIQUE constraint failed");
  EXPECT_EQ(text(x_call(ERRNAME)), "[Duplicate key]");
  const EXP_RESULT p = run(x_call(ERRPOS), 'O');
  ASSERT_EQ(p.is_null, 0);
  BLOB_TYPE expect;
  VAL_BUF::to_blob(&pos, &expect);
  EXPECT_EQ(p.blob, std::string(reinterpret_cast<const char*>(expect.data), expect.length));
  blob_free_data(&expect, 1);
  // A kind the table does not name; kind 65 has no text; no position.
  state.set("CUST", "SALES", 1, "x", 99, nullptr, nullptr);
  EXPECT_EQ(text(x_call(ERRNAME)), "[Other database error]");
  EXPECT_EQ(run(x_call(ERRPOS), 'O').is_null, 1);
  state.set("CUST", "SALES", 1, "x", 65, nullptr, nullptr);
  EXPECT_EQ(text(x_call(ERRNAME)), "");
  VAL_BUF::free(&pos);
  state.reset();
}

TEST_F(DsrcFuncs, ErrorTextOfAnUnknownDatabaseIsEmpty) {
  EXPECT_EQ(text(x_call(DBERR, {x_text("")})), "");
  EXPECT_EQ(text(x_call(DBERR, {x_text("NO_SUCH_DB")})), "");
}

}  // namespace

// ---- memory-table transfer ----

namespace {

enum : uint16_t { MTBLGET = 415, MTBLSET1 = 416, MTBLSET = 473, GETPARAM = 212 };

using MtblFuncs = DsrcFuncs;

XCODE get_mem() { return x_call(MTBLGET, {x_int(2), x_text("")}); }

// The serialised vector's bytes parsed.
void vector_of(const std::string& bytes, VECTOR_VAL& v) {
  BLOB_TYPE b;
  b.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  b.length = static_cast<uint32_t>(bytes.size());
  b.capacity = b.length;
  b.kind = BLOB_KIND_VECTOR;
  ASSERT_TRUE(v.from_blob(&b));
}
void vector_of(const EXP_RESULT& r, VECTOR_VAL& v) { vector_of(r.blob, v); }

// The cells of the fixture's rows: "id:first letter of the name".
std::vector<std::string> rows_of(const VECTOR_VAL& v) {
  std::vector<std::string> out;
  std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()));
  for (uint32_t w = 1; w <= v.cell_count(); ++w) {
    if (!v.get_cell(w, cell.data(), nullptr)) break;
    NUM_TYPE id;
    std::memcpy(id.b, cell.data(), NUM_SIZE);
    out.push_back(std::to_string(num_to_long(id, NUM_PREC_STD)) + ":" + static_cast<char>(cell[NUM_SIZE]));
  }
  return out;
}

TEST_F(MtblFuncs, MTblGetGivesAVectorOfTheRecords) {
  EXPECT_EQ(run(get_mem(), 'O').is_null, 1);  // an empty table: NULL, not an empty vector
  fill(mem, 3);
  const EXP_RESULT r = run(get_mem(), 'O');
  ASSERT_EQ(r.is_null, 0);
  VECTOR_VAL v;
  vector_of(r, v);
  EXPECT_EQ(v.cell_count(), 3u);
  EXPECT_EQ(v.cell_attrs(), "NAA");
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"1:N", "2:N", "3:N"}));
  // A data source that is not a memory table.
  fill(cust, 1);
  EXPECT_EQ(run(x_call(MTBLGET, {x_int(1), x_text("")}), 'O').is_null, 1);
  EXPECT_EQ(run(x_call(MTBLGET, {x_int(0), x_text("CUST")}), 'O').is_null, 1);
}

TEST_F(MtblFuncs, MTblGetByNameCarriesTheTableDescription) {
  fill(mem, 2);
  for (const char* name : {"MEMO", "memo", " MEMO "}) {
    SCOPED_TRACE(name);
    const EXP_RESULT r = run(x_call(MTBLGET, {x_int(0), x_text(name)}), 'O');
    ASSERT_EQ(r.is_null, 0);
    VECTOR_VAL v;
    vector_of(r, v);
    EXPECT_EQ(v.cell_count(), 2u);
    EXPECT_TRUE(v.table_flag());
    EXPECT_EQ(v.table_name(), "MEMO");
    EXPECT_EQ(v.keys().size(), static_cast<std::size_t>(mem.src.d.key_count));
  }
  // By number: no description.
  VECTOR_VAL plain;
  vector_of(run(get_mem(), 'O'), plain);
  EXPECT_FALSE(plain.table_flag());
  // Names that are not data sources, or not names.
  for (const char* bad : {"", "NOPE", "MEMO;DROP", "\"x\""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(x_call(MTBLGET, {x_int(0), x_text(bad)}), 'O').is_null, 1);
  }
}

TEST_F(MtblFuncs, MTblSetWritesTheCellsBack) {
  fill(mem, 3);
  // Cleared first (mode 3), then the three cells inserted again.
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(2), x_text(""), x_int(3)})), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 3);
  // Into the full table: mode 0 (and 7, read as 0) stops at the first
  // duplicate; mode 1 forgives it.
  EXPECT_EQ(number(x_call(MTBLSET1, {get_mem(), x_int(2), x_text("")})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(2), x_text(""), x_int(7)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(2), x_text(""), x_int(1)})), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 3);
}

TEST_F(MtblFuncs, MTblSetByNameBuildsTheTableFromTheVector) {
  // The pictures a repository definition carries: the description's.
  mem.src.d.fields[1].props->SetPicture("10");
  mem.src.d.fields[2].props->SetPicture("8");
  fill(mem, 3);
  const XCODE by_name = x_call(MTBLGET, {x_int(0), x_text("MEMO")});
  // A table of its own, made from the description and filled.
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMOCOPY"), x_int(0)})), 0);
  // The copy's keys hold: its cells again are duplicates (mode 0 stops,
  // mode 1 forgives), and mode 3 clears it first.
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMOCOPY"), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMOCOPY"), x_int(1)})), 0);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMOCOPY"), x_int(3)})), 0);
  // Not a name; without a description; a name past 260 characters.
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("A;B"), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text(""), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(0), x_text("MEMOCOPY"), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text(std::string(261, 'A')), x_int(0)})), -4);
}

// A name that a data source of the application carries addresses the table
// that definition reaches: the records written by name read back through
// the definition.
TEST_F(MtblFuncs, MTblSetByTheNameOfADataSourceWritesThroughItsDefinition) {
  fill(mem, 3);
  // The vector is kept: the table is emptied before it is written back.
  const EXP_RESULT got = run(x_call(MTBLGET, {x_int(0), x_text("MEMO")}), 'O');
  ASSERT_EQ(got.is_null, 0);
  BLOB_TYPE kept;
  kept.data = reinterpret_cast<unsigned char*>(const_cast<char*>(got.blob.data()));
  kept.length = static_cast<uint32_t>(got.blob.size());
  kept.capacity = kept.length;
  kept.kind = BLOB_KIND_VECTOR;
  rig.ctx.params.set("KEPT", static_cast<int32_t>(kept.length), &kept, 'O', 0, 0, 1);
  const XCODE by_name = x_call(GETPARAM, {x_text("KEPT")});
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(2), x_text("")})));
  EXPECT_EQ(run(get_mem(), 'O').is_null, 1);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMO"), x_int(0)})), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 3);
  VECTOR_VAL v;
  vector_of(run(get_mem(), 'O'), v);
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"1:N", "2:N", "3:N"}));
  // Its keys hold: the same cells again are duplicates.
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("memo"), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("MEMO"), x_int(1)})), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 3);
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(2), x_text("")})));
}

TEST_F(MtblFuncs, MTblSetMode2ReplacesTheRecordsOfTheKeys) {
  // Data source 1 becomes a second memory table holding ids 2 and 4.
  SQL_TABLE other{"MEMOTWO"};
  other.src.d.dbms = MEM_DBMS;
  other.src.set_text(DSRC_TEXT_DATABASE, "QuarnInternalDataBase");
  other.src.d.use_count = 1;
  other.src.d.rec_len = dsrc_def_rec_len(&other.src.d);
  rig.rt.file_entry(1).def = &other.src.d;
  {
    SQL_VIEW w(other);
    ASSERT_EQ(view_open_on(rig.ctx.fm, other, w), 0);
    for (int32_t id : {2, 4}) {
      w.set(id, "Old", "C");
      ASSERT_EQ(rig.ctx.fm.fm_exec('I', &w.rec, 1), 0);
    }
    view_close_on(rig.ctx.fm, other, w);
  }
  fill(mem, 3);
  // Mode 0 inserts 1 and stops at 2; mode 2 replaces 1 and 2 and inserts 3.
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(1), x_text(""), x_int(0)})), -4);
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(1), x_text(""), x_int(2)})), 0);
  {
    VECTOR_VAL v;
    vector_of(run(x_call(MTBLGET, {x_int(1), x_text("")}), 'O'), v);
    std::vector<std::string> rows = rows_of(v);
    std::sort(rows.begin(), rows.end());  // the table's own order
    EXPECT_EQ(rows, (std::vector<std::string>{"1:N", "2:N", "3:N", "4:O"}));
  }
  EXPECT_TRUE(logical(x_call(DBDEL, {x_int(1), x_text("")})));
  rig.rt.file_entry(1).def = &cust.src.d;
}

TEST_F(MtblFuncs, MTblSetMode2UpdatesTheRecordOfTheKey) {
  fill(mem, 3);
  // Every cell's key is in the table: each replaces its record.
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(2), x_text(""), x_int(2)})), 0);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 3);
  const EXP_RESULT r = run(get_mem(), 'O');
  ASSERT_EQ(r.is_null, 0);
  VECTOR_VAL v;
  vector_of(r, v);
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"1:N", "2:N", "3:N"}));
}

TEST_F(MtblFuncs, MTblSetRefusesWhatDoesNotFit) {
  fill(mem, 2);
  // A vector of another shape: two parts.
  VECTOR_VAL other;
  const int32_t sizes[2] = {NUM_SIZE, 4};
  other.build(2, "NA", sizes, nullptr, false, false, false);
  std::vector<uint8_t> cell(static_cast<std::size_t>(other.cell_size()), 0);
  ASSERT_TRUE(other.set_cell(1, cell.data(), nullptr));
  BLOB_TYPE shaped;
  other.to_blob(&shaped);
  shaped.kind = BLOB_KIND_VECTOR;
  rig.ctx.params.set("OTHER", static_cast<int32_t>(shaped.length), &shaped, 'O', 0, 0, 1);
  blob_free_data(&shaped, 1);
  const XCODE wrong = x_call(GETPARAM, {x_text("OTHER")});
  EXPECT_EQ(number(x_call(MTBLSET, {wrong, x_int(2), x_text(""), x_int(0)})), -2);
  EXPECT_EQ(number(x_call(DBRECS, {x_int(2), x_text("")})), 2);
  // Not a memory table; by name without a table description; a null vector.
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(1), x_text(""), x_int(0)})), -3);
  EXPECT_EQ(number(x_call(MTBLSET, {get_mem(), x_int(0), x_text("MEMO"), x_int(0)})), -4);
  const EXP_RESULT n = run(x_call(MTBLSET1, {x_call(EXP_OP_NULL_O), x_int(2), x_text("")}), 'N');
  EXPECT_EQ(n.is_null, 0);
  EXPECT_EQ(n.as_int(), -4);
  EXPECT_EQ(number(x_call(MTBLSET1, {get_mem(), x_int(9), x_text("")})), -4);
}

// A null part takes its field's default value, else the empty value of its
// attribute; a null cell has every part null. The records read back through
// MTblGet.
TEST_F(MtblFuncs, MTblSetWritesNullPartsAsTheirFieldsDefaults) {
  {
    FLD_DEF* city = &mem.src.d.fields[2];
    PROP_VALUE* home = prop_value_new();
    prop_value_set_text(home, "Home");
    city->props->PropById(PROP_TYPE_DEFAULT_VALUE, false)->SetObj(home, true, city->props);
    fld_def_sync_props(city, nullptr);
  }
  VECTOR_VAL v;
  const int32_t sizes[3] = {NUM_SIZE, 10, 8};
  v.build(3, "NAA", sizes, nullptr, false, false, true);
  struct CELL {
    int32_t id;
    const char* name;
    const char* city;
    uint8_t nulls[3];
  };
  const CELL cells[] = {
      {5, "Ann", "Rome", {0, 0, 0}},
      {6, "Bob", "Oslo", {0, 1, 0}},   // NAME null: blanks
      {7, "Cid", "Kiev", {0, 0, 1}},   // CITY null: its default
      {8, "Dan", "Lima", {0, 1, 1}},
      {9, "Eve", "Riga", {1, 0, 0}},   // the whole cell null: ID 0, NAME blank, CITY its default
  };
  uint32_t w = 1;
  for (const CELL& c : cells) {
    std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()), ' ');
    const NUM_TYPE n = num_int(c.id);
    std::memcpy(cell.data(), n.b, NUM_SIZE);
    std::memcpy(cell.data() + NUM_SIZE, c.name, std::strlen(c.name));
    std::memcpy(cell.data() + NUM_SIZE + 10, c.city, std::strlen(c.city));
    ASSERT_TRUE(v.set_cell(w++, cell.data(), c.nulls));
  }
  BLOB_TYPE b;
  v.to_blob(&b);
  b.kind = BLOB_KIND_VECTOR;
  rig.ctx.params.set("NULLS", static_cast<int32_t>(b.length), &b, 'O', 0, 0, 1);
  blob_free_data(&b, 1);
  EXPECT_EQ(number(x_call(MTBLSET, {x_call(GETPARAM, {x_text("NULLS")}), x_int(2), x_text(""), x_int(0)})), 0);
  VECTOR_VAL back;
  vector_of(run(get_mem(), 'O'), back);
  std::vector<std::string> rows;
  std::vector<uint8_t> cell(static_cast<std::size_t>(back.cell_size()));
  for (uint32_t i = 1; i <= back.cell_count(); ++i) {
    ASSERT_TRUE(back.get_cell(i, cell.data(), nullptr));
    NUM_TYPE id;
    std::memcpy(id.b, cell.data(), NUM_SIZE);
    rows.push_back(std::to_string(num_to_long(id, NUM_PREC_STD)) + "|" +
                   std::string(reinterpret_cast<const char*>(cell.data()) + NUM_SIZE, 18));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"0|          Home    ", "5|Ann       Rome    ", "6|          Oslo    ",
                                            "7|Cid       Home    ", "8|          Home    "}));
}

// ---- memory tables with BLOB fields ----

// A memory table mixing BLOB and other fields: ID (N) with a unique key
// 1 and a second key on it, DATA (O), NAME (A 10), NOTE (O).
struct MIXED_TABLE {
  TEST_DSRC src{4, 2, 2, 0, 0};
  FM_OPEN_FILE ofr{};
  explicit MIXED_TABLE(const char* phys) {
    const auto blob = static_cast<int32_t>(sizeof(BLOB_TYPE));
    const FLD_SPEC specs[4] = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'O', STOR_BLOB, blob},
                               FLD_SPEC{'A', 1, 10}, FLD_SPEC{'O', STOR_BLOB, blob}};
    const char* names[4] = {"ID", "DATA", "NAME", "NOTE"};
    sql_def_fill(src, 9, "Documents", phys, "QuarnInternalDataBase", specs, names, 4);
    src.d.dbms = MEM_DBMS;
    src.unique_first_key();
    src.d.keys[1].first_seg = 1;
    src.d.keys[1].seg_count = 1;
    src.d.segs[1].field = 0;
    src.d.use_count = 1;
    src.d.rec_len = dsrc_def_rec_len(&src.d);
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~MIXED_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
  MIXED_TABLE(const MIXED_TABLE&) = delete;
  MIXED_TABLE& operator=(const MIXED_TABLE&) = delete;
};

// One record of the mixed table.
struct MIXED_ROW {
  int32_t id;
  std::string data;
  std::string name;  // blank-padded to 10
  std::string note;
  bool operator==(const MIXED_ROW&) const = default;
};

void PrintTo(const MIXED_ROW& r, std::ostream* os) {
  *os << "{" << r.id << ", data " << r.data.size() << " bytes, \"" << r.name << "\", note " << r.note.size()
      << " bytes}";
}

std::string padded(const std::string& s, std::size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// A view of the four fields; the BLOB data it gives the record is its own.
struct MIXED_VIEW {
  FM_OPREC rec{};
  int32_t fields[4] = {0, 1, 2, 3};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  uint8_t changed[4] = {1, 1, 1, 1};
  explicit MIXED_VIEW(MIXED_TABLE& t) {
    sql_view_init(rec, &t.ofr, 4, fields, 0, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    rec.changed = changed;
  }
  ~MIXED_VIEW() {
    for (int f : {1, 3}) {
      BLOB_TYPE b = blob(f);
      blob_free_data(&b, 1);
    }
    sql_view_free(rec, &position);
  }
  MIXED_VIEW(const MIXED_VIEW&) = delete;
  MIXED_VIEW& operator=(const MIXED_VIEW&) = delete;
  BLOB_TYPE blob(int f) const {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), values.data() + rec.slots[f].offset, sizeof b);
    return b;
  }
  void set_blob(int f, const std::string& data) {
    BLOB_TYPE b = blob(f);
    b.length = static_cast<uint32_t>(data.size());
    blob_alloc_data(&b);
    if (!data.empty()) std::memcpy(b.data, data.data(), data.size());
    std::memcpy(values.data() + rec.slots[f].offset, static_cast<const void*>(&b), sizeof b);
  }
  void set(const MIXED_ROW& r) {
    const NUM_TYPE n = num_int(r.id);
    std::memcpy(values.data() + rec.slots[0].offset, n.b, NUM_SIZE);
    set_blob(1, r.data);
    const std::string name = padded(r.name, 10);
    std::memcpy(values.data() + rec.slots[2].offset, name.data(), 10);
    set_blob(3, r.note);
  }
  MIXED_ROW get() const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[0].offset, NUM_SIZE);
    auto text = [](const BLOB_TYPE& b) {
      return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
    };
    return MIXED_ROW{num_to_long(n, NUM_PREC_STD), text(blob(1)),
                     std::string(reinterpret_cast<const char*>(values.data()) + rec.slots[2].offset, 10),
                     text(blob(3))};
  }
};

// A megabyte of every byte value, zeros and high bytes among them.
std::string megabyte() {
  std::string s(1u << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  return s;
}

const std::vector<MIXED_ROW>& mixed_rows() {
  static const std::vector<MIXED_ROW> rows = {
      {1, "", padded("Empty", 10), "n"},
      {2, megabyte(), padded("Mega", 10), ""},
      {3, std::string("\0\xff\0\x80,;QNBT\0", 11), padded("Zeros", 10), std::string(3, '\0')},
      {4, "plain", padded("Plain", 10), std::string("\xfe\xff", 2)},
  };
  return rows;
}

class MtblBlobFuncs : public DsrcFuncs {
 protected:
  void SetUp() override {
    DsrcFuncs::SetUp();
    ctl_vec().get_app(0)->sec.files.alloc(4);
    // Data sources 3 and 4: the memory tables "DOCS" and "DOCSTWO".
    rig.rt.file_entry(3).def = &docs.src.d;
    rig.rt.file_entry(4).def = &two.src.d;
  }
  void TearDown() override {
    rig.rt.file_entry(3).def = nullptr;
    rig.rt.file_entry(4).def = nullptr;
    DsrcFuncs::TearDown();
  }
  void insert(MIXED_TABLE& t, const std::vector<MIXED_ROW>& rows) {
    MIXED_VIEW v(t);
    ASSERT_EQ(view_open_on(rig.ctx.fm, t, v), 0);
    for (const MIXED_ROW& r : rows) {
      v.set(r);
      ASSERT_EQ(rig.ctx.fm.fm_exec('I', &v.rec, 1), 0) << r.id;
    }
    view_close_on(rig.ctx.fm, t, v);
  }
  // Every record of the table through the data layer, in key order.
  std::vector<MIXED_ROW> records(MIXED_TABLE& t) {
    std::vector<MIXED_ROW> out;
    MIXED_VIEW v(t);
    EXPECT_EQ(view_open_on(rig.ctx.fm, t, v, 'R', 'R'), 0);
    EXPECT_EQ(rig.ctx.fm.fm_exec('o', &v.rec, 1), 0);
    while (rig.ctx.fm.fm_exec('F', &v.rec, 1) == 0) out.push_back(v.get());
    rig.ctx.fm.fm_exec('c', &v.rec, 1);
    view_close_on(rig.ctx.fm, t, v);
    return out;
  }
  // A vector result as a parameter an expression reads back.
  XCODE as_param(const char* name, const VECTOR_VAL& v) {
    BLOB_TYPE b;
    v.to_blob(&b);
    b.kind = BLOB_KIND_VECTOR;
    rig.ctx.params.set(name, static_cast<int32_t>(b.length), &b, 'O', 0, 0, 1);
    blob_free_data(&b, 1);
    return x_call(GETPARAM, {x_text(name)});
  }

  MIXED_TABLE docs{"DOCS"};
  MIXED_TABLE two{"DOCSTWO"};
};

// The cells of a vector of the mixed table's shape, as rows.
std::vector<MIXED_ROW> cells_of(const VECTOR_VAL& v) {
  std::vector<MIXED_ROW> out;
  std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()));
  for (uint32_t w = 1; w <= v.cell_count(); ++w) {
    EXPECT_TRUE(v.get_cell(w, cell.data(), nullptr));
    NUM_TYPE id;
    std::memcpy(id.b, cell.data(), NUM_SIZE);
    auto text = [&](int32_t j) {
      const BLOB_TYPE* b = v.blob_part(w, j);
      return b && b->data ? std::string(reinterpret_cast<const char*>(b->data), b->length) : std::string();
    };
    out.push_back(MIXED_ROW{num_to_long(id, NUM_PREC_STD), text(0),
                            std::string(reinterpret_cast<const char*>(cell.data()) + NUM_SIZE + VEC_BLOB_PART_SIZE, 10),
                            text(1)});
  }
  std::sort(out.begin(), out.end(), [](const MIXED_ROW& a, const MIXED_ROW& b) { return a.id < b.id; });
  return out;
}

TEST_F(MtblBlobFuncs, MTblGetCarriesTheBlobFieldsWhole) {
  insert(docs, mixed_rows());
  for (const XCODE& get : {x_call(MTBLGET, {x_int(3), x_text("")}), x_call(MTBLGET, {x_int(0), x_text("DOCS")})}) {
    const EXP_RESULT r = run(get, 'O');
    ASSERT_EQ(r.is_null, 0);
    VECTOR_VAL v;
    vector_of(r, v);
    EXPECT_EQ(v.cell_attrs(), "NOAO");
    EXPECT_EQ(v.part_sizes(), (std::vector<int32_t>{NUM_SIZE, VEC_BLOB_PART_SIZE, 10, VEC_BLOB_PART_SIZE}));
    EXPECT_EQ(cells_of(v), mixed_rows());
  }
}

TEST_F(MtblBlobFuncs, MTblSetWritesTheBlobFieldsWhole) {
  VECTOR_VAL v;
  const int32_t sizes[4] = {NUM_SIZE, VEC_BLOB_PART_SIZE, 10, VEC_BLOB_PART_SIZE};
  v.build(4, "NOAO", sizes, nullptr, false, false, true);
  uint32_t w = 1;
  for (const MIXED_ROW& r : mixed_rows()) {
    std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()), 0);
    const NUM_TYPE n = num_int(r.id);
    std::memcpy(cell.data(), n.b, NUM_SIZE);
    std::memcpy(cell.data() + NUM_SIZE + VEC_BLOB_PART_SIZE, r.name.data(), 10);
    BLOB_TYPE data, note;
    for (auto [b, s] : {std::pair{&data, &r.data}, std::pair{&note, &r.note}}) {
      b->length = static_cast<uint32_t>(s->size());
      blob_alloc_data(b);
      if (!s->empty()) std::memcpy(b->data, s->data(), s->size());
    }
    const BLOB_TYPE* parts[2] = {&data, &note};
    ASSERT_TRUE(v.set_cell(w++, cell.data(), nullptr, parts));
    blob_free_data(&data, 1);
    blob_free_data(&note, 1);
  }
  // A null BLOB part, and a null cell, are written as empty BLOBs.
  {
    std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()), 0);
    const NUM_TYPE n = num_int(5);
    std::memcpy(cell.data(), n.b, NUM_SIZE);
    std::memcpy(cell.data() + NUM_SIZE + VEC_BLOB_PART_SIZE, "Null data ", 10);
    BLOB_TYPE data;
    data.length = 4;
    blob_alloc_data(&data);
    std::memcpy(data.data, "gone", 4);
    const BLOB_TYPE* parts[2] = {&data, &data};
    const uint8_t nulls[4] = {0, 1, 0, 0};
    ASSERT_TRUE(v.set_cell(w++, cell.data(), nulls, parts));
    const NUM_TYPE six = num_int(6);
    std::memcpy(cell.data(), six.b, NUM_SIZE);
    const uint8_t all[4] = {1, 0, 0, 0};
    ASSERT_TRUE(v.set_cell(w++, cell.data(), all, parts));
    blob_free_data(&data, 1);
  }
  EXPECT_EQ(number(x_call(MTBLSET, {as_param("DOCVEC", v), x_int(3), x_text(""), x_int(0)})), 0);
  std::vector<MIXED_ROW> want = mixed_rows();
  want.push_back(MIXED_ROW{5, "", "Null data ", "gone"});
  want.push_back(MIXED_ROW{0, "", std::string(10, ' '), ""});
  std::sort(want.begin(), want.end(), [](const MIXED_ROW& a, const MIXED_ROW& b) { return a.id < b.id; });
  EXPECT_EQ(records(docs), want);
}

// Table -> vector -> another table, by number and by a name the vector's
// description builds, and back: byte for byte the same records.
TEST_F(MtblBlobFuncs, BlobFieldsRoundTripIntoANewTable) {
  // The picture a repository definition carries: the description's.
  docs.src.d.fields[2].props->SetPicture("10");
  insert(docs, mixed_rows());
  EXPECT_EQ(number(x_call(MTBLSET, {x_call(MTBLGET, {x_int(3), x_text("")}), x_int(4), x_text(""), x_int(0)})), 0);
  EXPECT_EQ(records(two), mixed_rows());
  // By name: a table made from the vector's description takes the BLOB
  // parts; its cells again are duplicates of its records.
  const XCODE by_name = x_call(MTBLGET, {x_int(0), x_text("DOCS")});
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("DOCSCOPY"), x_int(0)})), 0);
  EXPECT_EQ(number(x_call(MTBLSET, {by_name, x_int(0), x_text("DOCSCOPY"), x_int(0)})), -4);
  // And what the copy gives is what the first table gave.
  const EXP_RESULT a = run(x_call(MTBLGET, {x_int(3), x_text("")}), 'O');
  const EXP_RESULT b = run(x_call(MTBLGET, {x_int(4), x_text("")}), 'O');
  ASSERT_EQ(a.is_null, 0);
  ASSERT_EQ(b.is_null, 0);
  EXPECT_TRUE(a.blob == b.blob);
}

// The vector of a memory table with BLOB fields kept in a BLOB column of an
// SQLite table and written from there into another memory table.
TEST_F(MtblBlobFuncs, AVectorKeptInAnSqliteBlobFieldWritesTheSameRecords) {
  insert(docs, mixed_rows());
  const EXP_RESULT got = run(x_call(MTBLGET, {x_int(3), x_text("")}), 'O');
  ASSERT_EQ(got.is_null, 0);
  BLOB_TABLE kept("VECS");
  {
    BLOB_VIEW v(kept);
    ASSERT_EQ(view_open_on(rig.ctx.fm, kept, v), 0);
    v.set(1, got.blob);
    ASSERT_EQ(rig.ctx.fm.fm_exec('I', &v.rec, 1), 0);
    view_close_on(rig.ctx.fm, kept, v);
  }
  std::string back;
  {
    BLOB_VIEW v(kept);
    ASSERT_EQ(view_open_on(rig.ctx.fm, kept, v, 'R', 'R'), 0);
    ASSERT_EQ(rig.ctx.fm.fm_exec('o', &v.rec, 1), 0);
    ASSERT_EQ(rig.ctx.fm.fm_exec('F', &v.rec, 1), 0);
    back = v.data();
    rig.ctx.fm.fm_exec('c', &v.rec, 1);
    view_close_on(rig.ctx.fm, kept, v);
  }
  ASSERT_TRUE(sqlite_has("VECS"));
  ASSERT_TRUE(back == got.blob);
  VECTOR_VAL v;
  vector_of(back, v);
  EXPECT_EQ(number(x_call(MTBLSET, {as_param("KEPT", v), x_int(4), x_text(""), x_int(0)})), 0);
  EXPECT_EQ(records(two), mixed_rows());
}

// Mode 2: a refused record replaces the one of its key with its BLOB data.
TEST_F(MtblBlobFuncs, MTblSetMode2ReplacesTheBlobData) {
  insert(two, {{2, "old two", padded("Old", 10), std::string(70000, 'o')}, {4, "old four", padded("Old", 10), "o"}});
  insert(docs, mixed_rows());
  EXPECT_EQ(number(x_call(MTBLSET, {x_call(MTBLGET, {x_int(3), x_text("")}), x_int(4), x_text(""), x_int(2)})), 0);
  EXPECT_EQ(records(two), mixed_rows());
}

}  // namespace

// ---- named locks ----

namespace {

enum : uint16_t { LOCK = 293, UNLOCK = 294 };

char* text_copy(const std::string& s) {
  auto* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(s.size()) + 1));
  std::memcpy(p, s.data(), s.size());
  return p;
}

// The other context holding a lock, and the waits Lock makes: in
// background mode they run on the timers of the running context, whose
// clock is the test's (it moves on by each pause); the other context lets
// the lock go once that many half-second retries have passed.
FM_CTX* g_other = nullptr;
LOCK_PAIR g_held{};
int g_release_after = 0;
uint32_t g_now = 0;
uint32_t g_start = 0;
// The half-second waits made since the clock was last set back.
int waits() { return static_cast<int>((g_now - g_start) / 500); }

class LockFuncs : public DsrcFuncs {
 protected:
  void SetUp() override {
    for (ENV_RECORD* r : {&engine.env.rec, &rig.ctx.env}) {
      r->k.lock_file = text_copy("qnlock.lck");
      r->k.resource_lock_file_path = text_copy(engine.dir.path() + "/resource.lck");
    }
    // Contexts of one process are told apart in background mode.
    background_.set(true);
    DsrcFuncs::SetUp();
    other.context_id = 99;
    lock_attach(other);
    g_other = &other;
    g_now = g_start = 100000;
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return g_now; };
    clock.sleep_ms = [](int32_t ms) {
      g_now += ms > 0 ? static_cast<uint32_t>(ms) : 1u;
      int released = 0;
      if (g_release_after > 0 && waits() >= g_release_after) {
        lock_record_release(*g_other, g_held, &released);
        g_release_after = 0;
      }
    };
    saved_clock = timer_test_points_set(clock);
  }
  void TearDown() override {
    timer_test_points_set(saved_clock);
    lock_detach(other);
    DsrcFuncs::TearDown();
    background_.set(false);
    for (ENV_RECORD* r : {&engine.env.rec, &rig.ctx.env}) {
      mem_release(r->k.lock_file);
      mem_release(r->k.resource_lock_file_path);
      r->k.lock_file = r->k.resource_lock_file_path = nullptr;
    }
  }
  XCODE lock(const std::string& key, int32_t wait) { return x_call(LOCK, {x_text(key), x_int(wait)}); }
  FM_CTX other{nullptr};
  TIMER_TEST_POINTS saved_clock;
  BACKGROUND_MODE_SCOPE background_{false};
};

// Without a default lock file: message 26, Lock 2 and UnLock 1.
TEST_F(DsrcFuncs, NamedLocksWithoutALockFile) {
  ASSERT_LT(lock_default_key(), 0);
  const BUILTINS_SERVICES saved = builtins_services();
  SHOWN_MESSAGES shown({26});
  ASSERT_TRUE(shown.loaded);
  EXPECT_EQ(number(x_call(LOCK, {x_text("K"), x_int(0)})), 2);
  EXPECT_EQ(shown.numbers, std::vector<int32_t>{26});
  shown.clear();
  EXPECT_EQ(number(x_call(UNLOCK, {x_text("K")})), 1);
  EXPECT_EQ(shown.numbers, std::vector<int32_t>{26});
  builtins_services_set(saved);
}

TEST_F(LockFuncs, NamedLocksAreTakenOnceAndReleased) {
  ASSERT_GE(lock_default_key(), 0);
  EXPECT_EQ(number(lock("ORDERS", 0)), 0);
  EXPECT_EQ(number(lock("ORDERS", 0)), 1);  // held already
  EXPECT_EQ(number(lock("orders", 0)), 0);  // another key
  EXPECT_EQ(number(x_call(UNLOCK, {x_text("ORDERS")})), 1);
  EXPECT_EQ(number(x_call(UNLOCK, {x_text("ORDERS")})), 0);
  EXPECT_EQ(number(lock("ORDERS", 0)), 0);
  // Keys past 128 characters are cut there.
  EXPECT_EQ(number(lock(std::string(128, 'K') + "A", 0)), 0);
  EXPECT_EQ(number(lock(std::string(128, 'K') + "B", 0)), 1);
  EXPECT_EQ(waits(), 0);
}

TEST_F(LockFuncs, ALockHeldElsewhereIsWaitedFor) {
  const std::string key = "BATCH";
  g_held = LOCK_PAIR{lock_default_key(), str_hash(key.data(), static_cast<int32_t>(key.size()))};
  int fresh = 0;
  ASSERT_EQ(lock_record(other, g_held, &fresh), 1);
  // Wait 0 tries once; 1 second tries three times.
  g_release_after = 0;
  EXPECT_EQ(number(lock(key, 0)), 2);
  EXPECT_EQ(waits(), 0);
  EXPECT_EQ(number(lock(key, 1)), 2);
  EXPECT_EQ(g_now - g_start, 1000u);
  // Without end, until the other context lets it go.
  g_start = g_now;
  g_release_after = 5;
  EXPECT_EQ(number(lock(key, -1)), 0);
  EXPECT_EQ(g_now - g_start, 2500u);
  EXPECT_EQ(number(x_call(UNLOCK, {x_text(key)})), 1);
}

}  // namespace
