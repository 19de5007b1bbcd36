// The view refresh over SQLite: a parent whose two subforms are fed by its
// fields (only the subform of a changed field is read again; mode 1 reads
// every subform once; a subform whose view comes back empty creates), and
// a task's own refresh keeping its current record, after another context
// deleted it, and with every record gone.
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "rt/event/event_q.h"
#include "rt/loop/dv_cache.h"
#include "rt/loop/view_refresh.h"
#include "rt/prg_call_install.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_crit.h"
#include "rt/inst/task_ext.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/link_write.h"
#include "rt/view/pos_cache.h"
#include "rt/view/sql_range.h"
#include "rt/view/view_hold.h"
#include "support/event_rig.h"
#include "support/exp_task_rig.h"
#include "support/fake_screen.h"
#include "support/loop_rig.h"
#include "support/online_sqlite_fixture.h"
#include "support/app_run_rig.h"
#include "support/online_view.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

class ViewRefresh : public ONLINE_SQLITE_FIXTURE {
 protected:
  void SetUp() override {
    ONLINE_SQLITE_FIXTURE::SetUp();
    // The refresh's entries that wait for the browser client and the window
    // system empty (the start-up's table answers the rest).
    saved_browser_ = view_refresh_browser_services_set(VIEW_REFRESH_BROWSER_SERVICES{});
    saved_window_ = view_refresh_window_services_set(VIEW_REFRESH_WINDOW_SERVICES{});
    saved_loop_ = loop_services();
    saved_loop_screens_ = loop_screens_services();
    saved_loop_window_ = loop_window_services();
  }
  void TearDown() override {
    loop_services_set(saved_loop_);
    loop_screens_services_set(saved_loop_screens_);
    loop_window_services_set(saved_loop_window_);
    view_refresh_window_services_set(saved_window_);
    view_refresh_browser_services_set(saved_browser_);
    ONLINE_SQLITE_FIXTURE::TearDown();
  }
  void fill(SQL_TABLE& t, const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*a, t, v), 0);
    insert_rows(*a, v, rows);
    close_view(*a, t, v);
  }

  // One task of the test: a table, its view and the loop's task over it.
  struct TASK {
    ViewRefresh& f;
    SQL_TABLE tb;
    VIEW_DEF d;
    TEST_VIEW_EVAL eval;
    VIEW_VIRTUALS virt;
    // What the task instance's view glue hangs from a runtime record: the
    // view and the records as read (views_hang); its definition, empty.
    VIEW_HOLD hold;
    std::unique_ptr<TASK_VIEW>& v = hold.view;
    TASK_DEF def;
    POS_CACHE cache{0, 0};
    ONLINE_TASK t;
    REFRESH_TASK r;
    TASK(ViewRefresh& fixture, const char* table, int32_t id) : f(fixture), tb(table) {
      EXPECT_EQ(fm_datafile_open(*f.a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
      d = online_view_def(&tb.ofr, &virt.ofr, 'W');
      r.task = &t;
      r.rt_id = id;
      r.form_items = 4;
      t.ctx = &f.rig->ctx();
      t.events = &f.rig->ev();
      t.cache = &cache;
      t.rows_per_page = 10;
      t.index_flags = 0;
      for (const char m : {'M', 'C', 'E'}) t.allow[static_cast<unsigned char>(m)] = true;
    }
    // The view started (after the ranges are set).
    void start() {
      v = std::make_unique<TASK_VIEW>(&d, &eval, f.a.get());
      EXPECT_EQ(test_view_start(*v, eval), 1);
      t.view = v.get();
      v->pos_cache = &cache;
    }
    ~TASK() {
      if (v) {
        v->view_crsrs_undefine();
        v->view_crsrs_release('n');
      }
      v.reset();
      fm_datafile_close(*f.a, &tb.ofr);
    }
    // The ids of the rows shown, read again through their keys; the view
    // ends on the current row's record.
    std::vector<int32_t> ids() {
      std::vector<int32_t> out;
      for (int32_t r = 1; r <= t.rows_shown; ++r) {
        VAL_BUF::assign(&v->position, &t.row_keys[static_cast<std::size_t>(r - 1)]);
        EXPECT_TRUE(v->record_refetch(1));
        out.push_back(id());
      }
      if (t.rows_shown > 0) {
        VAL_BUF::assign(&v->position, &t.row_keys[static_cast<std::size_t>(t.cur_row - 1)]);
        v->record_refetch(1);
      }
      return out;
    }
    int32_t id() {
      uint8_t* st = nullptr;
      return test_get_num(v->field_value(0, &st));
    }
    void put(int32_t field, const std::string& text, int32_t size) {
      uint8_t* st = nullptr;
      test_put_alpha(v->field_value(field, &st), size, text);
      *st = 0;
    }
    // The first page from the view's start.
    void first_page() {
      t.rows_alloc();
      v->position.is_null = 1;
      t.page_fill(1, 1, 0);
    }
  };

  // A subform whose CITY range is the parent's field `field` (its first
  // `size` bytes).
  static void range_on_parent(TASK& sub, TASK& parent, int32_t field) {
    sub.eval.exprs[50].fill = [&parent, field](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
      uint8_t* st = nullptr;
      const uint8_t* p = parent.v->field_value(field, &st);
      std::memcpy(out, p, static_cast<std::size_t>(size));
      *is_null = 0;
    };
    sub.d.fields[2].range_from = sub.d.fields[2].range_to = 50;
  }
  // The context's task tree: the parent's node, its subtasks' nodes below
  // it in call order, the parent selected.
  static void tree_of(GCTX& ctx, TASK_NODE& parent, const std::vector<TASK_NODE*>& below) {
    TASK_LINK* root = ctx.tree.append_node(&parent, false);
    ctx.tree.levels_rebuild(root);
    for (TASK_NODE* n : below) ctx.tree.append_node(n, false);
    task_tree_select_top(ctx.tree);
  }
  // A parent's field that feeds subforms: (subform item, ordinal from 0).
  static SUBFORM_ARG_FIELD feeds(int32_t field, std::vector<std::pair<int32_t, int32_t>> uses) {
    SUBFORM_ARG_FIELD a;
    a.field = field;
    a.uses = std::move(uses);
    return a;
  }
  // The parent's running loop over its view, in the context's tree (its
  // units make the operation state of rt, which goes before the tree:
  // op_state_release).
  void parent_loop(TASK& parent, GCTX& ctx, RT_TASK& rt) {
    loop_task_over(parent.t, *parent.v, parent.cache, *rig);
    parent.t.ctx = &ctx;
    parent.t.rt = &rt;
  }
  // The ids of a task's rows as its position cache holds them.
  static std::vector<int32_t> cache_ids(TASK& t) {
    std::vector<int32_t> out;
    for (uint32_t r = 1; r <= t.cache.rows(); ++r) {
      t.cache.set_cur_row(r);
      VAL_BUF::assign(&t.v->position, t.cache.cur_pos());
      EXPECT_TRUE(t.v->record_refetch(1));
      out.push_back(t.id());
    }
    return out;
  }
  // A recompute (331) of the script: its row in word 2, word 4 given when
  // the event carries it.
  static void recompute_step(FAKE_SCREEN& screen, int32_t row, int32_t given, std::function<void(ONLINE_TASK&)> check) {
    FAKE_SCREEN::STEP st;
    st.code = 331;
    st.word = row;
    st.word4 = given;
    st.check = std::move(check);
    screen.step(st);
  }
  // The tasks' views hung from their runtime records as the task
  // instance's view glue hangs them, so that the loop's task setup takes
  // each task's view, position cache and records as read from there; a
  // node without a definition gets the task's (empty) one, each task a
  // page of 10 rows.
  static void views_hang(GCTX& ctx, const std::vector<std::pair<RT_TASK*, TASK*>>& tasks) {
    for (const auto& [rt, task] : tasks) {
      rt->views = &task->hold;
      rt->rows_on_screen = 10;
      TASK_LINK* l = ctx.tree.find(rt->rt_id);
      ASSERT_TRUE(l && l->node) << "task " << rt->rt_id << " is not in the tree";
      if (!l->node->task) l->node->task = &task->def;
    }
  }
  static std::vector<int32_t> seq(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  // The parent's running loop over its subform `sub` in the context's task
  // tree (the parent's field 1 feeding it), the subform's view hung from
  // its runtime record, and the script's first recompute step.
  void subform_loop(TASK& parent, TASK& sub, TASK_NODE& pn, TASK_NODE& an, GCTX& ctx, FAKE_SCREEN& screen) {
    tree_of(ctx, pn, {&an});
    TASK_INST_EXT* x = task_ext(pn.rt_task);
    x->subforms = {{an.rt_task, 1, false}};
    x->subform_args = {feeds(1, {{1, 0}})};
    views_hang(ctx, {{an.rt_task, &sub}});
    parent_loop(parent, ctx, *pn.rt_task);
    recompute_step(screen, 99999, 1, [](ONLINE_TASK&) {});
  }

  // A cached subform's refreshes over the task tree, the view with or
  // without its second cursor.
  void cached_subform_run(bool second);

  VIEW_REFRESH_BROWSER_SERVICES saved_browser_;
  VIEW_REFRESH_WINDOW_SERVICES saved_window_;
  LOOP_SERVICES saved_loop_;
  LOOP_SCREENS_SERVICES saved_loop_screens_;
  LOOP_WINDOW_SERVICES saved_loop_window_;
};

// Parent fields NAME (1) and CITY (2) feed subform A's range by NAME and
// subform B's by CITY; CITY feeds A too (two references to one subform).
TEST_F(ViewRefresh, SubformsOfChangedParametersAreReadAgain) {
  {
    SQL_TABLE o("orders"), la("lines_a"), lb("lines_b");
    fill(o, {{1, "K1", "Oslo"}, {2, "K2", "Rome"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}, {5, "x", "K2"}});
    fill(lb, {{1, "y", "Oslo"}, {2, "y", "Oslo"}, {3, "y", "Rome"}});
  }
  FAKE_SCREEN screen(10);
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2), sb(*this, "lines_b", 3);
  parent.start();
  range_on_parent(sa, parent, 1);
  range_on_parent(sb, parent, 2);
  sa.start();
  sb.start();
  for (TASK* s : {&sa, &sb}) {
    s->r.subform = true;
    parent.r.subtasks.push_back(&s->r);
  }
  sa.r.item = 1;
  sb.r.item = 2;
  // A's data-view cache keeps its rows before a refresh throws them away.
  DV_CACHE_CONTEXT dv_ctx;
  DV_CACHE dv(sa.v.get(), 40, 0, 0, &dv_ctx);
  sa.r.dv_cache = &dv;
  sa.r.dv_enabled = true;
  PARAM_COPY name, city;
  name.field = 1;
  name.uses = {{1, 1}};
  city.field = 2;
  city.uses = {{2, 2}, {1, 1}};
  parent.r.params = {name, city};
  parent.first_page();
  ASSERT_EQ(parent.ids(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(parent.id(), 1);
  // A subform read again shows the lines another connection added since;
  // one that is not read keeps its page.
  auto add_line = [this](const char* table, int32_t id, const char* city) {
    sql_run(location, std::string("INSERT INTO ") + table + " (ID, NAME, CITY) VALUES (" + std::to_string(id) +
                          ", 'z', '" + city + "')");
  };
  ASSERT_EQ(sa.t.rows_shown, 0);
  ASSERT_EQ(sb.t.rows_shown, 0);

  // The first refresh, mode 1: both subforms read; the first copies taken.
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_SUBFORMS, 0, 0), 0);
  EXPECT_EQ(sa.ids(), seq(1, 3));
  EXPECT_EQ(sb.ids(), seq(1, 2));
  ASSERT_TRUE(parent.r.params[0].saved && parent.r.params[1].saved);

  // Unchanged parameters, mode 0: nothing is read.
  add_line("lines_a", 6, "K1");
  sql_run(location, "INSERT INTO lines_b (ID, NAME, CITY) VALUES (9, 'y', 'Oslo')");
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(sa.ids(), seq(1, 3));
  EXPECT_EQ(sb.ids(), seq(1, 2));

  // NAME changes: only A is read again, over the new value.
  parent.put(1, "K2", 10);
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(sa.ids(), seq(4, 5));
  EXPECT_EQ(sb.ids(), seq(1, 2));  // the row added since is not seen
  ASSERT_EQ(dv.count(), 1u);
  EXPECT_EQ(dv.at(0).cache->rows(), 3u);  // the rows of NAME K1

  // Mode 1: each subform, the parameters treated as changed.
  add_line("lines_a", 7, "K2");
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_SUBFORMS, 0, 0), 0);
  EXPECT_EQ(sa.ids(), (std::vector<int32_t>{4, 5, 7}));
  EXPECT_EQ(sb.ids(), (std::vector<int32_t>{1, 2, 9}));

  // NAME and CITY change: B, and A, which two changed references name.
  parent.put(1, "K1", 10);
  parent.put(2, "Rome", 8);
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(sa.ids(), (std::vector<int32_t>{1, 2, 3, 6}));
  EXPECT_EQ(sb.ids(), (std::vector<int32_t>{3}));
  EXPECT_EQ(sa.t.mode, 'M');

  // A NAME without lines: A's view comes back empty and A creates; B,
  // whose CITY is unchanged, is not read.
  add_line("lines_b", 10, "Rome");
  parent.put(1, "K7", 10);
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(sa.t.mode, 'C');
  EXPECT_EQ(sa.t.rows_shown, 0);
  EXPECT_TRUE(sa.v->position.is_null);
  EXPECT_EQ(sa.r.dv.include_first, 1);
  EXPECT_EQ(sa.r.dv.include_last, 1);
  EXPECT_EQ(sa.r.dv.changed, 1);
  EXPECT_EQ(sa.cache.rows(), 0u);
  EXPECT_EQ(sb.t.mode, 'M');
  EXPECT_EQ(sb.ids(), (std::vector<int32_t>{3}));
  EXPECT_TRUE(screen.messages.empty());

  // Lines for it again: A shows them in the mode it had.
  parent.put(1, "K2", 10);
  EXPECT_EQ(view_refresh(parent.r, 0, 1, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(sa.t.mode, 'M');
  EXPECT_EQ(sa.ids(), (std::vector<int32_t>{4, 5, 7}));
}

// Mode 2 walks the subtasks of the task's own transaction only.
TEST_F(ViewRefresh, TransactionModeSkipsSubtasksOfAnotherTransaction) {
  {
    SQL_TABLE o("orders"), la("lines_a"), lb("lines_b"), lc("lines_c");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}});
    fill(lb, {{1, "y", "Oslo"}});
    fill(lc, {{1, "z", "Oslo"}, {2, "z", "Rome"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2), sb(*this, "lines_b", 3), sc(*this, "lines_c", 4);
  parent.start();
  sa.start();
  sb.start();
  // B's subform C by B's CITY, whose copy B holds from an earlier value:
  // a walk of B reads C again.
  range_on_parent(sc, sb, 2);
  sc.start();
  sc.r.subform = true;
  sc.r.item = 1;
  sb.r.subtasks = {&sc.r};
  PARAM_COPY city;
  city.field = 2;
  city.uses = {{1, 1}};
  city.saved = true;
  sb.r.params = {city};
  sb.put(2, "Oslo", 8);
  parent.r.trans_word = 7;
  sa.r.trans_word = 7;
  sb.r.trans_word = 8;
  parent.r.subtasks = {&sa.r, &sb.r};
  parent.first_page();
  EXPECT_EQ(view_refresh(parent.r, 0, 0, REFRESH_TRANS, 0, 0), 0);
  EXPECT_EQ(sa.ids(), seq(1, 1));
  EXPECT_EQ(sb.t.rows_shown, 0);
  EXPECT_EQ(sc.t.rows_shown, 0);
  // The whole subtree: both, their views kept (only their subforms walked).
  EXPECT_EQ(view_refresh(parent.r, 0, 0, REFRESH_TREE, 0, 0), 0);
  EXPECT_EQ(sb.t.rows_shown, 0);
  EXPECT_EQ(sc.ids(), seq(1, 1));
}

// A task's own refresh over 30 rows, 10 a page, on record 15 at row 5.
TEST_F(ViewRefresh, RefreshFindsTheCurrentRecordAgain) {
  std::vector<std::tuple<int, const char*, const char*>> rows;
  for (int i = 1; i <= 30; ++i) rows.emplace_back(i, "N", "Oslo");
  {
    SQL_TABLE it("items");
    fill(it, rows);
  }
  FAKE_SCREEN screen(10);
  TASK task(*this, "items", 1);
  task.start();
  ONLINE_TASK& t = task.t;
  // Record 11 at the page's top, the current row 5 (record 15).
  auto at_15 = [&] {
    task.first_page();
    ASSERT_EQ(t.rows_shown, 10);
    loop_key_copy(task.v->position, t.row_keys[9]);
    t.rows_shown = 0;
    t.cur_row = 1;
    t.page_fill(1, 0, 0);
    ASSERT_EQ(task.ids(), seq(11, 20));
    t.cur_row = 5;
    t.row_show(0);
    ASSERT_EQ(task.id(), 15);
  };
  struct CASE {
    const char* what;
    int retry;
    const char* sql;  // run by another connection before the refresh
    std::vector<int32_t> page;
    int32_t row, id;
  };
  const CASE cases[] = {
      {"retry: the page starts at the current record", 1, nullptr, seq(15, 24), 1, 15},
      {"no retry: from the start, the row kept", 0, nullptr, seq(1, 10), 5, 5},
      {"retry, the record deleted: a second pass from the start, the row kept", 1, "DELETE FROM items WHERE ID = 15",
       seq(1, 10), 5, 5},
      {"retry, nothing from it on: a second pass from the start", 1, "DELETE FROM items WHERE ID >= 15", seq(1, 10), 5, 5},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    at_15();
    if (c.sql) sql_run(location, c.sql);
    EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, c.retry, 0), 0);
    EXPECT_EQ(task.ids(), c.page);
    EXPECT_EQ(t.cur_row, c.row);
    EXPECT_EQ(task.id(), c.id);
    EXPECT_EQ(task.r.dv.records, static_cast<int32_t>(c.page.size()));
    EXPECT_EQ(task.r.dv.invalidated, 1);
    EXPECT_EQ(t.mode, 'M');
    sql_run(location, "DELETE FROM items");
    std::string ins = "INSERT INTO items (ID, NAME, CITY) VALUES ";
    for (int i = 1; i <= 30; ++i) ins += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ", 'N', 'Oslo')";
    sql_run(location, ins);
  }
  EXPECT_TRUE(screen.messages.empty());
}

