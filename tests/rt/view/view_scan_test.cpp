// A task's view over the real data layer and gateways (SQLite files and a
// throw-away PostgreSQL server): prepared, opened, scanned with a range on
// a virtual field, joined, released, and destroyed while still open.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>

#include "fm/txn/defer.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/view/pos_cache.h"
#include "rt/view/sql_range.h"
#include "rt/view/verify.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/fm_owner_ctx.h"
#include "support/gw_kinds.h"
#include "support/monitor_file.h"
#include "support/online_app_rig.h"
#include "support/sql_gw_fixture.h"
#include "support/startup_context.h"
#include "support/test_pg_server.h"
#include "support/view_fixture.h"

namespace {

// The injected clock and the progress window.
int64_t g_clock = 0;
int64_t g_step = 0;
// A word of the thread's environment (a record of the test's own when
// none is bound), 0 while the test runs and put back when it ends.
struct ENV_WORD_SETTING {
  ENV_RECORD local;
  std::unique_ptr<ENV_BINDING> bound;
  ENV_RECORD* env = nullptr;
  int32_t ENV_KEYS::*word;
  int32_t kept = 0;
  explicit ENV_WORD_SETTING(int32_t ENV_KEYS::*w) : word(w) {
    env = env_current() ? env_current() : env_main();
    if (!env) {
      bound = std::make_unique<ENV_BINDING>(&local);
      env = &local;
    }
    kept = env->k.*word;
    env->k.*word = 0;
  }
  ~ENV_WORD_SETTING() { env->k.*word = kept; }
  void set(int32_t value) { env->k.*word = value; }
};
// "RangePopTime".
struct POP_TIME_SETTING : ENV_WORD_SETTING {
  POP_TIME_SETTING() : ENV_WORD_SETTING(&ENV_KEYS::range_pop_time) {}
};
std::vector<std::pair<int64_t, int32_t>> g_progress;  // (time, count)
int64_t clock_ticks() {
  g_clock += g_step;
  return g_clock;
}
int progress(int32_t count, int) {
  g_progress.emplace_back(g_clock, count);
  return 0;
}

template <class G>
class ViewScan : public SQL_GW_FIXTURE {
 protected:
  ViewScan() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    g_clock = 0;
    g_step = 0;
    pop_ = std::make_unique<POP_TIME_SETTING>();
    g_progress.clear();
    VIEW_TEST_POINTS clock;
    clock.ticks_ms = clock_ticks;
    saved_clock_ = view_test_points_set(clock);
    // The progress window waits for the window system.
    VIEW_WINDOW_SERVICES s = view_window_services();
    s.range_progress = progress;
    saved_ = view_window_services_set(s);
  }
  void TearDown() override {
    view_test_points_set(saved_clock_);
    if (this->a) {
      view_window_services_set(saved_);
      pop_.reset();
      SQL_GW_FIXTURE::TearDown();
    }
  }
  // Rows 1 .. n: NAME "N<id>", CITY one of four.
  void fill(SQL_TABLE& t, int n) {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    static const char* cities[] = {"Oslo", "Rome", "Paris", "Bergen"};
    for (int i = 1; i <= n; ++i) {
      v.set(i, ("N" + std::to_string(i)).c_str(), cities[i % 4]);
      ASSERT_EQ(this->a->fm_exec('I', &v.rec, 1), 0);
    }
    this->close_view(*this->a, t, v);
  }
  // A batch task over items: ID, NAME, and the virtual V = ID mod 10 with
  // the range V = 0.
  VIEW_DEF every_tenth(SQL_TABLE& t) {
    VIEW_DEF d;
    d.task_kind = 'B';
    d.main_ref = 1;
    d.main_table = &t.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, name, v;
    id.column = 1;
    name.column = 2;
    v.kind = 'V';
    v.column = 1;
    v.init = 1;
    v.range_from = v.range_to = 2;
    d.fields = {id, name, v};
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}};
    eval.at(1).fill = [this](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
      uint8_t* st = nullptr;
      test_put_num(out, size, test_get_num(view->field_value(0, &st)) % 10);
      *is_null = 0;
    };
    eval.num(2, 0);
    return d;
  }
  // cities: ID, NAME (the country), CITY; Bergen has none.
  void fill_cities(SQL_TABLE& cities) {
    SQL_VIEW v(cities);
    ASSERT_EQ(this->open_view(*this->a, cities, v), 0);
    this->insert_rows(*this->a, v, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}, {3, "France", "Paris"}});
    this->close_view(*this->a, cities, v);
  }
  // Field 3 the item's CITY; link 1 of the kind to cities located by it:
  // field 4 the city's CITY (= expression 9, the item's CITY), field 5 its
  // country.
  void city_link(VIEW_DEF& d, SQL_TABLE& cities, char kind) {
    VIEW_FIELD city;
    city.column = 3;
    d.fields.push_back(city);
    VIEW_LINK l;
    l.kind = kind;
    l.table_ref = 2;
    l.table = &cities.ofr;
    l.first_field = 4;
    l.field_count = 2;
    d.links.push_back(l);
    VIEW_FIELD lcity, country;
    lcity.source = country.source = 1;
    lcity.column = 3;
    lcity.locate_from = lcity.locate_to = 9;
    country.column = 2;
    d.fields.push_back(lcity);
    d.fields.push_back(country);
    d.tables.push_back(VIEW_TABLE{2, 'R', 'N', 'N', 'W'});
    d.steps.push_back(VIEW_STEP{1, 3});
    d.steps.push_back(VIEW_STEP{3, 0});
    eval.ref(9, 3);
  }
  // Items 1 .. n and the cities, both data files opened.
  void items_and_cities(SQL_TABLE& t, SQL_TABLE& cities, int n) {
    fill(t, n);
    fill_cities(cities);
    EXPECT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    EXPECT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  }
  // The items' view without the range, link 1 of the kind to the cities.
  VIEW_DEF items_by_city(SQL_TABLE& t, SQL_TABLE& cities, char kind) {
    VIEW_DEF d = every_tenth(t);
    d.fields[2].range_from = d.fields[2].range_to = 0;
    city_link(d, cities, kind);
    return d;
  }
  // Prepares and opens the view as the task start does; 1 when open.
  int start(TASK_VIEW& v) {
    view = &v;
    return test_view_start(v, eval);
  }
  void stop(TASK_VIEW& v) {
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  int32_t id_of(TASK_VIEW& v) {
    uint8_t* st = nullptr;
    return test_get_num(v.field_value(0, &st));
  }
  // The view's rows from its first record: "ID:text:..." with each of the
  // alpha fields given, trailing blanks cut.
  std::vector<std::string> rows_of(TASK_VIEW& v, std::initializer_list<int32_t> alphas) {
    std::vector<std::string> out;
    EXPECT_EQ(v.view_open_at(0, 0, nullptr), 0);
    while (v.view_scan_run()) {
      std::string row = std::to_string(id_of(v));
      for (int32_t f : alphas) {
        uint8_t* st = nullptr;
        std::string s(reinterpret_cast<const char*>(v.field_value(f, &st)),
                      static_cast<std::size_t>(fld_def_value_size(v.field_def(f))));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        row += ":" + s;
      }
      out.push_back(row);
    }
    v.view_cursor_close();
    return out;
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  TASK_VIEW* view = nullptr;
  VIEW_WINDOW_SERVICES saved_;
  VIEW_TEST_POINTS saved_clock_;
  std::unique_ptr<POP_TIME_SETTING> pop_;
};

using GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
class GW_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_GW> ? "Sqlite" : "Postgres";
  }
};
TYPED_TEST_SUITE(ViewScan, GATEWAYS, GW_NAMES);

