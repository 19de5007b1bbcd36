// The data-source functions over each SQL gateway (SQLite files and a
// throw-away PostgreSQL server), on a real context whose application lists
// the data source "CUST"; the tables are read back behind the engine.
#include "builtins/task/dsrc_funcs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "builtins/frame.h"
#include "fm/fm_services.h"
#include "fm/remote/remote_link.h"
#include "fm/resident/resident.h"
#include "repository/apps/ctl_app.h"
#include "rt/ops/ops_rig.h"
#include "settings/db_sections.h"
#include "settings/srv_sections.h"
#include "support/exp_run.h"
#include "support/gw_kinds.h"

#include "dsrc_engine.h"

namespace {

enum : uint16_t {
  DBEXIST = 131, DBSIZE = 132, DBRECS = 133, DBDEL = 134, DISCSRVR = 211, DBCOPY = 239, DBDISCNT = 257,
};

// A context whose application's data source 1 is "CUST" of the database
// "SALES", over an engine made by the test.
class DSRC_APP_TEST : public ::testing::Test {
 protected:
  // The engine, the context, and the database and server lines of both
  // environment records (`lines`).
  void start(std::unique_ptr<DSRC_ENGINE> made, void (*lines)(ENV_RECORD& r, const std::string& location)) {
    engine = std::move(made);
    rig = std::make_unique<OPS_RIG>();
    rig->ctx.fm_start();
    for (ENV_RECORD* r : {&engine->env.rec, &rig->ctx.env}) lines(*r, location);
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    ctl_vec().get_app(0)->sec.files.alloc(1);
    cust.src.d.use_count = 1;
    cust.src.d.rec_len = dsrc_def_rec_len(&cust.src.d);
    rig->rt.file_entry(1).def = &cust.src.d;
  }
  void stop() {
    if (!rig) return;
    // The process's resident-table manager goes with the settings it was
    // made from.
    resident_manager_end();
    rig->rt.file_entry(1).def = nullptr;
    rig->rt.file_entry(1).open = nullptr;
    ctl_vec().close_current(rig->ctx.ctl_stack());
    rig->ctx.fm_stop();
    for (ENV_RECORD* r : {&engine->env.rec, &rig->ctx.env}) {
      r->free_databases();
      r->free_servers();
    }
    rig.reset();
  }
  void fill(int32_t rows) {
    SQL_VIEW v(cust);
    ASSERT_EQ(view_open_on(rig->ctx.fm, cust, v), 0);
    for (int32_t i = 1; i <= rows; ++i) {
      v.set(i, ("N" + std::to_string(i)).c_str(), "Oslo");
      ASSERT_EQ(rig->ctx.fm.fm_exec('I', &v.rec, 1), 0);
    }
    view_close_on(rig->ctx.fm, cust, v);
  }
  EXP_RESULT run(const XCODE& code, char want) { return exp_run(rig->ctx.evaluator, code, want); }
  bool logical(const XCODE& code) { return run(code, 'B').logical != 0; }
  int32_t number(const XCODE& code) { return run(code, 'N').as_int(); }

  std::unique_ptr<DSRC_ENGINE> engine;
  std::unique_ptr<OPS_RIG> rig;
  std::string location;
  SQL_TABLE cust{"CUST"};
};

template <class G>
class DsrcGw : public DSRC_APP_TEST {
 protected:
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    auto made = std::make_unique<DSRC_ENGINE>(G::module);
    location = G::location(made->dir, "sales");
    start(std::move(made), [](ENV_RECORD& r, const std::string& at) {
      r.set_server_line("DEFAULT", "1,NONE");
      r.set_database_line("SALES", ("5,,,,," + at).c_str());
    });
  }
  void TearDown() override {
    stop();
    engine.reset();
  }
  ROWS raw(const char* table) { return G::raw(location, table); }
};

using SqlKinds = ::testing::Types<SQLITE_GW, PG_GW>;
struct KIND_NAMES {
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_GW> ? "SQLite" : "PostgreSQL";
  }
};
TYPED_TEST_SUITE(DsrcGw, SqlKinds, KIND_NAMES);

