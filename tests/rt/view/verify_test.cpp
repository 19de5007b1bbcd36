// Record verification before write over two data-layer contexts on one
// table (SQLite files and a throw-away PostgreSQL server): another user's
// change goes through the error policy with 5 and shows the new values
// unless the policy ignores it; another user's delete gives 47 and message
// 103 (in a batch task the task then ends).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <string>
#include <vector>

#include "base/sys/timer_tbl.h"
#include "fm/cycle/db_err.h"
#include "rt/view/link_read.h"
#include "rt/view/verify.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "support/dispatch_rig.h"
#include "support/gw_kinds.h"
#include "support/other_user_sql.h"
#include "support/shown_messages.h"
#include "support/view_fixture.h"

namespace {

// Non-zero: the database-error handlers leave this event current.
int32_t g_handler_event = 0;

// The error kinds the verification raises.
constexpr int32_t KIND_CHANGED = 5;
constexpr int32_t KIND_GONE = 47;

// The process's default context, made first as the start-up makes it; the
// data layer's main settings stay the fixture's record (its databases).
struct MAIN_CONTEXT {
  ENV_RECORD* kept = env_main();
  std::unique_ptr<GCTX> main = std::make_unique<GCTX>(GCTX_DEFAULT_ID);
  MAIN_CONTEXT() { env_main_set(kept); }
};

// The running context the verification reports to, a context beside the
// default one (it copies the main settings and starts its data layer):
// three task levels on its tree (root, mid, leaf), the root's user events
// that the error kinds raise with the error policy's letter as their
// force-exit letter, each handled by a handler of the leaf that the
// runtime finds and runs; the messages the context's sink shows.
struct RUNNING : MAIN_CONTEXT, THREE_LEVEL_RIG {
  GCTX& ctx = rig.context;
  SHOWN_MESSAGES shown{VERIFY_MSG_GONE, VERIFY_MSG_CHANGED_ONLINE, VERIFY_MSG_CHANGED_BATCH, VERIFY_MSG_LOCK};
  RUNNING() {
    std::vector<int32_t> ids;
    for (int32_t kind : {KIND_CHANGED, KIND_GONE}) {
      const int32_t ue = rig.user_event(root, trig_error(kind), 'A');
      ids.push_back(100 + ue);
      const std::string name = "on-" + std::to_string(kind);
      rig.handler(leaf, name, trig_user(ue, 2), 'S', -1, -1, 'Y', [](RIG_BODY& b) { b.probe(); });
      rig.on_run[name] = [this] {
        if (g_handler_event) ctx.events.current.code = static_cast<uint16_t>(g_handler_event);
      };
    }
    rig.user_event_ids(rt_at(1), ids);
    rig.build_all();
  }
  // The error policy's letter: the force-exit letter of both user events.
  void answer(char letter) {
    for (USER_EVENT& u : root->events) u.letter = letter;
    rig.build_all();
  }
  // The error kinds whose handlers ran, in order.
  std::vector<int32_t> policy() const {
    std::vector<int32_t> out;
    for (const std::string& n : ran()) out.push_back(std::atoi(n.c_str() + std::strlen("on-")));
    return out;
  }
  // The messages shown, by number.
  std::vector<int32_t> messages() const { return shown.numbers; }
  // The pending exit code and the exit letter of the runtime object.
  std::vector<std::pair<int32_t, char>> exits() const {
    if (!ctx.rt.pending_code && !ctx.rt.exit_letter) return {};
    return {{ctx.rt.pending_code, static_cast<char>(ctx.rt.exit_letter)}};
  }
  // The verification with this context running it.
  int32_t verify(TASK_VIEW& v, VERIFY_STATE& st, int multi_user, const VERIFY_CALL& call = {}) {
    GCTX_USE use{&ctx};
    return view_record_verify(v, st, multi_user, call);
  }
  void clear() {
    shown.clear();
    rig.runs_clear();
    ctx.rt.pending_code = 0;
    ctx.rt.exit_letter = 0;
  }
};

template <class G>
class Verify : public SQL_GW_FIXTURE {
 protected:
  Verify() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    g_handler_event = 0;
    running = std::make_unique<RUNNING>();
    // The main settings are the fixture's record again (the rig's parts
    // bind records of their own as they start).
    env_main_set(&this->env_.rec);
    // The running context's settings know the fixture's database.
    running->ctx.env.set_server_line("DEFAULT", "1,NONE");
    running->ctx.env.set_database_line("SALES", ("5,,,,," + this->location).c_str());
    // The data layer's real error policy over the running context's error
    // state, its handlers found and run by the runtime (the start-up's
    // tables).
    this->a->owner = &running->ctx;
  }
  void TearDown() override {
    if (this->a) this->a->owner = nullptr;
    running.reset();
    if (this->a) {
      // The default context took the main settings with it.
      env_main_set(&this->env_.rec);
      SQL_GW_FIXTURE::TearDown();
    }
  }
  // A batch task over items (ID, NAME); rows 1 .. 3.
  VIEW_DEF items(SQL_TABLE& t) {
    SQL_VIEW v(t);
    EXPECT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Anna", "Oslo"}, {2, "Bert", "Rome"}, {3, "Cleo", "Paris"}});
    this->close_view(*this->a, t, v);
    EXPECT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    VIEW_DEF d;
    d.task_kind = 'B';
    d.main_ref = 1;
    d.main_table = &t.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, name;
    id.column = 1;
    name.column = 2;
    d.fields = {id, name};
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}};
    return d;
  }
  std::string name_of(TASK_VIEW& v) {
    uint8_t* st = nullptr;
    std::string c(reinterpret_cast<const char*>(v.field_value(1, &st)), 10);
    while (!c.empty() && (c.back() == ' ' || c.back() == 0)) c.pop_back();
    return c;
  }
  void name_set(TASK_VIEW& v, const char* name) {
    uint8_t* st = nullptr;
    test_put_alpha(v.field_value(1, &st), 10, name);
  }
  // The other user (another connection) changes or deletes row 1.
  void other_user(char op, const char* name = "Other") {
    const std::string set = std::string("UPDATE items SET \"NAME\" = '") + name + "' WHERE \"ID\" = 1";
    const std::string sql = op == 'U' ? set : std::string("DELETE FROM items WHERE \"ID\" = 1");
    ASSERT_TRUE(other_user_sql<G>(this->dir_, sql)) << sql;
  }
  // A's task at its first record, kept as read.
  void first_record(TASK_VIEW& v, VERIFY_STATE& st) {
    eval.view = &v;
    ASSERT_EQ(test_view_start(v, eval), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    ASSERT_EQ(v.view_scan_run(), 1);
    ASSERT_EQ(name_of(v), "Anna");
    st.lock_letter = 'B';
    st.level = 'U';
    verify_keep(v, st);
    // The task holds the record, not the cursor's read.
    v.view_cursor_close();
  }
  void stop(TASK_VIEW& v) {
    v.view_cursor_close();
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  std::unique_ptr<RUNNING> running;
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(Verify, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(Verify, AnotherUsersChangeRunsThePolicyWithFive) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  for (char answer : {'A', 'I'}) {
    SCOPED_TRACE(answer);
    this->running->answer(answer);
    this->running->clear();
    TASK_VIEW v(&d, &this->eval, this->a.get());
    VERIFY_STATE st;
    this->first_record(v, st);
    this->other_user('U');
    this->name_set(v, "Mine");
    const int32_t ok = this->running->verify(v, st, 1);
    EXPECT_EQ(this->running->policy(), std::vector<int32_t>{KIND_CHANGED});
    if (answer == 'I') {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(this->name_of(v), "Mine");  // the user's values win
      EXPECT_TRUE(this->running->messages().empty());
      EXPECT_TRUE(this->running->exits().empty());
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(this->name_of(v), "Other");  // the other user's values are shown
      EXPECT_EQ(this->running->messages(), std::vector<int32_t>{VERIFY_MSG_CHANGED_BATCH});
      EXPECT_EQ(this->running->exits(), (std::vector<std::pair<int32_t, char>>{{5, 'h'}}));
      EXPECT_EQ(this->running->ctx.rt.third_exit, 'A');  // the policy's letter goes with it
      // A second call for the same record answers at once.
      EXPECT_EQ(this->running->verify(v, st, 1), 0);
      EXPECT_EQ(this->running->policy().size(), 1u);
    }
    this->stop(v);
    // Back to the first name for the next round.
    this->other_user('U', "Anna");
  }
}

TYPED_TEST(Verify, AnUnchangedRecordKeepsTheUsersValues) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE st;
  this->first_record(v, st);
  this->name_set(v, "Mine");
  EXPECT_EQ(this->running->verify(v, st, 1), 1);
  EXPECT_EQ(this->name_of(v), "Mine");
  EXPECT_TRUE(this->running->policy().empty());
  // Single-user mode and lock letter 'M' verify nothing.
  VERIFY_STATE off;
  EXPECT_EQ(this->running->verify(v, off, 1), 1);
  VERIFY_STATE single;
  single.lock_letter = 'B';
  EXPECT_EQ(this->running->verify(v, single, 0), 1);
  EXPECT_TRUE(this->running->policy().empty());
  this->stop(v);
}

// The room a released view's state left (its copies, emptied or not) is
// never taken for the record as read: each is overwritten by the keep.
TYPED_TEST(Verify, TheRoomOfAnEarlierViewIsNeverTheRecordAsRead) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  // The record as a first view kept it, the model of stale copies.
  VERIFY_STATE::COPY read;
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    VERIFY_STATE st;
    this->first_record(v, st);
    ASSERT_FALSE(st.first.empty());
    read = st.first[0];
    this->stop(v);
  }
  ASSERT_FALSE(read.values.empty());
  VERIFY_STATE::COPY flipped = read, nulls = read, longer, shorter;
  for (uint8_t& b : flipped.values) b = static_cast<uint8_t>(~b);
  std::fill(nulls.status.begin(), nulls.status.end(), uint8_t{1});
  longer.values.assign(read.values.size() + 64, 0xAB);
  longer.status.assign(read.status.size() + 4, 0);
  shorter.values.assign(1, 0);
  const struct {
    const char* name;
    std::vector<VERIFY_STATE::COPY> spare;
  } cases[] = {{"values flipped", {flipped}},
               {"all null", {nulls}},
               {"longer", {longer}},
               {"shorter and emptied", {shorter, VERIFY_STATE::COPY{}}},
               {"the same record", {read, read}}};
  for (const auto& c : cases)
    for (bool other : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (other ? ", changed by another user" : ""));
      this->running->answer('A');
      this->running->clear();
      TASK_VIEW v(&d, &this->eval, this->a.get());
      VERIFY_STATE st;
      st.spare = c.spare;
      this->first_record(v, st);
      EXPECT_LT(st.spare.size(), c.spare.size());  // the room served the keep
      if (other) this->other_user('U');
      this->name_set(v, "Mine");
      const int32_t ok = this->running->verify(v, st, 1);
      if (other) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(this->running->policy(), std::vector<int32_t>{KIND_CHANGED});
      } else {
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(this->name_of(v), "Mine");
        EXPECT_TRUE(this->running->policy().empty());
      }
      this->stop(v);
      if (other) this->other_user('U', "Anna");
    }
}

