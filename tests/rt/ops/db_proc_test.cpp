// The database procedure call of a call operation over the engine's own
// entry, the data layer of the rig's context and the real gateways: on
// PostgreSQL a procedure's INOUT arguments and a function's OUT argument
// come back into the task's variables, a procedure runs as a procedure and
// a function as a function only, a failing procedure leaves them unchanged
// and its transaction usable; on SQLite, which keeps no procedures, the
// call is refused and nothing changes. A leading '@' goes before the name
// reaches the data layer; a name that is no identifier never reaches it.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "fm/cycle/db_proc.h"
#include "fm/def/proc_arg.h"
#include "fm/ctx/dbms_start.h"
#include "fm/txn/trans.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/ops_rig.h"
#include "support/const_texts_file.h"
#include "support/gw_kinds.h"
#include "settings/env_context.h"
#include "support/sql_gw_fixture.h"

namespace {

template <class G>
class DbProcCall : public SQL_GW_FIXTURE {
 protected:
  DbProcCall() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  static inline DbProcCall* self = nullptr;

  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    self = this;
    rig = std::make_unique<OPS_RIG>();
    // The rig's context made its own settings current: the databases are
    // the fixture's.
    env_before_ = env_current_set(&this->env_.rec);
    for (int n : {42, 1005, 2}) texts.set(n, "message " + std::to_string(n));
    texts.load();
    STARTUP_WINDOW_SERVICES es = startup_window_services();
    previous_ = es;
    // The status line is the window system's status bar.
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      self->shown.emplace_back(text, static_cast<size_t>(n));
    };
    startup_window_services_set(es);
    // The context's data layer, started as a context's start does, on the
    // fixture's databases.
    ASSERT_EQ(fm().file_slots, nullptr) << "the rig's context started its data layer";
    fm().fm_init();
    fm_started_ = true;
    if constexpr (std::is_same_v<G, PG_GW>) {
      sql("CREATE PROCEDURE add_one(INOUT n numeric, INOUT s text) LANGUAGE plpgsql AS "
          "$$ BEGIN n := n + 1; s := upper(s); END $$");
      sql("CREATE FUNCTION twice(IN n numeric, OUT r numeric) LANGUAGE sql AS $$ SELECT n * 2 $$");
      sql("CREATE PROCEDURE refuse(INOUT n numeric) LANGUAGE plpgsql AS "
          "$$ BEGIN n := 0; RAISE EXCEPTION 'refused'; END $$");
      sql("CREATE FUNCTION answer() RETURNS void LANGUAGE sql AS $$ SELECT $$");
      sql("CREATE PROCEDURE double_it(INOUT n numeric) LANGUAGE plpgsql AS $$ BEGIN n := n * 2; END $$");
    }
  }
  void TearDown() override {
    if (!rig) return;
    if (fm_started_) fm().fm_term();
    startup_window_services_set(previous_);
    env_current_set(env_before_);
    rig.reset();
    SQL_GW_FIXTURE::TearDown();
  }
  void sql(const std::string& text) {
    PGconn* c = PQconnectdb(this->location.c_str());
    PGresult* r = PQexec(c, text.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  // A call of kind 'U' with the arguments: a positive number is the task's
  // variable of that index, a negative one the expression of that number.
  int32_t proc(RIG_TASK& t, const std::string& name, char kind, const std::vector<int32_t>& args) {
    uint8_t* c = t.def->append(TT_CALLS);
    c[CL_KIND_AT] = 'U';
    ent_word_set(c, 0, t.expr(x_text(name)));
    c[CL_PROC_KIND_AT] = static_cast<uint8_t>(kind);
    int32_t first = 0;
    for (int32_t a : args) {
      uint8_t* e = t.def->append(TT_TEXTS);
      if (!first) first = t.def->count(TT_TEXTS);
      if (a > 0) ent_word_set(e, 8, a);
      else ent_word_set(e, 12, -a);
    }
    ent_word_set(c, CL_ARG_COUNT_AT, static_cast<int32_t>(args.size()));
    ent_word_set(c, CL_ARG_FIRST_AT, first);
    return t.def->count(TT_CALLS);
  }
  // A call operation of kind 'U' (through the call operation's dispatch):
  // the procedure kind, with variable 1 as its one argument or none.
  int32_t call(RIG_TASK& t, const std::string& name, char kind, bool with_arg) {
    uint8_t* c = t.def->append(TT_CALLS);
    c[CL_KIND_AT] = 'U';
    ent_word_set(c, 0, t.expr(x_text(name)));
    ent_word_set(c, 4, COMP_OWN);
    ent_word_set(c, CL_SAVE_COND_AT, 'N');
    c[CL_PROC_KIND_AT] = static_cast<uint8_t>(kind);
    if (with_arg) {
      uint8_t* a = t.def->append(TT_TEXTS);
      ent_word_set(a, 8, 1);
      ent_word_set(c, CL_ARG_COUNT_AT, 1);
      ent_word_set(c, CL_ARG_FIRST_AT, t.def->count(TT_TEXTS));
    }
    return op_call(rig->rt, t.def->count(TT_CALLS));
  }
  // The table "items" with its one row written through the context's data
  // layer.
  void items_row() {
    SQL_TABLE items("items");
    SQL_VIEW v(items);
    ASSERT_EQ(this->open_view(fm(), items, v), 0);
    v.set(1, "Anna", "Oslo");
    ASSERT_EQ(fm().fm_exec('I', &v.rec, 1), 0);
    this->close_view(fm(), items, v);
  }
  FM_CTX& fm() { return rig->ctx.fm; }
  std::string last_shown() const { return shown.empty() ? std::string() : shown.back(); }
  static std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::unique_ptr<OPS_RIG> rig;
  CONST_TEXTS_FILE texts;
  std::vector<std::string> shown;
  bool fm_started_ = false;
  STARTUP_WINDOW_SERVICES previous_;
  ENV_RECORD* env_before_ = nullptr;
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(DbProcCall, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(DbProcCall, AnAtSignGoesBeforeTheNameAndInOutArgumentsComeBack) {
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 41}, {'A', 6, "abc", 0}});
  const int32_t ok = op_call_udp(this->rig->rt, this->proc(t, "@SALES.add_one", 'S', {1, 2}));
  if constexpr (std::is_same_v<TypeParam, PG_GW>) {
    // The procedure of the name without its '@' ran.
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(this->shown.empty()) << this->last_shown();
    EXPECT_EQ(t.number(1), 42);
    EXPECT_EQ(this->trim(t.text(2)), "ABC");
    // Without the '@' the same procedure runs.
    EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.add_one", 'S', {1, 2})), 1);
    EXPECT_EQ(t.number(1), 43);
  } else {
    // SQLite keeps no procedures: a clear refusal (the name reached the
    // data layer's database), nothing written back.
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(t.number(1), 41);
    EXPECT_EQ(this->trim(t.text(2)), "abc");
    EXPECT_EQ(this->last_shown(), "message 42");
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(this->fm(), "SALES", text, &native, 0);
    EXPECT_NE(std::string(text).find("SQLite has no stored procedures"), std::string::npos) << text;
    this->shown.clear();
    EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.add_one", 'S', {1, 2})), 0);
    EXPECT_EQ(this->last_shown(), "message 42");
  }
}