// Each test of the suite, the one that makes the process's start-up
// install as well as those after it, runs on the start-up's data-layer
// entries: the messages and plain texts go through the message sink of the
// context the data layer's belongs to, its waits run on that context's
// timers.
TYPED_TEST(ViewScan, EachTestRunsOnTheStartUpsDataLayerEntries) {
  const FM_SERVICES& s = fm_services();
  EXPECT_NE(s.timer_table, nullptr);
  EXPECT_NE(s.context_id, nullptr);
  EXPECT_NE(s.task_policy_letter, nullptr);
  EXPECT_NE(s.app_dsrc_name, nullptr);
  ASSERT_NE(s.msg_show, nullptr);
  ASSERT_NE(s.wait_ms, nullptr);
  ASSERT_NE(s.msg_show_text, nullptr);
  FM_OWNER_CTX owner(this->a.get(), {42});
  ASSERT_TRUE(owner.shown.loaded);
  EXPECT_EQ(s.timer_table(this->a->owner), &owner.ctx.timers);
  s.msg_show(this->a->owner, 42, " extra", false);
  const uint32_t before = owner.now();
  s.wait_ms(this->a->owner, 5);
  const uint32_t waited = owner.now() - before;
  {
    GCTX_USE use(&owner.ctx);
    s.msg_show_text(nullptr, "plain");
  }
  EXPECT_EQ(owner.shown.lines, (std::vector<std::string>{"#42 extra", "plain"}));
  EXPECT_GE(waited, 5u);
  EXPECT_LT(waited, 50u);
  EXPECT_TRUE(this->messages_.lines.empty());
}

// A batch program of a builder-made application over the items: ID, NAME
// and the virtual V = ID MOD 10 (its initial value) with the range V =
// `value`.
std::string tenth_app(const char* value) {
  return R"J({"name": "Tenth", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
    "programs": [{"id": 1, "name": "Tenth", "kind": "B", "task": {"id": 1, "name": "Tenth", "file": 1, "key": 1,
      "expressions": ["A MOD 10", ")J" + value + R"J("],
      "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"},
                  {"name": "V", "attribute": "N", "picture": "9", "whole": 9, "init": 1}],
      "ranges": [{"column": "V", "from": 2, "to": 2}]}}]})J";
}

// The view of a batch program of a builder-made application that the
// runtime opens: ID, NAME and the virtual V = ID MOD 10 (its initial
// value, the engine's evaluator on the task's record) with the range V = 0.
TYPED_TEST(ViewScan, RangeOnAVirtualFieldKeepsEveryTenthRow) {
  SQL_TABLE t("items");
  this->fill(t, 1000);
  APP_RUN_RIG app(tenth_app("0"));
  ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location)) << app.error << ::testing::PrintToString(app.lines);
  TASK_VIEW* view = task_view_of(app.ctx().tree.cur.rt);
  ASSERT_NE(view, nullptr);
  TASK_VIEW& v = *view;
  {
    // "RangePopTime" of 1 s on the task's context; each clock read is 150
    // ms later.
    POP_TIME_SETTING pop;
    pop.set(1);
    g_step = 150;
    g_progress.clear();
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<int32_t> ids;
    int32_t skipped = 0;
    while (v.view_scan_run()) {
      ids.push_back(this->id_of(v));
      skipped += v.range_skipped;
      EXPECT_FALSE(v.position.is_null);
    }
    skipped += v.range_skipped;
    ASSERT_EQ(ids.size(), 100u);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(10 * (i + 1)));
    EXPECT_EQ(skipped, 900);
    EXPECT_EQ(v.exit_code, 60);
    EXPECT_TRUE(v.position.is_null);
    // Nine rows are skipped before each one kept: the timer started at the
    // first skip is due at the 8th clock read (1200 ms), never earlier.
    ASSERT_EQ(g_progress.size(), 100u);
    for (const auto& [at, count] : g_progress) EXPECT_EQ(count, 8);
    v.view_cursor_close();
  }
  app.close();
  // The fixture's environment bound again (the context's end unbinds its own).
  this->env_.rec.base.bind_env();
}

// The view of a running task on its context's data layer (a batch
// program the runtime opens, its range V = 11 met by no row): the end of
// the records is the task's pending code, and each fetch runs in a
// database-level transaction of the runtime (the activity log's lines).
TYPED_TEST(ViewScan, NoProgressWithoutRangePopTimeAndARangeNoRowMeets) {
  SQL_TABLE t("items");
  this->fill(t, 50);
  APP_RUN_RIG app(tenth_app("11"));
  ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location)) << app.error << ::testing::PrintToString(app.lines);
  GCTX& running = app.ctx();
  TASK_VIEW* view = task_view_of(running.tree.cur.rt);
  ASSERT_NE(view, nullptr);
  TASK_VIEW& v = *view;
  {
    MONITOR_FILE log(running.env);
    g_step = 5000;
    log.clear();
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    EXPECT_EQ(v.view_scan_run(), 0);
    EXPECT_EQ(v.range_skipped, 50);
    EXPECT_EQ(v.exit_code, 60);
    EXPECT_EQ(running.rt.pending_code, 60);
    // One database-level transaction around each of the 51 fetches, each
    // ended before the next begins.
    std::vector<std::string> want;
    for (int i = 0; i < 51; ++i) {
      want.push_back("Read Transaction 0 ");
      want.push_back("Commit Transaction 0 ");
    }
    EXPECT_EQ(log.texts(), want);
    EXPECT_EQ(running.rt.db_trans_depth, 0);
    EXPECT_TRUE(v.position.is_null);
    EXPECT_TRUE(g_progress.empty());
    v.view_cursor_close();
  }
  app.close();
  // The fixture's environment bound again (the context's end unbinds its own).
  this->env_.rec.base.bind_env();
}

