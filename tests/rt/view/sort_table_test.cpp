// The table sort of a view over real databases (SQLite and a throw-away
// PostgreSQL server): a sort on a virtual field through a table in the
// temporary database, read from a record's row both ways, its progress
// after "TempPopTime" on an injected clock, its removal at the end and
// after every failure, and the limit of temporary tables.
#include <algorithm>
#include <numeric>

#include "rt/cycle/record_cycle.h"
#include "rt/view/sort_table.h"
#include "rt/view/temp_tables.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"
#include "settings/env_context.h"
#include "support/gw_kinds.h"
#include "support/shown_messages.h"
#include "support/sql_gw_fixture.h"
#include "support/sort_view.h"
#include "support/view_fixture.h"

namespace {

constexpr int N = 300;
// The virtual field V of order i: a permutation of 0 .. N-1 (7919 is prime
// to 300), so that no two records tie.
int32_t v_of(int32_t id) { return static_cast<int32_t>((static_cast<int64_t>(id) * 7919) % N); }
// NAME of order i: one of five customers, not in ID order.
std::string name_of(int32_t id) { return std::string("C") + static_cast<char>('A' + (id * 3) % 5) + "x" + std::to_string(id % 7); }

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

int64_t g_now = 0;
int64_t fake_ticks() {
  g_now += 250;  // every reading of the clock is a quarter second later
  return g_now;
}

struct PROGRESS {
  std::vector<int32_t> counts;
  int stop_at = 0;  // the call that answers "stopped" (1-based), 0 none
  std::vector<std::string> names_seen;  // the tables that existed then
  TEMP_TABLES* tables = nullptr;
};
int progress_cb(void* arg, int32_t count, int) {
  auto* p = static_cast<PROGRESS*>(arg);
  p->counts.push_back(count);
  if (p->tables) p->names_seen = p->tables->names();
  return p->stop_at && static_cast<int>(p->counts.size()) == p->stop_at ? 1 : 0;
}

template <class G>
class SortTable : public GW_TEST<G> {
 protected:
  void SetUp() override {
    GW_TEST<G>::SetUp();
    g_now = 0;
  }
  void fill(SQL_TABLE& t) { sort_orders_fill(*this->a, t, N, name_of); }
  // ID, NAME and the virtual V.
  VIEW_DEF orders(SQL_TABLE& t) { return sort_orders_view(t, virt, eval, 'B', v_of); }
  SORT_ENV env(PROGRESS* p = nullptr, int32_t pop = 0) {
    SORT_ENV e;
    e.fm = this->a.get();
    e.database = "SALES";
    e.pop_time = pop;
    e.tables = &tables;
    e.ticks_ms = fake_ticks;
    e.progress = progress_cb;
    e.progress_arg = p;
    return e;
  }
  // Every ID the sort gives, in its order.
  static std::vector<int32_t> read_all(SORT_TABLE& s, TASK_VIEW& v) {
    std::vector<int32_t> ids;
    EXPECT_EQ(s.open(v), 0);
    while (s.next(v)) ids.push_back(id_of(v));
    EXPECT_EQ(s.last_code(), 60);
    s.close(v);
    return ids;
  }
  bool exists(const std::string& name) {
    DSRC_DEF* d = dsrc_temp_for_name(*this->a, "SALES");
    const int32_t r = fm_table_exists(*this->a, d, name.c_str());
    dsrc_temp_free(d);
    return r == 0;
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  TEMP_TABLES tables;
};

using SORT_GWS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(SortTable, SORT_GWS, GW_NAMES);


TYPED_TEST(SortTable, AVirtualFieldSortsThroughATemporaryTableRemovedAtTheEnd) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  // The orders by V, computed apart.
  std::vector<int32_t> want(N);
  std::iota(want.begin(), want.end(), 1);
  for (const bool desc : {false, true}) {
    std::vector<int32_t> w = want;
    std::sort(w.begin(), w.end(), [desc](int32_t x, int32_t y) { return desc ? v_of(x) > v_of(y) : v_of(x) < v_of(y); });
    WITH_ORDERS_VIEW(t, {
      SORT_TABLE* s = nullptr;
      ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, static_cast<uint8_t>(desc ? SORT_DESCENDING : 0)}}, this->env(), &s), 0);
      ASSERT_NE(s, nullptr);
      const std::string name = s->name();
      EXPECT_EQ(s->rows(), N);
      EXPECT_EQ(this->tables.count(), 1);
      EXPECT_TRUE(this->exists(name));
      EXPECT_EQ(this->read_all(*s, v), w) << desc;
      // A second pass reads the same order again.
      EXPECT_EQ(this->read_all(*s, v), w);
      SORT_TABLE::free(s);
      EXPECT_EQ(this->tables.count(), 0);
      EXPECT_FALSE(this->exists(name));
    });
  }
}

