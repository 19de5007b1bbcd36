// An online task over a 50-row SQLite table, 10 rows a page, one field per
// column, driven by the scripted screen: row and page moves, first and
// last record, a create at the end of the data, a change cancelled, a
// delete answered Yes and No, a mandatory field left empty, a click on
// another row and the table shrinking to five rows.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "fm/cycle/table_ops.h"
#include "fm/cycle/trans_exec.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "print/print_task.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/event_callback.h"
#include "rt/loop/choice_list.h"
#include "rt/loop/dv_cache.h"
#include "rt/event/event_services.h"
#include "rt/view/task_sort.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"
#include "rt/view/pos_cache.h"
#include "support/event_rig.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/loop_rig.h"
#include "support/online_app_rig.h"
#include "support/online_sqlite_fixture.h"
#include "support/online_view.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

struct SQLITE_FILE {
  static std::vector<int32_t> ids(const std::string& loc, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(loc.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::vector<int32_t> out;
    const std::string sql = std::string("SELECT ID FROM \"") + table + "\" ORDER BY ID";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

// The ID of the view's current record, and an ID put into it.
int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}
void put_id(TASK_VIEW& v, int32_t id) {
  uint8_t* st = nullptr;
  test_put_num(v.field_value(0, &st), NUM_SIZE, id);
}
// A page of ten rows showing count IDs from first.
std::vector<std::string> page(int32_t first, int32_t count) {
  std::vector<std::string> p;
  for (int32_t i = 0; i < count; ++i) p.push_back(std::to_string(first + i));
  while (p.size() < 10) p.emplace_back();
  return p;
}

class OnlineLoop : public ONLINE_SQLITE_FIXTURE {
 protected:
  // The loop's table of parts not built yet, which tests stand in for, put
  // back after each test.
  struct LOOP_PARTS_KEPT {
    LOOP_SERVICES saved = loop_services();
    ~LOOP_PARTS_KEPT() { loop_services_set(saved); }
  } loop_parts_kept_;
  void fill(SQL_TABLE& t, int n) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*a, t, v), 0);
    for (int i = 1; i <= n; ++i) {
      v.set(i, ("N" + std::to_string(i)).c_str(), "Oslo");
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
    }
    close_view(*a, t, v);
  }
  VIEW_DEF def_of(SQL_TABLE& t) { return online_view_def(&t.ofr, &virt.ofr, 'W'); }
  // The view of t with a link of kind 'R' on its city (column 3) to the
  // cities table: fields 3 (the city) and 4 (its country).
  VIEW_DEF def_with_city_link(SQL_TABLE& t, SQL_TABLE& cities) {
    VIEW_DEF d = def_of(t);
    online_city_link(d, &cities.ofr, 'R', 1);
    eval.ref(9, 2);
    return d;
  }
  // The table "items" with n rows, open for writing while it lives, and
  // the online view's definition over it.
  struct ITEMS {
    OnlineLoop& f;
    SQL_TABLE tb{"items"};
    VIEW_DEF d;
    ITEMS(OnlineLoop& fixture, int n) : f(fixture) {
      f.fill(tb, n);
      EXPECT_EQ(fm_datafile_open(*f.a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
      d = f.def_of(tb);
    }
    ~ITEMS() { fm_datafile_close(*f.a, &tb.ofr); }
  };
  // The table "items" with n rows on the data layer of the rig's context
  // (started as a context's start does, ended with it), and the online
  // view's definition over it. While it lives the data layer's own test
  // point of the transaction steps logs the read transactions' steps into
  // `log` (5 begun, -5 refused, 6 committed, 7 rolled back); `step` runs
  // first at each of them, true refusing it.
  struct CTX_ITEMS {
    static inline std::vector<int32_t>* log = nullptr;
    static inline std::function<bool(int32_t)> step;
    GCTX& ctx;
    SQL_TABLE tb{"items"};
    VIEW_DEF d;
    FM_TRANS_TEST_POINT kept = nullptr;
    CTX_ITEMS(OnlineLoop& f, int n, std::vector<int32_t>& steps) : ctx(f.rig->ctx()) {
      f.fill(tb, n);
      EXPECT_EQ(ctx.fm.file_slots, nullptr) << "the rig's context started its data layer";
      ctx.fm.fm_init();
      EXPECT_EQ(fm_datafile_open(ctx.fm, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
      d = f.def_of(tb);
      log = &steps;
      kept = fm_trans_test_point_set([](int kind, int32_t, int32_t) -> int32_t {
        if (kind < TRANS_READ_BEGIN || kind > TRANS_READ_ROLLBACK) return 0;
        const bool refused = step && step(kind);
        log->push_back(refused ? -kind : kind);
        return refused ? 1 : 0;
      });
    }
    ~CTX_ITEMS() {
      fm_trans_test_point_set(kept);
      step = nullptr;
      log = nullptr;
      fm_datafile_close(ctx.fm, &tb.ofr);
      ctx.fm.fm_term();
    }
  };
  // The task over the view: one field operation and one control per column.
  void task_of(ONLINE_TASK& t, TASK_VIEW& v, POS_CACHE& cache) { loop_task_over(t, v, cache, *rig); }
  bool on(uint16_t code) { return rig->ev().action_enabled(code) != 0; }
  // An online task over a view of the table (the definition d), with the
  // scripted screen showing each row's ID; the view hangs from the rig's
  // current runtime task, whose update unit writes the record.
  struct RUN {
    TASK_VIEW v;
    POS_CACHE cache{0, 0};
    ONLINE_TASK t;
    FAKE_SCREEN screen{10};
    std::unique_ptr<LOOP_HOST> host;
    // fm: the data layer the view reads through (none: the fixture's).
    RUN(OnlineLoop& f, VIEW_DEF& d, FM_CTX* fm = nullptr) : v(&d, &f.eval, fm ? fm : f.a.get()) {
      EXPECT_EQ(test_view_start(v, f.eval), 1);
      f.task_of(t, v, cache);
      host = std::make_unique<LOOP_HOST>(f.rig->ctx(), v);
      screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
    }
    // The operation state the units made on the task's own runtime record
    // goes with the run.
    ~RUN() {
      if (t.rt) op_state_release(*t.rt);
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
  };
  std::vector<int32_t> db_ids() { return SQLITE_FILE::ids(location, "items"); }
  // The task's locate table of a run: NAME equal to `name`, in the runtime
  // record hung from the run's task while it lives.
  struct NAME_LOCATE {
    std::vector<uint8_t> name;
    std::vector<RANGE_PAIR> limits = std::vector<RANGE_PAIR>(3);
    RT_TASK rt;
    RUN& run;
    NAME_LOCATE(RUN& r, const std::string& text) : run(r) {
      name.assign(static_cast<std::size_t>(run.v.field_def(1)->length), ' ');
      std::copy(text.begin(), text.end(), name.begin());
      limits[1].from = limits[1].to = name.data();
      rt.locate_limits = limits.data();
      rt.field_count = 3;
      run.t.rt = &rt;
    }
    ~NAME_LOCATE() {
      rt.locate_limits = nullptr;
      rt.field_count = 0;
      op_state_release(rt);
      if (run.t.rt == &rt) run.t.rt = nullptr;
    }
  };
  // A typed 'N', then the end of the run: the rows shown and the current
  // record's ID then.
  void typed_then_end(RUN& run, std::vector<std::string>& rows, int32_t& id) {
    run.screen.then(1);
    run.screen.script.back().ch = 'N';
    run.screen.then(14, [&run, &rows, &id](ONLINE_TASK& task) {
      rows = run.screen.rows;
      id = id_of(*task.view);
    });
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
};

// Online programs of builder-made applications over table "items" of
// SALES (the fixture's SQLite database), opened by the runtime's load and
// start and run by the online loop over the scripted screen: the task's
// view, unit runner and expressions are the runtime's.
class OnlineApp : public GW_TEST<SQLITE_GW> {
 protected:
  bool open(APP_RUN_RIG& app) { return app_program_open(app, "5,,,,," + location); }
  std::vector<int32_t> db_ids() { return SQLITE_FILE::ids(location, "items"); }
  // Rows 1 .. n of "items": NAME "N<id>", CITY "Oslo".
  void items(int n) {
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("N" + std::to_string(i));
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= n; ++i) rows.emplace_back(i, names[static_cast<std::size_t>(i - 1)].c_str(), "Oslo");
    SQL_TABLE tb("items");
    table_fill(*a, tb, rows);
  }
  // The application: program 1 online over "items" (ID unique), its
  // columns ID, NAME, CITY and `columns`, the task members `more`.
  static std::string app_of(const std::string& more = "", const std::string& columns = "") {
    return R"J({"name": "Loop", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
  "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": 1,
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"})J" +
           columns + "]" + more + "}}]}";
  }
};

// The loop's position-cache letter is the one the task's header names,
// as the runtime loads the task and makes its view: none named is 'N'.
TEST_F(OnlineApp, TheLoopTakesTheCacheLetterOfTheTasksHeader) {
  ASSERT_NO_FATAL_FAILURE(items(3));
  const std::pair<const char*, char> cases[] = {{"", 'N'}, {R"J(, "cache": "N")J", 'N'}, {R"J(, "cache": "D")J", 'D'},
                                                {R"J(, "cache": "T")J", 'N'}};
  for (const auto& [more, letter] : cases) {
    SCOPED_TRACE(more);
    APP_RUN_RIG app(app_of(more));
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    EXPECT_EQ(t.cache_letter, letter);
    ASSERT_NE(t.view, nullptr);
    EXPECT_EQ(t.view->def->cache_letter, letter);
    online_task_end(t);
    app.close();
  }
}

TEST_F(OnlineApp, ScriptedRunOverFiftyRows) {
  ASSERT_NO_FATAL_FAILURE(items(50));
  {
    // Expression 1 holds: the must-input property of the ID's control.
    APP_RUN_RIG app(app_of(R"J(, "expressions": ["'TRUE'LOG"])J"));
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_add(app.ctx(), 3);
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
    // The action level a task's run pushes before its loop (the rig opens
    // the task without running it).
    const uint16_t none[] = {0};
    app.ctx().events.level_push(none);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    // The data view's position-cache letter 'Y' (a task whose header
    // names no cache letter has 'N', which switches no navigation action).
    EXPECT_EQ(t.cache_letter, 'N');
    t.cache_letter = 'Y';
    auto on = [&](uint16_t code) { return app.ctx().events.action_enabled(code) != 0; };
    // The page shows count records from first, the current row row holds id.
    auto at = [&](int32_t first, int32_t row, int32_t id, int32_t count = 10) {
      return [&, first, row, id, count](ONLINE_TASK& task) {
        EXPECT_EQ(screen.rows, page(first, count)) << "first " << first;
        EXPECT_EQ(task.rows_shown, count);
        EXPECT_EQ(task.cur_row, row);
        EXPECT_EQ(screen.current_row, row);
        EXPECT_EQ(id_of(*task.view), id);
        for (int32_t r = 1; r <= count; ++r) {
          VAL_BUF::assign(&task.view->position, &task.row_keys[static_cast<std::size_t>(r - 1)]);
          ASSERT_TRUE(task.view->record_refetch(1));
          EXPECT_EQ(id_of(*task.view), first + r - 1);
        }
        VAL_BUF::assign(&task.view->position, &task.row_keys[static_cast<std::size_t>(row - 1)]);
        task.view->record_refetch(1);
      };
    };
    // Action 65 twelve times: rows 2 to 10, then the page scrolls by one.
    screen.then(65, [&](ONLINE_TASK& task) {
      at(1, 1, 1)(task);
      EXPECT_FALSE(on(64));
      EXPECT_FALSE(on(72));
      EXPECT_FALSE(on(66));
      EXPECT_TRUE(on(65));
      EXPECT_TRUE(on(67));
      EXPECT_TRUE(on(73));
    });
    for (int32_t i = 1; i <= 11; ++i) {
      const int32_t first = i < 10 ? 1 : i - 8;
      const int32_t row = i < 10 ? i + 1 : 10;
      screen.then(65, [&, first, row, i](ONLINE_TASK& task) {
        at(first, row, i + 1)(task);
        EXPECT_TRUE(on(64));
        EXPECT_TRUE(on(67));
      });
    }
    // 67 then 66: a page on, a page back, the current row kept.
    screen.then(67, at(4, 10, 13));
    screen.then(66, at(14, 10, 23));
    // 72: the first record, from the position cache.
    screen.then(72, at(4, 10, 13));
    // 73: the last record, read backwards from the end of the data.
    screen.then(73, [&](ONLINE_TASK& task) {
      at(1, 1, 1)(task);
      EXPECT_FALSE(on(64));
      EXPECT_FALSE(on(72));
      EXPECT_TRUE(on(65));
    });
    // The enabled state of the navigation actions, "+" on, "-" off.
    auto nav = [&] {
      std::string out;
      for (uint16_t code : {64, 65, 66, 67, 72, 73}) out += std::to_string(code) + (on(code) ? "+" : "-");
      return out;
    };
    std::vector<std::string> seen;
    // 65 on the last record with setting 45 on: a create starts below it.
    screen.then(65, [&](ONLINE_TASK& task) {
      at(41, 10, 50)(task);
      EXPECT_TRUE(on(64));
      EXPECT_TRUE(on(72));
      EXPECT_TRUE(on(66));
      EXPECT_FALSE(on(67));
      EXPECT_TRUE(on(65));
      EXPECT_TRUE(on(73));
    });
    // A value typed into the new record's ID, then 63 to the next field.
    FAKE_SCREEN::STEP typed;
    typed.code = 63;
    typed.check = [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(task.mode, 'C');
      std::vector<std::string> want = page(42, 9);
      want[9] = "*";
      EXPECT_EQ(screen.rows, want);
      EXPECT_EQ(task.cur_row, 10);
      EXPECT_EQ(screen.current_row, 10);
      EXPECT_EQ(screen.inputs.back(), 0);
      EXPECT_EQ(db_ids().size(), 50u);
    };
    typed.type = [&](ONLINE_TASK& task, int32_t field) {
      ASSERT_EQ(field, 0);
      put_id(*task.view, 51);
    };
    screen.step(typed);
    // 37 on the next field: the record is inserted and another create starts.
    screen.then(37, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(task.mode, 'C');
      EXPECT_EQ(screen.inputs.back(), 1);
      EXPECT_EQ(db_ids().size(), 50u);
    });
    // 33 on a changed fresh record: nothing is written, the create ends.
    FAKE_SCREEN::STEP cancel;
    cancel.code = 33;
    cancel.check = [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(task.mode, 'C');
      const std::vector<int32_t> ids = db_ids();
      ASSERT_EQ(ids.size(), 51u);
      EXPECT_EQ(ids.back(), 51);
      std::vector<std::string> want = page(43, 9);
      want[9] = "*";
      EXPECT_EQ(screen.rows, want);
      EXPECT_EQ(task.cur_row, 10);
    };
    cancel.type = [&](ONLINE_TASK& task, int32_t) { put_id(*task.view, 52); };
    screen.step(cancel);
    // 36 answered Yes: record 51 is deleted.
    screen.then(36, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(task.mode, 'M');
      EXPECT_EQ(db_ids().size(), 51u);
      at(42, 10, 51)(task);
      EXPECT_TRUE(screen.questions.empty());
      screen.answers = {ASK_YES};
    });
    // 36 answered No: nothing is deleted.
    screen.then(36, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(screen.questions, std::vector<int32_t>{332});
      EXPECT_EQ(db_ids().size(), 50u);
      // The last row went; nothing follows to fill it.
      at(42, 9, 50, 9)(task);
      screen.answers = {ASK_NO};
    });
    // A must-input field left unchanged refuses 63 with message 107.
    screen.then(63, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(screen.questions, (std::vector<int32_t>{332, 332}));
      EXPECT_EQ(db_ids().size(), 50u);
      at(42, 9, 50, 9)(task);
      EXPECT_TRUE(screen.messages.empty());
      task.fields[0].must_input_expr = 1;
    });
    screen.then(63, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      EXPECT_EQ(screen.messages, std::vector<int32_t>{107});
      EXPECT_EQ(screen.inputs.back(), 0);
      at(42, 9, 50, 9)(task);
      task.fields[0].must_input_expr = 0;
    });
    // A click on the NAME control of row 3: the record moves there.
    FAKE_SCREEN::STEP click;
    click.code = 242;
    click.row = 3;
    click.control = 1;
    click.check = [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      // Refused once; with the field no longer mandatory 63 moves on.
      EXPECT_EQ(screen.messages, std::vector<int32_t>{107});
      EXPECT_EQ(screen.inputs.back(), 1);
      at(42, 9, 50, 9)(task);
    };
    screen.step(click);
    // 267: the table shrinks to five rows.
    FAKE_SCREEN::STEP shrink;
    shrink.code = 267;
    shrink.word = 5;
    shrink.check = [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      at(42, 3, 44, 9)(task);
      EXPECT_EQ(screen.inputs.back(), 1);
    };
    screen.step(shrink);
    screen.then(14, [&](ONLINE_TASK& task) {
      seen.push_back(nav());
      std::vector<std::string> want = page(42, 5);
      for (std::size_t i = 5; i < 10; ++i) want[i].clear();
      EXPECT_EQ(screen.rows, want);
      EXPECT_EQ(task.rows_per_page, 5);
      EXPECT_EQ(task.rows_shown, 5);
      EXPECT_EQ(task.cur_row, 3);
      EXPECT_EQ(id_of(*task.view), 44);
      EXPECT_EQ(screen.inputs.back(), 1);
      EXPECT_TRUE(on(64));
      EXPECT_TRUE(on(67));
    });
    t.create_in_modify = true;  // setting 45
    t.online_loop();
    // From the create on: the last page (67 off; 65 and 73 stay on, a
    // create can follow), until the table shrank to five rows with more
    // records below.
    std::vector<std::string> nav_want(9, "64+65+66+67-72+73+");
    nav_want.push_back("64+65+66+67+72+73+");
    EXPECT_EQ(seen, nav_want);
    EXPECT_TRUE(screen.script.empty());
    EXPECT_EQ(screen.messages, std::vector<int32_t>{107});
    // Actions 64 to 67 are enabled again when the loop ends.
    for (uint16_t code : {64, 65, 66, 67}) EXPECT_TRUE(on(code)) << code;
    online_task_end(t);
    app.close();
  }
  EXPECT_EQ(db_ids().size(), 50u);
}