// A key chosen by the data view's expression is chosen again at each
// refresh: the rows come back in the new key's order (key 2: CITY, ID).
TEST_F(ViewRefresh, TheKeyExpressionChoosesTheKeyAgain) {
  {
    SQL_TABLE it("items");
    fill(it, {{1, "N1", "Rome"}, {2, "N2", "Oslo"}, {3, "N3", "Bergen"}});
  }
  FAKE_SCREEN screen(10);
  TASK task(*this, "items", 1);
  constexpr int32_t KEY = 70;
  task.d.key_expr = KEY;
  task.d.key_bound = 2;
  task.eval.at(KEY).number = 1;
  task.start();
  task.first_page();
  ASSERT_EQ(task.ids(), seq(1, 3));
  struct CASE {
    int32_t key;
    std::vector<int32_t> page;
  };
  for (const CASE& c : {CASE{1, seq(1, 3)}, CASE{2, {3, 2, 1}}, CASE{2, {3, 2, 1}}, CASE{1, seq(1, 3)}}) {
    SCOPED_TRACE(c.key);
    task.eval.at(KEY).number = c.key;
    EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 0, 0), 0);
    EXPECT_EQ(task.v->key, c.key);
    EXPECT_EQ(task.ids(), c.page);
  }
  // A column sort stands: the expression does not change the key.
  task.t.column_sorted = true;
  task.eval.at(KEY).number = 2;
  EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 0, 0), 0);
  EXPECT_EQ(task.v->key, 1);
  EXPECT_EQ(task.ids(), seq(1, 3));
}