TYPED_TEST(SortTable, LeadingCharactersThenAVirtualFieldOrderTheRecords) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  std::vector<int32_t> w(N);
  std::iota(w.begin(), w.end(), 1);
  // The first two characters of NAME ascending, then V descending.
  std::sort(w.begin(), w.end(), [](int32_t x, int32_t y) {
    const std::string a = name_of(x).substr(0, 2), b = name_of(y).substr(0, 2);
    if (a != b) return a < b;
    return v_of(x) > v_of(y);
  });
  WITH_ORDERS_VIEW(t, {
    SORT_TABLE* s = nullptr;
    ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{1, 2, 0}, SORT_SEG{2, 0, SORT_DESCENDING}}, this->env(), &s), 0);
    EXPECT_EQ(this->read_all(*s, v), w);
    SORT_TABLE::free(s);
  });
}

TYPED_TEST(SortTable, ProgressAfterEachPopTimeAndAStopLeavesNoTable) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    // Every reading of the clock is 250 ms on: with "TempPopTime" 1 the
    // progress comes at every fourth row.
    PROGRESS p;
    SORT_TABLE* s = nullptr;
    ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(&p, 1), &s), 0);
    ASSERT_FALSE(p.counts.empty());
    EXPECT_TRUE(s->progress_shown());
    for (std::size_t i = 1; i < p.counts.size(); ++i) EXPECT_EQ(p.counts[i] - p.counts[i - 1], 4) << i;
    EXPECT_EQ(p.counts.front(), 4);
    SORT_TABLE::free(s);

    // "TempPopTime" 0: no progress.
    PROGRESS none;
    ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(&none, 0), &s), 0);
    EXPECT_TRUE(none.counts.empty());
    EXPECT_FALSE(s->progress_shown());
    SORT_TABLE::free(s);

    // The user stops the copy at the second progress: -3, and the table
    // that existed then is gone.
    PROGRESS stop;
    stop.stop_at = 2;
    stop.tables = &this->tables;
    EXPECT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(&stop, 1), &s), SORT_STOPPED);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(stop.names_seen.size(), 1u);
    EXPECT_FALSE(this->exists(stop.names_seen[0]));
    EXPECT_EQ(this->tables.count(), 0);
  });
}

TYPED_TEST(SortTable, TheTwentyFourthTableAndAMissingDatabaseAreRefusedLeavingNothing) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    std::vector<SORT_TABLE*> held;
    for (int i = 0; i < TEMP_TABLES_MAX; ++i) {
      SORT_TABLE* s = nullptr;
      ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(), &s), 0) << i;
      held.push_back(s);
    }
    std::vector<std::string> names = this->tables.names();
    SORT_TABLE* s = nullptr;
    EXPECT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(), &s), SORT_NO_TABLE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(this->tables.names(), names);
    for (SORT_TABLE* h : held) SORT_TABLE::free(h);
    EXPECT_EQ(this->tables.count(), 0);
    for (const std::string& n : names) EXPECT_FALSE(this->exists(n)) << n;

    SORT_ENV e = this->env();
    e.database = "NOWHERE";
    EXPECT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, e, &s), SORT_NO_TABLE);
    EXPECT_EQ(this->tables.count(), 0);
  });
}

// A batch task's record cycle reads its records through the sort: the
// task's record suffix, run by the runtime's unit runner, shows "#" and the
// order's ID on the status line of the task's context, record by record.
TYPED_TEST(SortTable, TheRecordCycleReadsThroughTheSort) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  std::vector<int32_t> w(N);
  std::iota(w.begin(), w.end(), 1);
  std::sort(w.begin(), w.end(), [](int32_t x, int32_t y) { return v_of(x) < v_of(y); });
  // The instance's view of the definition (it outlives the context's
  // tasks): a batch over a main source that may modify its records.
  TASK_SPEC spec;
  spec.kind = 'B';
  spec.main_ref = COMP_REF{1, COMP_OWN};
  TASK_INST inst;
  inst.spec = &spec;
  OPS_RIG ops;
  // The thread answers from the fixture's environment record (its
  // databases), not the context's own.
  struct ENV_BACK {
    GCTX& ctx;
    ~ENV_BACK() { env_current_set(&ctx.env); }
  } env_back{ops.ctx};
  env_current_set(&this->env_.rec);
  SHOWN_MESSAGES shown{};
  ASSERT_TRUE(shown.loaded);
  RIG_TASK& batch = ops.open('B', {RIG_VAR('N')});
  batch.rt.inst = &inst;
  batch.rt.allow_modify = 1;
  const int32_t text =
      batch.expr(x_call(EXP_OP_CONCAT, {x_text("#"), x_call(EXP_OP_STR, {x_var(0, 1), x_text("6")})}));
  const int32_t op = batch.message('W');
  ent_word_set(batch.def->entry(TT_OP_MESSAGES, batch.def->count(TT_OP_MESSAGES) - 1), MSG_EXPR_AT, text);
  // The record suffix's slot, as the task's start fills it.
  batch.st().slots[4] = batch.handler('R', 'S', op, 1);
  WITH_ORDERS_VIEW(t, {
    SORT_TABLE* s = nullptr;
    ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{2, 0, 0}}, this->env(), &s), 0);
    // The batch's field 1 is the view's ID.
    uint8_t* st = nullptr;
    batch.recs[1].value = v.field_value(0, &st);
    batch.recs[1].null_flag = st;
    CYCLE_TASK task;
    char mode = 'M';
    int32_t counter = 0;
    uint8_t exit_letter = 0;
    task.ctx = &ops.ctx;
    task.task = batch.def;
    task.view = &v;
    task.mode = &mode;
    task.record_counter = &counter;
    task.exit_letter = &exit_letter;
    task.sort = s;
    record_cycle(task);
    batch.recs[1].value = batch.values[0].data();
    batch.recs[1].null_flag = &batch.nulls[0];
    SORT_TABLE::free(s);
    EXPECT_EQ(counter, N);
  });
  EXPECT_EQ(shown.numbers, w);
}