TYPED_TEST(Verify, AnotherUsersDeleteGivesFortySevenAndMessage103) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  d.task_kind = 'O';  // a batch task passes over a record gone at its re-read
  this->running->answer('A');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE st;
  this->first_record(v, st);
  this->other_user('D');
  EXPECT_EQ(this->running->verify(v, st, 1), 0);
  // The re-read's own fetch and the verification each ask the policy.
  EXPECT_EQ(this->running->policy(), (std::vector<int32_t>{KIND_GONE, KIND_GONE}));
  EXPECT_EQ(this->running->messages(), std::vector<int32_t>{VERIFY_MSG_GONE});
  EXPECT_EQ(this->running->exits(), (std::vector<std::pair<int32_t, char>>{{47, 'h'}}));
  EXPECT_EQ(v.position.is_null, 1);
  this->stop(v);
}

// A batch task: the record is checked at its update step only; gone behind
// the task there, message 103 says so once and the task ends.
TYPED_TEST(Verify, ABatchTaskEndsOnARecordGoneAtItsUpdate) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  this->running->answer('A');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE st;
  this->first_record(v, st);
  this->other_user('D');
  // In the record suffix nothing is read again under lock letter 'B'.
  st.level = 'S';
  EXPECT_EQ(this->running->verify(v, st, 1), 1);
  EXPECT_TRUE(this->running->policy().empty());
  EXPECT_TRUE(this->running->messages().empty());
  EXPECT_EQ(v.position.is_null, 0);
  st.level = 'U';
  EXPECT_EQ(this->running->verify(v, st, 1), 0);
  EXPECT_EQ(this->running->messages(), std::vector<int32_t>{VERIFY_MSG_GONE});
  EXPECT_EQ(this->running->exits(), (std::vector<std::pair<int32_t, char>>{{47, 't'}}));
  EXPECT_EQ(v.position.is_null, 1);
  // Said once: a second call for the record answers at once.
  EXPECT_EQ(this->running->verify(v, st, 1), 0);
  EXPECT_EQ(this->running->messages().size(), 1u);
  this->stop(v);
}