// An empty view of a task that cannot create: message 102, result 1.
TEST_F(ViewRefresh, EmptyViewOfATaskThatCannotCreate) {
  {
    SQL_TABLE it("items");
    fill(it, {{1, "N", "Oslo"}});
  }
  FAKE_SCREEN screen(10);
  TASK task(*this, "items", 1);
  task.start();
  task.first_page();
  ASSERT_EQ(task.t.rows_shown, 1);
  sql_run(location, "DELETE FROM items");
  // Create allowed: create mode.
  EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 1, 0), 0);
  EXPECT_EQ(task.t.mode, 'C');
  EXPECT_EQ(task.r.dv.include_first, 1);
  EXPECT_EQ(task.r.dv.include_last, 1);
  EXPECT_TRUE(screen.messages.empty());
  // Only 'C' refused and no other mode: message 102, nothing created.
  task.t.mode = 'M';
  for (const char m : {'M', 'C', 'E'}) task.t.allow[static_cast<unsigned char>(m)] = false;
  EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 1, 0), 1);
  EXPECT_EQ(screen.messages, std::vector<int32_t>{MSG_VIEW_EMPTY});
  // 'C' refused, 'E' allowed: the task goes on in 'E'.
  task.t.allow[static_cast<unsigned char>('E')] = true;
  EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 1, 0), 0);
  EXPECT_EQ(task.t.mode, 'E');
  // Event 14 (the task ends): the message, the event cleared.
  task.t.allow[static_cast<unsigned char>('C')] = true;
  event_rec_set(rig->ev().current, 14);
  EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 1, 0), 1);
  EXPECT_EQ(rig->ev().current.code, 0);
  EXPECT_EQ(screen.messages, (std::vector<int32_t>{MSG_VIEW_EMPTY, MSG_VIEW_EMPTY}));
}

// A joined link (the database executes the join) over a refresh: the rows
// come back with the linked values as they stand now, a main record another
// connection deleted is gone, the order kept.
TEST_F(ViewRefresh, AJoinedLinkIsReadAgainWithTheView) {
  {
    SQL_TABLE it("items"), ci("cities");
    fill(it, {{1, "N1", "Oslo"}, {2, "N2", "Rome"}, {3, "N3", "Oslo"}, {4, "N4", "Paris"}, {5, "N5", "Rome"}});
    fill(ci, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}, {3, "France", "Paris"}});
  }
  FAKE_SCREEN screen(10);
  TASK task(*this, "items", 1);
  SQL_TABLE cities("cities");
  ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  // Link 1 joins cities on CITY: field 4 the city's country.
  online_city_link(task.d, &cities.ofr, 'J', 0);
  task.eval.ref(9, 2);
  task.start();
  ASSERT_NE(task.v->join, nullptr);
  ASSERT_EQ(task.v->view_is_joined(), 1);
  // "id:country" of each row as the page shows it.
  screen.row_text = [](ONLINE_TASK& t) {
    uint8_t* st = nullptr;
    std::string c(reinterpret_cast<const char*>(t.view->field_value(4, &st)), 10);
    while (!c.empty() && c.back() == ' ') c.pop_back();
    return std::to_string(test_get_num(t.view->field_value(0, &st))) + ":" + c;
  };
  auto rows = [&] {
    return std::vector<std::string>(screen.rows.begin(), screen.rows.begin() + task.t.rows_shown);
  };
  task.first_page();
  ASSERT_EQ(rows(), (std::vector<std::string>{"1:Norway", "2:Italy", "3:Norway", "4:France", "5:Italy"}));
  struct CASE {
    const char* sql;  // run by another connection before the refresh
    std::vector<std::string> page;
  };
  const CASE cases[] = {
      {"UPDATE cities SET NAME = 'Noreg' WHERE CITY = 'Oslo'",
       {"1:Noreg", "2:Italy", "3:Noreg", "4:France", "5:Italy"}},
      {"DELETE FROM items WHERE ID = 2", {"1:Noreg", "3:Noreg", "4:France", "5:Italy"}},
      {"UPDATE cities SET NAME = 'Italia' WHERE CITY = 'Rome'", {"1:Noreg", "3:Noreg", "4:France", "5:Italia"}},
      // An inner join: an item whose city is gone is not shown.
      {"DELETE FROM cities WHERE CITY = 'Paris'", {"1:Noreg", "3:Noreg", "5:Italia"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.sql);
    sql_run(location, c.sql);
    for (const int retry : {0, 1}) {
      EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, retry, 0), 0);
      EXPECT_EQ(rows(), c.page);
      EXPECT_EQ(task.r.dv.records, static_cast<int32_t>(c.page.size()));
    }
  }
  EXPECT_TRUE(screen.messages.empty());
  task.v->view_crsrs_undefine();
  task.v->view_crsrs_release('n');
  task.v.reset();
  fm_datafile_close(*a, &cities.ofr);
}

// The main cursor's SQL range over a field of the task is built again from
// the field's value at each refresh.
TEST_F(ViewRefresh, TheSqlRangeTakesTheFieldsValueAgain) {
  {
    SQL_TABLE it("items");
    fill(it, {{1, "N1", "Oslo"}, {2, "N2", "Rome"}, {3, "N3", "Oslo"}, {4, "N4", "Paris"}, {5, "N5", "Rome"}});
  }
  FAKE_SCREEN screen(10);
  TASK task(*this, "items", 1);
  // Field 3 virtual (a number); the range: ID <= <field 3>.
  VIEW_FIELD upto;
  upto.kind = 'V';
  upto.column = 1;
  task.d.fields.push_back(upto);
  task.d.header_flags |= TASK_HDR_SQL_RANGE;
  const std::string le = " <= ";
  task.d.sql_range = {SQL_TOK_COLUMN, 0, 1, SQL_TOK_TEXT, 0, static_cast<uint8_t>(le.size())};
  task.d.sql_range.insert(task.d.sql_range.end(), le.begin(), le.end());
  task.d.sql_range.insert(task.d.sql_range.end(), {SQL_TOK_PARAM, 0, 0, 0, 0, 4});
  auto set_upto = [&](int32_t n) {
    uint8_t* st = nullptr;
    test_put_num(task.v->field_value(3, &st), NUM_SIZE, n);
    *st = 0;
  };
  task.v = std::make_unique<TASK_VIEW>(&task.d, &task.eval, a.get());
  task.eval.view = task.v.get();
  task.v->trans_letter = 'W';
  task.v->view_cursors_prepare('n');
  set_upto(3);
  task.v->view_segs_build(0);
  task.v->view_cache_words_set(1);
  ASSERT_EQ(task.v->view_open(0), 1);
  task.v->view_crsrs_define();
  ASSERT_NE(task.v->main->main->sql_range, nullptr);
  task.t.view = task.v.get();
  task.v->pos_cache = &task.cache;
  task.first_page();
  ASSERT_EQ(task.ids(), seq(1, 3));
  for (const int32_t n : {5, 2, 4}) {
    SCOPED_TRACE(n);
    set_upto(n);
    EXPECT_EQ(view_refresh(task.r, 0, 0, REFRESH_CHANGED, 0, 0), 0);
    EXPECT_EQ(task.ids(), seq(1, n));
  }
  EXPECT_TRUE(screen.messages.empty());
}