// The create mode: a written record is listed, an unchanged fresh record
// is not, 64 from a fresh record goes back to the last created one in mode
// 'M', 295 switches the task to mode 'M' on it.
TEST_F(OnlineLoop, CreateModeListsTheCreatedRecords) {
  SQL_TABLE tb("items");
  fill(tb, 3);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  {
    RUN run(*this, d);
    ONLINE_TASK& t = run.t;
    FAKE_SCREEN& screen = run.screen;
    t.mode = 'C';
    auto rows = [](std::vector<std::string> shown) {
      shown.resize(10);
      return shown;
    };
    // The first fresh record: an ID typed, 63, then 37 writes it.
    FAKE_SCREEN::STEP typed;
    typed.code = 63;
    typed.check = [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'C');
      EXPECT_EQ(screen.rows, rows({"*"}));
      EXPECT_EQ(task.created.count(), 0);
    };
    typed.type = [&](ONLINE_TASK& task, int32_t) { put_id(*task.view, 101); };
    screen.step(typed);
    screen.then(37);
    // The next fresh record left unchanged with 65: it is not listed.
    screen.then(65, [&](ONLINE_TASK& task) {
      EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 2, 3, 101}));
      EXPECT_EQ(task.mode, 'C');
      EXPECT_EQ(task.created.count(), 1);
      EXPECT_EQ(task.created.cur, 2);
      EXPECT_EQ(screen.rows, rows({"101", "*"}));
      EXPECT_EQ(screen.current_row, 2);
    });
    // 64 from the fresh record: back to 101, in mode 'M'.
    screen.then(64, [&](ONLINE_TASK& task) {
      EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 2, 3, 101}));
      EXPECT_EQ(task.created.count(), 1);
      EXPECT_EQ(task.created.cur, 2);
      EXPECT_EQ(task.mode, 'C');
      EXPECT_EQ(screen.rows, rows({"101", "*"}));
    });
    // 295 on it: the task goes on in mode 'M' at that record.
    screen.then(295, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'M');
      EXPECT_EQ(task.created.cur, 1);
      EXPECT_EQ(screen.current_row, 1);
      EXPECT_EQ(id_of(*task.view), 101);
      EXPECT_EQ(screen.rows, rows({"101"}));
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'M');
      EXPECT_EQ(id_of(*task.view), 101);
      EXPECT_EQ(screen.modes.back(), 'M');
      EXPECT_TRUE(task.created.keys.empty());
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    EXPECT_TRUE(screen.messages.empty());
  }
  fm_datafile_close(*a, &tb.ofr);
  EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 2, 3, 101}));
}

