// Locate in a task's view over SQLite: the locate values bound the read
// through the main cursor's key (ascending or descending, on the leading
// segments of a key of two), or through the sort table's first located
// segment when the view is read through a table sort; the second cursor's
// locate list gives the values of the locate expressions. Each case checks
// the record reached, the records that follow it in the view's order, and
// how many records the locate read (the locate condition counts them).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/cycle/locate.h"
#include "rt/view/sort_table.h"
#include "rt/view/temp_tables.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/gw_kinds.h"
#include "support/monitor_file.h"
#include "support/online_app_rig.h"
#include "support/online_view.h"
#include "support/sql_gw_fixture.h"
#include "support/sqlite_run.h"
#include "support/view_fixture.h"

namespace {

constexpr int N = 500;
// NAME runs against ID (N500 for record 1); CITY K0 .. K9, fifty records each.
std::string name_of(int32_t id) {
  const std::string digits = std::to_string(N + 1 - id);
  return "N" + std::string(3 - digits.size(), '0') + digits;
}
std::string city_of(int32_t id) { return "K" + std::to_string((id - 1) / 50); }

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

// Counts the records the scan reads (a condition that lets every one pass).
bool counted(void* arg) {
  ++*static_cast<int32_t*>(arg);
  return true;
}

// The locate condition of a case: one that counts the records read and
// lets every one pass; none (the reads not counted).
enum { COUNTED, NO_COND };

// A bound of a locate: field f from `from` to `to` (empty: none); ID's as
// numbers, the others as text.
struct BOUND {
  int32_t field;
  std::string from, to;
};

struct CASE {
  const char* name;
  int32_t key;               // 1 ID, 2 (CITY, ID)
  bool descending;           // the key's segments read downwards
  std::vector<BOUND> bounds;
  int32_t start;             // the current record's ID, 0 none
  int32_t range_to;          // ID's range 1 .. range_to, 0 none
  bool sorted;               // read through a table sort on NAME
  bool second;               // ID located by its locate expression (the second cursor)
  int32_t result;
  int32_t id;                // the record the view stands on afterwards, 0 none
  std::vector<int32_t> next; // the records from there in the view's order
  int32_t reads;             // the records the locate read (the current one passed over uncounted)
  bool joined = false;       // link 1 joins CITIES on CITY (the view read through its join)
  int cond = COUNTED;        // the locate condition
  bool refused = false;      // the database-level transaction refuses to begin
};

// The database-level transaction requests of a locate, and whether a begin
// is refused.
struct LOCATE_TRANS_LOG {
  std::vector<int32_t> requests;
  bool refuse = false;
  static int32_t request(void* arg, int32_t r) {
    auto& log = *static_cast<LOCATE_TRANS_LOG*>(arg);
    log.requests.push_back(r);
    return log.refuse && r == 5 ? 0 : 1;
  }
};

// Each scan in a transaction of its own (a second one from the view's
// first record when the first did not begin on the current record); a
// refused one neither commits nor rolls back.
void trans_checked(const LOCATE_TRANS_LOG& trans, bool refused) {
  ASSERT_FALSE(trans.requests.empty());
  for (std::size_t i = 0; i < trans.requests.size(); i += refused ? 1 : 2) {
    EXPECT_EQ(trans.requests[i], 5);
    if (!refused) {
      ASSERT_LT(i + 1, trans.requests.size());
      EXPECT_EQ(trans.requests[i + 1], 6);
    }
  }
}

class ViewLocate : public GW_TEST<SQLITE_GW> {
 protected:
  void fill(SQL_TABLE& t) {
    SQL_VIEW v(t);
    ASSERT_EQ(view_open_on(*a, t, v, 'W', 'W'), 0);
    for (int i = 1; i <= N; ++i) {
      v.set(i, name_of(i).c_str(), city_of(i).c_str());
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
    }
    view_close_on(*a, t, v);
  }
  // The pairs of a case's bounds (blocks kept in `blocks`).
  std::vector<RANGE_VAL> values(TASK_VIEW& v, const std::vector<BOUND>& bounds) {
    std::vector<RANGE_VAL> out(static_cast<std::size_t>(v.field_count()));
    for (const BOUND& b : bounds) {
      const int32_t size = fld_def_value_size(v.field_def(b.field));
      RANGE_VAL& rv = out[static_cast<std::size_t>(b.field)];
      for (const auto& [text, slot] : {std::pair{b.from, &rv.from}, std::pair{b.to, &rv.to}}) {
        if (text.empty()) continue;
        blocks.emplace_back(static_cast<std::size_t>(size), 0);
        uint8_t* p = blocks.back().data();
        if (b.field == 0) test_put_num(p, size, std::stoi(text));
        else test_put_alpha(p, size, text);
        *slot = p;
      }
      if (!rv.from) rv.from_off = 1;
      if (!rv.to) rv.to_off = 1;
    }
    return out;
  }
  // The view of t by key `key` (t's data file opened).
  VIEW_DEF by_key(SQL_TABLE& t, int32_t key) {
    EXPECT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    VIEW_DEF d = online_view_def(&t.ofr, &virt.ofr, 'W');
    d.key = key;
    return d;
  }
  // The view standing on record id.
  static void stand_on(TASK_VIEW& v, int32_t id) {
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    while (v.view_scan_run() && id_of(v) != id) {
    }
    v.view_cursor_close();
    ASSERT_EQ(id_of(v), id);
  }
  // Three records from the view's position on, in its order.
  static std::vector<int32_t> from_here(TASK_VIEW& v, SORT_TABLE* sort) {
    std::vector<int32_t> ids;
    VAL_BUF at{};
    VAL_BUF::setup(&at, v.position.size);
    VAL_BUF::assign(&at, &v.position);
    if (sort) {
      EXPECT_EQ(sort->open_at(v, 0, &at), 0);
      while (ids.size() < 3 && sort->next(v)) ids.push_back(id_of(v));
      sort->close(v);
    } else {
      EXPECT_EQ(v.view_open_at(0, 0, &at), 0);
      while (ids.size() < 3 && v.view_scan_run()) ids.push_back(id_of(v));
      v.view_cursor_close();
    }
    VAL_BUF::free(&at);
    return ids;
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  TEMP_TABLES tables;
  std::vector<std::vector<uint8_t>> blocks;
};

TEST_F(ViewLocate, TheLocateReadsThroughTheKeyOrTheSort) {
  const std::vector<CASE> cases = {
      {"ascending key, from a record", 1, false, {{0, "300", ""}}, 5, 0, false, false, 0, 300, {300, 301, 302}, 1},
      {"descending key", 1, true, {{0, "200", "250"}}, 0, 0, false, false, 0, 250, {250, 249, 248}, 1},
      {"two segments, the first located", 2, false, {{2, "K3", "K3"}}, 0, 0, false, false, 0, 151, {151, 152, 153}, 1},
      {"two segments, both located", 2, false, {{2, "K3", "K3"}, {0, "170", ""}}, 0, 0, false, false, 0, 170,
       {170, 171, 172}, 1},
      {"two segments descending, both located", 2, true, {{2, "K3", "K3"}, {0, "", "170"}}, 0, 0, false, false, 0,
       170, {170, 169, 168}, 1},
      {"the current record meets it: the next one", 2, false, {{2, "K3", "K3"}}, 151, 0, false, false, 0, 152,
       {152, 153, 154}, 1},
      {"none after the current record: 94, back on it", 2, false, {{2, "K3", "K3"}}, 200, 0, false, false, 94, 200,
       {200, 201, 202}, 0},
      {"the current record past the bounds: from the first record", 1, false, {{0, "100", "120"}}, 450, 0, false,
       false, 0, 100, {100, 101, 102}, 1},
      {"a field outside the key: every record read", 1, false, {{1, "N100", "N100"}}, 0, 0, false, false, 0, 401,
       {401, 402, 403}, 401},
      {"the range excludes the located value: 94", 1, false, {{0, "300", ""}}, 0, 100, false, false, 94, 0, {}, 0},
      {"the range excludes it, from a record: 94, back on it", 1, false, {{0, "300", ""}}, 50, 100, false, false, 94,
       50, {50, 51, 52}, 0},
      {"a sorted view: through the sort table", 1, false, {{1, "N100", "N199"}}, 0, 0, true, false, 0, 401,
       {401, 400, 399}, 1},
      {"a sorted view, from a record", 1, false, {{1, "N100", "N199"}}, 401, 0, true, false, 0, 400, {400, 399, 398},
       1},
      {"the second cursor's locate list", 1, false, {}, 0, 0, false, true, 0, 333, {333, 334, 335}, 1},
      {"a joined view", 1, false, {{0, "300", ""}}, 5, 0, false, false, 0, 300, {300, 301, 302}, 1, true},
      {"a joined view, two segments descending", 2, true, {{2, "K3", "K3"}, {0, "", "170"}}, 0, 0, false, false, 0,
       170, {170, 169, 168}, 1, true},
      // From no record, none found, nothing bounded and no condition: the
      // strict test of the last record read tells the side.
      {"strict: past the last record upwards: 96", 2, false, {{0, "600", ""}}, 0, 0, false, false, 96, 0, {}, -1,
       false, NO_COND},
      {"strict: a downward segment: 95", 2, true, {{0, "600", ""}}, 0, 0, false, false, 95, 0, {}, -1, false,
       NO_COND},
      {"strict: no from value: 95", 2, false, {{0, "", "0"}}, 0, 0, false, false, 95, 0, {}, -1, false, NO_COND},
      {"strict: a field off the key below its from value: 96", 1, true, {{1, "Z", ""}}, 0, 0, false, false, 96, 0, {},
       -1, false, NO_COND},
      {"strict: a field off the key above its to value: 95", 1, false, {{1, "", "A"}}, 0, 0, false, false, 95, 0, {},
       -1, false, NO_COND},
      {"a bounded key without a condition: 94", 1, false, {{0, "600", ""}}, 0, 0, false, false, 94, 0, {}, -1, false,
       NO_COND},
      {"a condition without a bound: 94", 2, false, {{0, "600", ""}}, 0, 0, false, false, 94, 0, {}, 500},
      // Through the sort table, none found from no record: no position.
      {"a sorted view, none found: no position", 1, false, {{1, "Z", ""}}, 0, 0, true, false, 94, 0, {}, 0},
      {"a sorted view, unbounded, none found: strict 96", 1, false, {{2, "K99", ""}}, 0, 0, true, false, 96, 0, {},
       -1, false, NO_COND},
      // A database-level transaction that does not begin: nothing found.
      {"a refused transaction, from a record: 94, back on it", 1, false, {{0, "300", ""}}, 5, 0, false, false, 94, 5,
       {5, 6, 7}, 0, false, COUNTED, true},
      {"a refused transaction: 94", 1, false, {{0, "300", ""}}, 0, 0, false, false, 94, 0, {}, 0, false, COUNTED,
       true},
      {"a refused transaction, a sorted view: 94", 1, false, {{1, "N100", "N199"}}, 401, 0, true, false, 94, 401,
       {401, 400, 399}, 0, false, COUNTED, true},
  };
  SQL_TABLE t("ITEMS"), cities("CITIES");
  fill(t);
  {
    SQL_VIEW cv(cities);
    ASSERT_EQ(view_open_on(*a, cities, cv, 'W', 'W'), 0);
    for (int k = 0; k < 10; ++k) {
      cv.set(k + 1, ("Land" + std::to_string(k)).c_str(), ("K" + std::to_string(k)).c_str());
      ASSERT_EQ(a->fm_exec('I', &cv.rec, 1), 0);
    }
    view_close_on(*a, cities, cv);
  }
  DSRC_DEF& dd = t.src.d;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t s = 0; s < 3; ++s) dd.segs[s].flags = c.descending ? SEG_DESCENDING : 0;
    ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    VIEW_DEF d = online_view_def(&t.ofr, &virt.ofr, 'W');
    d.key = c.key;
    if (c.range_to) {
      eval.num(61, 1);
      eval.num(62, c.range_to);
      d.fields[0].range_from = 61;
      d.fields[0].range_to = 62;
    }
    if (c.second) {
      eval.num(71, 333);
      d.fields[0].locate_from = 71;
    }
    if (c.joined) {
      ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
      online_city_link(d, &cities.ofr, 'J', 0);
      eval.ref(9, 2);
    }
    {
      TASK_VIEW v(&d, &eval, a.get());
      ASSERT_EQ(test_view_start(v, eval), 1);
      EXPECT_EQ(v.main->second != nullptr, c.second);
      EXPECT_EQ(v.view_is_joined(), c.joined ? 1 : 0);
      SORT_TABLE* sort = nullptr;
      if (c.sorted) {
        SORT_ENV env;
        env.fm = a.get();
        env.database = "SALES";
        env.tables = &tables;
        ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{1, 0, 0}}, env, &sort), 0);
      }
      if (c.start) {
        stand_on(v, c.start);
      } else {
        v.position.is_null = 1;
        v.main->position.is_null = 1;
      }
      std::vector<RANGE_VAL> vals;
      if (c.second) {
        ASSERT_TRUE(v.locate_values(nullptr, 0, vals));
      } else if (c.joined) {
        // The task's locate table, with a pair on the link's CITY (its
        // link's criterion, as the limits evaluate it at the task start)
        // that no record holds: the link's read applies it, the locate
        // does not test it.
        std::vector<RANGE_VAL> table = values(v, c.bounds);
        const std::vector<RANGE_VAL> link = values(v, {{3, "none", "none"}});
        table[3] = link[3];
        ASSERT_TRUE(v.locate_values(table.data(), static_cast<int32_t>(table.size()), vals));
        EXPECT_EQ(vals[3].from, nullptr);
      } else {
        vals = values(v, c.bounds);
      }
      int32_t reads = 0;
      LOCATE_TRANS_LOG trans;
      trans.refuse = c.refused;
      const int32_t result = locate_run(v, vals, c.cond == COUNTED ? counted : nullptr, &reads, sort,
                                        LOCATE_TRANS_LOG::request, &trans);
      EXPECT_EQ(result, c.result);
      EXPECT_NO_FATAL_FAILURE(trans_checked(trans, c.refused));
      if (c.reads >= 0) {
        EXPECT_EQ(reads, c.reads);
      }
      if (!c.id && !c.start) {
        EXPECT_TRUE(v.position.is_null);
      }
      if (c.id) {
        ASSERT_FALSE(v.position.is_null);
        EXPECT_EQ(id_of(v), c.id);
        if (c.joined) {
          // The joined link's record came with it.
          uint8_t* st = nullptr;
          const std::string land(reinterpret_cast<const char*>(v.field_value(4, &st)), 5);
          EXPECT_EQ(land, "Land" + std::to_string((c.id - 1) / 50));
        }
        EXPECT_EQ(from_here(v, sort), c.next);
      }
      // The locate cursor's list is what gives the column's bounds: its
      // entry on another expression locates by that one.
      if (c.second) {
        ASSERT_EQ(v.main->second->locate.size(), 1u);
        eval.num(72, 444);
        v.main->second->locate[0].from_expr = 72;
        ASSERT_TRUE(v.locate_values(nullptr, 0, vals));
        v.position.is_null = 1;
        EXPECT_EQ(locate_run(v, vals, nullptr, nullptr), LOCATE_FOUND);
        EXPECT_EQ(id_of(v), 444);
      }
      // The cursor reads as before the locate: every record in key order.
      if (!sort) {
        v.position.is_null = 1;
        ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
        int32_t n = 0;
        while (v.view_scan_run()) ++n;
        v.view_cursor_close();
        EXPECT_EQ(n, c.range_to ? c.range_to : N);
      }
      SORT_TABLE::free(sort);
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    if (c.joined) fm_datafile_close(*a, &cities.ofr);
    fm_datafile_close(*a, &t.ofr);
    blocks.clear();
  }
}