// A recompute (event 331) reaching the parent's running loop refreshes its
// subforms over the context's task tree: the parent and its two subforms
// are nodes of the tree, the instance's subform lists name the subforms and
// the parent's fields that feed them. 99999 reads every subform (mode 1);
// row n refreshes only the subforms whose parameter fields changed since
// (mode 0); without the row nothing is read; a subform whose view comes
// back empty creates. The parent's own view is kept, and so are the tree's
// selection and the application stack. A subtask called between the two
// that is no subform is not read and does not count among the subforms.
TEST_F(ViewRefresh, ARecomputeRefreshesTheSubformsOfTheTaskTree) {
  {
    SQL_TABLE o("orders"), la("lines_a"), lb("lines_b");
    fill(o, {{1, "K1", "Oslo"}, {2, "K2", "Rome"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}, {5, "x", "K2"}});
    fill(lb, {{1, "y", "Oslo"}, {2, "y", "Oslo"}, {3, "y", "Rome"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2), sb(*this, "lines_b", 3), sc(*this, "lines_a", 4);
  parent.start();
  range_on_parent(sa, parent, 1);
  range_on_parent(sb, parent, 2);
  sa.start();
  sb.start();
  sc.start();
  // The task tree: the parent with subform A, task C and subform B below it.
  RT_TASK prt, art, brt, crt;
  TASK_INST inst;
  prt.rt_id = 1;
  art.rt_id = 2;
  brt.rt_id = 3;
  crt.rt_id = 4;
  prt.inst = &inst;
  TASK_NODE pn{nullptr, &prt, nullptr}, an{nullptr, &art, nullptr}, bn{nullptr, &brt, nullptr},
      cn{nullptr, &crt, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_LINK* root = ctx.tree.append_node(&pn, false);
  ctx.tree.levels_rebuild(root);
  ctx.tree.append_node(&an, false);
  ctx.tree.append_node(&cn, false);
  ctx.tree.append_node(&bn, false);
  task_tree_select_top(ctx.tree);
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}, {&brt, 2, false}};
  // NAME (field 1) feeds A; CITY (field 2) feeds B and A.
  x->subform_args = {feeds(1, {{1, 0}}), feeds(2, {{2, 1}, {1, 0}})};
  const int32_t apps = ctx.ctl_stack().depth();

  FAKE_SCREEN screen(10);
  // The subtasks' views hung from their runtime records.
  views_hang(ctx, {{&art, &sa}, {&brt, &sb}, {&crt, &sc}});

  auto ids = cache_ids;
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  std::vector<std::string> seen;
  // After each step: the tree back on the parent, the application stack as
  // it was, the parent's view on its first record.
  auto settled = [&](ONLINE_TASK& o) {
    EXPECT_EQ(ctx.tree.cur.rt, &prt);
    EXPECT_EQ(ctx.ctl_stack().depth(), apps);
    EXPECT_EQ(o.rows_shown, 2);
    EXPECT_EQ(parent.id(), 1);
  };
  auto recompute = [&](int32_t row, int32_t given, std::function<void(ONLINE_TASK&)> check) {
    recompute_step(screen, row, given, std::move(check));
  };
  // 99999: both subforms read, the first copies taken.
  recompute(99999, 1, settled);
  // Unchanged parameters, row 0: nothing read, though B's table grew.
  recompute(0, 1, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(ids(sa), seq(1, 3));
    EXPECT_EQ(ids(sb), seq(1, 2));
    EXPECT_EQ(art.mode, 'M');
    sql_run(location, "INSERT INTO lines_b (ID, NAME, CITY) VALUES (9, 'y', 'Oslo')");
  });
  // NAME changes: only A is read again.
  recompute(0, 1, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(ids(sb), seq(1, 2));
    parent.put(1, "K2", 10);
  });
  // Without the row: the record is computed, nothing read.
  recompute(0, 0, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(ids(sa), seq(4, 5));
    EXPECT_EQ(ids(sb), seq(1, 2));
    parent.put(2, "Rome", 8);
  });
  // 99999 again: every subform, whatever changed.
  recompute(99999, 1, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(ids(sb), seq(1, 2));
    parent.put(2, "Oslo", 8);
  });
  // A NAME without lines: A creates.
  recompute(1, 1, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(ids(sa), seq(4, 5));
    EXPECT_EQ(ids(sb), (std::vector<int32_t>{1, 2, 9}));
    parent.put(1, "K7", 10);
  });
  screen.then(14, [&](ONLINE_TASK& o) {
    settled(o);
    EXPECT_EQ(art.mode, 'C');
    EXPECT_EQ(sa.cache.rows(), 0u);
    EXPECT_EQ(brt.mode, 'M');
    EXPECT_EQ(ids(sb), (std::vector<int32_t>{1, 2, 9}));
    EXPECT_EQ(sc.cache.rows(), 0u);
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
  ASSERT_EQ(x->subform_args.size(), 2u);
  EXPECT_TRUE(x->subform_args[0].saved && x->subform_args[1].saved);
    op_state_release(prt);
  ctx.tree.clear();
}

// A subform's runtime task with its definition: its mode expression reads
// its text variable, which the test sets (null: the expression gives no
// text). The parent's definition has no expressions, so the text is read
// only with the subform selected.
struct MODE_TASK : EXP_RIG_TASK {
  int32_t mode_expr = 0;
  explicit MODE_TASK(int32_t id) {
    vars = {EXP_RIG_VAR::alpha(std::string(6, ' '))};
    mode_expr = add_expr(x_var(0, 1));
    rt.rt_id = id;
  }
  void mode_text(const char* text) {
    vars[0].is_null = text ? 0 : 1;
    std::string v(6, ' ');
    if (text) v.replace(0, std::strlen(text), text);
    std::memcpy(vars[0].text.data(), v.data(), v.size());
  }
};

// A recompute over the task tree evaluates a subform's mode expression
// with the subform selected and refreshes the subform into the mode it
// gives ("q" is query, 'E'); a subform without one keeps its mode. The
// mode stays with the subform's runtime record from one refresh to the
// next.
TEST_F(ViewRefresh, ASubformIsRefreshedIntoTheModeItsExpressionGives) {
  {
    SQL_TABLE o("orders"), la("lines_a"), lb("lines_b");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K2"}});
    fill(lb, {{1, "y", "Oslo"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2), sb(*this, "lines_b", 3);
  parent.start();
  range_on_parent(sa, parent, 1);
  range_on_parent(sb, parent, 2);
  sa.start();
  sb.start();
  // The subforms' instances: A with mode expression 9, B without one.
  TASK_SPEC aspec, bspec;
  aspec.kind = bspec.kind = 'O';
  aspec.mode_expr = 9;
  TASK_INST pinst, ainst, binst;
  ainst.spec = &aspec;
  binst.spec = &bspec;
  // A's definition holds its mode expression (the real evaluator reads it
  // through the task instance's installed text evaluation).
  MODE_TASK a_task(2);
  aspec.mode_expr = a_task.mode_expr;
  RT_TASK prt, brt;
  RT_TASK& art = a_task.rt;
  prt.rt_id = 1;
  brt.rt_id = 3;
  prt.inst = &pinst;
  art.inst = &ainst;
  brt.inst = &binst;
  for (RT_TASK* r : {&art, &brt}) r->allow_modify = r->allow_create = 1;
  art.mode = brt.mode = 'M';
  TASK_NODE pn{nullptr, &prt, nullptr}, bn{nullptr, &brt, nullptr};
  TASK_NODE& an = a_task.node;
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&an, &bn});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}, {&brt, 2, false}};
  x->subform_args = {feeds(1, {{1, 0}}), feeds(2, {{2, 1}})};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}, {&brt, &sb}});

  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  auto recompute = [&](std::function<void(ONLINE_TASK&)> check) {
    recompute_step(screen, 99999, 1, std::move(check));
  };
  std::vector<std::string> seen;
  a_task.mode_text("q");
  recompute([&](ONLINE_TASK&) {});
  recompute([&](ONLINE_TASK&) {
    // Evaluated with A selected: its own variable's text.
    EXPECT_EQ(art.mode, 'E');
    EXPECT_EQ(brt.mode, 'M');
    EXPECT_EQ(sa.cache.rows(), 2u);
    EXPECT_EQ(sb.cache.rows(), 1u);
    a_task.mode_text("Modify");
  });
  recompute([&](ONLINE_TASK&) {
    EXPECT_EQ(art.mode, 'M');
    // An expression that gives nothing keeps the mode.
    a_task.mode_text(nullptr);
  });
  screen.then(14, [&](ONLINE_TASK& o) {
    EXPECT_EQ(art.mode, 'M');
    EXPECT_EQ(brt.mode, 'M');
    EXPECT_EQ(ctx.tree.cur.rt, &prt);
    EXPECT_EQ(o.rows_shown, 1);
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
}

// A subform that may not create, whose view comes back empty, takes the
// mode its rules give instead: the mode its mode expression gives when it
// may enter it ("q": query, 'E'), else the first of 'M' and 'E' it may
// enter ("Create" gives 'C', which it may not).
TEST_F(ViewRefresh, AnEmptySubformThatCannotCreateTakesTheModeItsRulesGive) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  sa.start();
  MODE_TASK a_task(2);
  TASK_SPEC aspec;
  aspec.kind = 'O';
  aspec.mode_expr = a_task.mode_expr;
  TASK_INST pinst, ainst;
  ainst.spec = &aspec;
  RT_TASK prt;
  RT_TASK& art = a_task.rt;
  prt.rt_id = 1;
  prt.inst = &pinst;
  art.inst = &ainst;
  art.allow_modify = 1;
  art.allow_create = 0;
  art.mode = 'M';
  TASK_NODE pn{nullptr, &prt, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&a_task.node});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}};
  x->subform_args = {feeds(1, {{1, 0}})};
  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}});
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  std::vector<std::string> seen;
  a_task.mode_text("q");
  recompute_step(screen, 99999, 1, [&](ONLINE_TASK&) {});
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(art.mode, 'E');
    EXPECT_EQ(sa.cache.rows(), 2u);
    parent.put(1, "K7", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(sa.cache.rows(), 0u);
    EXPECT_EQ(art.mode, 'E');
    a_task.mode_text("Create");
    parent.put(1, "K9", 10);
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(sa.cache.rows(), 0u);
    EXPECT_EQ(art.mode, 'M');
    EXPECT_TRUE(screen.messages.empty());
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
}