// A choice list read from a table with repeated values lists each value
// once, with at most one null item: the SQL NULL cities come as null (one
// null item), a blank city is a value of its own (one blank item), and a
// variable that does not allow null lists no null item. A list read again
// under the same range, or under a range read before, comes back without a
// read.
TEST_F(OnlineLoop, ChoiceListFromATableListsEachValueOnce) {
  SQL_TABLE tb("items");
  {
    SQL_VIEW w(tb);
    ASSERT_EQ(open_view(*a, tb, w), 0);
    int id = 0;
    for (const char* city : {"Oslo", "Rome", "Oslo", "Paris", "Rome", "Oslo"}) {
      w.set(++id, "N", city);
      ASSERT_EQ(a->fm_exec('I', &w.rec, 1), 0);
    }
    close_view(*a, tb, w);
  }
  for (const char* sql : {"INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (7, 'N', NULL)",
                          "INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (8, 'N', NULL)",
                          "INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (9, 'N', '')",
                          "INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (10, 'N', NULL)",
                          "INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (11, 'N', '        ')"})
    ASSERT_EQ(fm_sql_exec(*a, sql, "SALES"), 0);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'R', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  {
    TASK_VIEW v(&d, &eval, a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    auto item = [](const CHOICE_ITEMS& it, int32_t i) {
      return std::string(reinterpret_cast<const char*>(it.values.data()) + i * 8, 8);
    };
    struct CASE {
      bool allow_null;
      const char* display;
      std::vector<uint8_t> nulls;
      std::vector<std::string> values;
    };
    const CASE cases[] = {
        {true, "Oslo,Rome,Paris,,", {0, 0, 0, 1, 0}, {"Oslo    ", "Rome    ", "Paris   ", "        ", "        "}},
        {false, "Oslo,Rome,Paris,", {0, 0, 0, 0}, {"Oslo    ", "Rome    ", "Paris   ", "        "}},
    };
    for (const CASE& c : cases) {
      DATA_CONTROL dc;
      dc.source = &v;
      dc.display_field = dc.value_field = 2;
      dc.type = 'A';
      dc.allow_null = c.allow_null;
      ASSERT_EQ(data_control_table_read(dc, nullptr), 0);
      const CHOICE_ITEMS* it = dc.items();
      ASSERT_NE(it, nullptr);
      EXPECT_EQ(it->display, c.display) << c.allow_null;
      EXPECT_EQ(it->nulls, c.nulls) << c.allow_null;
      ASSERT_EQ(it->values.size(), c.values.size() * 8u);
      for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(item(*it, static_cast<int32_t>(i)), c.values[i]);
    }
    DATA_CONTROL dc;
    dc.source = &v;
    dc.display_field = dc.value_field = 2;
    dc.type = 'A';
    ASSERT_EQ(data_control_table_read(dc, nullptr), 0);
    // Read again under no range: the list stays, no second entry.
    dc.cache[0].display = "kept";
    ASSERT_EQ(data_control_table_read(dc, nullptr), 0);
    EXPECT_EQ(dc.cache.size(), 1u);
    EXPECT_EQ(dc.items()->display, "kept");
    // Two ranges: going back to the first shows its list without a read.
    DATA_CONTROL ranged;
    ranged.source = &v;
    ranged.display_field = ranged.value_field = 2;
    const std::vector<uint8_t> r1{1, 2, 3}, r2{4, 5};
    ASSERT_EQ(data_control_table_read(ranged, &r1), 0);
    ranged.cache[0].display = "kept";
    ASSERT_EQ(data_control_table_read(ranged, &r2), 0);
    EXPECT_EQ(ranged.current, 1);
    ASSERT_EQ(data_control_table_read(ranged, &r1), 0);
    EXPECT_EQ(ranged.current, 0);
    EXPECT_EQ(ranged.items()->display, "kept");
    EXPECT_EQ(ranged.cache.size(), 2u);
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*a, &tb.ofr);
}

// Marks: inverting on a view the cache holds whole leaves exactly the rows
// that were unmarked; a button whose action is internal action 36 replayed
// over the marks deletes every marked row; 72 applied to marks is posted
// once and the marks go.
TEST_F(OnlineLoop, MarkedRowsInvertReplayAndPassOn) {
  SQL_TABLE tb("items");
  fill(tb, 20);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  {
    RUN run(*this, d);
    POS_CACHE& cache = run.cache;
    ONLINE_TASK& t = run.t;
    FAKE_SCREEN& screen = run.screen;
    // A table that lets the user mark rows (what the task takes of its
    // form's table item).
    t.marking_kind = 2;
    t.marking_value = true;
    // The ids of the marked rows (the view is left on the current row).
    auto marked_ids = [&](ONLINE_TASK& task) {
      VAL_BUF keep{};
      loop_key_copy(keep, task.view->position);
      std::vector<int32_t> ids;
      for (const std::vector<uint8_t>& m : screen.marked) {
        std::copy(m.begin(), m.end(), task.view->position.data());
        task.view->position.is_null = 0;
        EXPECT_TRUE(task.view->record_refetch(1));
        ids.push_back(id_of(*task.view));
      }
      loop_key_copy(task.view->position, keep);
      task.view->record_refetch(1);
      VAL_BUF::free(&keep);
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    auto mark_rows = [&](ONLINE_TASK& task, std::initializer_list<int32_t> rows) {
      screen.marked.clear();
      for (int32_t r : rows) {
        const VAL_BUF& k = task.row_keys[static_cast<std::size_t>(r - 1)];
        screen.marked.emplace_back(k.data(), k.data() + k.size);
      }
    };
    // Rows 2 and 4 marked, then 399.
    screen.then(399, [&](ONLINE_TASK& task) { mark_rows(task, {2, 4}); });
    // Every other record of the twenty is marked; 2 and 4 are not.
    FAKE_SCREEN::STEP button;
    button.code = 84;
    button.check = [&](ONLINE_TASK& task) {
      std::vector<int32_t> want;
      for (int32_t i = 1; i <= 20; ++i)
        if (i != 2 && i != 4) want.push_back(i);
      EXPECT_EQ(marked_ids(task), want);
      EXPECT_EQ(task.cur_row, 1);
      EXPECT_EQ(id_of(*task.view), 1);
      EXPECT_TRUE(cache.has_first() && cache.has_last());
      EXPECT_EQ(cache.rows(), 20u);
      // Rows 3, 5 and 6 marked; the user clicked control 7 of one of them.
      mark_rows(task, {3, 5, 6});
      event_rec_set(screen.mark_event, 242);
      screen.mark_event.w(3) = 7;
      screen.control_actions[7] = 36;
      screen.answers = {ASK_YES, ASK_YES, ASK_YES};
    };
    screen.step(button);
    // The three marked records went, one question each.
    screen.then(84, [&](ONLINE_TASK& task) {
      EXPECT_EQ(screen.questions, (std::vector<int32_t>{332, 332, 332}));
      std::vector<int32_t> want;
      for (int32_t i = 1; i <= 20; ++i)
        if (i != 3 && i != 5 && i != 6) want.push_back(i);
      EXPECT_EQ(db_ids(), want);
      EXPECT_EQ(task.rows_shown, 10);
      EXPECT_EQ(task.events->queue_count(), 0u);
      // 72 applied to rows 4 and 5 of the page.
      mark_rows(task, {4, 5});
      event_rec_set(screen.mark_event, 72);
      task.cur_row = 5;
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_TRUE(screen.marked.empty());
      EXPECT_EQ(task.cur_row, 1);
      EXPECT_EQ(id_of(*task.view), 1);
      EXPECT_EQ(task.events->queue_count(), 0u);
      EXPECT_EQ(screen.questions.size(), 3u);
      EXPECT_EQ(db_ids().size(), 17u);
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    EXPECT_TRUE(screen.messages.empty());
  }
  fm_datafile_close(*a, &tb.ofr);
}

// A replay whose settled records ask for a reposition does not reposition
// the page at each record: the answers wait for the end of the replay, are
// applied once on the record it ended on, and the marks stay off. Without
// a reposition the same rows are marked again.
TEST_F(OnlineLoop, AReplayRepositionsThePageOnceAfterItsLastRecord) {
  ITEMS items(*this, 20);
  for (const bool reposition : {false, true}) {
    SCOPED_TRACE(reposition ? "reposition" : "none");
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    FAKE_SCREEN& screen = run.screen;
    t.marking_kind = 2;
    t.marking_value = true;
    // Every record settles; during the replay each asks for a reposition.
    int32_t asked = 0;
    eval.at(8).logical = [] { return 1; };
    eval.at(7).logical = [&] {
      const bool replay = reposition && (t.marks.running || t.marks.finished);
      asked += replay ? 1 : 0;
      return replay ? 1 : 0;
    };
    t.settle_expr = 8;
    t.reposition_expr = 7;
    // The page's marks cleared while the replay runs, and its rows read.
    int32_t cleared = 0;
    static int32_t* clears;
    clears = &cleared;
    LOOP_WINDOW_SERVICES w = loop_window_services();
    static LOOP_WINDOW_SERVICES kept;
    kept = w;
    w.marks_clear = [](ONLINE_TASK& task) {
      if (task.marks.running || task.marks.finished) ++*clears;
      kept.marks_clear(task);
    };
    loop_window_services_set(w);
    std::vector<std::vector<uint8_t>> keys;
    screen.then(84, [&](ONLINE_TASK& task) {
      screen.marked.clear();
      for (int32_t r : {3, 5, 6}) {
        const VAL_BUF& k = task.row_keys[static_cast<std::size_t>(r - 1)];
        screen.marked.emplace_back(k.data(), k.data() + k.size);
      }
      keys = screen.marked;
      // Each marked record gets 133, which ends its record.
      event_rec_set(screen.mark_event, 133);
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_FALSE(task.marks.running || task.marks.finished);
      EXPECT_EQ(task.cur_row, 6) << "the record the replay ended on";
      EXPECT_EQ(id_of(*task.view), 6);
      EXPECT_EQ(screen.rows, page(1, 10));
      if (reposition) {
        EXPECT_EQ(asked, 3) << "each replayed record asked";
        EXPECT_EQ(cleared, 1) << "no reposition while the replay ran, only its end";
        EXPECT_TRUE(screen.marked.empty());
      } else {
        std::vector<std::vector<uint8_t>> marked = screen.marked;
        std::sort(marked.begin(), marked.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(marked, keys);
      }
    });
    t.online_loop();
    loop_window_services_set(kept);
    eval.at(7).logical = [] { return 0; };
    EXPECT_TRUE(screen.script.empty());
  }
}

// A data-view cache over a real view: restoring a key gives the view back
// the join count and link enables it was stored with, and none when it had
// none.
TEST_F(OnlineLoop, DataViewCacheRestoresTheViewState) {
  SQL_TABLE tb("items");
  fill(tb, 3);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'R', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  {
    TASK_VIEW v(&d, &eval, a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    ASSERT_NE(v.serving(), nullptr);
    const std::size_t bounded = v.serving()->bounded.size();
    DV_CACHE_CONTEXT ctx;
    DV_CACHE c(&v, 40, 0, 0, &ctx);
    v.link_active = {1, 0};
    v.join_count = 2;
    c.current_key = 1;
    ASSERT_EQ(c.add(new POS_CACHE(0, 0)), 1);
    v.link_active.clear();
    v.join_count = 0;
    c.current_key = 2;
    ASSERT_EQ(c.add(new POS_CACHE(0, 0)), 1);
    v.link_active = {1, 1};
    v.join_count = 5;
    ASSERT_TRUE(c.restore(2));
    EXPECT_TRUE(v.link_active.empty());
    EXPECT_EQ(v.join_count, 0);
    ASSERT_TRUE(c.restore(1));
    EXPECT_EQ(v.link_active, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(v.join_count, 2);
    EXPECT_EQ(v.serving()->bounded.size(), bounded);
    EXPECT_EQ(v.ranges.size(), d.fields.size());
    v.join_count = 0;
    v.link_active.clear();
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*a, &tb.ofr);
}

}  // namespace

namespace {

// A task definition: three fields (the first shown by form item 2, the
// second by none, the third by item 1), a task prefix, a record main of
// operations 2 to 5, and control handlers of fields 2 and 3.
TASK_DEF* setup_def() {
  TASK_DEF* d = task_def_new();
  d->hdr = new TASK_HDR();
  uint8_t* f = d->append(TT_FIELDS, 3);
  ent_word_set(f, TF_ITEM_AT, 2);
  ent_word_set(f + 2 * task_tab_desc(TT_FIELDS).size, TF_ITEM_AT, 1);
  auto op = [&](uint8_t kind, int32_t detail, int32_t cond, char dir, char mode, char step) {
    OP_DEF o;
    o.kind = kind;
    o.detail = detail;
    o.cond = cond;
    o.dir = dir;
    o.mode = mode;
    o.step = step;
    op_def_append(d, o);
  };
  op(OP_MESSAGE, 1, 'Y', 'C', 'B', 0);  // the task prefix's
  op(OP_FIELD, 2, 'Y', 'C', 'S', 0);    // a field no control shows
  op(OP_FIELD, 1, -7, 'B', 'F', 'Z');   // on expression 7
  op(OP_MESSAGE, 1, 'N', 'F', 'z', 0);  // never; a zoom mark
  op(OP_FIELD, 3, 'Y', 'C', 'B', 0);
  handler_entry_init(d->append(TT_HANDLERS), 1, 1, 1, 'T', 'P');
  handler_entry_init(d->append(TT_HANDLERS), 2, 2, 4, 'R', 'M');
  uint8_t* h = d->append(TT_HANDLERS);
  handler_entry_init(h, 3, 0, 0, 'C', 'P');
  ent_word_set(h, HD_FIELD_AT, 2);
  h = d->append(TT_HANDLERS);
  handler_entry_init(h, 4, 0, 0, 'C', 'V');
  ent_word_set(h, HD_FIELD_AT, 3);
  return d;
}

}  // namespace

TEST_F(OnlineLoop, TaskSetupTakesTheRecordMainAndControlsOfTheDefinition) {
  SQL_TABLE tb("items");
  fill(tb, 25);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  d.cache_letter = 'Y';
  d.lock_letter = 'I';
  TASK_DEF* def = setup_def();
  {
    TASK_VIEW v(&d, &eval, a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    ONLINE_TASK t;
    t.ctx = &rig->ctx();
    t.events = &rig->ev();
    t.rows_per_page = 10;
    t.index_flags = 0;
    online_task_from_def(*def, &v, t);
    EXPECT_EQ(t.view, &v);
    EXPECT_TRUE(t.has_main);
    EXPECT_EQ(t.cache_letter, 'Y');
    EXPECT_EQ(t.lock_letter, 'I');
    // The record main: operations 2 to 5 of the definition.
    struct OP_ROW {
      int32_t kind, field, cond;
      bool never;
      char dir, mode, marker;
    };
    const OP_ROW want[] = {{OP_FIELD, 1, 0, false, 'C', 'S', 0},
                           {OP_FIELD, 0, 7, false, 'B', 'F', 0},
                           {OP_MESSAGE, -1, 0, true, 'F', 'z', 'z'},
                           {OP_FIELD, 2, 0, false, 'C', 'B', 0}};
    ASSERT_EQ(t.ops.size(), std::size(want));
    for (std::size_t i = 0; i < t.ops.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t.ops[i].kind, want[i].kind);
      EXPECT_EQ(t.ops[i].field, want[i].field);
      EXPECT_EQ(t.ops[i].cond_expr, want[i].cond);
      EXPECT_EQ(t.ops[i].never, want[i].never);
      EXPECT_EQ(t.ops[i].dir_letter, want[i].dir);
      EXPECT_EQ(t.ops[i].mode_letter, want[i].mode);
      EXPECT_EQ(t.ops[i].marker, want[i].marker);
    }
    // The first field a control shows is the record main's second operation.
    EXPECT_EQ(t.first_step, 2);
    EXPECT_EQ(t.ops_first, 2);
    ASSERT_EQ(t.fields.size(), 3u);
    EXPECT_EQ(t.fields[0].control, 1);
    EXPECT_EQ(t.fields[1].control, -1);
    EXPECT_EQ(t.fields[2].control, 0);
    EXPECT_EQ(t.fields[1].prefix, 2);
    EXPECT_EQ(t.fields[1].verify, -1);
    EXPECT_EQ(t.fields[2].verify, 3);
    EXPECT_EQ(t.fields[0].prefix, -1);
    // The view had no position cache: the run has its own, which the page
    // moves fill.
    ASSERT_NE(t.own_cache, nullptr);
    EXPECT_EQ(v.pos_cache, t.own_cache.get());
    EXPECT_EQ(t.cache, v.pos_cache);
    FAKE_SCREEN screen(10);
    screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
    screen.then(67).then(67).then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(id_of(*task.view), 21);
      EXPECT_GE(task.cache->rows(), 21u);
    });
    t.online_loop();
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
    v.pos_cache = nullptr;
  }
  task_def_delete(def);
  fm_datafile_close(*a, &tb.ofr);
}

// The record main walks an If/Else chain both ways: the taken segment's
// field between the fields around the chain, the other skipped; a click
// on the field after the chain runs fast through it. The If's condition is
// the engine's expression over the record (record 1's ID: "A=1" holds,
// "A<>1" does not).
TEST_F(OnlineApp, RecordMainWalksIfElseChainsBothWays) {
  ASSERT_NO_FATAL_FAILURE(items(3));
  struct CASE {
    bool holds;
    std::vector<uint16_t> events;
    std::vector<int32_t> inputs;  // the field of each control input
  };
  const CASE cases[] = {
      {true, {63, 63, 62, 62}, {0, 1, 3, 1, 0}},
      {false, {63, 63, 62, 62}, {0, 2, 3, 2, 0}},
      {true, {242}, {0, 3}},
      {false, {242}, {0, 3}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.holds ? "If holds, " : "Else, ") + std::to_string(c.events.size()) + " events");
    APP_RUN_RIG app(app_of(std::string(R"J(, "expressions": [")J") + (c.holds ? "A=1" : "A<>1") + R"J("])J",
                           R"J(, {"name": "MORE", "attribute": "N", "picture": "5"})J"));
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_make(app.ctx(), {{'F', 0}, {'I', 1}, {'F', 1}, {'E'}, {'F', 2}, {'X'}, {'F', 3}});
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    ASSERT_EQ(t.ops.size(), 7u);
    EXPECT_EQ(t.ops[1].cond_expr, 1);
    EXPECT_EQ(t.ops[3].chain_if, 2);
    for (uint16_t code : c.events) {
      screen.then(code);
      if (code == 242) {
        screen.script.back().row = 1;
        screen.script.back().control = 3;
      }
    }
    t.online_loop();
    online_task_end(t);
    EXPECT_EQ(screen.inputs, c.inputs);
    app.close();
  }
  EXPECT_EQ(raw("items"), (ROWS{"1:N1:Oslo", "2:N2:Oslo", "3:N3:Oslo"}));
}

// A read link that finds no record for the row stops the record main at
// the link: message 97 names the link's data source and the flow turns
// back to the field before it. With the record there, the flow goes on.
TEST_F(OnlineLoop, RecordMainTurnsBackAtALinkThatFoundNothing) {
  SQL_TABLE tb("items");
  fill(tb, 2);
  for (const bool found : {false, true}) {
    SCOPED_TRACE(found ? "the city is there" : "no such city");
    SQL_TABLE cities(found ? "cities_a" : "cities_b");
    if (found)
      table_fill(*a, cities, {{1, "Italy", "Rome"}, {2, "Norway", "Oslo"}});
    else
      table_fill(*a, cities, {{1, "Italy", "Rome"}});
    ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
    ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'R', 'W', 'N'), 0);
    VIEW_DEF d = def_with_city_link(tb, cities);
    {
      RUN run(*this, d);
      ONLINE_TASK& t = run.t;
      LOOP_OP link{OP_LINK};
      link.link = 0;
      t.ops = {LOOP_OP{OP_FIELD, 0}, link, LOOP_OP{OP_FIELD, 1}};
      // The message goes to the context's message sink, which shows it on
      // the status line: its number's label, the source's number and name.
      t.ctx = &rig->ctx();
      rig->lines.clear();
      run.screen.then(63);
      t.online_loop();
      if (found) {
        EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1}));
        EXPECT_TRUE(rig->lines.empty());
      } else {
        EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 0}));
        ASSERT_EQ(rig->lines.size(), 1u);
        const std::string& line = rig->lines[0].text;
        const std::string tail = ": 2" + std::string(13, ' ') + "Customers";
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        EXPECT_EQ(std::count(run.screen.messages.begin(), run.screen.messages.end(), 97), 0);
      }
    }
    fm_datafile_close(*a, &cities.ofr);
    fm_datafile_close(*a, &tb.ofr);
  }
}

// Action 34 on a field after a zoom-marked operation runs that operation
// and comes back to the field; on a field before a jump-marked one it runs
// that and goes on after it. The action is offered only where a mark is.
// The marked operations are updates of the engine's current task, through
// the installed record-main step: the zoom's sets the variable v to
// v * 10 + 2, the jump's to v * 10 + 5, so that v tells which ran, in
// which order and how often.
TEST_F(OnlineLoop, ZoomRunsTheMarkedOperationAroundTheField) {
  ITEMS items(*this, 2);
  VIEW_DEF& d = items.d;
  OPS_RIG ops;
  RIG_TASK& task = ops.open('O', {{'N', 0, "", 0}});
  for (const int32_t digit : {2, 5}) {
    const int32_t e = task.expr(x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {x_var(0, 1), x_int(10)}), x_int(digit)}));
    uint8_t* u = task.def->append(TT_PAIRS16);
    ent_word_set(u, 4, 1);
    ent_word_set(u, 8, e);
    u[12] = 'N';
  }
  task.op(OP_FIELD, 1);
  task.op(OP_UPDATE, 1);
  task.op(OP_FIELD, 1);
  task.op(OP_FIELD, 1);
  task.op(OP_UPDATE, 2);
  task.op(OP_FIELD, 1);
  task.handler('R', 'M', 1, 6);
  {
    RUN run(*this, d);
    ONLINE_TASK& t = run.t;
    auto marked = [](char mark) {
      LOOP_OP o{OP_UPDATE};
      o.mode_letter = mark;
      o.marker = mark;
      return o;
    };
    t.ops = {LOOP_OP{OP_FIELD, 0}, marked('Z'), LOOP_OP{OP_FIELD, 1}, LOOP_OP{OP_FIELD, 2}, marked('j'),
             LOOP_OP{OP_FIELD, 3}};
    t.ops_first = 1;
    t.ctx = &ops.ctx;
    t.exit_letter = &ops.rt.exit_letter;
    t.fields.resize(4);
    t.fields[3].control = 3;
    std::vector<bool> zoom_on;
    std::vector<int32_t> values;
    auto note = [&](ONLINE_TASK&) {
      zoom_on.push_back(on(34));
      values.push_back(task.number(1));
    };
    run.screen.then(63, note).then(34, note).then(63, note).then(34, note).then(14, note);
    t.online_loop();
    EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 2, 2, 25}));
    EXPECT_EQ(task.number(1), 25);
    EXPECT_EQ(zoom_on, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_FALSE(on(34));
    EXPECT_EQ(ops.rt.exit_letter, 0);
  }
  while (ops.ctx.tree.current()) ops.ctx.tree.pop(false);
  ops.tasks.clear();
}

// Action 424 presses the form's default button: the flow goes to the
// button's field, unless the button's setting says no; without a default
// button 424 is a click that names no control.
TEST_F(OnlineLoop, DefaultButtonTakesTheFlowToItsField) {
  ITEMS items(*this, 2);
  VIEW_DEF& d = items.d;
  struct CASE {
    const char* label;
    bool has_button, setting;
    std::vector<int32_t> inputs, pressed;
  };
  const CASE cases[] = {
      {"the button's field", true, true, {0, 2}, {2}},
      {"a setting that says no", true, false, {0, 0}, {2}},
      {"no default button", false, true, {0, 0}, {}},
  };
  static const CASE* g_case = nullptr;
  static std::vector<int32_t>* g_pressed = nullptr;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label);
    // 424 stays on until the task's action level goes: each case starts without.
    rig->ev().action_disable(424);
    RUN run(*this, d);
    ONLINE_TASK& t = run.t;
    t.default_button = c.has_button;
    std::vector<int32_t> pressed;
    g_case = &c;
    g_pressed = &pressed;
    LOOP_SERVICES s = loop_services();
    // The default button's entry is not wired (nothing names the button's
    // setting) and its press is the window system's: stand-ins.
    s.default_button = [](ONLINE_TASK&, int32_t* control, bool* shows_data, bool* setting) {
      if (!g_case->has_button) return false;
      *control = 2;
      *shows_data = true;
      *setting = g_case->setting;
      return true;
    };
    loop_services_set(s);
    LOOP_WINDOW_SERVICES w = loop_window_services();
    w.button_press = [](ONLINE_TASK& task, int32_t control) {
      g_pressed->push_back(control);
      const int32_t marker = task.events->current.w(EVENT_MARKER_WORD);
      event_rec_set(task.events->current, 242);
      task.events->current.w(2) = task.cur_row;
      task.events->current.w(3) = control;
      task.events->current.w(EVENT_MARKER_WORD) = marker;
    };
    loop_window_services_set(w);
    bool offered = false;
    run.screen.then(424, [&](ONLINE_TASK&) { offered = on(424); });
    t.online_loop();
    EXPECT_EQ(offered, c.has_button);
    EXPECT_EQ(run.screen.inputs, c.inputs);
    EXPECT_EQ(pressed, c.pressed);
  }
}

