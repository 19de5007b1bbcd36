// The criteria of a task over the runtime: the data layer's comparison of
// two values of a task field, by the field's attribute; the cursor records
// opened, released and their runtime-built keys dropped over a task's data
// view on SQLite.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/value/num.h"
#include "fm/ctx/fm_cycle.h"
#include "props/field/fld_def.h"
#include "rt/run/rt.h"
#include "rt/inst/task_crit.h"
#include "rt/inst/task_forms.h"
#include "rt/inst/crit_view.h"
#include "rt/view/task_view.h"
#include "rt/view_install.h"
#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"
#include "support/task_inst_rig.h"
#include "support/view_fixture.h"
#include "rt/task_life.h"

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TaskCritInstall, ValuesCompareByTheFieldsAttribute) {
  TASK_INST_RIG rig;
  FLD_DEF alpha{}, number{}, logical{};
  alpha.attribute = 'A';
  alpha.length = 3;
  number.attribute = 'N';
  number.length = 4;
  logical.attribute = 'B';
  logical.length = 1;
  TASK_SPEC spec;
  for (FLD_DEF* d : {&alpha, &number, &logical}) {
    TASK_SPEC_FIELD f;
    f.def = d;
    f.kind = 'V';
    f.column = static_cast<int32_t>(spec.fields.size()) + 1;
    spec.fields.push_back(f);
  }
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  auto num = [](int32_t v) {
    NUM_TYPE n;
    num_from_int(n, v);
    return std::vector<uint8_t>(n.b, n.b + sizeof n.b);
  };
  struct CASE {
    int32_t field;
    std::vector<uint8_t> a, b;
    int want;
  };
  const CASE cases[] = {
      {0, {'A', 'B', 'C'}, {'A', 'B', 'D'}, -1},
      {0, {'B', ' ', ' '}, {'A', 'Z', 'Z'}, 1},
      {0, {'A', 'B', 'C'}, {'A', 'B', 'C'}, 0},
      {1, num(5), num(3), 1},
      {1, num(-7), num(2), -1},
      {1, num(12), num(12), 0},
      {2, {1}, {0}, 1},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(sign(crit_value_compare(nullptr, rt, k.field, k.a.data(), k.b.data())), k.want);
  }
  // The task closes while its spec and field definitions still live.
  rig.pop();
}

TEST(TaskCritInstall, WithoutAContextNothingIsEvaluatedOrCalled) {
  uint8_t block[4] = {1, 2, 3, 4}, null = 9, off = 9;
  EXPECT_FALSE(crit_eval_into(nullptr, 1, nullptr, block, 4, &null, &off));
  std::string text;
  EXPECT_FALSE(crit_expr_text(nullptr, 1, &text));
  EXPECT_EQ(rerun_task_call(nullptr, nullptr, nullptr, 3, 6, 0), 0);
  EXPECT_EQ(block[0], 1);
  // The subform start's call fails without a context; no number names a program.
  EXPECT_EQ(subform_task_call(nullptr, COMP_REF{5, COMP_OWN}, true, nullptr), TASK_CALL_FAILED);
  EXPECT_EQ(subform_program_ref(nullptr, 5).obj, 0);
}

// ---- the cursor entries over a task's data view on SQLite ------------------