// A recompute of row n (331) propagates the change of field n + 1 through
// the dependency lists of the running task's definition before its
// subforms are walked: NAME's recompute step evaluates CITY's init
// expression again, and the new CITY reaches subform B, which is read
// again over it; A, fed by the unchanged NAME, is not. Row 0 propagates
// ID, which has no dependents: CITY keeps its value though its init
// expression would give another.
TEST_F(ViewRefresh, ARecomputeOfARowPropagatesItsFieldToTheSubforms) {
  {
    SQL_TABLE o("orders"), la("lines_a"), lb("lines_b");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K2"}});
    fill(lb, {{1, "y", "Oslo"}, {2, "y", "Oslo"}, {3, "y", "Rome"}, {4, "y", "Bern"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2), sb(*this, "lines_b", 3);
  parent.d.fields[2].init = 60;
  parent.eval.alpha(60, "Rome");
  parent.start();
  range_on_parent(sa, parent, 1);
  range_on_parent(sb, parent, 2);
  sa.start();
  sb.start();
  // The parent's definition: its three fields are the record main's
  // operations 1 to 3; NAME's recompute list names operation 3 (CITY).
  TASK_DEF* pdef = task_def_new();
  for (int32_t f = 1; f <= 3; ++f) {
    uint8_t* e = pdef->append(TT_FIELDS);
    e[TF_KIND_AT] = 'R';
    OP_DEF op;
    op.kind = OP_FIELD;
    op.detail = f;
    op_def_append(pdef, op);
  }
  ent_word_set(pdef->append(TT_FOURS), 0, 3);
  ent_word_set(pdef->entry(TT_FIELDS, 1), TF_UPDATE_COUNT_AT, 1);
  ent_word_set(pdef->entry(TT_FIELDS, 1), TF_UPDATE_FIRST_AT, 1);
  RT_TASK prt, art, brt;
  TASK_INST inst;
  prt.rt_id = 1;
  art.rt_id = 2;
  brt.rt_id = 3;
  prt.inst = &inst;
  TASK_NODE pn{pdef, &prt, nullptr}, an{nullptr, &art, nullptr}, bn{nullptr, &brt, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&an, &bn});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}, {&brt, 2, false}};
  x->subform_args = {feeds(1, {{1, 0}}), feeds(2, {{2, 1}})};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}, {&brt, &sb}});
  auto ids = cache_ids;
  auto city_of = [&] {
    uint8_t* st = nullptr;
    return std::string(reinterpret_cast<const char*>(parent.v->field_value(2, &st)), 4);
  };

  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  auto recompute = [&](int32_t row, std::function<void(ONLINE_TASK&)> check) {
    recompute_step(screen, row, 1, std::move(check));
  };
  std::vector<std::string> seen;
  // 99999 with the first copies; then NAME's change (row 1).
  recompute(99999, [&](ONLINE_TASK&) {});
  recompute(1, [&](ONLINE_TASK&) {
    EXPECT_EQ(city_of(), "Oslo");
    EXPECT_EQ(ids(sa), seq(1, 2));
    EXPECT_EQ(ids(sb), seq(1, 2));
    sql_run(location, "INSERT INTO lines_a (ID, NAME, CITY) VALUES (9, 'x', 'K1')");
  });
  // ID's change (row 0), CITY's init expression now giving Bern.
  recompute(0, [&](ONLINE_TASK&) {
    EXPECT_EQ(city_of(), "Rome");
    EXPECT_EQ(ids(sb), (std::vector<int32_t>{3}));
    EXPECT_EQ(ids(sa), seq(1, 2));
    ASSERT_NE(parent.v->main, nullptr);
    EXPECT_EQ(parent.v->main->changed, 1);
    parent.eval.alpha(60, "Bern");
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(city_of(), "Rome");
    EXPECT_EQ(ids(sb), (std::vector<int32_t>{3}));
    EXPECT_EQ(ctx.tree.cur.rt, &prt);
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
  task_def_delete(pdef);
}

// A subform whose range reads its own parameter, which its call bound from
// the parent's NAME (the call's argument: field 2 of the level below it):
// each refresh of the subform binds its call's arguments again, so after
// NAME changed it reads the lines of the NAME the parent holds now.
TEST_F(ViewRefresh, ASubformsCallArgumentsAreBoundAgainAtEachRefresh) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  // A's parameter (one alpha field of 10), as its call left it.
  FLD_DEF pfd{};
  fld_make(&pfd, FLD_SPEC{'A', 1, 10});
  std::vector<uint8_t> param(10, ' ');
  param[0] = 'K';
  param[1] = '1';
  uint8_t param_null = 0;
  sa.eval.exprs[50].fill = [&param](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
    std::memcpy(out, param.data(), static_cast<std::size_t>(std::min<int32_t>(size, 10)));
    *is_null = 0;
  };
  sa.d.fields[2].range_from = sa.d.fields[2].range_to = 50;
  sa.start();
  TASK_SPEC aspec;
  aspec.kind = 'O';
  aspec.param_count = 1;
  aspec.fields.resize(1);
  aspec.fields[0].param = true;
  TASK_INST pinst, ainst;
  ainst.spec = &aspec;
  ainst.recs.resize(2);
  ainst.recs[1].def = &pfd;
  ainst.recs[1].value = param.data();
  ainst.recs[1].null_flag = &param_null;
  // The parent's field records lie in its view's records.
  pinst.recs.resize(4);
  for (int32_t f = 0; f < 3; ++f) {
    uint8_t* st = nullptr;
    FIELD_RT& r = pinst.recs[static_cast<std::size_t>(f + 1)];
    r.value = parent.v->field_value(f, &st);
    r.null_flag = st;
    r.def = const_cast<FLD_DEF*>(parent.v->field_def(f));
  }
  RT_TASK prt, art;
  prt.rt_id = 1;
  art.rt_id = 2;
  prt.inst = &pinst;
  art.inst = &ainst;
  rt_task_fields_set(prt, pinst.recs.data(), 3);
  rt_task_fields_set(art, ainst.recs.data(), 1);
  art.allow_modify = art.allow_create = 1;
  CALL_ARG arg{};
  arg.level = 0;
  arg.field = 2;
  CALL_ARGS args;
  args.init_list(1, &arg, 0);
  art.call_args = &args;
  art.caller_level = 1;
  TASK_NODE pn{nullptr, &prt, nullptr}, an{nullptr, &art, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&an});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}};
  x->subform_args = {feeds(1, {{1, 0}})};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}});
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  auto ids = cache_ids;
  std::vector<std::string> seen;
  recompute_step(screen, 99999, 1, [&](ONLINE_TASK&) {});
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(1, 2));
    parent.put(1, "K2", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(std::string(param.begin(), param.end()), "K2        ");
    EXPECT_EQ(ids(sa), (std::vector<int32_t>{3}));
    parent.put(1, "K1", 10);
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(std::string(param.begin(), param.end()), "K1        ");
    EXPECT_EQ(ids(sa), seq(1, 2));
    EXPECT_EQ(ctx.tree.cur.rt, &prt);
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
  art.call_args = nullptr;
  rt_task_fields_set(prt, nullptr, 0);
  rt_task_fields_set(art, nullptr, 0);
  fld_def_free(&pfd);
}