// The page's reads run in read transactions: each fill and each row read
// past the page begins one and commits it when a record was found, rolls
// it back when none was; a refused one reads nothing and ends nothing. The
// view reads through the context's data layer, the transactions are the
// runtime's (the installed entry), and the data layer's own test point of
// the transaction steps logs them and refuses a begin.
TEST_F(OnlineLoop, PageReadsRunInReadTransactions) {
  std::vector<int32_t> log;  // 5 begun, -5 refused, 6, 7
  bool refuse = false;
  CTX_ITEMS items(*this, 12, log);
  CTX_ITEMS::step = [&refuse](int32_t kind) { return refuse && kind == TRANS_READ_BEGIN; };
  GCTX& ctx = items.ctx;
  {
    RUN run(*this, items.d, &ctx.fm);
    ONLINE_TASK& t = run.t;
    t.ctx = &ctx;
    std::vector<std::vector<int32_t>> seen;
    auto note = [&](ONLINE_TASK&) {
      seen.push_back(log);
      log.clear();
    };
    // The first fill; nine moves inside the page read nothing; the tenth
    // reads row 11, then row 12, then nothing after it.
    run.screen.then(65, note);
    for (int i = 0; i < 8; ++i) run.screen.then(65);
    run.screen.then(65, note).then(65, note).then(65, note).then(65, note);
    // A refused transaction: the page before is not read.
    run.screen.then(66, [&](ONLINE_TASK& task) {
      note(task);
      refuse = true;
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      note(task);
      refuse = false;
    });
    t.online_loop();
    const std::vector<std::vector<int32_t>> want = {
        {5, 6},  // the first page
        {},      // moves inside it
        {5, 6},  // row 11
        {5, 6},  // row 12
        {5, 7},  // nothing after 12
        {},      // 65 is off at the end of the data
    };
    ASSERT_GE(seen.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i], want[i]) << "step " << i;
    EXPECT_EQ(seen[want.size()].front(), -5) << "the refused read";
    int32_t depth = 0;
    for (const auto& step : seen)
      for (int32_t r : step) depth += r == 5 ? 1 : r == -5 ? 0 : -1;
    for (int32_t r : log) depth += r == 5 ? 1 : r == -5 ? 0 : -1;
    EXPECT_EQ(depth, 0) << "every read transaction begun ends";
    EXPECT_EQ(ctx.rt.db_trans_depth, 0);
  }
}

// Lock letter 'I' in multi-user mode: the record is locked as it is read
// again before the user works on it, so that another context cannot take
// it while the field is entered.
TEST_F(OnlineLoop, LockLetterILocksTheRecordBeforeItIsEntered) {
  SQL_TABLE tb("items");
  fill(tb, 3);
  env_.rec.k.multi_user = true;
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  SQL_TABLE tb2("items");
  ASSERT_EQ(fm_datafile_open(*b, &tb2.ofr, nullptr, 'W', 'W', 'N'), 0);
  SQL_VIEW other(tb2, 0);
  other.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(open_view(*b, tb2, other), 0);
  VIEW_DEF d = def_of(tb);
  // The other context's locking read of row 1, without waiting: a lock
  // status when this context holds the row.
  auto other_takes = [&] {
    b->fm_opts_push('r', 'm');
    EXPECT_EQ(b->fm_exec('o', &other.rec, 1), 0);
    const int32_t r = b->fm_exec('F', &other.rec, 1);
    if (r == 0) {
      other.rec.options2.set_flag(OPT2_NO_TRANS);
      b->fm_exec('u', &other.rec, 1);
    }
    b->fm_exec('c', &other.rec, 1);
    b->fm_opts_pop();
    return r;
  };
  for (const char letter : {'I', 'N'}) {
    SCOPED_TRACE(letter);
    // The data view's lock letter, which the loop takes in multi-user mode.
    d.lock_letter = letter;
    RUN run(*this, d);
    int32_t taken = -1;
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.write_kind, letter == 'I' ? 'B' : 0);
      taken = other_takes();
    });
    run.t.online_loop();
    EXPECT_EQ(run.screen.inputs, std::vector<int32_t>{0});
    // The loop left the record: its lock went, and the view reads without.
    EXPECT_EQ(run.t.write_kind, 0);
    EXPECT_EQ(run.v.lock_mode, 0);
    EXPECT_EQ(other_takes(), 0);
    // A lock status (1 or 22) for the other context while this one holds it.
    if (letter == 'I') EXPECT_TRUE(taken == 1 || taken == 22) << taken;
    else EXPECT_EQ(taken, 0);
  }
  close_view(*b, tb2, other);
  fm_datafile_close(*b, &tb2.ofr);
  fm_datafile_close(*a, &tb.ofr);
  env_.rec.k.multi_user = false;
}

// Each field's must-input question from its control on the task's form:
// the property's expression when it has one, else its value; a field
// without a control, or a control without the property, is not mandatory.
TEST(OnlineTaskFromDef, MustInputIsTheControlsPropertyValueOrExpression) {
  TASK_DEF* d = task_def_new();
  d->hdr = new TASK_HDR();
  d->forms = new DSP_SET();
  DSP* form = d->forms->add_form();
  const struct {
    bool has_prop;
    int32_t value, expr;
  } items[] = {{true, 1, 0}, {true, 0, 7}, {true, 0, 0}, {false, 0, 0}};
  for (const auto& it : items) {
    DIT* dit = form->items()->append();
    dit->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
    if (!it.has_prop) continue;
    PROP_ENTRY* e = dit->props()->PropById(PROP_TYPE_MUST_INPUT);
    ASSERT_NE(e, nullptr);
    e->SetInt(it.value, dit->props());
    e->SetAux(it.expr, dit->props());
  }
  // Fields 1-4 shown by items 1-4, field 5 by none.
  for (int32_t i = 0; i < 5; ++i) ent_word_set(d->append(TT_FIELDS), TF_ITEM_AT, i < 4 ? i + 1 : 0);
  ONLINE_TASK t;
  online_task_from_def(*d, nullptr, t);
  ASSERT_EQ(t.fields.size(), 5u);
  const struct {
    bool must;
    int32_t expr;
  } want[] = {{true, 0}, {false, 7}, {false, 0}, {false, 0}, {false, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.fields[i].must_input, want[i].must);
    EXPECT_EQ(t.fields[i].must_input_expr, want[i].expr);
  }
  task_def_delete(d);
}

// The form's marking item: its first table (kind 2), else its first tree
// (kind 1), with its multi-marking property (an expression, else its
// value; none is yes); a form with neither marks nothing.
TEST(OnlineTaskFromDef, MarkingIsTheFormsTableOrTreeAndItsMultiMarkingProperty) {
  struct ITEM {
    int32_t model;
    bool has_prop;
    int32_t value, expr;
  };
  struct CASE {
    const char* name;
    std::vector<ITEM> items;
    int32_t kind, expr;
    bool value;
  };
  const CASE cases[] = {
      {"a table by expression", {{MODEL_CTRL_GUI0_EDIT, false, 0, 0}, {MODEL_CTRL_GUI0_TABLE, true, 0, 9}}, 2, 9, false},
      {"a table by value", {{MODEL_CTRL_GUI0_TABLE, true, 0, 0}}, 2, 0, false},
      {"a table without the property", {{MODEL_CTRL_GUI0_TABLE, false, 0, 0}}, 2, 0, true},
      {"a tree before a table", {{MODEL_CTRL_GUI0_TREE, true, 1, 0}, {MODEL_CTRL_GUI0_TABLE, true, 0, 4}}, 2, 4, false},
      {"a tree only", {{MODEL_CTRL_GUI0_TREE, true, 1, 0}}, 1, 0, true},
      {"neither", {{MODEL_CTRL_GUI0_EDIT, false, 0, 0}}, 0, 0, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TASK_DEF* d = task_def_new();
    d->hdr = new TASK_HDR();
    d->forms = new DSP_SET();
    DSP* form = d->forms->add_form();
    for (const ITEM& it : c.items) {
      DIT* dit = form->items()->append();
      dit->props()->SetModelType(it.model, false, PROP_MODE_DEFAULT);
      if (!it.has_prop) continue;
      PROP_ENTRY* e = dit->props()->PropById(PROP_TYPE_ALLOW_MULTI_MARKING);
      ASSERT_NE(e, nullptr);
      e->SetInt(it.value, dit->props());
      e->SetAux(it.expr, dit->props());
    }
    ONLINE_TASK t;
    online_task_from_def(*d, nullptr, t);
    EXPECT_EQ(t.marking_kind, c.kind);
    EXPECT_EQ(t.marking_expr, c.expr);
    EXPECT_EQ(t.marking_value, c.value);
    task_def_delete(d);
  }
}

// The record main's blocks and links as the loop numbers them: from the
// record main's first operation.
TEST(OnlineTaskFromDef, BlocksAndLinksCountFromTheRecordMain) {
  TASK_DEF* d = task_def_new();
  d->hdr = new TASK_HDR();
  d->append(TT_FIELDS, 2);
  auto op = [&](uint8_t kind, int32_t detail) {
    OP_DEF o;
    o.kind = kind;
    o.detail = detail;
    op_def_append(d, o);
  };
  auto block = [&](char letter, int32_t seg_end, int32_t chain_end) {
    BLOCK_DEF b;
    b.letter = letter;
    b.seg_end = seg_end;
    b.chain_end = chain_end;
    block_def_append(d, b);
  };
  op(OP_MESSAGE, 1);  // 1, 2: another handler's
  op(OP_MESSAGE, 1);
  op(OP_FIELD, 1);      // 3: the record main's first
  op(OP_BLOCK, 1);      // 4: If, its segment to 6, the chain to 8
  op(OP_LINK, 2);       // 5: link 2
  op(OP_BLOCK, 2);      // 6: Else
  op(OP_FIELD, 2);      // 7
  op(OP_BLOCK_END, 4);  // 8: names its If
  block('I', 6, 8);
  block('E', 8, 8);
  handler_entry_init(d->append(TT_HANDLERS), 1, 1, 2, 'T', 'P');
  handler_entry_init(d->append(TT_HANDLERS), 2, 3, 6, 'R', 'M');
  ONLINE_TASK t;
  online_task_from_def(*d, nullptr, t);
  ASSERT_EQ(t.ops.size(), 6u);
  EXPECT_EQ(t.ops[1].block, 'I');
  EXPECT_EQ(t.ops[1].seg_end, 4);
  EXPECT_EQ(t.ops[1].chain_end, 6);
  EXPECT_EQ(t.ops[2].link, 1);
  EXPECT_EQ(t.ops[3].block, 'E');
  EXPECT_EQ(t.ops[3].seg_end, 6);
  EXPECT_EQ(t.ops[3].chain_end, 6);
  EXPECT_EQ(t.ops[3].chain_if, 2);
  EXPECT_EQ(t.ops[5].kind, OP_BLOCK_END);
  EXPECT_EQ(t.ops[5].chain_if, 2);
  EXPECT_EQ(t.view, nullptr);
  EXPECT_EQ(t.cache, nullptr);
  task_def_delete(d);
}

// A character typed on a field ends the record and runs the incremental
// locate with the task in mode 'L'; the record it located is where the view
// re-opens, and the page starts there.
TEST_F(OnlineLoop, TypedCharacterRunsTheIncrementalLocate) {
  ITEMS items(*this, 30);
  RUN run(*this, items.d);
  // The locate value the typed text gave: the name of record 5.
  NAME_LOCATE locate(run, "N5");
  static std::vector<std::pair<char, char>>* g_located = nullptr;
  std::vector<std::pair<char, char>> located;
  g_located = &located;
  LOOP_SERVICES s = loop_services();
  // The typed-text locate (the screens' criteria edit) is not built: a stand-in.
  s.incremental_locate = [](ONLINE_TASK& task, uint8_t ch, uint8_t) {
    g_located->emplace_back(static_cast<char>(ch), task.mode);
    return true;
  };
  loop_services_set(s);
  // On the name (a text field); a numeric field takes no character.
  run.screen.then(63).then(1);
  run.screen.script.back().ch = 'K';
  run.screen.then(14, [&](ONLINE_TASK& task) {
    EXPECT_EQ(run.screen.rows, page(5, 10));
    EXPECT_EQ(id_of(*task.view), 5);
  });
  run.t.online_loop();
  EXPECT_EQ(located, (std::vector<std::pair<char, char>>{{'K', 'L'}}));
  EXPECT_EQ(run.t.mode, 'M');
  EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1, 0}));
}

// A character typed on a numeric field ends the record but locates nothing:
// the view stays on the first record although a locate value names another.
TEST_F(OnlineLoop, TypedCharacterOnANumericFieldIsDropped) {
  ITEMS items(*this, 3);
  RUN run(*this, items.d);
  NAME_LOCATE locate(run, "N2");
  static int g_calls = 0;
  g_calls = 0;
  LOOP_SERVICES s = loop_services();
  // The typed-text locate (the screens' criteria edit) is not built: a stand-in.
  s.incremental_locate = [](ONLINE_TASK&, uint8_t, uint8_t) {
    ++g_calls;
    return true;
  };
  loop_services_set(s);
  run.screen.then(1);
  run.screen.script.back().ch = '7';
  int32_t id = 0;
  run.screen.then(14, [&](ONLINE_TASK& task) { id = id_of(*task.view); });
  run.t.online_loop();
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 0}));
}

// Marking at the loop's start: the form's table marks rows when the
// position cache serves the view (cache letter 'Y'); with letter 'N' over
// a view read from its end the cache does not serve it and nothing marks.
// The marking actions are on only while a record loop of a marking task
// runs.
TEST_F(OnlineLoop, MarkingNeedsThePositionCacheServingTheView) {
  ITEMS items(*this, 3);
  for (const char letter : {'Y', 'N'}) {
    SCOPED_TRACE(letter);
    RUN run(*this, items.d);
    run.t.cache_letter = letter;
    run.t.marking_kind = 2;
    run.t.marking_value = true;
    bool marking = false;
    int32_t kind = -1;
    std::vector<bool> acts;
    run.screen.then(14, [&](ONLINE_TASK& task) {
      marking = task.marking;
      kind = task.marking_kind;
      for (uint16_t a : {84, 314, 313, 344, 395, 399}) acts.push_back(on(a));
    });
    run.t.online_loop();
    EXPECT_EQ(marking, letter == 'Y');
    EXPECT_EQ(kind, letter == 'Y' ? 2 : 0);
    EXPECT_EQ(acts, std::vector<bool>(6, letter == 'Y'));
    for (uint16_t a : {84, 314, 313, 344, 395, 399}) EXPECT_FALSE(on(a)) << a;
  }
}

// A start position of letter 'L': the expression's value is the position
// of the record the page starts at; a null value, a value that names no
// record, or a switched-off range condition starts at the view's start.
TEST_F(OnlineLoop, StartPositionLStartsThePageAtTheExpressionsRecord) {
  ITEMS items(*this, 30);
  // The position of record 5, read through a view of its own.
  std::vector<uint8_t> fifth;
  {
    RUN probe(*this, items.d);
    ASSERT_EQ(probe.v.view_open_at(0, 0, nullptr), 0);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(probe.v.view_scan_run());
    probe.v.view_cursor_close();
    ASSERT_EQ(id_of(probe.v), 5);
    fifth.assign(probe.v.position.data(), probe.v.position.data() + probe.v.position.size);
  }
  enum { RECORD, GONE, NONE, OFF };
  for (const int c : {RECORD, GONE, NONE, OFF}) {
    SCOPED_TRACE(c);
    VIEW_DEF d = items.d;
    d.position_expr = 77;
    d.position_mode = 'L';
    eval.exprs[77].fill = [&fifth, c](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
      std::vector<uint8_t> p = fifth;
      if (c == GONE) p[0] ^= 0x5A;
      std::copy(p.begin(), p.begin() + std::min<std::size_t>(p.size(), static_cast<std::size_t>(size)), out);
      *is_null = c == NONE ? 1 : 0;
    };
    eval.exprs[77].cndrange = c == OFF;
    eval.exprs[77].off = c == OFF;
    RUN run(*this, d);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, page(c == RECORD ? 5 : 1, 10));
      EXPECT_EQ(id_of(*task.view), c == RECORD ? 5 : 1);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    eval.exprs.erase(77);
  }
}