class CritOverView : public SQL_GW_FIXTURE {
 protected:
  CritOverView() : SQL_GW_FIXTURE(SQLITE_GW::module) {}
  std::string location_of(const std::string& db) override { return SQLITE_GW::location(this->dir_, db); }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    // Items 1 .. 30: NAME "N<id>", CITY one of four.
    SQL_VIEW w(t);
    ASSERT_EQ(open_view(*a, t, w), 0);
    static const char* cities[] = {"Oslo", "Rome", "Paris", "Bergen"};
    for (int i = 1; i <= 30; ++i) {
      w.set(i, ("N" + std::to_string(i)).c_str(), cities[i % 4]);
      ASSERT_EQ(a->fm_exec('I', &w.rec, 1), 0);
    }
    close_view(*a, t, w);
    // The task: ID and NAME of the items, read in key 1 (ID).
    VIEW_FIELD id, name;
    id.column = 1;
    name.column = 2;
    d.task_kind = 'O';
    d.main_ref = 1;
    d.key = 1;
    d.main_table = &t.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    d.fields = {id, name};
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}};
    spec.kind = 'O';
    spec.main_ref = COMP_REF{1, COMP_OWN};
    for (int32_t c = 1; c <= 2; ++c) {
      TASK_SPEC_FIELD f;
      f.def = &t.src.d.fields[c - 1];
      f.kind = 'R';
      f.column = c;
      spec.fields.push_back(f);
    }
  }
  // The view made and started as the task start does, the task's instance
  // opened, and the view hung from its runtime record, where the installed
  // cursor entries reach it.
  TASK_VIEW& start(RT_TASK** rt) {
    auto hold = std::make_unique<VIEW_HOLD>();
    hold->view = std::make_unique<TASK_VIEW>(&d, &eval, a.get());
    TASK_VIEW& v = *hold->view;
    EXPECT_EQ(test_view_start(v, eval), 1);
    *rt = rig.push();
    EXPECT_EQ(task_open(rig.gctx(), rig.tree, *rt, spec, nullptr, 0, 0, -1, 0), 1);
    (*rt)->views = hold.release();
    (*rt)->view_count = 1;
    return v;
  }
  // The view started, the task's cursor record taken from it, with keys 1
  // (ID) and 2 (CITY, ID) and a built key 3, key 1 current.
  TASK_CRIT& crit_start(RT_TASK** rt, TASK_VIEW** v) {
    *v = &start(rt);
    TASK_CRIT& tc = *task_crit(*rt);
    crit_from_view(tc, **v);
    tc.keys = {TASK_KEY{0, {0}}, TASK_KEY{0, {2, 0}}, TASK_KEY{KEY_BUILT, {1}}};
    tc.keys_at_open = 2;
    tc.first_buildable = 3;
    tc.built = {1};
    tc.key = 1;
    return tc;
  }
  // The view released as the task's close releases it, then the level.
  void end(RT_TASK* rt) {
    eval.view = nullptr;
    task_view_release(rt);
    rig.pop();
  }
  // The view's records in its order, opened again.
  std::vector<int32_t> scan(TASK_VIEW& v) {
    std::vector<int32_t> ids;
    if (v.view_open_at(0, 0, nullptr) != 0) return ids;
    uint8_t* st = nullptr;
    while (v.view_scan_run()) ids.push_back(test_get_num(v.field_value(0, &st)));
    v.view_cursor_close();
    return ids;
  }
  // The next n records of the view's open cursor, from where it stands.
  static std::vector<int32_t> fetch(TASK_VIEW& v, int n) {
    std::vector<int32_t> ids;
    uint8_t* st = nullptr;
    for (int i = 0; i < n && v.view_scan_run(); ++i) ids.push_back(test_get_num(v.field_value(0, &st)));
    return ids;
  }
  static std::vector<int32_t> ids_where(bool (*keep)(int32_t)) {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= 30; ++i)
      if (keep(i)) out.push_back(i);
    return out;
  }
  // The edit's first-list pair of field i1 (1-based) set to from .. to.
  static void enter(RT_TASK& rt, RANGE_EDIT& e, int32_t i1, const std::vector<uint8_t>& from,
                    const std::vector<uint8_t>& to) {
    RANGE_PAIR* p = pair_get(rt, e, i1, false, false, CRIT_FIRST);
    ASSERT_NE(p, nullptr);
    range_pair_clear(*p);
    p->from = pair_block_new(static_cast<int32_t>(from.size()), from.data());
    p->to = pair_block_new(static_cast<int32_t>(to.size()), to.data());
  }
  static std::vector<uint8_t> num(int32_t v) {
    const NUM_TYPE n = num_int(v);
    return std::vector<uint8_t>(n.b, n.b + NUM_SIZE);
  }
  static std::vector<uint8_t> alpha(const std::string& s) {
    std::vector<uint8_t> b(10, ' ');
    std::memcpy(b.data(), s.data(), s.size());
    return b;
  }
  SQL_TABLE t{"items"};
  VIEW_DEF d;
  TASK_SPEC spec;
  TEST_VIEW_EVAL eval;
  TASK_INST_RIG rig;
};