TYPED_TEST(ViewScan, KeyRangeOnARealFieldReachesTheDatabase) {
  SQL_TABLE t("items");
  this->fill(t, 30);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  d.fields[0].range_from = 3;
  d.fields[0].range_to = 4;
  this->eval.num(3, 12);
  this->eval.num(4, 15);
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    ASSERT_EQ(v.main->main->rec.seg_count, 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<int32_t> ids;
    while (v.view_scan_run()) ids.push_back(this->id_of(v));
    EXPECT_EQ(ids, (std::vector<int32_t>{12, 13, 14, 15}));
    EXPECT_EQ(v.range_skipped, 0);
    // Re-reading the current record at a null position does not read.
    EXPECT_EQ(v.record_refetch(1), 0);
    v.view_cursor_close();
    // Opened again, a snapshot taken on a record comes back with it.
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    ASSERT_EQ(v.view_scan_run(), 1);
    VIEW_SNAPSHOT* s = v.view_state_save();
    ASSERT_EQ(v.view_scan_run(), 1);
    EXPECT_EQ(this->id_of(v), 13);
    v.view_state_restore(s, 1, 1);
    EXPECT_EQ(this->id_of(v), 12);
    v.view_cursor_close();
    this->stop(v);
  }
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(ViewScan, JoinedLinkReadsEachRowWithItsCity) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 12);
  this->fill_cities(cities);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  this->city_link(d, cities, 'J');
  for (int lock : {0, 1}) {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1) << lock << ::testing::PrintToString(this->messages_.lines);
    ASSERT_NE(v.join, nullptr);
    EXPECT_EQ(v.join_count, 2);
    ASSERT_EQ(v.join_members.size(), 2u);
    ASSERT_EQ(v.join_members[1].link_count, 1);
    // Member 1's CITY column against member 0's CITY field.
    EXPECT_EQ(v.join_members[1].links[0].other_member, 0);
    EXPECT_EQ(v.join_members[1].links[0].other_field, 2);
    char alias[4] = {};
    v.join_alias(alias, 5, 2);
    EXPECT_EQ(std::string(alias, 2), "B.");
    v.join_lock_word = 0;
    v.lock_mode = lock;
    EXPECT_EQ(v.view_is_joined(), lock ? 0 : 1);
    if (!lock) {
      ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
      std::vector<std::string> rows;
      while (v.view_scan_run()) {
        // The join cursor's record holds the main cursor's values and NULL
        // flags (its fields are the first member's).
        const VIEW_CRSR* j = v.join;
        const VIEW_CRSR* m = v.main->main;
        for (std::size_t i = 0; i < j->fields.size(); ++i) {
          const int32_t at = m->slot_of(j->fields[i]);
          ASSERT_GE(at, 0);
          const FLD_SLOT& a = j->rec.slots[i];
          const FLD_SLOT& b = m->rec.slots[at];
          ASSERT_EQ(a.size, b.size);
          EXPECT_EQ(std::memcmp(j->rec.values + a.offset, m->rec.values + b.offset, static_cast<std::size_t>(a.size)), 0);
          EXPECT_EQ(j->status[i], m->status[static_cast<std::size_t>(at)]);
        }
        uint8_t* st = nullptr;
        std::string country_name(reinterpret_cast<const char*>(v.field_value(5, &st)), 10);
        while (!country_name.empty() && country_name.back() == ' ') country_name.pop_back();
        rows.push_back(std::to_string(this->id_of(v)) + ":" + country_name);
      }
      // Inner join: Bergen (ids 3, 7, 11) has no city.
      EXPECT_EQ(rows, (std::vector<std::string>{"1:Italy", "2:France", "4:Norway", "5:Italy", "6:France", "8:Norway",
                                                "9:Italy", "10:France", "12:Norway"}));
      v.view_cursor_close();
    }
    this->stop(v);
    // Dropping the join leaves the tables' data files open.
    EXPECT_GE(t.ofr.slot, 0);
    EXPECT_GE(cities.ofr.slot, 0);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(ViewScan, SqlRangeValuesReachTheDatabaseBound) {
  SQL_TABLE t("items");
  this->fill(t, 30);
  {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{31, "a'b; --c", "Oslo"}});
    this->close_view(*this->a, t, v);
  }
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  d.fields[2].init = 0;
  // The virtual table gets an alpha field: the parameter.
  VIEW_VIRTUALS with_alpha(true);
  d.virtual_table = &with_alpha.ofr;
  VIEW_FIELD p;
  p.kind = 'V';
  p.column = 2;
  d.fields.push_back(p);  // field 3
  d.header_flags |= TASK_HDR_SQL_RANGE;
  // NAME = <field 4> OR ID <= <field 3>
  auto text = [&](const std::string& x) {
    d.sql_range.push_back(SQL_TOK_TEXT);
    d.sql_range.push_back(0);
    d.sql_range.push_back(static_cast<uint8_t>(x.size()));
    d.sql_range.insert(d.sql_range.end(), x.begin(), x.end());
  };
  d.sql_range = {SQL_TOK_COLUMN, 0, 2};
  text(" = ");
  d.sql_range.insert(d.sql_range.end(), {SQL_TOK_PARAM, 0, 0, 0, 0, 4});
  text(" OR ");
  d.sql_range.insert(d.sql_range.end(), {SQL_TOK_COLUMN, 0, 1});
  text(" <= ");
  d.sql_range.insert(d.sql_range.end(), {SQL_TOK_PARAM, 1, 0, 0, 0, 3});
  struct CASE {
    std::string name;
    int32_t upto;
    bool upto_null;
    std::vector<int32_t> ids;
  } cases[] = {
      {"N7", 2, false, {1, 2, 7}},
      {"a'b; --c", 0, false, {31}},
      {"x' OR 1=1", 0, false, {}},
      {"N30", 0, true, {30}},
  };
  for (const CASE& c : cases) {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    this->eval.view = &v;
    this->view = &v;
    v.trans_letter = 'W';
    v.view_cursors_prepare('n');
    uint8_t* st = nullptr;
    test_put_alpha(v.field_value(3, &st), 10, c.name);
    test_put_num(v.field_value(2, &st), NUM_SIZE, c.upto);
    *st = c.upto_null ? 1 : 0;
    v.view_segs_build(0);
    ASSERT_EQ(v.view_open(0), 1) << c.name;
    v.view_crsrs_define();
    ASSERT_NE(v.main->main->sql_range, nullptr);
    // A null after "<=" stays a parameter: the database reads NULL.
    EXPECT_EQ(v.main->main->sql_range->param_count(), 2) << c.name;
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0) << c.name;
    std::vector<int32_t> ids;
    while (v.view_scan_run()) ids.push_back(this->id_of(v));
    EXPECT_EQ(ids, c.ids) << c.name;
    v.view_cursor_close();
    this->stop(v);
  }
  fm_datafile_close(*this->a, &t.ofr);
}


TYPED_TEST(ViewScan, PositionExpressionOfModeOReadsItsRecordOnce) {
  SQL_TABLE t("items");
  this->fill(t, 20);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  VAL_BUF fifth{};
  {
    // The position of the fifth record, as a first scan sees it.
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(v.view_scan_run(), 1);
    ASSERT_EQ(this->id_of(v), 5);
    VAL_BUF::setup(&fifth, v.position.size);
    VAL_BUF::assign(&fifth, &v.position);
    v.view_cursor_close();
    this->stop(v);
  }
  d.position_expr = 6;
  d.position_mode = 'O';
  this->eval.at(6).fill = [&fifth](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
    std::memcpy(out, fifth.data(), static_cast<std::size_t>(size) < fifth.size ? size : fifth.size);
    *is_null = 0;
  };
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    v.position_word = 1;
    v.position_pending = 1;
    VAL_BUF start{};
    VAL_BUF::setup(&start, fifth.size);
    VAL_BUF::set_raw(&start, fifth.data());
    EXPECT_EQ(v.view_open_at(0, 0, &start), 0);
    EXPECT_EQ(v.position_used, 1);
    EXPECT_EQ(v.refresh, 1);
    EXPECT_TRUE(VAL_BUF::equal(&v.position, &fifth));
    // The first scan reads the expression's record, every later one ends.
    ASSERT_EQ(v.view_scan_run(), 1);
    EXPECT_EQ(this->id_of(v), 5);
    EXPECT_EQ(v.view_scan_run(), 0);
    EXPECT_EQ(v.exit_code, 60);
    v.view_cursor_close();
    VAL_BUF::free(&start);
    this->stop(v);
  }
  VAL_BUF::free(&fifth);
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(ViewScan, LockModeOnlyInMultiUserAndALinkReadByItself) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 12);
  this->fill_cities(cities);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  this->city_link(d, cities, 'R');
  ENV_WORD_SETTING multi_user(&ENV_KEYS::multi_user);
  for (char kind : {'R', 'J'}) {
    for (int mu : {0, 1}) {
      d.links[0].kind = kind;
      multi_user.set(mu);
      TASK_VIEW v(&d, &this->eval, this->a.get());
      ASSERT_EQ(this->start(v), 1);
      EXPECT_EQ(v.join != nullptr, kind == 'J');
      if (kind == 'J') v.join_lock_word = 0;
      ASSERT_EQ(v.view_open_at(1, 0, nullptr), 0);
      EXPECT_EQ(v.lock_mode, mu);
      EXPECT_EQ(v.main->main->rec.options.is_flag_set(OPT_LOCK) != 0, mu == 1);
      EXPECT_EQ(v.links[0].crsr->rec.options.is_flag_set(OPT_LOCK) != 0, mu == 1);
      // Locked and not executed by the database: the link is read by itself.
      if (kind == 'J') {
        EXPECT_EQ(v.view_is_joined(), mu ? 0 : 1);
      }
      std::vector<std::string> rows;
      while (v.view_scan_run()) {
        uint8_t* st = nullptr;
        std::string c(reinterpret_cast<const char*>(v.field_value(5, &st)), 10);
        while (!c.empty() && (c.back() == ' ' || c.back() == 0)) c.pop_back();
        rows.push_back(std::to_string(this->id_of(v)) + ":" + c);
        v.view_locks_release(0, 0, 0);
        EXPECT_EQ(v.main_locked, 0);
      }
      if (kind == 'R') {
        // A plain link: a record without a city keeps the row, its fields blank.
        EXPECT_EQ(rows, (std::vector<std::string>{"1:Italy", "2:France", "3:", "4:Norway", "5:Italy", "6:France", "7:",
                                                  "8:Norway", "9:Italy", "10:France", "11:", "12:Norway"}))
            << mu;
      } else {
        EXPECT_EQ(rows, (std::vector<std::string>{"1:Italy", "2:France", "4:Norway", "5:Italy", "6:France", "8:Norway",
                                                  "9:Italy", "10:France", "12:Norway"}))
            << mu;
      }
      v.view_cursor_close();
      this->stop(v);
    }
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A link to the task's own table on its key (ID), located by ID+1 with no
// field of the task on the key: each record reads the next item, the last
// none (a read link keeps it blank, an inner one read by itself drops it).
// The task is an online program of a builder-made application that the
// runtime opens; the locate expression is the engine's evaluator's.
TYPED_TEST(ViewScan, ALinkLocatedOnAKeyFieldNoFieldHoldsReadsTheRecordItLocates) {
  SQL_TABLE t("items");
  this->fill(t, 12);
  for (char kind : {'R', 'J'}) {
    SCOPED_TRACE(std::string(1, kind));
    APP_RUN_RIG app(R"J({"name": "Next", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
      "programs": [{"id": 1, "name": "Next", "kind": "O", "task": {"id": 1, "name": "Next", "file": 1, "key": 1,
        "expressions": ["A+1"],
        "links": [{"file": 1, "key": 1, "locate": [1], "kind": ")J" + std::string(1, kind) + R"J("}],
        "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"},
                    {"name": "NEXT", "link": 1, "field": "NAME"}]}}]})J");
    ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location)) << app.error << ::testing::PrintToString(app.lines);
    TASK_VIEW* view = task_view_of(app.ctx().tree.cur.rt);
    ASSERT_NE(view, nullptr);
    TASK_VIEW& v = *view;
    ASSERT_EQ(v.link_count(), 1);
    EXPECT_EQ(v.def->links[0].alone, kind == 'J');
    ASSERT_NE(v.links[0].crsr, nullptr);
    EXPECT_EQ(v.links[0].crsr->bounded.size(), 1u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i)
      if (i < 12 || kind == 'R') expected.push_back(std::to_string(i) + ":" + (i < 12 ? "N" + std::to_string(i + 1) : ""));
    EXPECT_EQ(this->rows_of(v, {2}), expected);
    app.close();
    // The fixture's environment bound again (the context's end unbinds its own).
    this->env_.rec.base.bind_env();
  }
}

