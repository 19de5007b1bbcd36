// The database procedure call of a call operation over the real data layer
// and gateways: on PostgreSQL a procedure's INOUT arguments and a
// function's OUT argument come back into the task's variables, a failing
// procedure leaves them unchanged and its transaction usable; on SQLite,
// which keeps no procedures, the call is refused and nothing changes. A
// leading '@' reaches the data layer as the flag on both.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "fm/cycle/db_proc.h"
#include "fm/def/proc_arg.h"
#include "fm/ctx/dbms_start.h"
#include "fm/txn/trans.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_services.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/ops_rig.h"
#include "support/const_texts_file.h"
#include "support/gw_kinds.h"
#include "settings/env_context.h"
#include "support/sql_gw_fixture.h"

namespace {

struct SEEN {
  std::string name;
  int32_t flag = -1;
  int32_t result = -1;
};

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
    EVENT_SERVICES es = event_services();
    previous_ = es;
    // The status line is the window system's status bar.
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      self->shown.emplace_back(text, static_cast<size_t>(n));
    };
    event_services_set(es);
    OPS_SERVICES s = ops_services();
    // The engine's entry, on this test's data-layer context.
    s.db_proc_call = [](RT&, const char* name, int32_t flag, int32_t count, FM_PROC_ARG* args, int32_t mode) {
      self->seen.name = name;
      self->seen.flag = flag;
      self->seen.result = fm_db_proc_call(*self->a, name, flag, mode, count, args);
      return self->seen.result;
    };
    ops_services_set(s);
    if constexpr (std::is_same_v<G, PG_GW>) {
      sql("CREATE PROCEDURE add_one(INOUT n numeric, INOUT s text) LANGUAGE plpgsql AS "
          "$$ BEGIN n := n + 1; s := upper(s); END $$");
      sql("CREATE FUNCTION twice(IN n numeric, OUT r numeric) LANGUAGE sql AS $$ SELECT n * 2 $$");
      sql("CREATE PROCEDURE refuse(INOUT n numeric) LANGUAGE plpgsql AS "
          "$$ BEGIN n := 0; RAISE EXCEPTION 'refused'; END $$");
    }
  }
  void TearDown() override {
    if (!rig) return;
    event_services_set(previous_);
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
  static std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::unique_ptr<OPS_RIG> rig;
  CONST_TEXTS_FILE texts;
  std::vector<std::string> shown;
  SEEN seen;
  EVENT_SERVICES previous_;
  ENV_RECORD* env_before_ = nullptr;
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(DbProcCall, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(DbProcCall, AnAtSignIsPassedAsTheFlagAndInOutArgumentsComeBack) {
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 41}, {'A', 6, "abc", 0}});
  const int32_t ok = op_call_udp(this->rig->rt, this->proc(t, "@SALES.add_one", 'S', {1, 2}));
  EXPECT_EQ(this->seen.name, "SALES.add_one");
  EXPECT_EQ(this->seen.flag, 1);
  if constexpr (std::is_same_v<TypeParam, PG_GW>) {
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(this->seen.result, 0);
    EXPECT_EQ(t.number(1), 42);
    EXPECT_EQ(this->trim(t.text(2)), "ABC");
  } else {
    // SQLite keeps no procedures: a clear refusal, nothing written back.
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(this->seen.result, 42);
    EXPECT_EQ(t.number(1), 41);
    EXPECT_EQ(this->trim(t.text(2)), "abc");
    ASSERT_FALSE(this->shown.empty());
    EXPECT_EQ(this->shown.back(), "message 42");
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*this->a, "SALES", text, &native, 0);
    EXPECT_NE(std::string(text).find("SQLite has no stored procedures"), std::string::npos) << text;
  }
  // Without the '@' the flag is 0.
  op_call_udp(this->rig->rt, this->proc(t, "SALES.add_one", 'S', {1, 2}));
  EXPECT_EQ(this->seen.flag, 0);
}

TYPED_TEST(DbProcCall, NamesWithoutADatabaseOrWithSqlNeverReachTheDbms) {
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 41}});
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "add_one", 'S', {1})), 0);
  EXPECT_EQ(this->seen.result, 1005);
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "NOSUCH.add_one", 'S', {1})), 0);
  EXPECT_NE(this->seen.result, 0);
  this->seen = SEEN{};
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.x\"; DROP TABLE y", 'S', {1})), 0);
  EXPECT_EQ(this->seen.flag, -1);  // refused by the operation's check
  // The data layer checks on its own as well.
  FM_PROC_ARG none{};
  EXPECT_EQ(fm_db_proc_call(*this->a, "SALES.a;b", 0, 1, 0, &none), 1005);
  EXPECT_EQ(t.number(1), 41);
}

TYPED_TEST(DbProcCall, AFunctionsOutArgumentAndAFailingProcedure) {
  if constexpr (!std::is_same_v<TypeParam, PG_GW>) GTEST_SKIP() << "PostgreSQL only";
  RIG_TASK& t = this->rig->open('B', {{'N', 0, "", 0}, {'N', 0, "", 7}});
  const int32_t x = t.expr(x_int(21));
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.twice", 'F', {-x, 1})), 1);
  EXPECT_EQ(t.number(1), 42);
  // A procedure that fails changes nothing, inside a transaction too.
  SQL_TABLE items("items");
  SQL_VIEW v(items);
  ASSERT_EQ(this->open_view(*this->a, items, v), 0);
  ASSERT_EQ(fm_trans(*this->a, 1, 'W', 0), 0);
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.refuse", 'S', {2})), 0);
  EXPECT_NE(this->seen.result, 0);
  EXPECT_EQ(t.number(2), 7);
  // The transaction is still usable: the next call, a row and the commit.
  EXPECT_EQ(op_call_udp(this->rig->rt, this->proc(t, "SALES.twice", 'F', {2, 1})), 1);
  EXPECT_EQ(t.number(1), 14);
  v.set(1, "Anna", "Oslo");
  EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 0);
  EXPECT_EQ(fm_trans(*this->a, 6, 'W', 0), 0);
  this->close_view(*this->a, items, v);
  EXPECT_EQ(TypeParam::raw(this->location, "items"), (ROWS{"1:Anna:Oslo"}));
}

}  // namespace