// A subform whose view has a locate expression (ID from a value) is read
// again from its start by its locate: the page starts at the first record
// that meets it. A locate that finds none shows message 94 and the page
// starts at the view's first record. The task's locate condition passes
// over the records it rejects (ID 4: the page starts at 5).
TEST_F(ViewRefresh, ARefreshedSubformStartsAtItsLocate) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}, {5, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  int32_t from = 2;
  sa.eval.exprs[71].fill = [&from](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
    test_put_num(out, size, from);
    *is_null = 0;
  };
  sa.d.fields[0].locate_from = 71;
  int32_t rejected = 0;
  sa.eval.exprs[72].logical = [&sa, &rejected] { return sa.id() != rejected ? 1 : 0; };
  sa.start();
  RT_TASK prt, art;
  TASK_INST inst, ainst;
  TASK_SPEC aspec;
  aspec.kind = 'O';
  aspec.locate_cond_expr = 72;
  ainst.spec = &aspec;
  prt.rt_id = 1;
  art.rt_id = 2;
  prt.inst = &inst;
  art.inst = &ainst;
  TASK_NODE pn{nullptr, &prt, nullptr}, an{nullptr, &art, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  FAKE_SCREEN screen(10);
  subform_loop(parent, sa, pn, an, ctx, screen);
  ONLINE_TASK& t = parent.t;
  auto ids = cache_ids;
  std::vector<std::string> seen;
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(2, 3));
    EXPECT_TRUE(screen.messages.empty());
    parent.put(1, "K2", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(4, 5));
    rejected = 4;
    parent.put(1, "K1", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(2, 3));
    parent.put(1, "K2", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), std::vector<int32_t>{5});
    EXPECT_TRUE(screen.messages.empty());
    from = 5;
    parent.put(1, "K1", 10);
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(1, 3));
    EXPECT_EQ(screen.messages, std::vector<int32_t>{94});
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
}

// The refresh evaluates a subform's limits again: its locate table (the
// runtime record's locate values) takes the value its virtual field's
// locate expression gives at that refresh (V, the record's ID, from 2 and
// then from 3), not the one of its start. The view's own evaluation of the
// expression (never met) is not what locates.
TEST_F(ViewRefresh, ARefreshLocatesByTheLimitsItEvaluatesAgain) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  // A's definition: its fields, V's locate expression reading the fourth
  // (its value `from`), evaluated by the task criteria's installed entry.
  EXP_RIG_TASK a_task;
  a_task.vars = {EXP_RIG_VAR::num(num_int(0)), EXP_RIG_VAR::alpha(std::string(10, ' ')),
                 EXP_RIG_VAR::alpha(std::string(8, ' ')), EXP_RIG_VAR::num(num_int(2))};
  const int32_t locate_expr = a_task.add_expr(x_var(0, 4));
  auto from = [&a_task](int32_t v) {
    a_task.vars[3].number = num_int(v);
    exp_level_epoch_advance();
  };
  VIEW_FIELD vf;
  vf.kind = 'V';
  vf.column = 1;
  vf.init = 80;
  vf.locate_from = locate_expr;
  sa.d.fields.push_back(vf);
  sa.d.steps.push_back(VIEW_STEP{1, 3});
  sa.eval.exprs[80].fill = [&sa](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
    test_put_num(out, size, sa.id());
    *is_null = 0;
  };
  sa.eval.num(locate_expr, 999);
  sa.start();
  RT_TASK prt;
  RT_TASK& art = a_task.rt;
  TASK_INST inst, ainst;
  TASK_SPEC aspec;
  aspec.kind = 'O';
  for (int32_t c = 1; c <= 3; ++c) {
    TASK_SPEC_FIELD f;
    f.def = &sa.tb.src.d.fields[c - 1];
    f.kind = 'R';
    f.column = c;
    aspec.fields.push_back(f);
  }
  TASK_SPEC_FIELD v;
  v.def = &sa.virt.src.d.fields[0];
  v.column = 1;
  v.locate_from = locate_expr;
  aspec.fields.push_back(v);
  ainst.spec = &aspec;
  prt.rt_id = 1;
  art.rt_id = 2;
  prt.inst = &inst;
  art.inst = &ainst;
  GCTX ctx{GCTX_DEFAULT_ID};
  // The task start's limits, with A selected.
  {
    TASK_LINK* link = ctx.tree.append_node(&a_task.node, false);
    ctx.tree.levels_rebuild(link);
    task_tree_select_top(ctx.tree);
    limits_compute(&ctx, art, true, true);
        op_state_release(prt);
    ctx.tree.clear();
  }
  ASSERT_NE(art.locate_limits, nullptr);
  TASK_NODE pn{nullptr, &prt, nullptr};
  FAKE_SCREEN screen(10);
  subform_loop(parent, sa, pn, a_task.node, ctx, screen);
  ONLINE_TASK& t = parent.t;
  auto ids = cache_ids;
  std::vector<std::string> seen;
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(2, 3));
    from(3);
    parent.put(1, "K2", 10);
  });
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), std::vector<int32_t>{4});
    parent.put(1, "K1", 10);
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), std::vector<int32_t>{3});
    EXPECT_TRUE(screen.messages.empty());
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
    op_state_release(prt);
  ctx.tree.clear();
  rt_task_fields_set(prt, nullptr, 0);
}

// A refresh over the task tree sets each task's records as read (the
// compare base of its writes) to the record it reads again: subform A's
// main record as read is the one its page ends on after each refresh.
TEST_F(ViewRefresh, ARefreshKeepsTheRecordItReadsAgainAsTheRecordAsRead) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  sa.start();
  // A's records as read are the ones beside its hung view.
  LINK_WRITE_STATE pw;
  LINK_WRITE_STATE& aw = sa.hold.writes;
  link_write_init(*parent.v, pw);
  link_write_init(*sa.v, aw);
  RT_TASK prt, art;
  TASK_INST inst;
  prt.rt_id = 1;
  art.rt_id = 2;
  prt.inst = &inst;
  TASK_NODE pn{nullptr, &prt, nullptr}, an{nullptr, &art, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&an});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}};
  x->subform_args = {feeds(1, {{1, 0}})};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}});
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  t.writes = &pw;
  // A's main record as read: the record its view stands on, with that id.
  auto as_read = [&](int32_t id) {
    ASSERT_NE(sa.v->main, nullptr);
    ASSERT_GE(aw.read.size(), 1u);
    EXPECT_EQ(aw.read[0].values, sa.v->main->main->values);
    EXPECT_EQ(aw.read[0].status, sa.v->main->main->status);
    EXPECT_EQ(sa.id(), id);
  };
  std::vector<std::string> seen;
  // Each check sees what the step before it did.
  recompute_step(screen, 99999, 1, [&](ONLINE_TASK&) {});
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) {
    as_read(1);
    // The parent's view is kept: its record as read is not taken again.
    EXPECT_TRUE(pw.read[0].values.empty());
    parent.put(1, "K2", 10);
  });
  screen.then(14, [&](ONLINE_TASK&) {
    as_read(3);
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
}

// A malformed definition whose recompute lists form a cycle (NAME's names
// CITY, CITY's names NAME): a recompute of NAME's row evaluates CITY's init
// expression once and does not come back to NAME, which keeps its value;
// CITY's new value reaches subform B.
TEST_F(ViewRefresh, ARecomputeOverACyclicDependencyListEnds) {
  {
    SQL_TABLE o("orders"), lb("lines_b");
    fill(o, {{1, "K1", "Oslo"}});
    fill(lb, {{1, "y", "Oslo"}, {2, "y", "Rome"}});
  }
  TASK parent(*this, "orders", 1), sb(*this, "lines_b", 3);
  parent.d.fields[1].init = 61;
  parent.eval.alpha(61, "K9");
  parent.d.fields[2].init = 60;
  parent.eval.alpha(60, "Rome");
  parent.start();
  range_on_parent(sb, parent, 2);
  sb.start();
  TASK_DEF* pdef = task_def_new();
  for (int32_t f = 1; f <= 3; ++f) {
    pdef->append(TT_FIELDS)[TF_KIND_AT] = 'R';
    OP_DEF op;
    op.kind = OP_FIELD;
    op.detail = f;
    op_def_append(pdef, op);
  }
  ent_word_set(pdef->append(TT_FOURS), 0, 3);
  ent_word_set(pdef->append(TT_FOURS), 0, 2);
  for (int32_t f = 1; f <= 2; ++f) {
    ent_word_set(pdef->entry(TT_FIELDS, f), TF_UPDATE_COUNT_AT, 1);
    ent_word_set(pdef->entry(TT_FIELDS, f), TF_UPDATE_FIRST_AT, f);
  }
  RT_TASK prt, brt;
  TASK_INST inst;
  prt.rt_id = 1;
  brt.rt_id = 3;
  prt.inst = &inst;
  TASK_NODE pn{pdef, &prt, nullptr}, bn{nullptr, &brt, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&bn});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&brt, 1, false}};
  x->subform_args = {feeds(2, {{1, 0}})};
  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&brt, &sb}});
  auto ids = cache_ids;
  auto text_of = [&](int32_t f, std::size_t n) {
    uint8_t* st = nullptr;
    return std::string(reinterpret_cast<const char*>(parent.v->field_value(f, &st)), n);
  };
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  std::vector<std::string> seen;
  recompute_step(screen, 99999, 1, [&](ONLINE_TASK&) {});
  recompute_step(screen, 1, 1, [&](ONLINE_TASK&) { EXPECT_EQ(ids(sb), (std::vector<int32_t>{1})); });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(text_of(2, 4), "Rome");
    EXPECT_EQ(text_of(1, 2), "K1");
    EXPECT_EQ(ids(sb), (std::vector<int32_t>{2}));
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
    op_state_release(prt);
  ctx.tree.clear();
  task_def_delete(pdef);
}