TYPED_TEST(ViewScan, FailedOpenAndAKeyAboveTheCount) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 12);
  this->fill_cities(cities);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  {
    // The data file is not open: the table open fails, the release that
    // follows frees what was prepared.
    TASK_VIEW v(&d, &this->eval, this->a.get());
    EXPECT_EQ(this->start(v), 0);
    this->stop(v);
  }
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  {
    // A fixed key above the table's key count: no key.
    VIEW_DEF k = d;
    k.key = 9;
    TASK_VIEW v(&k, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    EXPECT_EQ(v.key, 0);
    EXPECT_EQ(v.main->main->rec.key_index, 255);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    int32_t n = 0;
    while (v.view_scan_run()) ++n;
    EXPECT_EQ(n, 12);
    v.view_cursor_close();
    this->stop(v);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A join link's condition (an expression of a builder-made online program
// that the runtime opens) false at the task's start: no join, and the
// link's fields come out empty; true, the join drops the items of Bergen,
// which has no city record (3, 7 and 11).
TYPED_TEST(ViewScan, AnInactiveJoinLinkLeavesItsFieldsEmpty) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 12);
  this->fill_cities(cities);
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    APP_RUN_RIG app(R"J({"name": "Inactive", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(,
        {"id": 2, "name": "Cities", "table": "cities", "fields": [
          {"name": "ID", "attribute": "N", "picture": "9", "storage": "Signed Integer", "whole": 9},
          {"name": "NAME", "attribute": "A", "picture": "10"},
          {"name": "CITY", "attribute": "A", "picture": "8"}],
        "keys": [{"name": "ById", "unique": true, "segments": ["ID"]}, {"name": "ByCity", "segments": ["CITY"]}]}],
      "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": 1,
        "expressions": ["C", ")J" + std::string(active ? "1=1" : "1=0") + R"J("],
        "links": [{"file": 2, "key": 2, "locate": [1], "kind": "J", "cond": 2}],
        "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"},
                    {"name": "LCITY", "link": 1, "field": "CITY"}, {"name": "COUNTRY", "link": 1, "field": "NAME"}]}}]})J");
    ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location)) << app.error << ::testing::PrintToString(app.lines);
    TASK_VIEW* view = task_view_of(app.ctx().tree.cur.rt);
    ASSERT_NE(view, nullptr);
    TASK_VIEW& v = *view;
    ASSERT_EQ(v.link_count(), 1);
    EXPECT_EQ(v.join != nullptr, active);
    EXPECT_EQ(v.link_active[0], active ? 1 : 0);
    if (!active) {
      EXPECT_EQ(v.join_count, 0);
    }
    static const char* countries[] = {"Norway", "Italy", "France", ""};  // Oslo, Rome, Paris, Bergen
    std::vector<std::string> want;
    for (int32_t i = 1; i <= 12; ++i)
      if (!active || *countries[i % 4]) want.push_back(std::to_string(i) + ":" + (active ? countries[i % 4] : ""));
    EXPECT_EQ(this->rows_of(v, {4}), want);
    app.close();
    // The fixture's environment bound again (the context's end unbinds its own).
    this->env_.rec.base.bind_env();
  }
}