TEST_F(CritOverView, EnteredRangesNarrowTheRecordsAndAKeySwitchReordersThem) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  {
    RT_TASK* rt = nullptr;
    TASK_VIEW& v = start(&rt);
    ASSERT_FALSE(HasFailure());
    TASK_CRIT& tc = *task_crit(rt);
    tc.keys = {TASK_KEY{0, {0}}, TASK_KEY{0, {2, 0}}};
    tc.keys_at_open = 2;
    tc.key = 1;
    // The record of the view's cursor: its key and fields.
    crit_from_view(tc, v);
    ASSERT_NE(tc.main, nullptr);
    EXPECT_EQ(tc.main->key_index, 0);
    EXPECT_EQ(std::vector<int32_t>(tc.main->field_index.begin(), tc.main->field_index.end()),
              (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(tc.served, tc.main.get());
    EXPECT_EQ(scan(v).size(), 30u);
    // ID 20 .. 28.
    {
      RANGE_EDIT e;
      criteria_edit_begin(rig.gctx(), *rt, e, false);
      enter(*rt, e, 1, num(20), num(28));
      ASSERT_EQ(criteria_apply(rig.gctx(), *rt, e, false), 0);
    }
    EXPECT_EQ(tc.served, tc.main.get());
    EXPECT_EQ(scan(v), ids_where([](int32_t i) { return i >= 20 && i <= 28; }));
    // NAME N1 .. N25 besides: the entry keeps the ID range.
    {
      RANGE_EDIT e;
      criteria_edit_begin(rig.gctx(), *rt, e, false);
      enter(*rt, e, 2, alpha("N1"), alpha("N25"));
      ASSERT_EQ(criteria_apply(rig.gctx(), *rt, e, false), 0);
    }
    EXPECT_EQ(scan(v), ids_where([](int32_t i) {
      const std::string n = "N" + std::to_string(i);
      return i >= 20 && i <= 28 && n >= "N1" && n <= "N25";
    }));
    // Key 2 (CITY, ID) within the same ranges: Bergen 23, Oslo 20 24,
    // Paris 22, Rome 21 25.
    ASSERT_EQ(key_switch(rig.gctx(), *rt, 2, false), 0);
    EXPECT_EQ(tc.main->key_index, 1);
    EXPECT_EQ(scan(v), (std::vector<int32_t>{23, 20, 24, 22, 21, 25}));
    end(rt);
  }
  fm_datafile_close(*a, &t.ofr);
}

TEST_F(CritOverView, OnlyTheServedRecordsReleaseFreesTheViewsCursorsAndAnOpenMakesThemAgain) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  const int32_t tables = a->open_tables;
  {
    RT_TASK* rt = nullptr;
    TASK_VIEW& v = start(&rt);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(a->open_tables, tables + 1);
    TASK_CRIT& tc = *task_crit(rt);
    crit_from_view(tc, v);
    // Another record is the instance's own: the view goes on reading.
    CRSR_CRIT other(*tc.main);
    crit_crsr_release(nullptr, rt, &other);
    ASSERT_NE(v.main, nullptr);
    EXPECT_EQ(scan(v).size(), 30u);
    // The served one: cursors released, the table closed, once.
    crit_crsr_release(nullptr, rt, tc.main.get());
    EXPECT_EQ(v.main, nullptr);
    EXPECT_EQ(tc.served, nullptr);
    EXPECT_EQ(a->open_tables, tables);
    crit_crsr_release(nullptr, rt, tc.main.get());
    EXPECT_EQ(a->open_tables, tables);
    // Opened again with a range of its own.
    RANGE_PAIR* p = tc.main->lists[CRIT_RANGE].append(0, NUM_SIZE);
    tc.main->lists[CRIT_RANGE].items.back().from_state = 1;
    tc.main->lists[CRIT_RANGE].items.back().to_state = 1;
    p->from = pair_block_new(NUM_SIZE, num(29).data());
    p->to = p->from;
    ASSERT_EQ(crit_crsr_open(nullptr, rt, tc.main.get(), false), 0);
    EXPECT_EQ(tc.served, tc.main.get());
    EXPECT_EQ(a->open_tables, tables + 1);
    EXPECT_EQ(scan(v), (std::vector<int32_t>{29}));
    end(rt);
  }
  EXPECT_EQ(a->open_tables, tables);
  fm_datafile_close(*a, &t.ofr);
}