// The task's locate condition (its expression, "the ID is even", evaluated
// by the engine's evaluator on the task's record) passes over the records
// it rejects: the task is an online program of a builder-made application
// over the items, opened by the runtime, and the locate runs on its view.
// Each case checks the record reached, the records that follow it and how
// many records the condition was asked about.
TEST_F(ViewLocate, TheTasksLocateConditionPassesOverTheRecordsItRejects) {
  struct EVEN_CASE {
    const char* name;
    std::vector<BOUND> bounds;
    int32_t start;              // the current record's ID, 0 none
    int32_t result;
    int32_t id;                 // the record the view stands on afterwards, 0 none
    std::vector<int32_t> next;  // the records from there in key order
    int32_t reads;              // the records the condition was asked about
  };
  const EVEN_CASE cases[] = {
      {"the locate condition skips a record", {{0, "301", ""}}, 5, 0, 302, {302, 303, 304}, 2},
      {"the locate condition rejects the only one: 94", {{0, "301", "301"}}, 0, 94, 0, {}, 1},
      {"the condition on a field off the key", {{2, "K3", "K3"}}, 0, 0, 152, {152, 153, 154}, 152},
  };
  SQL_TABLE t("ITEMS");
  fill(t);
  const std::string app_json = R"J({"name": "Locate", "database": "SALES", "files": [)J" + sales_items_file("ITEMS") +
                               R"J(],
    "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": 1,
      "expressions": ["A MOD 2=0"],
      "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}]}}]})J";
  for (const EVEN_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(app_json);
    ASSERT_TRUE(app_program_open(app, "5,,,,," + location)) << app.error << ::testing::PrintToString(app.lines);
    TASK_VIEW* view = task_view_of(app.ctx().tree.cur.rt);
    ASSERT_NE(view, nullptr);
    TASK_VIEW& v = *view;
    if (c.start) {
      stand_on(v, c.start);
    } else {
      v.position.is_null = 1;
      v.main->position.is_null = 1;
    }
    const std::vector<RANGE_VAL> vals = values(v, c.bounds);
    // The condition as the task's locate asks it, each asking counted.
    struct COUNTED_EXPR {
      LOCATE_EXPR expr;
      int32_t reads = 0;
      static bool holds(void* arg) {
        auto& e = *static_cast<COUNTED_EXPR*>(arg);
        ++e.reads;
        return locate_expr_holds(&e.expr);
      }
    } even{LOCATE_EXPR{&v, 1}};
    LOCATE_TRANS_LOG trans;
    EXPECT_EQ(locate_run(v, vals, COUNTED_EXPR::holds, &even, nullptr, LOCATE_TRANS_LOG::request, &trans), c.result);
    EXPECT_NO_FATAL_FAILURE(trans_checked(trans, false));
    EXPECT_EQ(even.reads, c.reads);
    if (!c.id && !c.start) {
      EXPECT_TRUE(v.position.is_null);
    }
    if (c.id) {
      ASSERT_FALSE(v.position.is_null);
      EXPECT_EQ(id_of(v), c.id);
      EXPECT_EQ(from_here(v, nullptr), c.next);
    }
    // The cursor reads as before the locate: every record in key order.
    v.position.is_null = 1;
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    int32_t n = 0;
    while (v.view_scan_run()) ++n;
    v.view_cursor_close();
    EXPECT_EQ(n, N);
    app.close();
    blocks.clear();
    // The fixture's environment bound again (the context's end unbinds its own).
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
  }
}