// A written record whose values of the view's index changed stands
// elsewhere in the view's order: the position cache's stretch is dropped
// (and the marks); a change of another column keeps the cache.
TEST_F(OnlineLoop, AWriteThatMovesTheRecordInTheIndexResetsTheCache) {
  ITEMS items(*this, 30);
  for (const bool id_changed : {false, true}) {
    SCOPED_TRACE(id_changed ? "the ID changed" : "the name changed");
    RUN run(*this, items.d);
    ASSERT_EQ(run.v.key, 1);
    EXPECT_EQ(run.t.key_changed_any(1), 1) << "the ID is a task field";
    FAKE_SCREEN::STEP typed;
    typed.code = 65;
    typed.check = [&](ONLINE_TASK& task) { EXPECT_EQ(task.cache->rows(), 10u); };
    typed.type = [&](ONLINE_TASK& task, int32_t field) {
      ASSERT_EQ(field, 0);
      uint8_t* st = nullptr;
      if (id_changed) put_id(*task.view, 100);
      else test_put_alpha(task.view->field_value(1, &st), task.view->field_def(1)->length, "X1");
    };
    run.screen.step(typed);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.cur_row, 2);
      EXPECT_EQ(task.cache->rows(), id_changed ? 0u : 10u);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    const std::vector<int32_t> ids = db_ids();
    EXPECT_EQ(ids.back(), id_changed ? 100 : 30);
  }
}

// A written record whose ID moved it: with setting 65 (or the view's
// reposition answer) the page is read again from its first row, so the
// record's row goes to the record that now follows row 1; without either
// the row keeps the record where it was.
TEST_F(OnlineLoop, ASettledRecordThatMovedRepositionsThePageWithSetting65) {
  ITEMS items(*this, 30);
  struct CASE {
    const char* name;
    bool setting_65;
    bool reposition;
  };
  const CASE cases[] = {
      {"neither", false, false},
      {"setting 65", true, false},
      {"the view's reposition", false, true},
  };
  // Each case moves row 2's record past the end: 100, 101, 102.
  int32_t moved_to = 100;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> before = db_ids();
    const bool again = c.setting_65 || c.reposition;
    std::vector<std::string> want;
    for (std::size_t i = 0; want.size() < 10; ++i) {
      if (i == 1 && again) continue;
      want.push_back(i == 1 ? std::to_string(moved_to) : std::to_string(before[i]));
    }
    RUN run(*this, items.d);
    run.t.reposition_after_modify = c.setting_65;
    if (c.reposition) {
      eval.at(7).logical = [] { return 1; };
      run.t.reposition_expr = 7;
    }
    FAKE_SCREEN::STEP typed;
    typed.code = 65;
    typed.type = [&](ONLINE_TASK& task, int32_t field) {
      ASSERT_EQ(field, 0);
      put_id(*task.view, moved_to);
    };
    run.screen.then(65);
    run.screen.step(typed);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, want);
      EXPECT_EQ(task.cur_row, 3);
      EXPECT_EQ(id_of(*task.view), before[again ? 3 : 2]);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(db_ids().back(), moved_to);
    ++moved_to;
  }
}

// A record created on row 2 of a page of five records whose ID puts it
// before the first: with setting 65 the page is read again from row 1's
// record and the created record is shown above it (two rows free, more
// than three rows a page); without, it stays on the row it was created on
// and joins the position cache after the row above it.
TEST_F(OnlineLoop, ACreatedRecordBeforeTheFirstRowIsShownAboveItWithSetting65) {
  ITEMS items(*this, 5);
  // Each case creates a record before every other: 0, then -1.
  int32_t created = 0;
  for (const bool setting_65 : {false, true}) {
    SCOPED_TRACE(setting_65 ? "setting 65" : "no setting 65");
    const std::vector<int32_t> before = db_ids();
    RUN run(*this, items.d);
    run.t.reposition_after_modify = setting_65;
    run.screen.then(37);
    FAKE_SCREEN::STEP typed;
    typed.code = 65;
    typed.check = [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'C');
      EXPECT_EQ(task.cur_row, 2);
    };
    typed.type = [&](ONLINE_TASK& task, int32_t field) {
      ASSERT_EQ(field, 0);
      put_id(*task.view, created);
    };
    run.screen.step(typed);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      std::vector<std::string> want;
      for (int32_t id : before) want.push_back(std::to_string(id));
      want.insert(want.begin() + (setting_65 ? 0 : 1), std::to_string(created));
      const int32_t shown = static_cast<int32_t>(want.size());
      want.resize(10);
      EXPECT_EQ(run.screen.rows, want);
      EXPECT_EQ(task.rows_shown, shown);
      // 65 after the write: one row on from the row of before[1].
      EXPECT_EQ(task.cur_row, setting_65 ? 4 : 3);
      EXPECT_EQ(id_of(*task.view), before[setting_65 ? 2 : 1]);
      if (!setting_65) {
        ASSERT_EQ(task.cache->rows(), static_cast<uint32_t>(shown));
        EXPECT_EQ(task.cache_index_of(&task.row_keys[1]), 1) << "the created record after row 1's";
      }
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    const std::vector<int32_t> ids = db_ids();
    ASSERT_EQ(ids.size(), before.size() + 1);
    EXPECT_EQ(ids.front(), created);
    --created;
  }
}

// A one-row page: the record deleted on it gives its row to the record
// that followed it, or at the end of the data to the one before it, not
// to the view's first record.
TEST_F(OnlineLoop, AOneRowPageShowsTheNeighbourOfADeletedRecord) {
  ITEMS items(*this, 5);
  struct CASE {
    const char* name;
    int moves;   // 65s before the delete
    int32_t deleted, shown;
  };
  const CASE cases[] = {{"in the middle", 1, 2, 3}, {"at the end", 4, 5, 4}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    run.t.rows_per_page = 1;
    for (int i = 0; i < c.moves; ++i) run.screen.then(65);
    run.screen.then(36, [&](ONLINE_TASK& task) {
      EXPECT_EQ(id_of(*task.view), c.deleted);
      run.screen.answers = {ASK_YES};
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.rows_shown, 1);
      EXPECT_EQ(id_of(*task.view), c.shown);
      EXPECT_EQ(run.screen.rows[0], std::to_string(c.shown));
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    const std::vector<int32_t> ids = db_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), c.deleted), 0);
  }
}

// A create left unchanged by a row or page move: the screen comes back as
// it was before the create and the move runs as a create's, from the
// record the create was opened from: 64 stays on it, 65 goes to the one
// after it, 66 on a one-row page steps forward first and comes back to
// it. The step of the create runs with the marking actions off.
TEST_F(OnlineLoop, AMoveThatLeavesAnUnchangedCreateStartsFromTheRecordItWasOpenedFrom) {
  ITEMS items(*this, 20);
  struct CASE {
    int32_t rows;   // rows per page
    uint16_t code;  // the move on the new row
    int32_t id;     // the record shown after it
  };
  const CASE cases[] = {{10, 64, 5}, {10, 65, 6}, {1, 64, 5}, {1, 65, 6}, {1, 66, 5}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.code));
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    t.rows_per_page = c.rows;
    t.marking_kind = 2;
    t.marking_value = true;
    for (int i = 0; i < 4; ++i) run.screen.then(65);
    run.screen.then(37, [&](ONLINE_TASK& task) {
      EXPECT_EQ(id_of(*task.view), 5);
      EXPECT_TRUE(on(84));
    });
    run.screen.then(c.code, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'C');
      for (uint16_t a : {84, 344, 395, 399}) EXPECT_FALSE(on(a)) << a << " during the create's step";
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'M');
      EXPECT_EQ(id_of(*task.view), c.id);
      EXPECT_EQ(task.cur_row, c.rows == 1 ? 1 : c.id);
      if (c.rows == 10) {
        EXPECT_EQ(run.screen.rows, page(1, 10));
      }
      for (uint16_t a : {84, 344, 395, 399}) EXPECT_TRUE(on(a)) << a;
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(db_ids().size(), 20u) << "nothing was created";
  }
}

// A click on the current field's control in the last row of the table
// that the table reports at its edge (sub-kind 2) moves the rows by one,
// as 65 does; an ordinary click there (sub-kind 1) stays on the field.
TEST_F(OnlineLoop, AnEdgeClickOnTheCurrentFieldMovesTheRows) {
  ITEMS items(*this, 30);
  for (const uint8_t sub : {2, 1}) {
    SCOPED_TRACE(static_cast<int>(sub));
    RUN run(*this, items.d);
    for (int i = 0; i < 9; ++i) run.screen.then(65);
    FAKE_SCREEN::STEP click;
    click.code = 242;
    click.row = 10;
    click.control = 0;
    click.ch = sub;
    click.check = [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.cur_row, 10);
      EXPECT_EQ(id_of(*task.view), 10);
    };
    run.screen.step(click);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, page(sub == 2 ? 2 : 1, 10));
      EXPECT_EQ(task.cur_row, 10);
      EXPECT_EQ(id_of(*task.view), sub == 2 ? 11 : 10);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
  }
}

// Locate next (165) repeats the task's locate from the current record
// without a dialog: from the first row (N1) the next record named N5; a
// task that may not locate keeps its page and mode.
TEST_F(OnlineLoop, LocateNextRepeatsTheLocateFromTheCurrentRecord) {
  ITEMS items(*this, 30);
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "locate allowed" : "locate not allowed");
    RUN run(*this, items.d);
    NAME_LOCATE locate(run, "N5");
    static int g_dialogs = 0;
    g_dialogs = 0;
    LOOP_SCREENS_SERVICES kept = loop_screens_services();
    LOOP_SCREENS_SERVICES s = kept;
    // The locate dialog (the screens) is not built: a stand-in that counts.
    s.mode_dialog = [](ONLINE_TASK&, char) {
      ++g_dialogs;
      return 'C';
    };
    loop_screens_services_set(s);
    run.t.allow[static_cast<unsigned char>('L')] = allowed;
    run.screen.then(165, [&](ONLINE_TASK& task) { EXPECT_EQ(id_of(*task.view), 1); });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, page(allowed ? 5 : 1, 10));
      EXPECT_EQ(id_of(*task.view), allowed ? 5 : 1);
      EXPECT_EQ(task.mode, 'M');
    });
    run.t.online_loop();
    loop_screens_services_set(kept);
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(g_dialogs, 0);
    EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 0}));
  }
}

// A click on a column's header (268) ends the record and sorts the view by
// that column's field, descending when the click asks, on a temporary
// index after the main source's keys; the records are shown again after.
TEST_F(OnlineLoop, ColumnClickSortsTheViewByItsField) {
  ITEMS items(*this, 5);
  RT_TASK rt;
  std::vector<std::string> shown;
  {
    RUN run(*this, items.d);
    run.t.ctx = &rig->ctx();
    run.t.rt = &rt;
    static int g_indicator = 0;
    g_indicator = 0;
    LOOP_WINDOW_SERVICES s = loop_window_services();
    s.sort_indicator = [](ONLINE_TASK&, int show) { g_indicator += show; };
    loop_window_services_set(s);
    run.screen.then(268);
    run.screen.script.back().control = 1;  // the name's column, no row
    run.screen.script.back().word4 = 1;    // descending
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'M');
      EXPECT_TRUE(task.sort_segs.empty());
      shown = run.screen.rows;
    });
    run.t.online_loop();
    // One sort of the task, by the name descending: the rows read again in
    // that order.
    ASSERT_NE(rt.sorts, nullptr);
    EXPECT_EQ(rt.sorts->stack.size(), 1u);
    std::vector<std::string> want = {"5", "4", "3", "2", "1"};
    want.resize(10);
    EXPECT_EQ(shown, want);
    EXPECT_EQ(g_indicator, 1);
    EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 0}));
    task_sorts_close(*rt.sorts, run.v);
    delete rt.sorts;
    rt.sorts = nullptr;
  }
  EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// The wait actions (33, and 37 with setting 45) follow a wait only for the
// task's current record: one locked when shown, or the one being written.
TEST_F(OnlineLoop, WaitActionsFollowOnlyAWaitForTheCurrentRecord) {
  ITEMS items(*this, 2);
  RUN run(*this, items.d);
  ONLINE_TASK& t = run.t;
  t.create_in_modify = true;
  loop_current_set(&t);
  struct CASE {
    const char* label;
    char write_kind, lock;
    bool writing, acts;
  };
  const CASE cases[] = {
      {"another record's wait", 0, 'N', false, false},
      {"locked when shown", 'B', 'I', false, true},
      {"write kind B without lock I", 'B', 'N', false, false},
      {"the current record written", 0, 'N', true, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label);
    rig->ev().action_disable(33);
    rig->ev().action_disable(37);
    t.write_kind = c.write_kind;
    t.lock_letter = c.lock;
    t.writing_current = c.writing;
    rt_wait_actions_set(1);
    EXPECT_EQ(on(33), c.acts);
    EXPECT_EQ(on(37), c.acts);
    rt_wait_actions_set(0);
    EXPECT_FALSE(on(33));
    EXPECT_FALSE(on(37));
  }
  t.writing_current = false;
  t.write_kind = 0;
  loop_current_set(nullptr);
}

namespace {

// The record-main operation step over the operation engine: the
// loop's record main over the view of "items", the operations themselves in
// a definition of the engine's current task.
TEST_F(OnlineLoop, RecordMainRunsItsOtherOperationsThroughTheDispatcher) {
  ITEMS items(*this, 3);
  OPS_RIG ops;
  struct CASE {
    const char* label;
    uint8_t kind;          // the operation between the two fields
    char message_kind;     // a message's kind letter ('W' goes on, 'E' fails)
    std::vector<int32_t> inputs;
    int32_t value;         // the task variable after the run
  };
  // An update sets the variable to 6; a message that fails turns the flow
  // back to the first field.
  const CASE cases[] = {
      {"update", OP_UPDATE, 0, {0, 1}, 6},
      {"evaluate", OP_EVALUATE, 0, {0, 1}, 1},
      {"a message that goes on", OP_MESSAGE, 'W', {0, 1}, 5},
      {"a message that fails", OP_MESSAGE, 'E', {0, 0}, 5},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label);
    RIG_TASK& task = ops.open('O', {{c.kind == OP_EVALUATE ? 'B' : 'N', 0, "", 5}});
    if (c.kind == OP_EVALUATE) task.values[0][0] = 0;
    const int32_t six = task.expr(x_int(6));
    uint8_t* u = task.def->append(TT_PAIRS16);
    ent_word_set(u, 4, 1);
    ent_word_set(u, 8, six);
    u[12] = 'N';
    const int32_t holds = task.expr(x_call(EXP_OP_EQ, {x_int(2), x_int(2)}));
    uint8_t* e = task.def->append(TT_TWELVES);
    ent_word_set(e, 0, holds);
    ent_word_set(e, 8, 1);
    task.op(OP_FIELD, 1);
    if (c.kind == OP_MESSAGE)
      task.message(c.message_kind);
    else
      task.op(c.kind, 1);
    task.op(OP_FIELD, 2);
    task.handler('R', 'M', 1, 3);
    {
      RUN run(*this, items.d);
      ONLINE_TASK& t = run.t;
      t.ctx = &ops.ctx;
      t.exit_letter = &ops.rt.exit_letter;
      t.ops = {LOOP_OP{OP_FIELD, 0}, LOOP_OP{c.kind}, LOOP_OP{OP_FIELD, 1}};
      t.ops_first = 1;
      run.screen.then(63).then(14);
      t.online_loop();
      EXPECT_EQ(run.screen.inputs, c.inputs);
      if (c.kind == OP_EVALUATE)
        EXPECT_EQ(task.values[0][0], c.value);
      else
        EXPECT_EQ(task.number(1), c.value);
      EXPECT_EQ(ops.rt.exit_letter, 0);
    }
    while (ops.ctx.tree.current()) ops.ctx.tree.pop(false);
    ops.tasks.clear();
  }
}

}  // namespace