TEST_F(CritOverView, ARemovedRuntimeBuiltKeyIsDroppedFromTheViewsKeys) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  {
    RT_TASK* rt = nullptr;
    TASK_VIEW& v = start(&rt);
    ASSERT_FALSE(HasFailure());
    TASK_CRIT& tc = *task_crit(rt);
    crit_from_view(tc, v);
    // Keys 3 and 4 built at run time after the table's two.
    tc.keys = {TASK_KEY{0, {0}}, TASK_KEY{0, {2, 0}}, TASK_KEY{KEY_BUILT, {1}}, TASK_KEY{KEY_BUILT, {2}}};
    tc.keys_at_open = 2;
    tc.first_buildable = 3;
    tc.built = {1, 2};
    tc.key = 1;
    struct CASE {
      int32_t pos, entered_before, entered_after, view_keys_after;
    };
    const CASE cases[] = {
        {1, 3, -1, 3},  // the view's key dropped: the definition's again
        {1, 4, 3, 3},   // a later key moves down
        {2, 3, 3, 3},   // an earlier key stays
        {2, 2, 2, 3},   // a table key stays
    };
    for (const CASE& k : cases) {
      SCOPED_TRACE(k.pos * 10 + k.entered_before);
      v.view_key_count = 4;
      v.entered_key = k.entered_before;
      crit_key_drop(nullptr, rt, k.pos, 1);
      EXPECT_EQ(v.entered_key, k.entered_after);
      EXPECT_EQ(v.view_key_count, k.view_keys_after);
    }
    // Through the key list: key 3 removed, then key 2 chosen; the view
    // reads in key 2.
    v.view_key_count = 4;
    v.entered_key = 3;
    rig.key_answers = {-3, 2};
    rig.key_exit = 189;
    ASSERT_EQ(key_choose(rig.gctx(), *rt), 0);
    EXPECT_EQ(tc.keys.size(), 3u);
    EXPECT_EQ(v.view_key_count, 3);
    EXPECT_EQ(v.entered_key, 2);
    EXPECT_EQ(scan(v).front(), 3);  // Bergen first
    end(rt);
  }
  fm_datafile_close(*a, &t.ofr);
}

// The key list's choices over the view: a choice of the current key, or a
// cancelled one, leaves the view's cursor where it stands; another key
// reopens the task's cursor records in it (the main and the locate one);
// a removed defined key is hidden, a removed built key goes from the list.
TEST_F(CritOverView, KeyChoice) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  struct CASE {
    const char* name;
    std::vector<int32_t> answers;
    int32_t exit;
    int32_t key_after;
    bool chosen;
  };
  const CASE cases[] = {
      {"the current key again", {1}, 189, 1, true},
      {"another key", {2}, 189, 2, true},
      {"cancelled", {1}, 33, 1, false},
      {"a defined key removed, then the current one", {-2, 1}, 189, 1, true},
      {"a built key removed", {-3, 1}, 189, 1, true},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    RT_TASK* rt = nullptr;
    TASK_VIEW* v = nullptr;
    TASK_CRIT& tc = crit_start(&rt, &v);
    tc.locate = std::make_unique<CRSR_CRIT>();
    ASSERT_EQ(v->view_open_at(0, 0, nullptr), 0);
    EXPECT_EQ(fetch(*v, 3), (std::vector<int32_t>{1, 2, 3}));
    rig.key_answers = k.answers;
    rig.key_exit = k.exit;
    EXPECT_EQ(key_choose(rig.gctx(), *rt), 0);
    EXPECT_EQ(tc.key, k.key_after);
    EXPECT_EQ(tc.key_chosen, k.chosen);
    EXPECT_EQ(tc.main->key_index, k.key_after - 1);
    if (k.key_after == 1) {
      EXPECT_EQ(fetch(*v, 2), (std::vector<int32_t>{4, 5}));  // untouched: it reads on
    } else {
      // Both records reopened in it, the locate one last: the view serves it.
      EXPECT_EQ(tc.locate->key_index, 1);
      EXPECT_EQ(tc.served, tc.locate.get());
      EXPECT_EQ(scan(*v).front(), 3);  // key 2 (CITY, ID): Bergen first
    }
    EXPECT_EQ((tc.keys[1].flags & KEY_HIDDEN) != 0, k.answers[0] == -2);
    EXPECT_EQ(tc.keys.size(), k.answers[0] == -3 ? 2u : 3u);
    v->view_cursor_close();
    end(rt);
  }
  fm_datafile_close(*a, &t.ofr);
}