// A cached subform's data-view cache, made as the subform starts (the
// installed subform entry), is fed by each refresh over the task tree
// before the subform's rows go, with the parent values they were read for
// (the saved copies), under the cache key, which stays while no browser
// client computes it. The page is read again from the database all the
// same: after another connection changed the lines, it shows them as they
// are now. Without the view's second cursor, a position cache holding the
// view's first record is added (replacing the key's element); with it (a
// locate on a main field) the view is stored through an update: an
// element whose first row is not among the rows shown now is dropped and
// nothing is stored. A task that left the tree loses its cache at the next
// refresh.
void ViewRefresh::cached_subform_run(bool second) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}, {5, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  if (second) sa.d.fields[1].locate_from = 70;
  sa.start();
  ASSERT_EQ(sa.v->main && sa.v->main->second, second);
  RT_TASK prt, art;
  TASK_INST pinst, ainst;
  ainst.layout.length = 40;
  prt.rt_id = 1;
  art.rt_id = 2;
  prt.inst = &pinst;
  art.inst = &ainst;
  TASK_NODE pn{nullptr, &prt, nullptr}, an{nullptr, &art, nullptr};
  GCTX ctx{GCTX_DEFAULT_ID};
  tree_of(ctx, pn, {&an});
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, true}};
  x->subform_args = {feeds(1, {{1, 0}})};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&art, &sa}});
  // The cache as the subform start makes it: NAME's 10 bytes.
  dv_cache_make(&ctx, &art, 10, 1);
  DV_CACHE* dv = dv_cache_of(&ctx, &art);
  ASSERT_NE(dv, nullptr);
  auto ids = cache_ids;
  // What the cache holds: its elements, the one element's rows and
  // parameter image, the total.
  struct HELD {
    uint32_t count;
    uint32_t rows;
    const char* params;
    uint64_t total;
  };
  auto held = [&](const HELD& w) {
    EXPECT_EQ(dv->count(), w.count);
    EXPECT_EQ(dv->total(), w.total);
    if (w.count != 1 || dv->count() != 1) return;
    const DV_CACHE::CacheElement& e = dv->at(0);
    EXPECT_EQ(e.cache->rows(), w.rows);
    EXPECT_EQ(std::string(e.params.begin(), e.params.end()), w.params);
    EXPECT_EQ(e.key, 0);
  };

  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  auto recompute = [&](int32_t row, std::function<void(ONLINE_TASK&)> check) {
    recompute_step(screen, row, 1, std::move(check));
  };
  std::vector<std::string> seen;
  // The first read: nothing was shown before; through an update the
  // empty view is stored.
  recompute(99999, [&](ONLINE_TASK&) {});
  recompute(0, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(1, 3));
    held(second ? HELD{1, 0, "K1        ", 0} : HELD{0, 0, "", 0});
    sql_run(location, "DELETE FROM lines_a WHERE ID = 2");
    sql_run(location, "INSERT INTO lines_a (ID, NAME, CITY) VALUES (9, 'x', 'K1')");
    parent.put(1, "K2", 10);
  });
  // NAME K2: K2's lines shown; K1's three rows cached for K1, or, through
  // the update, the empty element dropped (its first row is not shown).
  recompute(0, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), seq(4, 5));
    held(second ? HELD{0, 0, "", 0} : HELD{1, 3, "K1        ", 120});
    parent.put(1, "K1", 10);
  });
  // NAME K1 again: the page shows K1's lines as they are now, not the
  // cached ones; the key's element is K2's rows.
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(ids(sa), (std::vector<int32_t>{1, 3, 9}));
    held(HELD{1, 2, "K2        ", 80});
    seen.push_back("end");
  });
  t.online_loop();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(screen.script.empty());
  // The subform leaves the tree: its cache goes with the next refresh.
    op_state_release(prt);
  ctx.tree.clear();
  TASK_LINK* again = ctx.tree.append_node(&pn, false);
  ctx.tree.levels_rebuild(again);
  task_tree_select_top(ctx.tree);
  EXPECT_EQ(view_refresh_of_tree(t, 0, 1, REFRESH_CHANGED), 0);
  EXPECT_EQ(dv_cache_of(&ctx, &art), nullptr);
    op_state_release(prt);
  ctx.tree.clear();
}

TEST_F(ViewRefresh, ACachedSubformKeepsItsRowsBeforeARefreshReadsThemAgain) { cached_subform_run(false); }
TEST_F(ViewRefresh, ACachedSubformWithASecondCursorIsStoredThroughAnUpdate) { cached_subform_run(true); }

// What the called program does while it runs (the client command's call).
std::function<void()> g_called;
// The runtime ids of the parent and its subform in the test's tree.
int32_t g_parent_id = 0;
int32_t g_subform_id = 0;

// The application of the program calls: program 1, the parent, a
// browser-client program; program 10 a batch one whose direct SQL adds a
// line of K2 to lines_a; program 20 a browser-client program.
std::string program_calls_app() {
  return R"J({"name": "Calls", "database": "SALES",
  "programs": [
    {"id": 1, "name": "Orders", "kind": "R", "task": {"id": 1, "name": "ORDERS"}},
    {"id": 10, "name": "Batch", "kind": "B", "task": {"id": 1, "name": "BATCH",
      "sql": {"database": "SALES", "statement": "INSERT INTO lines_a (ID, NAME, CITY) VALUES (13, 'x', 'K2')"}}},
    {"id": 20, "name": "Browser", "kind": "R", "task": {"id": 1, "name": "BROWSER"}}]})J";
}