namespace {

// The message with a data source: a link that found no record shows
// message 97 on the context's message line with the source's number and
// name.
TEST_F(OnlineLoop, ALinkThatFoundNothingNamesItsSourceOnTheMessageLine) {
  SQL_TABLE tb("items");
  fill(tb, 2);
  SQL_TABLE cities("cities_m");
  table_fill(*a, cities, {{1, "Italy", "Rome"}});
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'R', 'W', 'N'), 0);
  VIEW_DEF d = def_with_city_link(tb, cities);
  // The status line the rig's context shows.
  std::vector<EVENT_RIG::STATUS_LINE>& lines = rig->lines;
  GCTX& ctx = rig->ctx();
  lines.clear();
  {
    {
      RUN run(*this, d);
      ONLINE_TASK& t = run.t;
      t.ctx = &ctx;
      LOOP_OP link{OP_LINK};
      link.link = 0;
      t.ops = {LOOP_OP{OP_FIELD, 0}, link, LOOP_OP{OP_FIELD, 1}};
      run.screen.then(63);
      t.online_loop();
      EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 0}));
      {
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0].text;
        // The number's label and the number in 14 places, then the name of
        // the link's data source.
        const std::string tail = ": 2" + std::string(13, ' ') + "Customers";
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        EXPECT_EQ(std::count(run.screen.messages.begin(), run.screen.messages.end(), 97), 0);
      }
    }
  }
  fm_datafile_close(*a, &cities.ofr);
  fm_datafile_close(*a, &tb.ofr);
}

}  // namespace

namespace {

// The column sort: a click on the name's header sorts the view by name,
// the rows read again from the start in that order; a second click
// replaces the first sort.
TEST_F(OnlineLoop, ColumnClickReadsTheRowsInTheSortedOrder) {
  ITEMS items(*this, 5);
  GCTX& ctx = rig->ctx();
  struct CASE {
    const char* label;
    std::vector<int32_t> clicks;  // per click 1 descending, 0 ascending
    std::vector<std::string> rows;
    std::size_t sorts;            // the sorts applied at the end
  };
  const CASE cases[] = {
      {"descending", {1}, {"5", "4", "3", "2", "1"}, 1},
      {"descending, then ascending", {1, 0}, {"1", "2", "3", "4", "5"}, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label);
    RT_TASK rt;
    {
      RUN run(*this, items.d);
      ONLINE_TASK& t = run.t;
      t.ctx = &ctx;
      t.rt = &rt;
      std::vector<std::vector<std::string>> pages;
      for (int32_t desc : c.clicks) {
        run.screen.then(268);
        run.screen.script.back().control = 1;  // the name's column
        run.screen.script.back().word4 = desc;
      }
      run.screen.then(14, [&](ONLINE_TASK&) { pages.push_back(run.screen.rows); });
      t.online_loop();
      ASSERT_EQ(pages.size(), 1u);
      std::vector<std::string> want = c.rows;
      want.resize(10);
      EXPECT_EQ(pages[0], want);
      EXPECT_EQ(rt.sorts ? rt.sorts->stack.size() : 0u, c.sorts);
      if (rt.sorts) {
        task_sorts_close(*rt.sorts, run.v);
        delete rt.sorts;
        rt.sorts = nullptr;
      }
    }
    EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  }
}

}  // namespace

namespace {

// The re-open at a located record: a locate asked for (here by a typed
// character) re-opens the view at the first record after the current one
// whose name is the task's locate value, and the page is read from there;
// without a locate value the view stays where it was.
TEST_F(OnlineLoop, ALocateReopensTheViewAtTheLocatedRecord) {
  ITEMS items(*this, 30);
  for (const bool with : {true, false}) {
    SCOPED_TRACE(with ? "a locate value" : "none");
    RUN run(*this, items.d);
    std::optional<NAME_LOCATE> locate;
    if (with) locate.emplace(run, "N7");
    LOOP_SERVICES s = loop_services();
    // The typed-text locate (the screens' criteria edit) is not built: a stand-in.
    s.incremental_locate = [](ONLINE_TASK&, uint8_t, uint8_t) { return true; };
    loop_services_set(s);
    run.screen.then(63);
    std::vector<std::string> rows;
    int32_t id = 0;
    typed_then_end(run, rows, id);
    run.t.online_loop();
    EXPECT_EQ(rows, with ? page(7, 10) : page(1, 10));
    EXPECT_EQ(id, with ? 7 : 1);
  }
  EXPECT_EQ(db_ids().size(), 30u);
}

// A locate whose view cannot open (its table renamed behind the task's
// back after the first page): the scan's read transaction is rolled back
// through the task's (the table comes back as the rollback is asked); the
// second scan, from the first record, finds N7 and the page is read from
// there; a later locate reads as before. Every read transaction begun ends.
TEST_F(OnlineLoop, ALocateWhoseViewCannotOpenRollsItsReadTransactionBack) {
  std::vector<int32_t> log;  // 5 begun, 6, 7
  bool away = false;
  CTX_ITEMS items(*this, 30, log);
  CTX_ITEMS::step = [this, &away](int32_t kind) {
    if (kind == TRANS_READ_ROLLBACK && away) {
      away = false;
      sql_run(location, "ALTER TABLE items_away RENAME TO items");
    }
    return false;
  };
  RUN run(*this, items.d, &items.ctx.fm);
  run.t.ctx = &items.ctx;
  NAME_LOCATE locate(run, "N7");
  LOOP_SERVICES s = loop_services();
  // The typed-text locate (the screens' criteria edit) is not built: a stand-in.
  s.incremental_locate = [](ONLINE_TASK&, uint8_t, uint8_t) { return true; };
  loop_services_set(s);
  std::vector<std::vector<int32_t>> seen;
  std::vector<std::vector<std::string>> pages;
  std::vector<int32_t> ids;
  auto note = [&](ONLINE_TASK& task) {
    seen.push_back(log);
    log.clear();
    pages.push_back(run.screen.rows);
    ids.push_back(id_of(*task.view));
  };
  run.screen.then(63, [&](ONLINE_TASK& task) {
    note(task);
    sql_run(location, "ALTER TABLE items RENAME TO items_away");
    away = true;
  });
  for (int i = 0; i < 2; ++i) {
    run.screen.then(1, note);
    run.screen.script.back().ch = 'N';
  }
  run.screen.then(14, note);
  run.t.online_loop();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(away) << "the failed open asked for no rollback";
  EXPECT_EQ(seen[0], (std::vector<int32_t>{5, 6}));  // the first page
  EXPECT_EQ(pages[0], page(1, 10));
  // The failed open rolled back, the scan from the first record, the page.
  EXPECT_EQ(seen[2], (std::vector<int32_t>{5, 7, 5, 6, 5, 6}));
  EXPECT_EQ(pages[2], page(7, 10));
  EXPECT_EQ(ids[2], 7);
  // The second locate: none after N7, the view back on it.
  EXPECT_EQ(pages[3], page(7, 10));
  EXPECT_EQ(ids[3], 7);
  int32_t depth = 0;
  for (const auto& step : seen)
    for (int32_t r : step) depth += r == 5 ? 1 : -1;
  EXPECT_EQ(depth, 0) << "every read transaction begun ends";
  EXPECT_EQ(items.ctx.rt.db_trans_depth, 0);
  EXPECT_EQ(db_ids().size(), 30u);
}

}  // namespace

namespace {

// A locate on a page sorted by a column click (on SQLite a key sort: the
// view switched to a temporary key on NAME, descending) goes through that
// key: from the first row (N9) the next record whose name lies between N2
// and N29 in the sorted order is N29, and the page goes on from there in
// that order. Without the sort the locate reads in ID order and the page
// starts at N2.
TEST_F(OnlineLoop, ALocateOnASortedPageFollowsTheSortedOrder) {
  ITEMS items(*this, 30);
  GCTX& ctx = rig->ctx();
  // With the task's locate condition (the ID not 29 and not 2), the
  // first record it passes.
  for (const auto& [cond, sorted] :
       {std::pair{false, true}, std::pair{false, false}, std::pair{true, true}, std::pair{true, false}}) {
    SCOPED_TRACE(std::string(sorted ? "sorted" : "not sorted") + (cond ? ", a condition" : ""));
    RT_TASK rt;
    TASK_INST inst;
    TASK_SPEC spec;
    spec.locate_cond_expr = cond ? 85 : 0;
    inst.spec = &spec;
    rt.inst = &inst;
    {
      RUN run(*this, items.d);
      const int32_t length = run.v.field_def(1)->length;
      std::vector<uint8_t> from(static_cast<std::size_t>(length), ' '), to(from);
      from[0] = to[0] = 'N';
      from[1] = to[1] = '2';
      to[2] = '9';
      std::vector<RANGE_PAIR> limits(3);
      limits[1].from = from.data();
      limits[1].to = to.data();
      rt.locate_limits = limits.data();
      rt.field_count = 3;
      eval.exprs[85].logical = [&run] { return id_of(run.v) != 29 && id_of(run.v) != 2 ? 1 : 0; };
      ONLINE_TASK& t = run.t;
      t.ctx = &ctx;
      t.rt = &rt;
      LOOP_SERVICES s = loop_services();
      // The typed-text locate (the screens' criteria edit) is not built: a stand-in.
      s.incremental_locate = [](ONLINE_TASK&, uint8_t, uint8_t) { return true; };
      loop_services_set(s);
      if (sorted) {
        run.screen.then(268);
        run.screen.script.back().control = 1;  // the name's column
        run.screen.script.back().word4 = 1;    // descending
      }
      std::vector<std::string> first;
      run.screen.then(63, [&](ONLINE_TASK&) { first = run.screen.rows; });
      std::vector<std::string> rows;
      int32_t id = 0;
      typed_then_end(run, rows, id);
      t.online_loop();
      const std::vector<std::string> sorted_first = {"9", "8", "7", "6", "5", "4", "30", "3", "29", "28"};
      EXPECT_EQ(first, sorted ? sorted_first : page(1, 10));
      std::vector<std::string> want;
      for (int32_t i = cond ? 28 : 29; i >= 20; --i) want.push_back(std::to_string(i));
      if (cond) want.push_back("2");
      EXPECT_EQ(rows, sorted ? want : page(cond ? 20 : 2, 10));
      EXPECT_EQ(id, sorted ? (cond ? 28 : 29) : (cond ? 20 : 2));
      eval.exprs.erase(85);
      rt.locate_limits = nullptr;
      rt.field_count = 0;
      if (rt.sorts) {
        task_sorts_close(*rt.sorts, run.v);
        delete rt.sorts;
        rt.sorts = nullptr;
      }
    }
  }
  EXPECT_EQ(db_ids().size(), 30u);
}

}  // namespace

// First record (72) and last record (73) over a 30-row view, 10 rows a
// page: the cache's key when the cache serves the view (the strict answer
// is 0: a cache letter other than 'N', or with 'N' an index the view reads
// by its flag word 2) and holds that end, else no position and the cache
// reset, the page read again from the data. The cache's row count after
// the action tells the two apart: kept, it still holds the rows read
// before; reset, it holds the one page read again.
TEST_F(OnlineLoop, FirstAndLastRecordTakeTheCacheOnlyWhenItServesAndHoldsTheEnd) {
  struct CASE {
    const char* name;
    char letter;
    uint32_t index_flags;
    uint16_t code;
    bool edge_dropped;  // the cache's flag for that end cleared before the action
    bool cached;        // the action takes the cache's key
    uint32_t rows_after;
  };
  const CASE cases[] = {
      {"72 served, first held", 'Y', 0x0, 72, false, true, 30},
      {"72 served, first not held", 'Y', 0x0, 72, true, false, 10},
      {"72 letter N", 'N', 0x0, 72, false, false, 0},
      {"72 letter N, index flag 2", 'N', 0x2, 72, false, true, 30},
      {"72 view not readable from its end", 'Y', 0x1, 72, false, true, 30},
      {"73 served, last held", 'Y', 0x0, 73, false, true, 30},
      {"73 served, last not held", 'Y', 0x0, 73, true, false, 10},
      {"73 letter N", 'N', 0x0, 73, false, false, 0},
      {"73 index flag 2", 'Y', 0x2, 73, false, true, 30},
      {"73 index flag 2, last not held", 'Y', 0x2, 73, true, false, 10},
  };
  ITEMS items(*this, 30);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    t.cache_letter = c.letter;
    t.index_flags = c.index_flags;
    bool first_on = false;
    // Three pages on: the cache reads rows 1 to 30 and, when nothing
    // follows the third page, knows its last row.
    run.screen.then(67, [&](ONLINE_TASK&) { first_on = on(73); });
    run.screen.then(67).then(67);
    // From the last page, 73 first goes a page back.
    if (c.code == 73) run.screen.then(66, [&](ONLINE_TASK&) { EXPECT_EQ(run.screen.rows, page(21, 10)); });
    uint32_t before = 0;
    run.screen.then(c.code, [&](ONLINE_TASK& task) {
      before = static_cast<uint32_t>(task.cache->rows());
      if (c.letter != 'N') {
        EXPECT_TRUE(c.code == 72 ? task.cache->has_first() : task.cache->has_last());
      }
      if (c.edge_dropped) {
        if (c.code == 72) task.cache->set_has_first(0);
        else task.cache->set_has_last(0);
      }
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, c.code == 72 ? page(1, 10) : page(21, 10));
      EXPECT_EQ(task.cur_row, c.code == 72 ? 1 : 10);
      EXPECT_EQ(id_of(*task.view), c.code == 72 ? 1 : 30);
      EXPECT_EQ(task.cache->rows(), c.rows_after) << "before: " << before;
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    // Action 73 is on at the start when the view can be read from its end
    // (the strict answer 1: index flags without 1 and 2); with a cache
    // letter other than 'N' the navigation actions by position turn it on
    // while the cache does not hold the last record.
    EXPECT_EQ(first_on, c.letter != 'N' || (c.index_flags & 0x3) == 0) << "73 at the start";
  }
}

// A settled record (the view's settle expression says yes, nothing was
// written) whose position something moved during its step (here to row
// 5's record), on a page the view's reposition reads again: a DBMS that
// keeps its positions through a write puts the position back to where the
// step began, a cache serving the view gives its current key; only a DBMS
// whose writes move positions with no cache keeps the moved one, whose
// row then becomes current.
TEST_F(OnlineLoop, ASettledRecordsPositionIsTheStepsOwnOrTheCachesCurrentKey) {
  ITEMS items(*this, 30);
  struct CASE {
    const char* name;
    uint32_t caps;
    char cache_letter;
    int32_t row_after;
  };
  const CASE cases[] = {
      {"a DBMS that keeps positions", 0x0, 'Y', 2},
      {"a DBMS that keeps positions, no cache", 0x0, 'N', 2},
      {"positions move, the cache serves", 0x80, 'Y', 2},
      {"positions move, no cache", 0x80, 'N', 5},
  };
  eval.at(7).logical = [] { return 1; };
  eval.at(8).logical = [] { return 1; };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    run.t.dbms_caps = c.caps;
    run.t.cache_letter = c.cache_letter;
    run.t.settle_expr = 8;
    run.t.reposition_expr = 7;
    ASSERT_EQ(run.t.cache_serves(), c.cache_letter == 'Y');
    run.screen.then(65);
    run.screen.then(293, [&](ONLINE_TASK& task) {
      ASSERT_EQ(task.cur_row, 2);
      loop_key_copy(task.view->position, task.row_keys[4]);
      ASSERT_TRUE(task.view->record_refetch(1));
      ASSERT_EQ(id_of(*task.view), 5);
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, page(1, 10));
      EXPECT_EQ(task.cur_row, c.row_after);
      EXPECT_EQ(id_of(*task.view), c.row_after);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
  }
}