TYPED_TEST(DsrcGw, ExistRecordsSizeAndDelete) {
  EXPECT_FALSE(this->logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  EXPECT_EQ(this->number(x_call(DBRECS, {x_int(1), x_text("")})), 0);
  this->fill(3);
  EXPECT_TRUE(this->logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  EXPECT_EQ(this->number(x_call(DBRECS, {x_int(1), x_text("")})), 3);
  EXPECT_EQ(this->number(x_call(DBSIZE, {x_int(1), x_text("")})), 3 * this->cust.src.d.rec_len);
  // A name that is no identifier reaches nothing; the table stays.
  EXPECT_FALSE(this->logical(x_call(DBDEL, {x_int(1), x_text("CUST; DROP TABLE CUST")})));
  EXPECT_EQ(this->raw("CUST").size(), 3u);
  EXPECT_TRUE(this->logical(x_call(DBDEL, {x_int(1), x_text("")})));
  EXPECT_TRUE(this->raw("CUST").empty());
  EXPECT_FALSE(this->logical(x_call(DBEXIST, {x_int(1), x_text("")})));
  EXPECT_FALSE(this->logical(x_call(DBDEL, {x_int(1), x_text("")})));
}

TYPED_TEST(DsrcGw, DbCopyMakesATableWithTheSameRows) {
  this->fill(4);
  EXPECT_TRUE(this->logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("CUSTCOPY")})));
  EXPECT_EQ(this->raw("CUSTCOPY"), this->raw("CUST"));
  EXPECT_EQ(this->raw("CUSTCOPY").size(), 4u);
  EXPECT_FALSE(this->logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("CUSTCOPY")})));
  EXPECT_FALSE(this->logical(x_call(DBCOPY, {x_int(1), x_text(""), x_text("X\"; DROP TABLE \"CUST")})));
  EXPECT_EQ(this->raw("CUST").size(), 4u);
}

TYPED_TEST(DsrcGw, DbDiscntClosesTheConnectionOnlyWhenNothingUsesIt) {
  this->fill(2);
  SQL_VIEW v(this->cust);
  ASSERT_EQ(view_open_on(this->rig->ctx.fm, this->cust, v), 0);
  this->rig->rt.file_entry(1).open = &this->cust.ofr;
  EXPECT_FALSE(this->logical(x_call(DBDISCNT, {x_text("SALES")})));
  this->rig->rt.file_entry(1).open = nullptr;
  view_close_on(this->rig->ctx.fm, this->cust, v);
  EXPECT_TRUE(this->logical(x_call(DBDISCNT, {x_text("SALES")})));
  // A new connection serves the next call.
  EXPECT_EQ(this->number(x_call(DBRECS, {x_int(1), x_text("")})), 2);
}

// A data source on a remote data server (the test server on loopback,
// through the TCP communication gateway): DiscSrvr closes the link, and the
// next call opens a new one.
class DiscSrvrRemote : public DSRC_APP_TEST {
 protected:
  void SetUp() override {
    start(std::make_unique<DSRC_ENGINE>("QNMEM", REMOTE_GW::more()), [](ENV_RECORD& r, const std::string&) {
      r.set_server_line("REMOTE", REMOTE_GW::server_line().c_str());
      r.set_server_line("DEFAULT", "1,NONE");
      r.set_database_line("SALES", "5,,REMOTE,,,/data/sales");
    });
    int32_t resident = 0;
    server_table_load(&resident);
    db_table_load(nullptr, "");
    db_table_reset();
  }
  void TearDown() override {
    stop();
    db_links_close_all();
    db_table_free();
    server_table_free();
    REMOTE_GW::server().reset();
    engine.reset();
  }
};

TEST_F(DiscSrvrRemote, ClosesTheLinkAndTheNextCallOpensANewOne) {
  // No link yet.
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("REMOTE")})));
  {
    SQL_VIEW v(cust);
    ASSERT_EQ(view_open_on(rig->ctx.fm, cust, v), 0);
    v.set(1, "N1", "Oslo");
    ASSERT_EQ(rig->ctx.fm.fm_exec('I', &v.rec, 1), 0);
    view_close_on(rig->ctx.fm, cust, v);
  }
  EXPECT_EQ(REMOTE_GW::raw("CUST").size(), 1u);
  EXPECT_TRUE(logical(x_call(DISCSRVR, {x_text("REMOTE  ")})));
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("REMOTE")})));  // closed already
  EXPECT_FALSE(logical(x_call(DISCSRVR, {x_text("NOSUCH")})));
  EXPECT_EQ(number(x_call(DBRECS, {x_int(1), x_text("")})), 1);
  EXPECT_TRUE(logical(x_call(DISCSRVR, {x_text("remote")})));
}

}  // namespace