// The application of the program calls opened as the main application of
// a context, its database SALES at `sales`, on the context's data layer;
// program 1 loaded and started by the runtime's load and start as level 1
// (open_parent). The level closed, the application closed and its folder
// removed with the object.
struct CALLS_APP {
  GCTX& ctx;
  std::string dir;
  std::string error;
  bool opened = false;
  bool parent_open = false;
  CALLS_APP(GCTX& c, const std::string& sales) : ctx(c) {
    std::string t = (std::filesystem::temp_directory_path() / "qncallsXXXXXX").string();
    if (!mkdtemp(t.data())) {
      error = "no folder";
      return;
    }
    dir = t;
    app_table_reset();
    const std::string path = dir + "/APP.kvf";
    error = app_run_write(program_calls_app(), path);
    if (!error.empty()) return;
    ctx.apps.main_row.flat = 1;
    ctx.apps.main_flat_path = path;
    if (app_ctx_open(ctx.apps, 0) != 0) {
      error = "the application did not open";
      return;
    }
    opened = true;
    ctx.env.set_server_line("DEFAULT", "1,NONE");
    ctx.env.set_database_line("SALES", sales.c_str());
    if (!ctx.fm_started()) ctx.fm_start();
  }
  bool open_parent() {
    if (!opened) return false;
    if (!rt_task_load(&ctx, COMP_REF{1, COMP_OWN}, 1, nullptr, 0, 0, 0)) return false;
    if (!rt_task_init(&ctx, 0, 0, 0)) {
      rt_task_close(&ctx, 1, 0, 0, 0);
      error = "program 1 did not start";
      return false;
    }
    parent_open = true;
    return true;
  }
  void close_parent() {
    if (parent_open) rt_task_close(&ctx, 0, 0, 0, 0);
    parent_open = false;
  }
  ~CALLS_APP() {
    close_parent();
    // The resident tasks go before the definitions they use, as a
    // context's close takes them.
    ctx.rt.resident().trm();
    if (opened) app_close(ctx.apps, 1);
    app_table_reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// A client command's call over the installed program-call entries: the
// context's task tree holds the parent (level 1, a browser-client program
// the runtime loaded and started) and its subform below it, fed by the
// parent's NAME; the call leaves the subform's level selected. A command
// whose call ends with status 0 refreshes the views of level 1 (the
// parent's own view kept, the subtree walked, the selection put back): the
// subform shows the lines of the NAME the called program set, with the
// line another connection added meanwhile. A command whose refresh is
// skipped (1016) leaves the subform's page as it was. Both from inside the
// parent's running loop (its page serves the refresh) and from outside any
// loop (a loop's task made for the refresh). Programs called by reference
// are the application's, loaded and run by the runtime.
TEST_F(ViewRefresh, AProgramCallRefreshesTheViewsOfLevelOne) {
  {
    SQL_TABLE o("orders"), la("lines_a");
    fill(o, {{1, "K1", "Oslo"}, {2, "K2", "Rome"}});
    fill(la, {{1, "x", "K1"}, {2, "x", "K1"}, {3, "x", "K1"}, {4, "x", "K2"}, {5, "x", "K2"}});
  }
  TASK parent(*this, "orders", 1), sa(*this, "lines_a", 2);
  parent.start();
  range_on_parent(sa, parent, 1);
  sa.start();

  // The browser client's stage (a layer not built) stands in for the
  // internal-event loop of the browser-client tasks the calls run: it runs
  // the call's work; for the re-entered parent it leaves the subform's
  // level current, as the events it runs for the subform leave it.
  RUN_BROWSER_SERVICES stage;
  stage.task_stage = [](GCTX* g, int32_t) -> int32_t {
    if (g->tree.cur.rt && g->tree.cur.rt->rt_id == g_parent_id) {
      g->tree.select_by_id(g_subform_id, false);
      task_tree_select_top(g->tree);
    }
    if (g_called) g_called();
    return TASK_CALL_OK;
  };
  struct STAGE_KEPT {
    RUN_BROWSER_SERVICES kept;
    ~STAGE_KEPT() { run_browser_services_set(kept); }
  } stage_kept{run_browser_services_set(stage)};

  GCTX& ctx = rig->ctx();
  CALLS_APP app(ctx, "5,,,,," + location);
  ASSERT_TRUE(app.open_parent()) << app.error;
  RT_TASK& prt = *ctx.tree.cur.rt;
  void* own_views = prt.views;
  RT_TASK art;
  art.rt_id = prt.rt_id + 100;
  g_parent_id = prt.rt_id;
  g_subform_id = art.rt_id;
  TASK_NODE an{nullptr, &art, nullptr};
  ctx.tree.append_node(&an, false);
  task_tree_select_top(ctx.tree);
  TASK_INST_EXT* x = task_ext(&prt);
  x->subforms = {{&art, 1, false}};
  SUBFORM_ARG_FIELD feed;
  feed.field = 1;
  feed.uses = {{1, 0}};
  x->subform_args = {feed};

  FAKE_SCREEN screen(10);
  views_hang(ctx, {{&prt, &parent}, {&art, &sa}});

  auto ids = cache_ids;
  // A command for the parent whose call sets NAME while another connection
  // adds a line of that name.
  int32_t next_line = 10;
  auto command = [&](int32_t code, const char* name) {
    g_called = [&, name] {
      parent.put(1, name, 10);
      sql_run(location, "INSERT INTO lines_a (ID, NAME, CITY) VALUES (" + std::to_string(next_line) + ", 'x', '" +
                            name + "')");
      sql_run(location, "INSERT INTO orders (ID, NAME, CITY) VALUES (" + std::to_string(next_line++) + ", 'K9', 'Oslo')");
    };
    CLIENT_CMD cmd;
    cmd.kind = CMD_EVENT;
    cmd.code = code;
    cmd.task_id = prt.rt_id;
    const int32_t status = client_cmd_execute(ctx.ctl_stack(), cmd);
    g_called = nullptr;
    ctx.events.events_flush(0);
    return status;
  };

  // Outside any loop: the first refresh only takes the first copy of NAME
  // (the subform is not read); the next one reads the subform for the NAME
  // that changed.
  // The command ends with level 1 selected.
  ASSERT_EQ(command(31, "K1"), 0);
  EXPECT_EQ(ctx.tree.cur.rt, &prt);
  EXPECT_EQ(sa.cache.rows(), 0u);
  EXPECT_TRUE(x->subform_args[0].saved);
  ASSERT_EQ(command(31, "K2"), 0);
  EXPECT_EQ(ctx.tree.cur.rt, &prt);
  EXPECT_EQ(ids(sa), (std::vector<int32_t>{4, 5, 11}));
  // 1016 (action 67) skips the refresh: the page stays on K2's lines.
  ASSERT_EQ(command(1016, "K1"), 0);
  EXPECT_EQ(ids(sa), (std::vector<int32_t>{4, 5, 11}));
  // A program called by reference: a browser-client program ('R') runs in
  // mode 3 and refreshes; a batch one does not. The batch program's own
  // statement adds line 13 (of K2); the browser-client one sets NAME while
  // another connection adds a line of it.
  auto by_ref = [&](int32_t id, const char* name) {
    if (name) {
      g_called = [&, name] {
        parent.put(1, name, 10);
        sql_run(location, "INSERT INTO lines_a (ID, NAME, CITY) VALUES (" + std::to_string(next_line) + ", 'x', '" +
                              name + "')");
      };
    }
    // Called from the parent.
    ctx.tree.select_by_id(prt.rt_id, false);
    task_tree_select_top(ctx.tree);
    COMP_REF ref{id, COMP_OWN};
    const int32_t status = prg_call_by_ref(ctx.ctl_stack(), &ref, 0);
    g_called = nullptr;
    ++next_line;
    task_tree_select_level(ctx.tree, 1);
    return status;
  };
  EXPECT_EQ(by_ref(10, nullptr), CALL_DONE);  // line 13, not read
  EXPECT_EQ(ids(sa), (std::vector<int32_t>{4, 5, 11}));
  EXPECT_EQ(by_ref(20, "K1"), 0);             // line 14, read
  EXPECT_EQ(ids(sa), (std::vector<int32_t>{1, 2, 3, 10, 12, 14}));
  ASSERT_EQ(command(31, "K2"), 0);
  EXPECT_EQ(ids(sa), (std::vector<int32_t>{4, 5, 11, 13, 15}));

  // Inside the parent's running loop.
  ONLINE_TASK& t = parent.t;
  parent_loop(parent, ctx, prt);
  std::vector<std::string> seen;
  auto run = [&](int32_t code, const char* name, std::vector<int32_t> want) {
    screen.then(0, [&, code, name, want](ONLINE_TASK& o) {
      EXPECT_EQ(loop_current(), &o);
      const int32_t shown = o.rows_shown;
      EXPECT_EQ(command(code, name), 0);
      EXPECT_EQ(ctx.tree.cur.rt, &prt);
      task_tree_select_level(ctx.tree, 1);
      EXPECT_EQ(ids(sa), want);
      // The parent's own page is kept: the order added meanwhile is not on it.
      EXPECT_EQ(o.rows_shown, shown);
      seen.push_back(std::to_string(code) + name);
    });
  };
  run(31, "K1", {1, 2, 3, 10, 12, 14, 16});
  run(1016, "K2", {1, 2, 3, 10, 12, 14, 16});
  run(31, "K2", {4, 5, 11, 13, 15, 17, 18});
  screen.then(14, [&](ONLINE_TASK&) { seen.push_back("end"); });
  t.online_loop();
  EXPECT_EQ(seen, (std::vector<std::string>{"31K1", "1016K2", "31K2", "end"}));

  // The runtime closes its tasks over their own views.
  op_state_release(prt);
  prt.views = own_views;
  app.close_parent();
}

// The client commands' posts reach the context's event queue in order: a
// recompute (331 with its row in word 2, word 4 marking the data) and an
// internal action go to the end, an operation's event (339, carrying the
// command's fields) to the front, and later posts go to the end again.
TEST(ClientCommandPosts, EventsArriveAtTheFrontOrTheBack) {
  GCTX ctx{GCTX_DEFAULT_ID};
  RT_TASK rt;
  rt.rt_id = 1;
  TASK_DEF* def = task_def_new();
  def->tab[TT_OPS].resize(static_cast<size_t>(task_tab_desc(TT_OPS).size) * 2);
  TASK_NODE node{def, &rt, nullptr};
  TASK_LINK* root = ctx.tree.append_node(&node, false);
  ctx.tree.levels_rebuild(root);
  task_tree_select_top(ctx.tree);
  // The installed program-call entries.
  const PRG_CALL_SERVICES kept = prg_call_services_set(rt_prg_call_services());
  EVENT_REC first;
  event_rec_set(first, 500);
  ctx.events.event_post(first, 0, false, 0);

  auto exec = [&](int32_t kind, int32_t code, int32_t value) {
    CLIENT_CMD cmd;
    cmd.kind = kind;
    cmd.code = code;
    cmd.value = value;
    cmd.task_id = 1;
    cmd.task2 = 1;
    cmd.index = 2;
    client_cmd_execute(ctx.ctl_stack(), cmd);
  };
  exec(CMD_RECOMPUTE, 0, 7);   // 331 to the end
  exec(CMD_EXECOPER, 0, 0);    // 339 to the front
  exec(CMD_EVENT, 1016, 0);    // action 67 to the end
  exec(CMD_EVENT, 1020, -1);   // action 331 without data, to the end

  struct SEEN {
    uint16_t code;
    int32_t w2, w3, w4;
    int32_t value_size;
  };
  std::vector<SEEN> got;
  EVENT_Q& q = ctx.events.main_queue();
  while (q.count() > 0) {
    EVENT_REC e;
    q.front_event(e);
    const EVENT_VALUES* v = q.front_values();
    got.push_back({e.code, e.w(2), e.w(3), e.w(4), v && v->count == 1 ? v->sizes[0] : -1});
    q.pop_front();
  }
  const int32_t cmd_size = CLIENT_EVENT_SIZE;
  ASSERT_EQ(got.size(), 5u);
  const SEEN want[] = {{339, 0, cmd_size, 1, cmd_size}, {500, 0, 0, 0, -1}, {331, 7, 0, 1, -1}, {67, 0, 0, 0, -1},
                       {331, 0, 0, 0, -1}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].code, want[i].code);
    EXPECT_EQ(got[i].w2, want[i].w2);
    EXPECT_EQ(got[i].w3, want[i].w3);
    EXPECT_EQ(got[i].w4, want[i].w4);
    EXPECT_EQ(got[i].value_size, want[i].value_size);
  }
  prg_call_services_set(kept);
  ctx.tree.clear();
  task_def_delete(def);
}

}  // namespace