// Setting 65 and a record that moved in the index: standing on the page's
// first row at the cache's first row the cache no longer knows the view's
// first record; on the last row at the cache's last, its last.
TEST_F(OnlineLoop, AMovedRecordAtTheCachesEdgeForgetsThatEdgeWithSetting65) {
  ITEMS items(*this, 8);
  struct CASE {
    const char* name;
    int32_t row;
    bool moved;
    bool setting_65;
    char cache_letter;
    int32_t has_first, has_last;
  };
  const CASE cases[] = {
      {"first row", 1, true, true, 'Y', 0, 1},
      {"last row", 8, true, true, 'Y', 1, 0},
      {"a middle row", 4, true, true, 'Y', 1, 1},
      {"not moved", 1, false, true, 'Y', 1, 1},
      {"setting 65 off", 8, true, false, 'Y', 1, 1},
      {"the cache does not serve", 1, true, true, 'N', 1, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    t.reposition_after_modify = c.setting_65;
    t.rows_alloc();
    ASSERT_EQ(t.page_fill(1, 1, 0), 1);
    ASSERT_EQ(t.rows_shown, 8);
    ASSERT_EQ(t.cache->rows(), 8u);
    ASSERT_EQ(t.cache->has_first(), 1);
    ASSERT_EQ(t.cache->has_last(), 1);
    t.cur_row = c.row;
    t.pos_cache_sync(&t.row_keys[static_cast<std::size_t>(c.row - 1)]);
    ASSERT_EQ(t.cache->cur_row(), static_cast<uint32_t>(c.row));
    t.cache_letter = c.cache_letter;
    t.pos_cache_first_last_forget(c.moved);
    EXPECT_EQ(t.cache->has_first(), c.has_first);
    EXPECT_EQ(t.cache->has_last(), c.has_last);
    t.rows_free();
  }
}

// A record changed and then deleted in one step (36 after the change): the
// change is written, then the record deleted, its row going to the next.
TEST_F(OnlineLoop, ARecordChangedThenDeletedIsDeleted) {
  ITEMS items(*this, 5);
  RUN run(*this, items.d);
  run.screen.then(65);
  FAKE_SCREEN::STEP typed;
  typed.code = 36;
  typed.type = [&](ONLINE_TASK& task, int32_t field) {
    ASSERT_EQ(field, 0);
    ASSERT_EQ(id_of(*task.view), 2);
    uint8_t* st = nullptr;
    test_put_alpha(task.view->field_value(1, &st), task.view->field_def(1)->length, "X2");
    run.screen.answers = {ASK_YES};
  };
  run.screen.step(typed);
  run.screen.then(14, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.rows_shown, 4);
    EXPECT_EQ(id_of(*task.view), 3);
  });
  run.t.online_loop();
  EXPECT_TRUE(run.screen.script.empty());
  EXPECT_EQ(db_ids(), (std::vector<int32_t>{1, 3, 4, 5}));
}

// The task's I/O file is open while its loop runs, also when nothing had
// opened it before the loop, and closed as the loop ends, before the task
// itself closes.
TEST_F(OnlineApp, TheTasksIoFilesAreOpenWhileItsLoopRuns) {
  ASSERT_NO_FATAL_FAILURE(items(3));
  const std::string out = ::testing::TempDir() + "online_loop_io.txt";
  for (const bool closed_before : {false, true}) {
    SCOPED_TRACE(closed_before ? "closed before the loop" : "opened by the task's start");
    std::remove(out.c_str());
    APP_RUN_RIG app(app_of(R"J(, "io_files": [{"name": ")J" + out + R"J(", "access": "W"}])J"));
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_add(app.ctx(), 3);
    RUN_SCREEN run(10);
    const uint16_t none[] = {0};
    app.ctx().events.level_push(none);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    GCTX* ctx = &app.ctx();
    ASSERT_NE(task_iofiles_of(ctx, t.rt), nullptr) << "the task's start opened it";
    if (closed_before) {
      task_iofiles_close(ctx, 0, true);
      ASSERT_EQ(task_iofiles_of(ctx, t.rt), nullptr);
    }
    std::size_t files_in_loop = 0;
    run.screen.then(14, [&](ONLINE_TASK& task) {
      const std::vector<TASK_IOFILE>* files = task_iofiles_of(ctx, task.rt);
      files_in_loop = files ? files->size() : 0;
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(files_in_loop, 1u);
    EXPECT_EQ(task_iofiles_of(ctx, t.rt), nullptr) << "closed as the loop ended";
    online_task_end(t);
    app.close();
  }
  std::remove(out.c_str());
}

// The timers of every task level stop while a replay of marked rows runs
// and start again as its batch ends: program 1 and its subtask, each with a
// timer handler (2 and 3 seconds), the subtask's loop replaying 133 over
// three marked rows. The timers run on the timers' own clock, moved on by
// a second at each control input; a timer started again at the batch's
// end has its whole period left.
TEST_F(OnlineApp, AReplayStopsTheTimersOfEveryLevelUntilItsBatchEnds) {
  ASSERT_NO_FATAL_FAILURE(items(20));
  static uint32_t now;
  now = 500000;
  TIMER_TEST_POINTS clock;
  clock.tick_count = [] { return now; };
  const TIMER_TEST_POINTS clock_kept = timer_test_points_set(clock);
  const std::string columns =
      R"J("columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}])J";
  auto timer = [](int seconds) {
    return R"J("handlers": [{"when": "timer", "seconds": )J" + std::to_string(seconds) + R"J(, "operations": []}])J";
  };
  const std::string json = R"J({"name": "Loop", "database": "SALES", "files": [)J" + sales_items_file("items") +
                           R"J(], "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items",
    "file": 1, "key": 1, )J" + columns + ", " + timer(2) +
                           R"J(, "tasks": [{"id": 2, "name": "Marked", "file": 1, "key": 1, )J" + columns + ", " +
                           timer(3) + "}]}}]}";
  {
    APP_RUN_RIG app(json);
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    ASSERT_TRUE(app.open(1, 0)) << ::testing::PrintToString(app.lines);
    GCTX& ctx = app.ctx();
    ASSERT_EQ(task_tree_depth(ctx.tree), 2);
    online_record_main_add(ctx, 3);
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    const uint16_t none[] = {0};
    ctx.events.level_push(none);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(ctx, t));
    t.cache_letter = 'Y';
    t.marking_kind = 2;
    t.marking_value = true;
    // The timers of the open tasks, as the task's run starts them.
    timers_start(&ctx);
    RT_TASK* levels[2] = {ctx.tree.rt_task_at(0), ctx.tree.rt_task_at(1)};
    const uint32_t periods[2] = {2000, 3000};
    for (RT_TASK* rt : levels) {
      ASSERT_NE(rt->handler_states, nullptr);
      ASSERT_GE(rt->handler_states[0], 0) << "the level's timer runs";
    }
    // At each control input: whether a replay runs, and per level its
    // timer's index (-1 stopped) and, running, the milliseconds left.
    struct SEEN {
      bool replay;
      int32_t index[2];
      uint32_t left[2];
    };
    static std::vector<SEEN> seen;
    seen.clear();
    static RT_TASK** at;
    at = levels;
    static LOOP_SCREENS_SERVICES kept;
    kept = loop_screens_services();
    LOOP_SCREENS_SERVICES sc = kept;
    sc.control_input = [](ONLINE_TASK& task, int32_t field, char letter) {
      SEEN s{task.marks.running || task.marks.finished, {}, {}};
      for (int l = 0; l < 2; ++l) {
        s.index[l] = at[l]->handler_states[0];
        const TIMER_REC* r = s.index[l] >= 0 ? task.ctx->timers.record(s.index[l]) : nullptr;
        s.left[l] = r && r->in_use ? task.ctx->timers.remaining(s.index[l]) : 0;
        if (s.index[l] >= 0 && !(r && r->in_use)) s.index[l] = -2;  // a stopped record still named
      }
      seen.push_back(s);
      now += 1000;
      return kept.control_input(task, field, letter);
    };
    loop_screens_services_set(sc);
    screen.then(84, [&](ONLINE_TASK& task) {
      for (int32_t r : {3, 5, 6}) {
        const VAL_BUF& k = task.row_keys[static_cast<std::size_t>(r - 1)];
        screen.marked.emplace_back(k.data(), k.data() + k.size);
      }
      event_rec_set(screen.mark_event, 133);
    });
    screen.then(14);
    t.online_loop();
    loop_screens_services_set(kept);
    EXPECT_TRUE(screen.script.empty());
    // The 84, the three replayed records, then the pass after the batch.
    ASSERT_EQ(seen.size(), 5u);
    for (int l = 0; l < 2; ++l) {
      SCOPED_TRACE(l == 0 ? "program 1" : "its subtask");
      EXPECT_FALSE(seen[0].replay);
      EXPECT_GE(seen[0].index[l], 0);
      EXPECT_EQ(seen[0].left[l], periods[l]);
      for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(seen[i].replay) << i;
        EXPECT_EQ(seen[i].index[l], -1) << "stopped during step " << i;
      }
      EXPECT_FALSE(seen[4].replay);
      ASSERT_GE(seen[4].index[l], 0) << "running again after the batch";
      EXPECT_EQ(seen[4].left[l], periods[l]) << "started again as the batch ended";
      // The timer runs on: it falls due after its period.
      now += periods[l];
      EXPECT_TRUE(ctx.timers.is_due(levels[l]->handler_states[0]));
      now -= periods[l];
    }
    timers_stop(&ctx);
    online_task_end(t);
    app.close();
    app.close();
  }
  timer_test_points_set(clock_kept);
}

// A move by one record through the position cache passes over cached
// records that left the view (dropped from the cache) and takes the next
// one that is still there, in either direction.
TEST_F(OnlineLoop, ACachedStepPassesOverRecordsThatLeftTheView) {
  struct CASE {
    const char* name;
    int backward;
    int32_t from;
    std::vector<int32_t> gone;
    int32_t found;  // 0: none
  };
  const CASE cases[] = {
      {"back over one", 1, 6, {5}, 4},
      {"back over two", 1, 6, {5, 4}, 3},
      {"back over the first", 1, 3, {2, 1}, 0},
      {"forward over one", 0, 4, {5}, 6},
      {"forward over two", 0, 4, {5, 6}, 7},
  };
  ITEMS items(*this, 10);
  // Runs SQL on the table's database, as another user would.
  auto sql = [&](const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    sqlite3_close(db);
  };
  sql("CREATE TABLE \"kept\" AS SELECT * FROM \"items\" ORDER BY rowid");
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    t.rows_alloc();
    ASSERT_EQ(t.page_fill(1, 1, 0), 1);
    ASSERT_EQ(t.cache->rows(), 10u);
    ASSERT_TRUE(t.cache_serves());
    for (int32_t id : c.gone) sql("DELETE FROM \"items\" WHERE ID = " + std::to_string(id));
    loop_key_copy(t.position(), t.row_keys[static_cast<std::size_t>(c.from - 1)]);
    t.cache_cur_set(&t.position());
    ASSERT_EQ(t.pos_cache_step(c.backward), c.found ? 1 : 0);
    EXPECT_EQ(t.cache->rows(), 10u - c.gone.size());
    if (c.found) {
      EXPECT_EQ(id_of(*t.view), c.found);
      EXPECT_EQ(t.cache_index_of(&t.position()) + 1, static_cast<int32_t>(t.cache->cur_row()));
    } else {
      EXPECT_TRUE(t.position().is_null);
    }
    t.rows_free();
    // The next case starts on the ten rows again.
    sql("DELETE FROM \"items\"; INSERT INTO \"items\" SELECT * FROM \"kept\" ORDER BY rowid");
  }
}

// Inside an active range, a page fill whose scan meets the view's end
// remembers it: the next page forward asks first (338), and No keeps the
// page; without a range nothing is asked.
TEST_F(OnlineLoop, APageFillThatMeetsTheEndInsideARangeAsksBeforeTheNextPage) {
  ITEMS items(*this, 15);
  for (const bool range : {true, false}) {
    SCOPED_TRACE(range ? "a range" : "no range");
    RUN run(*this, items.d);
    run.t.range_active = range;
    run.screen.answers = {ASK_NO};
    run.screen.then(67);
    run.screen.then(67, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.rows, page(11, 5));
      EXPECT_EQ(task.range_end[0], range ? 1 : 0);
      EXPECT_TRUE(run.screen.questions.empty());
    });
    run.screen.then(14, [&](ONLINE_TASK&) {
      EXPECT_EQ(run.screen.rows, page(11, 5));
      EXPECT_EQ(run.screen.questions, range ? std::vector<int32_t>{338} : std::vector<int32_t>{});
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
  }
}

// Resetting the position cache unmarks the table's rows: 72 when the cache
// does not hold the first record and 295 reset it; 72 over a cache that
// holds the first record keeps it, and the marks.
TEST_F(OnlineLoop, ResettingThePositionCacheUnmarksTheRows) {
  struct CASE {
    const char* name;
    uint16_t code;
    bool first_dropped;
    bool reset;
  };
  const CASE cases[] = {
      {"72, first held", 72, false, false},
      {"72, first not held", 72, true, true},
      {"295", 295, false, true},
  };
  ITEMS items(*this, 30);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    run.screen.then(67);
    run.screen.then(c.code, [&](ONLINE_TASK& task) {
      ASSERT_EQ(task.cache->rows(), 20u);
      if (c.first_dropped) task.cache->set_has_first(0);
      run.screen.marked = {{1, 2, 3}};
    });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.marked.empty(), c.reset);
      EXPECT_EQ(task.cache->rows(), c.reset ? 10u : 20u);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
  }
}

// Before a record's prefix runs on a table the scroll bar takes the scroll
// position and range: without a position cache ('N') five pages, else the
// cache's range; a one-row page passes nothing then.
TEST_F(OnlineLoop, TheRecordStepPassesTheScrollPositionToTheTable) {
  struct CASE {
    const char* name;
    char letter;
    int32_t rows_per_page;
    int32_t range;  // -1: the one the page left
  };
  const CASE cases[] = {{"no cache", 'N', 10, 50}, {"a cache", 'Y', 10, -1}, {"one row, no cache", 'N', 1, 11}};
  ITEMS items(*this, 30);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    run.t.cache_letter = c.letter;
    run.t.rows_per_page = c.rows_per_page;
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(run.screen.scroll_range, c.range >= 0 ? c.range : task.scroll_range);
      EXPECT_EQ(run.screen.scroll_position, task.scroll_pos);
    });
    run.t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
  }
}