TYPED_TEST(DbProcCall, NamesWithoutADatabaseOrWithSqlNeverReachTheDbms) {
  this->items_row();
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 41}});
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "add_one", 'S', {1})), 0);
  EXPECT_EQ(this->last_shown(), "message 1005");
  this->shown.clear();
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "NOSUCH.add_one", 'S', {1})), 0);
  EXPECT_FALSE(this->shown.empty());
  // Refused by the operation's check: the table is still there.
  this->shown.clear();
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.x\"; DROP TABLE \"items\"", 'S', {1})), 0);
  EXPECT_EQ(this->last_shown(), "Invalid procedure name: SALES.x\"; DROP TABLE \"items\"");
  EXPECT_EQ(TypeParam::raw(this->location, "items"), (ROWS{"1:Anna:Oslo"}));
  // The data layer checks on its own as well.
  FM_PROC_ARG none{};
  EXPECT_EQ(fm_db_proc_call(this->fm(), "SALES.a;b", 0, 1, 0, &none), 1005);
  EXPECT_EQ(t.number(1), 41);
}

TYPED_TEST(DbProcCall, TheCallOperationTellsAProcedureFromAFunction) {
  if constexpr (!std::is_same_v<TypeParam, PG_GW>) GTEST_SKIP() << "PostgreSQL only";
  this->items_row();
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 21}});
  // A procedure (kind 'S') with its one argument; the changed value is
  // stored back.
  EXPECT_EQ(this->call(t, "@SALES.double_it", 'S', true), 1);
  EXPECT_TRUE(this->shown.empty()) << this->last_shown();
  EXPECT_EQ(t.number(1), 42);
  // A function (kind 'F') without arguments.
  EXPECT_EQ(this->call(t, "SALES.answer", 'F', false), 1);
  EXPECT_TRUE(this->shown.empty()) << this->last_shown();
  // Each kind reaches only its own: the DBMS refuses the other, the
  // variable stays.
  EXPECT_EQ(this->call(t, "SALES.double_it", 'F', true), 0);
  EXPECT_EQ(this->last_shown(), "message 2");
  this->shown.clear();
  EXPECT_EQ(this->call(t, "SALES.answer", 'S', false), 0);
  EXPECT_EQ(this->last_shown(), "message 2");
  EXPECT_EQ(t.number(1), 42);
  // A name that is no identifier: its message, and nothing reached the DBMS.
  this->shown.clear();
  EXPECT_EQ(this->call(t, "x; DROP TABLE items", 'S', false), 0);
  EXPECT_EQ(this->last_shown(), "Invalid procedure name: x; DROP TABLE items");
  EXPECT_EQ(TypeParam::raw(this->location, "items"), (ROWS{"1:Anna:Oslo"}));
}