// A read opened at a record's row goes on in the sort's order from that
// record, forward or back to the start (ties in the sort columns kept in
// the order the view gave); a null start reads from the edge of its
// direction; a record the sort has no row for reads nothing.
TYPED_TEST(SortTable, AReadOpensAtARecordsRowInEitherDirection) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  std::vector<int32_t> w(N);
  std::iota(w.begin(), w.end(), 1);
  // The first two characters of NAME descending (many ties), then V.
  std::sort(w.begin(), w.end(), [](int32_t x, int32_t y) {
    const char a = name_of(x)[1], b = name_of(y)[1];
    if (a != b) return a > b;
    return v_of(x) < v_of(y);
  });
  WITH_ORDERS_VIEW(t, {
    SORT_TABLE* s = nullptr;
    ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{1, 2, SORT_DESCENDING}, SORT_SEG{2, 0, 0}}, this->env(), &s), 0);
    // Each record's position, in the sort's order.
    std::vector<VAL_BUF> pos(static_cast<std::size_t>(N));
    ASSERT_EQ(s->open(v), 0);
    for (int32_t i = 0; i < N && s->next(v); ++i) {
      ASSERT_EQ(id_of(v), w[static_cast<std::size_t>(i)]);
      VAL_BUF::setup(&pos[static_cast<std::size_t>(i)], v.position.size);
      VAL_BUF::assign(&pos[static_cast<std::size_t>(i)], &v.position);
    }
    s->close(v);
    auto read_from = [&](int backward, const VAL_BUF* start) {
      std::vector<int32_t> ids;
      EXPECT_EQ(s->open_at(v, backward, start), 0);
      while (s->next(v)) ids.push_back(id_of(v));
      EXPECT_EQ(s->last_code(), 60);
      s->close(v);
      return ids;
    };
    for (const int32_t i : {0, 1, 37, 149, 150, 233, N - 2, N - 1}) {
      SCOPED_TRACE(i);
      const auto at = w.begin() + i;
      EXPECT_EQ(read_from(0, &pos[static_cast<std::size_t>(i)]), std::vector<int32_t>(at, w.end()));
      std::vector<int32_t> back(w.begin(), at + 1);
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(read_from(1, &pos[static_cast<std::size_t>(i)]), back);
    }
    VAL_BUF none{};
    none.is_null = 1;
    EXPECT_EQ(read_from(0, &none), w);
    std::vector<int32_t> all_back(w.rbegin(), w.rend());
    EXPECT_EQ(read_from(1, nullptr), all_back);
    // A record written behind the sort has no row.
    ASSERT_EQ(fm_sql_exec(*this->a, "INSERT INTO \"ORDERS\" (\"ID\", \"NAME\", \"CITY\") VALUES (999, 'CZ', 'X')", "SALES"), 0);
    VAL_BUF fresh{};
    fresh.is_null = 1;
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    while (v.view_scan_run())
      if (id_of(v) == 999) {
        VAL_BUF::setup(&fresh, v.position.size);
        VAL_BUF::assign(&fresh, &v.position);
      }
    v.view_cursor_close();
    ASSERT_FALSE(fresh.is_null);
    for (const int backward : {0, 1}) EXPECT_EQ(read_from(backward, &fresh), std::vector<int32_t>{});
    VAL_BUF::free(&fresh);
    for (VAL_BUF& p : pos) VAL_BUF::free(&p);
    SORT_TABLE::free(s);
  });
}

}  // namespace