// The key moves of a record look at the current index of the main source
// (not in create mode) and of each link: a column of them a task field
// (any), and a value or null state left since the record step kept them.
// A write or append link, and a link without a key, do not count.
TEST_F(OnlineLoop, KeyMovesLookAtTheLinksCurrentIndexes) {
  SQL_TABLE tb("items");
  fill(tb, 2);
  SQL_TABLE cities("cities_k");
  table_fill(*a, cities, {{1, "Norway", "Oslo"}});
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'R', 'W', 'N'), 0);
  enum CHANGE { NONE, LINK_CITY, LINK_CITY_NULL, MAIN_ID };
  struct CASE {
    const char* name;
    char kind;    // the link's
    int32_t key;  // the link's (1 the cities' ID, 2 its CITY and ID)
    char mode;
    CHANGE change;
    int any, changed;
  };
  const CASE cases[] = {
      {"read link, its city changed", 'R', 2, 'C', LINK_CITY, 1, 1},
      {"read link, nothing changed", 'R', 2, 'C', NONE, 1, 0},
      {"read link, its city's null state changed", 'R', 2, 'C', LINK_CITY_NULL, 1, 1},
      {"read link on the cities' ID, its city changed", 'R', 1, 'C', LINK_CITY, 0, 0},
      {"read link without a key", 'R', 0, 'C', LINK_CITY, 0, 0},
      {"write link with its own index", 'W', 2, 'C', LINK_CITY, 0, 0},
      {"append link with its own index", 'A', 2, 'C', LINK_CITY, 0, 0},
      {"modify: the main's ID changed", 'R', 1, 'M', MAIN_ID, 1, 1},
      {"modify: the link's city changed, its index the ID", 'R', 1, 'M', LINK_CITY, 1, 0},
      {"modify: the link's city changed", 'W', 2, 'M', LINK_CITY, 1, 0},
      {"create: the main's ID changed", 'R', 1, 'C', MAIN_ID, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    VIEW_DEF d = def_with_city_link(tb, cities);
    d.links[0].kind = c.kind;
    d.links[0].key = c.key;
    RUN run(*this, d);
    ONLINE_TASK& t = run.t;
    t.mode = c.mode;
    uint8_t* st = nullptr;
    test_put_alpha(run.v.field_value(3, &st), run.v.field_def(3)->length, "Oslo");
    put_id(run.v, 7);
    EXPECT_EQ(t.key_changed_any(1), c.any);
    t.index_keys_save();
    EXPECT_EQ(t.key_changed_any(0), 0) << "just kept";
    switch (c.change) {
      case NONE: break;
      case LINK_CITY: test_put_alpha(run.v.field_value(3, &st), run.v.field_def(3)->length, "Rome"); break;
      case LINK_CITY_NULL:
        run.v.field_value(3, &st);
        ASSERT_NE(st, nullptr);
        *st = *st ? 0 : 1;
        break;
      case MAIN_ID: put_id(run.v, 8); break;
    }
    EXPECT_EQ(t.key_changed_any(0), c.changed);
  }
  fm_datafile_close(*a, &cities.ofr);
  fm_datafile_close(*a, &tb.ofr);
}

// A written record whose link now reads another record of the link's
// index (the item's city changed, so the linked city's CITY did; the
// link's table is open for writing, its changed record written with the
// item) may stand elsewhere in the view's order: the
// cache's stretch goes. Through a link on the cities' ID (no column of the
// link) the cache stays.
TEST_F(OnlineLoop, AWriteThatMovesTheLinksIndexResetsTheCache) {
  ITEMS items(*this, 30);
  SQL_TABLE cities("cities_w");
  table_fill(*a, cities, {{1, "Italy", "Rome"}, {2, "Norway", "Oslo"}});
  ASSERT_EQ(fm_datafile_open(*a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  // The first item's city as the link read it.
  const auto linked_city = [](ONLINE_TASK& task) {
    uint8_t* st = nullptr;
    return std::string(reinterpret_cast<const char*>(task.view->field_value(3, &st)), 4);
  };
  for (const int32_t key : {2, 1}) {
    SCOPED_TRACE(key == 2 ? "the link's index holds its city" : "the link's index is the cities' ID");
    VIEW_DEF d = def_with_city_link(items.tb, cities);
    d.links[0].key = key;
    d.tables.back().access = 'W';
    RUN run(*this, d);
    std::string before, after;
    run.screen.then(63).then(63);
    // On the item's city: the other city, and the link's city with it (what
    // the link reads at the new city), then on.
    FAKE_SCREEN::STEP typed;
    typed.code = 63;
    typed.type = [&](ONLINE_TASK& task, int32_t field) {
      ASSERT_EQ(field, 2);
      before = linked_city(task);
      uint8_t* st = nullptr;
      const char* other = before == "Oslo" ? "Rome" : "Oslo";
      test_put_alpha(task.view->field_value(2, &st), task.view->field_def(2)->length, other);
      test_put_alpha(task.view->field_value(3, &st), task.view->field_def(3)->length, other);
      after = linked_city(task);
      EXPECT_EQ(task.cache->rows(), 10u);
    };
    run.screen.step(typed);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_NE(before, after) << "the link read the other city";
      EXPECT_EQ(task.cur_row, 2);
      EXPECT_EQ(task.cache->rows(), key == 2 ? 0u : 10u);
    });
    run.t.online_loop();
    EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1, 2, 0}));
    EXPECT_TRUE(run.screen.script.empty());
  }
  fm_datafile_close(*a, &cities.ofr);
}

// The replay's start and steps over three marked rows, by what the user
// applied to the marks: a click on a control replays the control's action
// (an internal action as its event, a character as the input, a user event
// as the arguments), the marking control's own arguments go before the
// event, a stored input is re-posted instead of the event; navigation and
// input of kind 0xA1 are posted once and the marks go. Each step re-posts
// at the front of the queue; the in-use display is on while the replay
// runs; at its end a drag is ended and the marks come back.
TEST_F(OnlineLoop, AReplayRepostsWhatTheUserAppliedToTheMarks) {
  ITEMS items(*this, 20);
  enum FRONT { EVENT, INPUT, ARGS };
  struct CASE {
    const char* name;
    uint16_t code;      // the marking control's stored event
    int32_t control;    // its control word (242)
    char action;        // that control's action kind ('I', 'S', 'U'), 0 none
    uint8_t input_key;  // the stored input record's kind and character
    uint8_t input_ch;
    char own_args;      // the marking control's own arguments' kind, 'N' none
    bool replayed;
    FRONT front;
    uint16_t front_code;  // EVENT: the code; INPUT: the key byte or the character
  };
  const CASE cases[] = {
      {"a click on a control whose action is internal", 242, 7, 'I', 0, 0, 'N', true, EVENT, 36},
      {"a click on a control whose action is a character", 242, 8, 'S', 0, 0, 'N', true, INPUT, 0x41},
      {"a click on a control whose action is a user event", 242, 9, 'U', 0, 0, 'N', true, ARGS, 0},
      {"a click on a control without action", 242, 5, 0, 0, 0, 'N', true, EVENT, 242},
      {"an event with the marking control's own arguments", 133, 0, 0, 0, 0, 'U', true, ARGS, 0},
      {"an event with a stored input", 133, 0, 0, 0, 'x', 'N', true, INPUT, 'x'},
      {"a drag start", 409, 0, 0, 0, 0, 'N', true, EVENT, 409},
      {"a navigation action", 72, 0, 0, 0, 0, 'N', false, EVENT, 72},
      {"an input of kind 0xA1", 133, 0, 0, 0xA1, 0, 'N', false, INPUT, 0xA1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    FAKE_SCREEN& screen = run.screen;
    t.marking_kind = 2;
    t.marking = true;
    t.rows_alloc();
    ASSERT_EQ(t.page_fill(1, 1, 0), 1);
    ASSERT_EQ(t.rows_shown, 10);
    for (int32_t r : {3, 5, 6}) {
      const VAL_BUF& k = t.row_keys[static_cast<std::size_t>(r - 1)];
      screen.marked.emplace_back(k.data(), k.data() + k.size);
    }
    const std::vector<std::vector<uint8_t>> keys = screen.marked;
    event_rec_set(screen.mark_event, c.code);
    screen.mark_event.w(EVENT_CONTROL_WORD) = c.control;
    screen.control_actions[7] = 36;
    TriggerClass ch;
    ch.reset('S');
    ch.key_code = 0x41;
    screen.control_descs[8] = ch;
    TriggerClass user;
    user.reset('U');
    screen.control_descs[9] = user;
    screen.mark_input.key = c.input_key;
    screen.mark_input.ch = c.input_ch;
    screen.mark_args.reset(c.own_args);
    EVENT_Q& q = t.events->main_queue();
    t.marks_replay_start();
    EXPECT_EQ(t.marks.running, c.replayed);
    EXPECT_EQ(screen.in_use, c.replayed ? std::vector<bool>{true} : std::vector<bool>{});
    if (c.replayed) {
      EXPECT_EQ(q.count(), 0);
      ASSERT_TRUE(t.marks_replay_step(false));
      // Another event queued behind: the replayed one goes before it.
      EXPECT_EQ(t.cur_row, 3);
      EXPECT_EQ(q.count(), 1);
    } else {
      EXPECT_TRUE(screen.marked.empty()) << "the marks go";
      EXPECT_EQ(q.count(), 1) << "posted once";
    }
    ASSERT_GE(q.count(), 1);
    switch (c.front) {
      case EVENT: {
        ASSERT_EQ(q.front_kind(), EVENT_Q::KIND_EVENT);
        EVENT_REC e;
        q.front_event(e);
        EXPECT_EQ(e.code, c.front_code);
        if (c.code == 242) {
          EXPECT_EQ(e.w(EVENT_CONTROL_WORD), c.control) << "the click's record";
        }
        break;
      }
      case INPUT: {
        ASSERT_EQ(q.front_kind(), EVENT_Q::KIND_INPUT);
        INPUT_REC in;
        q.front_input(in);
        EXPECT_EQ(c.input_ch ? in.ch : in.key, c.front_code);
        break;
      }
      case ARGS: {
        ASSERT_EQ(q.front_kind(), EVENT_Q::KIND_ARGS);
        TriggerClass a;
        q.front_args(a);
        EXPECT_EQ(a.kind, 'U');
        break;
      }
    }
    q.flush(0);
    if (c.replayed) {
      // The other two entries, then the pass after the last one.
      for (int32_t row : {5, 6}) {
        ASSERT_TRUE(t.marks.running);
        ASSERT_TRUE(t.marks_replay_step(false));
        EXPECT_EQ(t.cur_row, row);
        EXPECT_EQ(q.count(), 1);
        q.flush(0);
      }
      EXPECT_TRUE(t.marks.finished);
      EXPECT_EQ(screen.marked.size(), 1u) << "the rows replayed unmarked but the last";
      ASSERT_TRUE(t.marks_replay_step(false));
      EXPECT_FALSE(t.marks.running || t.marks.finished);
      EXPECT_EQ(screen.in_use, (std::vector<bool>{true, false}));
      EXPECT_EQ(screen.drag_ends, c.code == 409 ? 1 : 0);
      std::vector<std::vector<uint8_t>> marked = screen.marked, want = keys;
      std::sort(marked.begin(), marked.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(marked, want) << "nothing moved: the marks come back";
    }
    t.rows_free();
  }
}

// 344 while a replay runs ends it: the events queued behind it are
// flushed and the replay does not go on to the other marked rows. When
// nothing moved the marks come back; when the record replayed changed its
// ID the move is applied at once (the cache's stretch dropped), the marks
// stay off and the page shows the record where it stands.
TEST_F(OnlineLoop, AReplayEndedBy344FlushesTheQueueAndAppliesItsMoves) {
  ITEMS items(*this, 20);
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "the replayed record's ID changed" : "nothing moved");
    RUN run(*this, items.d);
    ONLINE_TASK& t = run.t;
    FAKE_SCREEN& screen = run.screen;
    t.marking_kind = 2;
    t.marking_value = true;
    std::vector<std::vector<uint8_t>> keys;
    screen.then(84, [&](ONLINE_TASK& task) {
      for (int32_t r : {3, 5, 6}) {
        const VAL_BUF& k = task.row_keys[static_cast<std::size_t>(r - 1)];
        screen.marked.emplace_back(k.data(), k.data() + k.size);
      }
      keys = screen.marked;
      // Each marked record gets 331, after which its input goes on.
      event_rec_set(screen.mark_event, 331);
    });
    // On the first marked record: 344, with two row moves queued behind it.
    FAKE_SCREEN::STEP changed;
    changed.code = 344;
    changed.check = [&](ONLINE_TASK& task) {
      EXPECT_TRUE(task.marks.running);
      EXPECT_EQ(task.cur_row, 3);
      EXPECT_EQ(id_of(*task.view), 3);
      EXPECT_EQ(task.cache->rows(), 10u);
      for (int i = 0; i < 2; ++i) {
        EVENT_REC e;
        event_rec_set(e, 65);
        task.events->event_post(e, 0, false, 0);
      }
    };
    if (moved) changed.type = [](ONLINE_TASK& task, int32_t) { put_id(*task.view, 100); };
    screen.step(changed);
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_FALSE(task.marks.running || task.marks.finished);
      EXPECT_EQ(task.events->queue_count(), 0) << "flushed";
      EXPECT_EQ(screen.in_use, (std::vector<bool>{true, false}));
      if (moved) {
        EXPECT_TRUE(screen.marked.empty());
        EXPECT_EQ(id_of(*task.view), 100);
        EXPECT_FALSE(task.cache->has_last()) << "the stretch was dropped";
      } else {
        EXPECT_EQ(task.cur_row, 3);
        EXPECT_EQ(id_of(*task.view), 3);
        std::vector<std::vector<uint8_t>> marked = screen.marked;
        std::sort(marked.begin(), marked.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(marked, keys);
      }
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    // Row 1's input (84), row 3's twice (the replayed 331, then 344), then
    // once more after the replay: no other marked row was replayed.
    EXPECT_EQ(screen.inputs.size(), 4u);
  }
}

// A marked record that went before the replay reached it: the step posts
// 344 at the front of the queue, once, and goes no further; 344 then ends
// the replay with the marks put back.
TEST_F(OnlineLoop, AReplayEntryThatCannotBeReachedPosts344Once) {
  ITEMS items(*this, 20);
  RUN run(*this, items.d);
  ONLINE_TASK& t = run.t;
  FAKE_SCREEN& screen = run.screen;
  t.marking_kind = 2;
  t.marking = true;
  t.rows_alloc();
  ASSERT_EQ(t.page_fill(1, 1, 0), 1);
  for (int32_t r : {3, 5, 6}) {
    const VAL_BUF& k = t.row_keys[static_cast<std::size_t>(r - 1)];
    screen.marked.emplace_back(k.data(), k.data() + k.size);
  }
  event_rec_set(screen.mark_event, 133);
  EVENT_Q& q = t.events->main_queue();
  t.marks_replay_start();
  ASSERT_TRUE(t.marks_replay_step(false));
  EXPECT_EQ(t.cur_row, 3);
  q.flush(0);
  // Another user deletes the second marked record.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM \"items\" WHERE ID = 5", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // A typed-ahead event, then the steps.
  EVENT_REC typed;
  event_rec_set(typed, 65);
  t.events->event_post(typed, 0, false, 0);
  ASSERT_TRUE(t.marks_replay_step(false));
  ASSERT_TRUE(t.marks_replay_step(false));
  ASSERT_EQ(q.count(), 2) << "one 344, before the queued event";
  EVENT_REC front;
  q.front_event(front);
  EXPECT_EQ(front.code, 344);
  EXPECT_TRUE(t.marks.running);
  EXPECT_EQ(t.marks.index, 1) << "no entry after the gone one replayed";
  q.pop_front();
  event_rec_set(t.events->current, 344);
  t.marks_changed();
  EXPECT_FALSE(t.marks.running || t.marks.finished);
  EXPECT_EQ(q.count(), 0) << "flushed";
  EXPECT_EQ(screen.marked.size(), 3u) << "the marks put back";
  t.rows_free();
}