TYPED_TEST(DbProcCall, AFunctionsOutArgumentAndAFailingProcedure) {
  if constexpr (!std::is_same_v<TypeParam, PG_GW>) GTEST_SKIP() << "PostgreSQL only";
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 0}, {'N', 0, "", 7}});
  const int32_t x = t.expr(x_int(21));
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.twice", 'F', {-x, 1})), 1);
  EXPECT_EQ(t.number(1), 42);
  // A procedure that fails changes nothing, inside a transaction too; the
  // DBMS's refusal is shown.
  SQL_TABLE items("items");
  SQL_VIEW v(items);
  ASSERT_EQ(this->open_view(this->fm(), items, v), 0);
  ASSERT_EQ(fm_trans(this->fm(), 1, 'W', 0), 0);
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.refuse", 'S', {2})), 0);
  EXPECT_EQ(this->last_shown(), "message 2");
  EXPECT_EQ(t.number(2), 7);
  // The transaction is still usable: the next call, a row and the commit.
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.twice", 'F', {2, 1})), 1);
  EXPECT_EQ(t.number(1), 14);
  v.set(1, "Anna", "Oslo");
  EXPECT_EQ(this->fm().fm_exec('I', &v.rec, 1), 0);
  EXPECT_EQ(fm_trans(this->fm(), 6, 'W', 0), 0);
  this->close_view(this->fm(), items, v);
  EXPECT_EQ(TypeParam::raw(this->location, "items"), (ROWS{"1:Anna:Oslo"}));
}

}  // namespace