TYPED_TEST(ViewScan, AnOpenThatFailsGivesTheDataLayersCodeAndItsDataSource) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  ASSERT_NO_FATAL_FAILURE(this->items_and_cities(t, cities, 4));
  VIEW_DEF d = this->items_by_city(t, cities, 'R');
  // The data file closed behind the view: the main source's or the link's.
  for (const bool main_closed : {true, false}) {
    SCOPED_TRACE(main_closed ? "main source" : "link");
    SQL_TABLE& gone = main_closed ? t : cities;
    fm_datafile_close(*this->a, &gone.ofr);
    TASK_VIEW v(&d, &this->eval, this->a.get());
    EXPECT_EQ(this->start(v), 0);
    EXPECT_NE(v.open_code, 0);
    EXPECT_EQ(v.open_failed, gone.ofr.def);
    v.view_crsrs_release('n');
    // Opened again once its file is: no failure is left behind.
    ASSERT_EQ(fm_datafile_open(*this->a, &gone.ofr, nullptr, 'W', 'W', 'N'), 0);
    TASK_VIEW again(&d, &this->eval, this->a.get());
    EXPECT_EQ(this->start(again), 1);
    EXPECT_EQ(again.open_code, 0);
    EXPECT_EQ(again.open_failed, nullptr);
    this->stop(again);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(ViewScan, RetainedRecordReusesItsJoinUntilATLinkConditionChanges) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  ASSERT_NO_FATAL_FAILURE(this->items_and_cities(t, cities, 12));
  VIEW_DEF d = this->items_by_city(t, cities, 'J');
  d.links[0].cond_expr = 8;
  bool active = true;
  this->eval.at(8).logical = [&active] { return active ? 1 : 0; };
  TASK_VIEW v(&d, &this->eval, this->a.get());
  this->view = &v;
  this->eval.view = &v;
  v.trans_letter = 'W';
  // One run of the task over its retained runtime record: the rows seen.
  auto run = [&]() {
    v.view_cursors_prepare('r');
    v.view_segs_build(0);
    v.view_cache_words_set(1);
    EXPECT_EQ(v.view_open(0), 1);
    v.view_crsrs_define();
    EXPECT_EQ(v.view_open_at(0, 0, nullptr), 0);
    int32_t n = 0, with_country = 0;
    while (v.view_scan_run()) {
      ++n;
      uint8_t* st = nullptr;
      if (v.field_value(5, &st)[0] != ' ') ++with_country;
    }
    v.view_cursor_close();
    v.view_crsrs_undefine();
    v.view_crsrs_release('r');
    return std::pair<int32_t, int32_t>{n, with_country};
  };
  // The activity log of the engine's monitor.
  MONITOR_FILE log(this->env_.rec);
  EXPECT_EQ(run(), (std::pair<int32_t, int32_t>{9, 9}));  // joined: Bergen's items drop out
  ASSERT_NE(v.join, nullptr);
  const int32_t join_index = v.join->rec.join_index;
  log.clear();
  // The same condition: the join stands, nothing is prepared again.
  EXPECT_EQ(run(), (std::pair<int32_t, int32_t>{9, 9}));
  EXPECT_EQ(v.join->rec.join_index, join_index);
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
  // The condition turns false: no join; every item, none with a country.
  active = false;
  EXPECT_EQ(run(), (std::pair<int32_t, int32_t>{12, 0}));
  EXPECT_EQ(v.join, nullptr);
  // True again: the join is built and defined anew.
  active = true;
  log.clear();
  EXPECT_EQ(run(), (std::pair<int32_t, int32_t>{9, 9}));
  EXPECT_NE(v.join, nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{">>>>  Preparing join"});
  v.view_crsrs_release('n');
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A join whose links change is defined again over the links that now join:
// link 1 ('J', its condition evaluated at the task start) on and off, beside
// an outer link 2 that always joins, or alone (off, the view is not
// joined). Each road reads the rows of the links as they stand: the next
// start of a retained view (the task close released the cursors; alone, see
// above), and the view opened again in place (the open releases the old
// join's cursor itself; a leak under the leak check otherwise). Link 1's
// fields are blank while it is off; an inner join loses Bergen's items (3
// and 7).
TYPED_TEST(ViewScan, AJoinWhoseLinksChangeIsDefinedAgainOverThem) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  ASSERT_NO_FATAL_FAILURE(this->items_and_cities(t, cities, 8));
  static const char* countries[] = {"Norway", "Italy", "France", ""};  // Oslo, Rome, Paris, Bergen
  const std::pair<bool, bool> cases[] = {{false, true}, {true, true}, {true, false}};  // in place, outer
  for (const auto& [in_place, outer] : cases) {
    SCOPED_TRACE(std::string(in_place ? "opened again in place" : "the next start") +
                 (outer ? ", beside an outer link" : ", alone"));
    VIEW_DEF d = this->items_by_city(t, cities, 'J');
    d.links[0].cond_expr = 20;
    if (outer) {
      // Link 2: fields 6 (the city's CITY, = the item's) and 7 (its country).
      VIEW_FIELD lcity, country;
      lcity.source = country.source = 2;
      lcity.column = 3;
      lcity.locate_from = lcity.locate_to = 9;
      country.column = 2;
      d.fields.push_back(lcity);
      d.fields.push_back(country);
      VIEW_LINK l = d.links[0];
      l.kind = 'O';
      l.cond_expr = 0;
      l.table_ref = 3;
      l.first_field = 6;
      d.links.push_back(l);
      d.tables.push_back(VIEW_TABLE{3, 'R', 'N', 'N', 'W'});
      d.steps.push_back(VIEW_STEP{3, 1});
    }
    int on = 1;
    this->eval.at(20).logical = [&on] { return on; };
    TASK_VIEW v(&d, &this->eval, this->a.get());
    this->view = &v;
    auto rows = [&] { return outer ? this->rows_of(v, {5, 7}) : this->rows_of(v, {5}); };
    auto want = [&] {
      std::vector<std::string> out;
      for (int32_t i = 1; i <= 8; ++i) {
        const std::string c = countries[i % 4];
        if (on && c.empty()) continue;
        out.push_back(std::to_string(i) + ":" + (on ? c : "") + (outer ? ":" + c : ""));
      }
      return out;
    };
    // The task start of a retained view.
    ASSERT_EQ(test_view_start(v, this->eval, 'W', 'r'), 1);
    for (int round = 0; round < 3; ++round, on = !on) {
      SCOPED_TRACE(on ? "link 1 on" : "link 1 off");
      if (round > 0 && in_place) {
        v.link_conditions_eval(1);
        ASSERT_EQ(v.view_open(1), 1);
      } else if (round > 0) {
        v.view_crsrs_undefine();
        v.view_crsrs_release('r');
        ASSERT_EQ(test_view_start(v, this->eval, 'W', 'r'), 1);
      }
      EXPECT_EQ(v.view_is_joined(), on || outer ? 1 : 0);
      EXPECT_EQ(v.join_count, on || outer ? (on ? 2 : 1) + (outer ? 1 : 0) : 0);
      EXPECT_EQ(rows(), want());
    }
    this->stop(v);
    this->eval.exprs.erase(20);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A view read through its join under transaction letter 'D' (no SQL range
// there), opened again in place under 'W': the SQL range (ID <= 6) comes in
// and the join goes, its cursor released first (a leak under the leak check
// otherwise); the link is then read by itself and, an inner link, loses
// Bergen's item 3 as the join lost 3 and 7.
TYPED_TEST(ViewScan, AJoinDroppedForAnSqlRangeInPlaceIsReleased) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  ASSERT_NO_FATAL_FAILURE(this->items_and_cities(t, cities, 8));
  VIEW_DEF d = this->items_by_city(t, cities, 'J');
  d.header_flags |= TASK_HDR_SQL_RANGE;
  const std::string upto = " <= 6";
  d.sql_range = {SQL_TOK_COLUMN, 0, 1, SQL_TOK_TEXT, 0, static_cast<uint8_t>(upto.size())};
  d.sql_range.insert(d.sql_range.end(), upto.begin(), upto.end());
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    this->view = &v;
    ASSERT_EQ(test_view_start(v, this->eval, 'D'), 1);
    EXPECT_EQ(v.view_is_joined(), 1);
    EXPECT_EQ(this->rows_of(v, {5}),
              (std::vector<std::string>{"1:Italy", "2:France", "4:Norway", "5:Italy", "6:France", "8:Norway"}));
    v.trans_letter = 'W';
    ASSERT_EQ(v.view_open(1), 1);
    EXPECT_EQ(v.join, nullptr);
    EXPECT_EQ(v.view_is_joined(), 0);
    EXPECT_EQ(this->rows_of(v, {5}),
              (std::vector<std::string>{"1:Italy", "2:France", "4:Norway", "5:Italy", "6:France"}));
    this->stop(v);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(ViewScan, JoinedLinkCriterionThatIsNoJoinCondition) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 12);
  this->fill_cities(cities);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  for (char kind : {'J', 'O'}) {
    VIEW_DEF d = this->every_tenth(t);
    d.fields[2].range_from = d.fields[2].range_to = 0;
    this->city_link(d, cities, kind);
    // The country from "J" on: Norway passes, Italy and France do not.
    d.fields[5].locate_from = 12;
    this->eval.alpha(12, "J");
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    ASSERT_EQ(v.view_is_joined(), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<std::string> rows;
    while (v.view_scan_run()) {
      uint8_t* st = nullptr;
      std::string c(reinterpret_cast<const char*>(v.field_value(5, &st)), 10);
      while (!c.empty() && c.back() == ' ') c.pop_back();
      rows.push_back(std::to_string(this->id_of(v)) + ":" + c);
    }
    if (kind == 'J') {
      EXPECT_EQ(rows, (std::vector<std::string>{"4:Norway", "8:Norway", "12:Norway"}));
    } else {
      EXPECT_EQ(rows, (std::vector<std::string>{"1:", "2:", "3:", "4:Norway", "5:", "6:", "7:", "8:Norway", "9:", "10:",
                                                "11:", "12:Norway"}));
    }
    v.view_cursor_close();
    this->stop(v);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A joined link whose table lies in another database (another connection,
// which no statement joins) is read by itself: the join is refused without
// a message, and each record takes its link with every criterion (the
// city pair and the constant country), one record per item; an inner link
// that finds nothing drops the item, an outer one keeps it.
TYPED_TEST(ViewScan, AJoinTheDatabaseRefusesReadsItsLinksByThemselves) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities", "OTHER");
  this->fill(t, 12);
  this->fill_cities(cities);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  for (char kind : {'J', 'O'}) {
    VIEW_DEF d = this->items_by_city(t, cities, kind);
    d.fields[5].locate_from = d.fields[5].locate_to = 12;
    this->eval.alpha(12, "Norway");
    TASK_VIEW v(&d, &this->eval, this->a.get());
    // What the data layer shows through the context it belongs to.
    FM_OWNER_CTX owner(this->a.get(), {});
    ASSERT_EQ(this->start(v), 1) << kind << ::testing::PrintToString(owner.shown.lines);
    EXPECT_EQ(v.open_code, 0);
    EXPECT_EQ(v.join, nullptr);
    EXPECT_EQ(v.join_count, 0);
    EXPECT_EQ(v.view_is_joined(), 0);
    EXPECT_TRUE(this->messages_.lines.empty()) << ::testing::PrintToString(this->messages_.lines);
    EXPECT_TRUE(owner.shown.lines.empty()) << ::testing::PrintToString(owner.shown.lines);
    const std::vector<std::string> rows = this->rows_of(v, {5});
    if (kind == 'J') {
      EXPECT_EQ(rows, (std::vector<std::string>{"4:Norway", "8:Norway", "12:Norway"}));
    } else {
      EXPECT_EQ(rows, (std::vector<std::string>{"1:", "2:", "3:", "4:Norway", "5:", "6:", "7:", "8:Norway", "9:", "10:",
                                                "11:", "12:Norway"}));
    }
    this->stop(v);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

}  // namespace

// The ranges a user entered narrow the fields' own ranges once the view's
// cursors are made anew; a column without a range of its own gets a bound
// of the main cursor; a virtual field is tested by the record computation.
// Each case against the rows a filter of the table's own values keeps.
TYPED_TEST(ViewScan, EnteredRangesNarrowTheRecordsFromTheNextOpen) {
  SQL_TABLE t("items");
  this->fill(t, 30);
  static const char* cities[] = {"Oslo", "Rome", "Paris", "Bergen"};
  struct ROW {
    int32_t id;
    std::string name, city;
  };
  std::vector<ROW> rows;
  for (int32_t i = 1; i <= 30; ++i) rows.push_back(ROW{i, "N" + std::to_string(i), cities[i % 4]});
  auto num = [](int32_t v) {
    const NUM_TYPE n = num_int(v);
    return std::vector<uint8_t>(n.b, n.b + NUM_SIZE);
  };
  auto alpha = [](const std::string& s, int32_t size) {
    std::vector<uint8_t> b(static_cast<std::size_t>(size), ' ');
    std::memcpy(b.data(), s.data(), s.size());
    return b;
  };
  // A bound: empty for none.
  struct CASE {
    const char* what;
    int32_t field;  // 0 ID, 1 NAME, 2 V (ID mod 10)
    std::vector<uint8_t> from, to;
    bool own_range;  // ID's own range 5 .. 25
    std::function<bool(const ROW&)> keep;
  };
  const CASE cases[] = {
      {"ID 12..15", 0, num(12), num(15), false, [](const ROW& r) { return r.id >= 12 && r.id <= 15; }},
      {"ID 3..8 within 5..25", 0, num(3), num(8), true, [](const ROW& r) { return r.id >= 5 && r.id <= 8; }},
      {"ID from 20 within 5..25", 0, num(20), {}, true, [](const ROW& r) { return r.id >= 20 && r.id <= 25; }},
      {"ID to 9 within 5..25", 0, {}, num(9), true, [](const ROW& r) { return r.id >= 5 && r.id <= 9; }},
      {"NAME N2..N3", 1, alpha("N2", 10), alpha("N3", 10), false,
       [](const ROW& r) { return r.name >= "N2" && r.name <= "N3"; }},
      {"V 3..3", 2, num(3), num(3), false, [](const ROW& r) { return r.id % 10 == 3; }},
      {"V 7..9 within ID 5..25", 2, num(7), num(9), true,
       [](const ROW& r) { return r.id % 10 >= 7 && r.id >= 5 && r.id <= 25; }},
  };
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    VIEW_DEF d = this->every_tenth(t);
    d.fields[2].range_from = d.fields[2].range_to = 0;
    if (k.own_range) {
      d.fields[0].range_from = 3;
      d.fields[0].range_to = 4;
      this->eval.num(3, 5);
      this->eval.num(4, 25);
    }
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    RANGE_VAL r{};
    r.from = k.from.empty() ? nullptr : const_cast<uint8_t*>(k.from.data());
    r.to = k.to.empty() ? nullptr : const_cast<uint8_t*>(k.to.data());
    r.from_off = k.from.empty() ? 1 : 0;
    r.to_off = k.to.empty() ? 1 : 0;
    v.view_entered_range_set(k.field, &r);
    ASSERT_EQ(v.view_reopen(0), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<int32_t> ids, want;
    while (v.view_scan_run()) ids.push_back(this->id_of(v));
    v.view_cursor_close();
    for (const ROW& row : rows)
      if (k.keep(row) && (!k.own_range || (row.id >= 5 && row.id <= 25))) want.push_back(row.id);
    EXPECT_EQ(ids, want);
    // Cleared, the next open reads the fields' own ranges again.
    v.view_entered_ranges_clear();
    ASSERT_EQ(v.view_reopen(0), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    int32_t after = 0;
    while (v.view_scan_run()) ++after;
    v.view_cursor_close();
    EXPECT_EQ(after, k.own_range ? 21 : 30);
    this->stop(v);
  }
  fm_datafile_close(*this->a, &t.ofr);
}

// The key an entry chose orders the reopened view (key 2: CITY, then ID);
// a key the source does not have reads in no key order, as at the start.
TYPED_TEST(ViewScan, AReopenedViewReadsInTheEnteredKey) {
  SQL_TABLE t("items");
  this->fill(t, 12);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = this->every_tenth(t);
  d.fields[2].range_from = d.fields[2].range_to = 0;
  d.key = 1;
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    v.entered_key = 2;
    ASSERT_EQ(v.view_reopen(0), 1);
    EXPECT_EQ(v.main->main->rec.key_index, 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<int32_t> ids;
    while (v.view_scan_run()) ids.push_back(this->id_of(v));
    v.view_cursor_close();
    // Bergen (3, 7, 11), Oslo (4, 8, 12), Paris (2, 6, 10), Rome (1, 5, 9).
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 7, 11, 4, 8, 12, 2, 6, 10, 1, 5, 9}));
    v.entered_key = 9;
    ASSERT_EQ(v.view_reopen(0), 1);
    EXPECT_EQ(v.main->main->rec.key_index, 255);
    this->stop(v);
  }
  fm_datafile_close(*this->a, &t.ofr);
}

// A link sets its success field whether read by itself or through the join:
// a link of kind 'R' finds the city of each item but Bergen's, one of kind
// 'A' never reads, an outer join ('O') keeps Bergen's items and an inner one
// ('J') loses them; the numeric success field holds 0 after a record was
// found and 1 after none, and a link that found nothing has its fields'
// defaults.
TYPED_TEST(ViewScan, ALinkSetsItsSuccessFieldReadByItselfOrThroughTheJoin) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  this->fill(t, 8);
  this->fill_cities(cities);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  static const char* countries[] = {"Norway", "Italy", "France", ""};  // Oslo, Rome, Paris, Bergen
  for (const char kind : {'R', 'A', 'J', 'O'}) {
    SCOPED_TRACE(kind);
    const bool joined = kind == 'J' || kind == 'O';
    VIEW_DEF d = this->every_tenth(t);
    d.fields[2].range_from = d.fields[2].range_to = 0;
    this->city_link(d, cities, kind);
    TASK_VIEW v(&d, &this->eval, this->a.get());
    v.link_reads.success[0] = 2;  // V
    ASSERT_EQ(this->start(v), 1);
    ASSERT_EQ(v.view_is_joined(), joined ? 1 : 0);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    std::vector<std::string> rows, want;
    while (v.view_scan_run()) {
      uint8_t* st = nullptr;
      std::string country(reinterpret_cast<const char*>(v.field_value(5, &st)), 10);
      while (!country.empty() && country.back() == ' ') country.pop_back();
      const int32_t found = test_get_num(v.field_value(2, &st));
      rows.push_back(std::to_string(this->id_of(v)) + ":" + country + ":" + std::to_string(found) +
                     (!joined && v.links[0].key.is_null ? ":none" : ""));
    }
    v.view_cursor_close();
    for (int32_t i = 1; i <= 8; ++i) {
      const std::string c = kind == 'A' ? "" : countries[i % 4];
      if (kind == 'J' && c.empty()) continue;
      want.push_back(std::to_string(i) + ":" + c + ":" + (c.empty() ? (joined ? "1" : "1:none") : "0"));
    }
    EXPECT_EQ(rows, want);
    this->stop(v);
  }
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A view destroyed while its cursors are still defined, a scan in hand:
// with its context standing and no undefine first (the table close
// releases a defined cursor), after its context ended (which released the
// cursors itself), or with its link's cursor freed while the link's table
// is open. Nothing its records held stays behind: the join's member map,
// the saved image of a one-record link (the sanitizer build's leak check
// judges it).
TYPED_TEST(ViewScan, AViewDestroyedWhileOpenLeavesNothingBehind) {
  enum ROAD { DEFINED, CONTEXT_ENDED, LINK_FREED };
  struct CASE {
    char kind;
    ROAD road;
    const char* what;
  };
  const CASE cases[] = {
      {'J', DEFINED, "joined, destroyed while defined"},
      {'R', DEFINED, "one-record link, destroyed while defined"},
      {'J', CONTEXT_ENDED, "joined, its context ended first"},
      {'R', CONTEXT_ENDED, "one-record link, its context ended first"},
      {'R', LINK_FREED, "one-record link's cursor freed while its table is open"},
  };
  {
    SQL_TABLE t("items");
    SQL_TABLE cities("cities");
    this->fill(t, 8);
    this->fill_cities(cities);
  }
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SQL_TABLE t("items");
    SQL_TABLE cities("cities");
    ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
    VIEW_DEF d = this->items_by_city(t, cities, c.kind);
    {
      TASK_VIEW v(&d, &this->eval, this->a.get());
      ASSERT_EQ(this->start(v), 1);
      v.join_lock_word = 0;
      const bool joined = c.kind == 'J';
      ASSERT_EQ(v.view_is_joined(), joined ? 1 : 0);
      // The link keeps the image of the record it read last.
      if (!joined) v.links[0].crsr->rec.fetch_mode = 1;
      ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
      ASSERT_TRUE(v.view_scan_run());
      ASSERT_TRUE(v.view_scan_run());
      if (joined)
        ASSERT_NE(v.join->rec.member_map, nullptr);
      else
        ASSERT_NE(v.links[0].crsr->rec.saved_image, nullptr);
      if (c.road == CONTEXT_ENDED) this->a->fm_term();
      if (c.road == LINK_FREED) {
        v.crsr_free(&v.links[0].crsr, 0, 0);
        EXPECT_EQ(v.links[0].crsr, nullptr);
      }
      this->view = nullptr;
    }
    if (c.road == CONTEXT_ENDED) {
      this->a->fm_init();
      continue;
    }
    fm_datafile_close(*this->a, &cities.ofr);
    fm_datafile_close(*this->a, &t.ofr);
  }
}

// Immediate locks in a batch task under "MultiUser": the check before the
// task leaves its record fetches the next one, locked, and verifies it; the
// records running out report nothing. A link whose lock another context
// refused is a missing lock: with the lock code pending the walk stops at
// that record, the code the pending exit 'h' and the record handled.
TYPED_TEST(ViewScan, TheCheckBeforeABatchRecordIsLeftFetchesTheNextRecordLocked) {
  SQL_TABLE t("items");
  SQL_TABLE cities("cities");
  ASSERT_NO_FATAL_FAILURE(this->items_and_cities(t, cities, 12));
  ENV_WORD_SETTING multi_user(&ENV_KEYS::multi_user);
  multi_user.set(1);
  VIEW_DEF d = this->items_by_city(t, cities, 'R');
  d.lock_letter = 'I';
  // The other context holds Oslo (city 1), the city of items 4, 8 and 12.
  SQL_TABLE other_cities("cities");
  ASSERT_EQ(fm_datafile_open(*this->b, &other_cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  SQL_VIEW other(other_cities, 0);
  other.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->b, other_cities, other), 0);
  struct CASE {
    bool oslo_held;
    int32_t pending;  // the code a fetch that met the held link leaves pending
    std::vector<int32_t> ids;
    int handled;
  };
  const CASE cases[] = {
      {false, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      // Held, but no lock code pending: the record goes on without its link.
      {true, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {true, 1, {1, 2, 3}, 1},
  };
  struct FETCH {
    int32_t pending = 0;
    std::vector<int32_t> missing;  // view_lock_missing after each fetch
  };
  // The context whose running task takes the codes: none runs while the
  // walk that stops at a record is checked.
  GCTX running{7.0};
  GCTX_USE use(&running);
  RT_TASK task;
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.oslo_held) + " " + std::to_string(c.pending));
    running.rt.pending_code = 0;
    running.rt.exit_letter = 0;
    running.tree.cur.rt = c.handled ? nullptr : &task;
    if (c.oslo_held) {
      this->b->fm_opts_push('r', 'm');
      ASSERT_EQ(this->b->fm_exec('o', &other.rec, 1), 0);
      ASSERT_EQ(this->b->fm_exec('F', &other.rec, 1), 0);
      ASSERT_EQ(other.id(), 1);
    }
    TASK_VIEW v(&d, &this->eval, this->a.get());
    ASSERT_EQ(this->start(v), 1);
    // A locked link is not waited for.
    v.link_reads.third_exit = 'I';
    ASSERT_EQ(v.view_open_at(1, 0, nullptr), 0);
    VERIFY_STATE st;
    st.lock_letter = 'I';
    st.level = 'B';
    FETCH f;
    f.pending = c.pending;
    VERIFY_CALL call;
    call.fetch_arg = &f;
    // The data layer's lock code left pending by a read that met a lock.
    call.fetch = [](TASK_VIEW& view, void* arg) -> int32_t {
      auto* fetch = static_cast<FETCH*>(arg);
      const int32_t r = view.view_scan_run();
      fetch->missing.push_back(view_lock_missing(view, 1, 1));
      if (r && view.links[0].lock_failed) view.exit_code = fetch->pending;
      return r;
    };
    std::vector<int32_t> ids;
    while (view_record_verify(v, st, 1, call)) {
      EXPECT_EQ(st.verified, 1);
      EXPECT_EQ(v.main_locked, 1);
      ids.push_back(this->id_of(v));
      v.view_locks_release(0, 1, 0);
      verify_pass(st);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(st.handled, c.handled);
    EXPECT_EQ(st.verified, 0);
    // After each fetch: the link's lock missing at items 4, 8 and 12 while
    // Oslo is held; after the last item no main record is held.
    std::vector<int32_t> missing;
    for (std::size_t i = 0; i < f.missing.size(); ++i)
      missing.push_back(i == 12 ? 0 : c.oslo_held && (i + 1) % 4 == 0 ? 1 : -1);
    EXPECT_EQ(f.missing, missing);
    if (c.handled) {
      // Without a running task the view keeps the pending code.
      EXPECT_EQ(f.missing.size(), 4u);
      EXPECT_EQ(v.exit_code, 1);
      EXPECT_EQ(running.rt.pending_code, 0);
    } else {
      EXPECT_EQ(f.missing.size(), 13u);
      EXPECT_EQ(running.rt.pending_code, 60);
    }
    v.view_locks_release(1, 1, 0);
    v.view_cursor_close();
    this->stop(v);
    if (c.oslo_held) {
      other.rec.options2.set_flag(OPT2_NO_TRANS);
      this->b->fm_exec('u', &other.rec, 1);
      this->b->fm_exec('c', &other.rec, 1);
      this->b->fm_opts_pop();
    }
  }
  running.tree.cur.rt = nullptr;
  // Alone on the database no lock is missing.
  {
    TASK_VIEW v(&d, &this->eval, this->a.get());
    EXPECT_EQ(view_lock_missing(v, 1, 0), -1);
  }
  this->close_view(*this->b, other_cities, other);
  fm_datafile_close(*this->b, &other_cities.ofr);
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &t.ofr);
}

// A call whose save condition holds writes the task's record and leaves the
// view's cursors so that the record's later writes in a deferred
// transaction join its change: an update ('u', modify mode) takes the first
// change of its position, and any save (here also a delete, 'd') the last
// change of its chain. The program (a task of its own transactions: one
// of physical ones saves nothing) calls a subtask from its record suffix
// with the save condition 1=1; the operation runs through the operation
// engine on the record the view read.
TYPED_TEST(ViewScan, ACallThatSavesTheRecordSetsTheFoldOptionsOfTheViewsCursors) {
  SQL_TABLE t("items");
  this->fill(t, 3);
  for (char mode : {'M', 'D'}) {
    SCOPED_TRACE(std::string(1, mode));
    APP_RUN_RIG app(R"J({"name": "Save", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
      "programs": [{"id": 1, "name": "Save", "kind": "B", "task": {"id": 1, "name": "Save", "file": 1, "key": 1,
        "expressions": ["1=1"],
        "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}],
        "handlers": [{"when": "record_suffix", "operations": [{"op": "call", "task": 2, "save": 1}]}],
        "tasks": [{"id": 2, "name": "Pass", "expressions": ["1=1"], "end": 1,
          "columns": [{"name": "X", "attribute": "N", "picture": "6", "whole": 6}]}],
        "transaction": "N"}}]})J");
    ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location)) << app.error << ::testing::PrintToString(app.lines);
    GCTX& ctx = app.ctx();
    RT_TASK* rt = ctx.tree.cur.rt;
    const TASK_DEF* def = ctx.tree.cur.task;
    TASK_VIEW* view = task_view_of(rt);
    ASSERT_NE(view, nullptr);
    TASK_VIEW& v = *view;
    ASSERT_NE(v.main, nullptr);
    ASSERT_NE(v.main->main, nullptr);
    auto on = [&](uint8_t option) { return v.main->main->rec.options.is_flag_set(option); };
    v.view_opt_set(OPT_DEFER_FROM_LIST, false);
    v.view_opt_set(OPT_DEFER_FOLD, false);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    ASSERT_TRUE(v.view_scan_run());
    int32_t suffix = -1;
    for (int32_t i = 0; i < def->count(TT_HANDLERS); ++i) {
      const uint8_t* e = def->entry(TT_HANDLERS, i);
      if (e[HD_KIND_AT] == 'R' && e[HD_SUBKIND_AT] == 'S') suffix = i;
    }
    ASSERT_GE(suffix, 0);
    const int32_t call = ent_word(def->entry(TT_HANDLERS, suffix), HD_OP_FIRST_AT);
    rt->mode = mode;
    OP_STATE& st = op_state(*rt);
    st.handler = suffix;
    st.rec_modified = 1;
    ops_run(ctx.rt, call, call);
    EXPECT_EQ(st.save_letter, mode == 'M' ? 'u' : 'd');
    EXPECT_EQ(on(OPT_DEFER_FROM_LIST), mode == 'M');
    EXPECT_TRUE(on(OPT_DEFER_FOLD));
    v.view_cursor_close();
    app.close();
    // The fixture's environment bound again (the context's end unbinds its own).
    this->env_.rec.base.bind_env();
  }
}