// Immediate locks: the record is checked as it is left (level 'B', and an
// operation's 'O' counts as 'B'), never at its update step.
TYPED_TEST(Verify, ImmediateLocksCheckTheRecordWhenItIsLeft) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  this->running->answer('A');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE st;
  this->first_record(v, st);
  st.lock_letter = 'I';
  this->other_user('D');
  for (char level : {'U', 'S', 'P'}) {
    st.level = level;
    EXPECT_EQ(this->running->verify(v, st, 1), 1) << level;
  }
  EXPECT_TRUE(this->running->policy().empty());
  EXPECT_TRUE(this->running->messages().empty());
  st.level = 'O';
  EXPECT_EQ(this->running->verify(v, st, 1), 0);
  EXPECT_EQ(st.level, 'O');
  EXPECT_EQ(this->running->messages(), std::vector<int32_t>{VERIFY_MSG_GONE});
  EXPECT_EQ(this->running->exits(), (std::vector<std::pair<int32_t, char>>{{47, 't'}}));
  this->stop(v);
}

// An online task checking at the update step (lock letter 'B') takes the
// event that led to the check, event 33 in its place, whatever the check
// found; other lock letters and batch tasks leave the current event. A
// check the operation asked for (lock letter 'O') that lets the record be
// written puts back the event the error policy's handler replaced.
TYPED_TEST(Verify, TheCurrentEventAfterTheCheck) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  constexpr int32_t EVENT = 9;     // the event current when the check starts
  constexpr int32_t HANDLER = 77;  // the one the handler leaves
  struct CASE {
    char kind;
    char lock;
    char other;   // 0 nothing, 'U' changed, 'D' deleted behind the task
    char answer;  // the error policy's letter
    int32_t ok;
    int32_t event;
  };
  const CASE cases[] = {
      {'O', 'B', 0, 'A', 1, EV_PUT_BACK},     {'O', 'B', 'U', 'A', 0, EV_PUT_BACK},
      {'O', 'B', 'U', 'I', 1, EV_PUT_BACK},   {'O', 'B', 'D', 'A', 0, EV_PUT_BACK},
      {'O', 'N', 0, 'A', 1, EVENT},           {'O', 'N', 'U', 'A', 0, HANDLER},
      {'O', 'O', 0, 'A', 1, EVENT},           {'O', 'O', 'U', 'I', 1, EVENT},
      {'O', 'O', 'U', 'A', 0, HANDLER},       {'B', 'B', 0, 'A', 1, EVENT},
      {'B', 'B', 'U', 'A', 0, HANDLER},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE((std::string{c.kind, c.lock, c.other ? c.other : '-', c.answer}));
    d.task_kind = c.kind;
    this->running->answer(c.answer);
    g_handler_event = HANDLER;
    this->running->clear();
    TASK_VIEW v(&d, &this->eval, this->a.get());
    VERIFY_STATE st;
    this->first_record(v, st);
    st.lock_letter = c.lock;
    if (c.other) this->other_user(c.other);
    this->running->ctx.events.current = EVENT_REC{};
    this->running->ctx.events.current.code = EVENT;
    EXPECT_EQ(this->running->verify(v, st, 1), c.ok);
    EXPECT_EQ(this->running->ctx.events.current.code, c.event);
    this->stop(v);
    // Row 1 as it was for the next case.
    if (c.other == 'U') this->other_user('U', "Anna");
    if (c.other == 'D') {
      ASSERT_TRUE(other_user_sql<TypeParam>(this->dir_, "INSERT INTO items (\"ID\", \"NAME\", \"CITY\") VALUES (1, 'Anna', 'Oslo')"));
    }
  }
  g_handler_event = 0;
  d.task_kind = 'B';
}