// A view that cannot open (its table renamed behind the task's back after
// the start): each scan's database-level transaction is rolled back (7),
// nothing is read and the locate answers 94 with the view where it stood. With the
// table back the view reads on from there, and the next locate finds its
// record in a transaction that commits.
TEST_F(ViewLocate, AViewThatCannotOpenFindsNothingAndRollsBack) {
  SQL_TABLE t("ITEMS");
  fill(t);
  VIEW_DEF d = by_key(t, 1);
  {
    TASK_VIEW v(&d, &eval, a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    stand_on(v, 5);
    const std::vector<RANGE_VAL> vals = values(v, {{0, "300", ""}});
    sql_run(location, "ALTER TABLE ITEMS RENAME TO ITEMS_AWAY");
    LOCATE_TRANS_LOG trans;
    int32_t reads = 0;
    EXPECT_EQ(locate_run(v, vals, counted, &reads, nullptr, LOCATE_TRANS_LOG::request, &trans), LOCATE_NONE);
    EXPECT_EQ(reads, 0);
    // The scan from the record, then the one from the first record.
    EXPECT_EQ(trans.requests, (std::vector<int32_t>{5, 7, 5, 7}));
    EXPECT_FALSE(v.position.is_null);
    EXPECT_EQ(id_of(v), 5);
    sql_run(location, "ALTER TABLE ITEMS_AWAY RENAME TO ITEMS");
    EXPECT_EQ(from_here(v, nullptr), (std::vector<int32_t>{5, 6, 7}));
    trans.requests.clear();
    EXPECT_EQ(locate_run(v, vals, counted, &reads, nullptr, LOCATE_TRANS_LOG::request, &trans), LOCATE_FOUND);
    EXPECT_EQ(trans.requests, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(id_of(v), 300);
    EXPECT_EQ(from_here(v, nullptr), (std::vector<int32_t>{300, 301, 302}));
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*a, &t.ofr);
  blocks.clear();
}

// The strict test of the record the view holds, against CITY K3 .. K3 and
// ID from 160 to 170 on the key (CITY, ID), read upwards and downwards.
// Side 1: the record lies before the criteria in the key's reading order
// (they come after it), side 0 after them. Keyed, the key's segments
// decide first; without the key only the fields' own tests count (a
// downward segment always answers side 0). The non-strict test only
// tells whether the record meets them.
TEST_F(ViewLocate, TheStrictTestTellsTheSideOfTheCriteria) {
  struct MATCH {
    int32_t id;
    bool descending, keyed;
    bool meets;
    int side;
    const char* city_to = "K3";  // K4: the key range (K3, 160) .. (K4, 170)
  };
  const std::vector<MATCH> cases = {
      {165, false, true, true, 0},  {155, false, true, false, 1}, {175, false, true, false, 0},
      {100, false, true, false, 1}, {300, false, true, false, 0}, {165, true, true, true, 0},
      {155, true, true, false, 1},  {175, true, true, false, 0},  {100, true, true, false, 1},
      {300, true, true, false, 0},  {155, false, false, false, 1}, {175, false, false, false, 0},
      {155, true, false, false, 0}, {175, true, false, false, 0}, {165, true, false, true, 0},
      // Keyed, a key between its near and far bounds meets the criteria
      // though ID lies outside its own.
      {180, false, true, true, 0, "K4"}, {180, false, false, false, 0, "K4"},
  };
  SQL_TABLE t("ITEMS");
  fill(t);
  DSRC_DEF& dd = t.src.d;
  for (const bool descending : {false, true}) {
    for (int32_t s = 0; s < 3; ++s) dd.segs[s].flags = descending ? SEG_DESCENDING : 0;
    VIEW_DEF d = by_key(t, 2);
    {
      TASK_VIEW v(&d, &eval, a.get());
      ASSERT_EQ(test_view_start(v, eval), 1);
      for (const MATCH& m : cases) {
        if (m.descending != descending) continue;
        const std::vector<RANGE_VAL> vals = values(v, {{2, "K3", m.city_to}, {0, "160", "170"}});
        SCOPED_TRACE(std::to_string(m.id) + (descending ? " down" : " up") + (m.keyed ? ", keyed" : ""));
        stand_on(v, m.id);
        int side = -1;
        EXPECT_EQ(locate_match(v, vals, true, &side, m.keyed), m.meets);
        EXPECT_EQ(side, m.side);
        if (!m.keyed) {
          EXPECT_EQ(locate_match(v, vals, false, &side, m.keyed), m.meets);
        }
      }
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    fm_datafile_close(*a, &t.ofr);
    blocks.clear();
  }
}

// A locate that runs longer than "RangePopTime" (one second; the clock a
// quarter second later at each reading) shows its count of records read
// after every second and, once it ends, its final count. A user who closes
// the task at the third showing stops it: 94, the view back on its record.
// With "RangePopTime" 0 nothing is shown.
struct LOCATE_PROGRESS {
  static inline int64_t now = 0;
  static inline int stop_at = 0;  // the showing that answers "closed" (1-based), 0 none
  static inline std::vector<std::pair<int32_t, int>> shown;  // (count, first)
  static inline std::vector<int32_t> closed;
};

TEST_F(ViewLocate, ALongLocateShowsItsProgressAndMayBeStopped) {
  SQL_TABLE t("ITEMS");
  fill(t);
  VIEW_TEST_POINTS clock;
  clock.ticks_ms = [] { return LOCATE_PROGRESS::now += 250; };
  const VIEW_TEST_POINTS kept_clock = view_test_points_set(clock);
  // The progress window waits for the window system.
  VIEW_WINDOW_SERVICES s = view_window_services();
  s.locate_progress = [](int32_t count, int first) {
    LOCATE_PROGRESS::shown.emplace_back(count, first);
    return LOCATE_PROGRESS::stop_at && static_cast<int>(LOCATE_PROGRESS::shown.size()) == LOCATE_PROGRESS::stop_at ? 0
                                                                                                               : 1;
  };
  s.locate_progress_close = [](int32_t count) { LOCATE_PROGRESS::closed.push_back(count); };
  const VIEW_WINDOW_SERVICES kept = view_window_services_set(s);
  // "RangePopTime" of the thread's environment (a record of the test's
  // own when none is bound), put back at the end.
  struct POP_TIME {
    ENV_RECORD local;
    std::unique_ptr<ENV_BINDING> bound;
    ENV_RECORD* env = nullptr;
    int32_t kept = 0;
    POP_TIME() {
      env = env_current() ? env_current() : env_main();
      if (!env) {
        bound = std::make_unique<ENV_BINDING>(&local);
        env = &local;
      }
      kept = env->k.range_pop_time;
    }
    ~POP_TIME() { env->k.range_pop_time = kept; }
  } pop_time;
  // The activity log of the monitor, on the settings it reads here.
  MONITOR_FILE log(*pop_time.env);
  // The locate's own plain lines (the cursor trace writes there too).
  auto locate_lines = [&log] {
    std::vector<std::string> out;
    for (const std::string& t : log.texts_from(">>>> LOCATE")) out.push_back(t.substr(5));
    return out;
  };
  struct RUN {
    const char* name;
    int32_t pop;
    int stop_at;
    int32_t result, id;
  };
  for (const RUN& r : {RUN{"shown", 1, 0, 0, 401}, RUN{"stopped at the third", 1, 3, 94, 5}, RUN{"no time", 0, 0, 0, 401},
                       RUN{"no window: flow-monitor lines", 1, 0, 0, 401}}) {
    const bool lines = std::string(r.name).find("lines") != std::string::npos;
    VIEW_WINDOW_SERVICES now = s;
    if (lines) {
      now.locate_progress = nullptr;
      now.locate_progress_close = nullptr;
    }
    view_window_services_set(now);
    log.clear();
    SCOPED_TRACE(r.name);
    LOCATE_PROGRESS::now = 0;
    pop_time.env->k.range_pop_time = r.pop;
    LOCATE_PROGRESS::stop_at = r.stop_at;
    LOCATE_PROGRESS::shown.clear();
    LOCATE_PROGRESS::closed.clear();
    VIEW_DEF d = by_key(t, 1);
    {
      TASK_VIEW v(&d, &eval, a.get());
      ASSERT_EQ(test_view_start(v, eval), 1);
      stand_on(v, 5);
      // NAME is no segment of the key: every record from the current one is read.
      const std::vector<RANGE_VAL> vals = values(v, {{1, "N100", "N100"}});
      EXPECT_EQ(locate_run(v, vals, nullptr, nullptr), r.result);
      EXPECT_EQ(id_of(v), r.id);
      EXPECT_EQ(log.texts_from("Locate Initiated").size(), 1u);
      const std::vector<std::string> shown_lines = locate_lines();
      if (lines) {
        // Without a window: one line per showing, none at the end.
        EXPECT_TRUE(LOCATE_PROGRESS::shown.empty());
        EXPECT_TRUE(LOCATE_PROGRESS::closed.empty());
        ASSERT_GE(shown_lines.size(), 3u);
        EXPECT_EQ(shown_lines[0], "LOCATE in progress .. record #5");
        EXPECT_EQ(shown_lines[1], "LOCATE in progress .. record #9");
      } else if (r.pop == 0) {
        EXPECT_TRUE(shown_lines.empty());
        EXPECT_TRUE(LOCATE_PROGRESS::shown.empty());
        EXPECT_TRUE(LOCATE_PROGRESS::closed.empty());
      } else {
        EXPECT_TRUE(shown_lines.empty());  // the window shows the progress
        ASSERT_GE(LOCATE_PROGRESS::shown.size(), 3u);
        if (r.stop_at) {
          EXPECT_EQ(LOCATE_PROGRESS::shown.size(), 3u);
        }
        for (std::size_t i = 0; i < LOCATE_PROGRESS::shown.size(); ++i) {
          EXPECT_EQ(LOCATE_PROGRESS::shown[i].second, i == 0 ? 1 : 0);
          // Every second four more records (one reading of the clock each).
          EXPECT_EQ(LOCATE_PROGRESS::shown[i].first, static_cast<int32_t>(5 + 4 * i));
        }
        // The final count: the records read up to the one found (the
        // current record 5 and 6 .. 401), or up to the stop.
        EXPECT_EQ(LOCATE_PROGRESS::closed,
                  std::vector<int32_t>{r.stop_at ? LOCATE_PROGRESS::shown.back().first : 397});
      }
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    fm_datafile_close(*a, &t.ofr);
    blocks.clear();
  }
  view_window_services_set(kept);
  view_test_points_set(kept_clock);
}

}  // namespace