// A create-mode pass whose record suffix calls a subtask with the save
// condition 1=1 and stores a column after the call: the call inserts the
// new record, and the record's update unit writes the later change as an
// update of that record, not as a second insert (which the unique key
// refuses). In a task without a transaction each write reaches the
// database at once; in a deferred transaction around the task the update
// joins the insert waiting in the change list and the commit writes it.
TYPED_TEST(ViewScan, ACreatedRecordACallSavedIsUpdatedByItsLaterChanges) {
  struct CASE {
    const char* table;
    const char* transaction;
  };
  const CASE cases[] = {{"plain", R"J("transaction": "N")J"},
                        {"deferred", R"J("transaction": "D", "transaction_level": "T")J"}};
  std::vector<std::unique_ptr<SQL_TABLE>> tables;
  for (const CASE& c : cases) {
    tables.push_back(std::make_unique<SQL_TABLE>(c.table));
    this->fill(*tables.back(), 0);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CASE& c = cases[i];
    SCOPED_TRACE(c.transaction);
    APP_RUN_RIG app(R"J({"name": "Create", "database": "SALES", "files": [)J" + sales_items_file(c.table) + R"J(],
      "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
        {"id": 2, "name": "Create", "kind": "B", "task": {"id": 1, "name": "Create", "file": 1, "key": 1, "mode": "C",
        "expressions": ["D+1", "D", "'N'&Trim(Str(D,'6'))", "'after'", "D>=3", "1=1"], "end": 5,
        "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"},
                    {"name": "N", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6}],
        "handlers": [{"when": "record_suffix", "operations": [
          {"op": "update", "column": "N", "expr": 1}, {"op": "update", "column": "ID", "expr": 2},
          {"op": "update", "column": "NAME", "expr": 3}, {"op": "call", "task": 2, "save": 6},
          {"op": "update", "column": "CITY", "expr": 4}]}],
        "tasks": [{"id": 2, "name": "Pass", "expressions": ["1=1"], "end": 1,
          "columns": [{"name": "X", "attribute": "N", "picture": "6", "whole": 6}]}],
        )J" + std::string(c.transaction) + R"J(}}]})J");
    ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location, 2)) << app.error << ::testing::PrintToString(app.lines);
    GCTX& ctx = app.ctx();
    record_cycle_run(&ctx);
    EXPECT_EQ(ctx.rt.exit_letter, 0);
    EXPECT_EQ(op_state(*ctx.tree.cur.rt).save_letter, 'i');
    EXPECT_TRUE(app.lines.empty()) << ::testing::PrintToString(app.lines);
    EXPECT_TRUE(this->messages_.lines.empty()) << ::testing::PrintToString(this->messages_.lines);
    app.close();
    // The fixture's environment bound again (the context's end unbinds its own).
    this->env_.rec.base.bind_env();
    SQL_TABLE& t = *tables[i];
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    std::vector<std::string> rows;
    ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    while (this->a->fm_exec('F', &v.rec, 1) == 0) rows.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
    this->a->fm_exec('c', &v.rec, 1);
    this->close_view(*this->a, t, v);
    EXPECT_EQ(rows, (std::vector<std::string>{"1:N1:after", "2:N2:after", "3:N3:after"}));
  }
}