// A link read: a numeric success field holds 0 after a read that found its
// record and 1 after one that found none, whose fields keep their defaults.
TYPED_TEST(Verify, TheSuccessFieldOfALinkRead) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  VIEW_DEF d = this->items(t);
  {
    SQL_VIEW c(cities);
    ASSERT_EQ(this->open_view(*this->a, cities, c), 0);
    this->insert_rows(*this->a, c, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}});
    this->close_view(*this->a, cities, c);
  }
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_FIELD city, lcity, country, found;
  city.column = 3;
  lcity.source = country.source = 1;
  lcity.column = 3;
  lcity.locate_from = lcity.locate_to = 9;
  country.column = 2;
  found.kind = 'V';
  found.column = 1;
  d.fields.push_back(city);     // 2
  d.fields.push_back(lcity);    // 3
  d.fields.push_back(country);  // 4
  d.fields.push_back(found);    // 5
  VIEW_LINK l;
  l.kind = 'R';
  l.table_ref = 2;
  l.table = &cities.ofr;
  l.first_field = 3;
  l.field_count = 2;
  l.key = 1;
  d.links.push_back(l);
  d.tables.push_back(VIEW_TABLE{2, 'W', 'N', 'N', 'W'});
  d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}, VIEW_STEP{1, 5}};
  this->eval.ref(9, 2);
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE vst;
  this->first_record(v, vst);  // Anna of Oslo
  auto text = [&v](int32_t f) {
    uint8_t* st = nullptr;
    std::string c(reinterpret_cast<const char*>(v.field_value(f, &st)), 6);
    while (!c.empty() && (c.back() == ' ' || c.back() == 0)) c.pop_back();
    return c;
  };
  auto success = [&v] {
    uint8_t* st = nullptr;
    return test_get_num(v.field_value(5, &st));
  };
  LINK_READ_STATE st;
  st.success[0] = 5;
  EXPECT_EQ(view_link_fetch(v, st, 0), LINK_READ_OK);
  EXPECT_EQ(text(4), "Norway");
  EXPECT_EQ(success(), 0);
  EXPECT_EQ(st.exit_letter, 0);
  // A city the table does not hold.
  uint8_t* cs = nullptr;
  test_put_alpha(v.field_value(2, &cs), 8, "Paris");
  EXPECT_EQ(view_link_fetch(v, st, 0), LINK_READ_NONE);
  EXPECT_EQ(text(4), "");
  EXPECT_EQ(success(), 1);
  EXPECT_EQ(st.exit_letter, 0);
  // A link of kind 'A' never reads.
  d.links[0].kind = 'A';
  test_put_alpha(v.field_value(2, &cs), 8, "Oslo");
  EXPECT_EQ(view_link_fetch(v, st, 0), LINK_READ_NONE);
  EXPECT_EQ(success(), 1);
  d.links[0].kind = 'R';
  this->stop(v);
}

}  // namespace