// A switch to a runtime-built key nulls the position and leaves the view's
// cursor where it stands.
TEST_F(CritOverView, SwitchingToABuiltKeyTouchesNoCursor) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  RT_TASK* rt = nullptr;
  TASK_VIEW* v = nullptr;
  TASK_CRIT& tc = crit_start(&rt, &v);
  ASSERT_FALSE(HasFailure());
  tc.keys.push_back(TASK_KEY{KEY_BUILT, {0}});
  tc.built = {10, 11};
  tc.position = {1, 2, 3};
  ASSERT_EQ(v->view_open_at(0, 0, nullptr), 0);
  EXPECT_EQ(fetch(*v, 2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(key_switch(rig.gctx(), *rt, 4, true), 0);
  EXPECT_TRUE(tc.position_null);
  EXPECT_EQ(tc.built_in_use, 1);
  EXPECT_EQ(tc.built_current, 1);
  EXPECT_EQ(tc.key, 4);
  EXPECT_EQ(tc.served, tc.main.get());
  EXPECT_EQ(tc.main->key_index, 0);
  EXPECT_EQ(fetch(*v, 2), (std::vector<int32_t>{3, 4}));
  v->view_cursor_close();
  end(rt);
  fm_datafile_close(*a, &t.ofr);
}

// The view's data file closed under it (its cursors released first, as
// the served record's release leaves them): a range entry's definition and
// a key switch fail with the data layer's failure (FM_FAILED: the table's
// file is not open); the task keeps its key, its cursor record and its
// pairs.
TEST_F(CritOverView, AFailedOpenKeepsTheCurrentKeyTheCursorAndThePairs) {
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  RT_TASK* rt = nullptr;
  TASK_VIEW* v = nullptr;
  TASK_CRIT& tc = crit_start(&rt, &v);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(scan(*v).size(), 30u);
  CRSR_CRIT* before = tc.main.get();
  crit_crsr_release(nullptr, rt, before);
  fm_datafile_close(*a, &t.ofr);
  {
    RANGE_EDIT e;
    criteria_edit_begin(rig.gctx(), *rt, e, false);
    enter(*rt, e, 2, alpha("N1"), alpha("N25"));
    EXPECT_EQ(criteria_apply(rig.gctx(), *rt, e, false), FM_FAILED);
    EXPECT_EQ(e.crsr, nullptr);
  }
  EXPECT_EQ(tc.main.get(), before);
  EXPECT_EQ(tc.main->lists[CRIT_FIRST].count(), 0);
  EXPECT_EQ(tc.range_pairs, nullptr);
  EXPECT_EQ(tc.view_changed, 0);
  EXPECT_EQ(key_switch(rig.gctx(), *rt, 2, false), FM_FAILED);
  EXPECT_EQ(tc.key, 1);
  EXPECT_EQ(tc.main->key_index, 0);
  end(rt);
}

}  // namespace