// A read link (its file opened for reading) located by a virtual column that
// the record suffix changes is read again on the next item: the record it
// reads is its record as read, not a store into it, so nothing of it is
// written (its table would refuse it) while the item's own change is.
TYPED_TEST(ViewScan, ALinkReadAgainInTheRecordIsNoStoreIntoIt) {
  SQL_TABLE t("items");
  this->fill(t, 3);
  {
    APP_RUN_RIG app(R"J({"name": "Next", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
      "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
        {"id": 2, "name": "Next", "kind": "B", "task": {"id": 1, "name": "Next", "file": 1, "key": 1,
        "expressions": ["A+1", "D", "F"],
        "links": [{"file": 1, "key": 1, "kind": "R", "locate": [2]}],
        "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"},
                    {"name": "V", "attribute": "N", "picture": "9", "storage": "Signed Integer", "whole": 9},
                    {"name": "LID", "link": 1, "field": "ID"}, {"name": "LNAME", "link": 1, "field": "NAME"}],
        "handlers": [{"when": "record_suffix", "operations": [
          {"op": "update", "column": "V", "expr": 1}, {"op": "update", "column": "CITY", "expr": 3}]}]}}]})J");
    ASSERT_TRUE(app_program_open(app, "5,,,,," + this->location, 2)) << app.error << ::testing::PrintToString(app.lines);
    GCTX& ctx = app.ctx();
    record_cycle_run(&ctx);
    EXPECT_EQ(ctx.rt.exit_letter, 0);
    EXPECT_TRUE(app.lines.empty()) << ::testing::PrintToString(app.lines);
    EXPECT_TRUE(this->messages_.lines.empty()) << ::testing::PrintToString(this->messages_.lines);
    app.close();
    // The fixture's environment bound again (the context's end unbinds its own).
    this->env_.rec.base.bind_env();
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    std::vector<std::string> rows;
    ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    while (this->a->fm_exec('F', &v.rec, 1) == 0) rows.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
    this->a->fm_exec('c', &v.rec, 1);
    this->close_view(*this->a, t, v);
    EXPECT_EQ(rows, (std::vector<std::string>{"1:N1:N2", "2:N2:N3", "3:N3:"}));
  }
}