namespace {

// The lock of the check, had under a transaction where one must hold it:
// the begin letter 'L' or 'P', or a view that holds its locks with the
// task's lock test, begins a record-level transaction of the task's kind
// outside a transaction; a view that holds its locks without either cannot
// have the lock (message 150, a second's wait, the exit letter 'l', no
// check); a check that asks for no lock, or one inside a transaction,
// begins none.
template <class G>
class VerifyLock : public Verify<G> {};
TYPED_TEST_SUITE(VerifyLock, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(VerifyLock, TheLockStrategyBeginsARecordTransactionOrRefuses) {
  SQL_TABLE t("items");
  VIEW_DEF d = this->items(t);
  // Multi-user for the data layer and for the running context.
  this->env_.rec.k.multi_user = true;
  this->running->ctx.env.k.multi_user = true;
  RT& rt = this->running->ctx.rt;
  RT_TASK* task = this->running->ctx.tree.cur.rt;
  ASSERT_NE(task, nullptr);
  task->trans_mode = 'D';  // the task's kind: 2, the engine's own transaction
  struct CASE {
    char begin;
    int hold, test;
    int opened;   // a transaction open before the check
    int result;
    int begun;    // a record-level transaction open after it
    int refused;  // message 150, the exit letter 'l'
  };
  const CASE cases[] = {
      {'L', 0, 0, 0, 1, 1, 0}, {'P', 0, 0, 0, 1, 1, 0}, {0, 1, 1, 0, 1, 1, 0}, {'U', 1, 1, 0, 1, 1, 0},
      {0, 1, 0, 0, 0, 0, 1},   {'T', 1, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 1, 0, 0}, {'U', 0, 0, 0, 1, 0, 0},
      {'L', 1, 0, 1, 1, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(1, c.begin ? c.begin : '0') + " hold " + std::to_string(c.hold) + " test " +
                 std::to_string(c.test) + " opened " + std::to_string(c.opened));
    this->running->clear();
    TASK_VIEW v(&d, &this->eval, this->a.get());
    VERIFY_STATE st;
    this->first_record(v, st);
    if (c.opened) {
      GCTX_USE use{&this->running->ctx};
      ASSERT_EQ(rt.trans_decide(rt.task_trans_kind(), 'T', 255, 0), 1);
    }
    v.lock_hold = c.hold;
    VERIFY_CALL call;
    call.trans_begin = c.begin;
    call.lock_test = c.test;
    // The context's timers on a clock that moves 50 ms at every reading.
    static std::atomic<uint32_t> ticks{0};
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return ticks.fetch_add(50) + 50; };
    const TIMER_TEST_POINTS kept = timer_test_points_set(clock);
    const uint32_t started = ticks.load();
    EXPECT_EQ(this->running->verify(v, st, 1, call), c.result);
    const uint32_t waited = ticks.load() - started;
    timer_test_points_set(kept);
    EXPECT_EQ(st.lock_request, 1);  // the items are read through a locking cursor
    {
      GCTX_USE use{&this->running->ctx};
      EXPECT_EQ(rt.in_transaction('R'), c.begun);
      EXPECT_EQ(rt.in_transaction(255), c.begun || c.opened ? 1 : 0);
    }
    if (c.refused) {
      EXPECT_EQ(this->running->messages(), std::vector<int32_t>{VERIFY_MSG_LOCK});
      EXPECT_EQ(rt.exit_letter, 'l');
      EXPECT_GE(waited, 1000u);  // a second on the context's timers
      EXPECT_EQ(st.verified, 0);
      EXPECT_EQ(st.handled, 0);  // the caller retries the same record
    } else {
      EXPECT_TRUE(this->running->messages().empty());
      EXPECT_EQ(rt.exit_letter, 0);
      EXPECT_EQ(st.verified, 1);
      EXPECT_LT(waited, 1000u);
    }
    {
      GCTX_USE use{&this->running->ctx};
      rt.trans_rollback_all();
      EXPECT_EQ(rt.in_transaction(255), 0);
    }
    this->stop(v);
  }
  // A view whose cursor locks nothing asks for no lock: nothing begun.
  fm_datafile_close(*this->a, &t.ofr);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'R', 'W', 'N'), 0);
  this->running->clear();
  TASK_VIEW v(&d, &this->eval, this->a.get());
  VERIFY_STATE st;
  this->first_record(v, st);
  v.lock_hold = 1;
  VERIFY_CALL call;
  call.trans_begin = 'L';
  EXPECT_EQ(this->running->verify(v, st, 1, call), 1);
  EXPECT_EQ(st.lock_request, 0);
  {
    GCTX_USE use{&this->running->ctx};
    EXPECT_EQ(rt.in_transaction(255), 0);
  }
  EXPECT_TRUE(this->running->messages().empty());
  this->stop(v);
  this->env_.rec.k.multi_user = false;
  this->running->ctx.env.k.multi_user = false;
}

}  // namespace
