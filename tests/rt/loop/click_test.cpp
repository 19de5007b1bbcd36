// Clicks while the record main waits in the field step, on online programs
// of a builder-made application over SQLite opened by the runtime's own
// load and start: a click on the window of a task above, on the main
// program's window, on a window a closed subtask left on screen (a screen
// snapshot of the context's dispatch records), on the task's own controls
// at the table's edges; the cancel clicks, the handler search's posts and
// the table's row count (267). The window system is not built: the
// scripted screen and a control-property stand-in answer for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "props/forms/forms_services.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/screen_snaps.h"
#include "rt/event/event_q.h"
#include "rt/ops/op_loop.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/online_app_rig.h"
#include "support/view_fixture.h"

namespace {

std::string field_op(const char* column) { return std::string(R"({"op": "field", "column": ")") + column + "\"}"; }
std::string call_op(int task) { return R"({"op": "call", "task": )" + std::to_string(task) + "}"; }
const std::string kBlock = R"({"op": "block", "expr": 1})";
const std::string kEnd = R"({"op": "end_block"})";

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// A task online over "items" with the columns ID, NAME, CITY and `more`.
std::string task_of(int id, const char* name, const std::string& more = "") {
  return R"J({"id": )J" + std::to_string(id) + R"J(, "name": ")J" + name + R"J(", "file": 1, "key": 1,
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}],
    "expressions": ["1=1"])J" + more + "}";
}

// Program 1 (the main program) with subtask 3; program 2 with the record
// main `ops`, the handlers `handlers` and subtasks 3 and 4.
std::string click_app(const std::vector<std::string>& ops, const std::string& handlers = "") {
  const std::string subs = R"J(, "tasks": [)J" + task_of(3, "A") + ", " + task_of(4, "B") + "]";
  const std::string rm = R"J({"when": "record_main", "operations": [)J" + joined(ops) + "]}";
  return R"J({"name": "Click", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
  "programs": [{"id": 1, "name": "Main", "kind": "O", "task": )J" +
         task_of(1, "Main", R"J(, "tasks": [)J" + task_of(3, "A") + "]") + R"J(},
    {"id": 2, "name": "Other", "kind": "O", "task": )J" +
         task_of(1, "Other", R"J(, "handlers": [)J" + rm + handlers + "]" + subs) + "}]}";
}

// The record main's first operation of the current task.
int32_t rm_first(GCTX& ctx) {
  TASK_DEF* def = ctx.tree.cur.task;
  for (int32_t i = 0; def && i < def->count(TT_HANDLERS); ++i) {
    const uint8_t* e = def->entry(TT_HANDLERS, i);
    if (e[HD_KIND_AT] == 'R' && e[HD_SUBKIND_AT] == 'M') return ent_word(e, HD_OP_FIRST_AT);
  }
  return 0;
}

// Each column of the current task on a control of its own (the form's
// items are the screens'), and record-main operation `op` (1-based) marked.
void controls_and_mark(GCTX& ctx, int32_t op = 0, char mark = 0) {
  TASK_DEF* def = ctx.tree.cur.task;
  for (int32_t f = 0; f < def->count(TT_FIELDS); ++f) ent_word_set(def->entry(TT_FIELDS, f), TF_ITEM_AT, f + 1);
  if (op) def->entry(TT_OPS, rm_first(ctx) + op - 2)[18] = static_cast<uint8_t>(mark);
}

// The control layer's control types (property 1) and property 50, per
// window control, while it lives.
struct CONTROL_PROPS {
  static inline int32_t type = 0;
  FORMS_WINDOW_SERVICES kept = forms_window_services();
  explicit CONTROL_PROPS(int32_t t) {
    type = t;
    FORMS_WINDOW_SERVICES s = kept;
    s.win_ctrl_prop_get = [](int32_t, int32_t, int32_t count, WIN_CTRL_PROP* props) {
      for (int32_t i = 0; i < count; ++i) props[i].value = props[i].prop == 1 ? type : 0;
    };
    forms_window_services_set(s);
  }
  ~CONTROL_PROPS() { forms_window_services_set(kept); }
};

// Every level of the rig's tree closed by the runtime's close.
// A screen snapshot of kept window 9 whose path extends the current one by
// subtask sub of the current task's application (a window the task left
// that a call of that subtask would open again).
void kept_window(GCTX& ctx, int32_t sub) {
  DISPATCH_STATE* st = dispatch_state(&ctx);
  SNAP_PATH path = st->screens.current_path();
  path.push_back(SNAP_LEVEL{0, ctx.tree.cur.rt->app_index, {0, sub}});
  st->screens.push(1, 0, path, SCREEN_SNAP{{}, 0, 9});
}

void close_all(APP_RUN_RIG& app) {
  while (task_tree_depth(app.ctx().tree) > 0) app.close();
}

class Click : public GW_TEST<SQLITE_GW> {
 protected:
  void SetUp() override {
    GW_TEST<SQLITE_GW>::SetUp();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    std::vector<std::tuple<int, const char*, const char*>> rows;
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) names.push_back("N" + std::to_string(i));
    for (int i = 1; i <= 30; ++i) rows.emplace_back(i, names[static_cast<std::size_t>(i - 1)].c_str(), "Oslo");
    SQL_TABLE tb("items");
    SQL_VIEW v(tb);
    ASSERT_EQ(open_view(*a, tb, v), 0);
    insert_rows(*a, v, rows);
    close_view(*a, tb, v);
  }
  // Program n opened, then (sub) its first subtask as the current task.
  void open(APP_RUN_RIG& app, int32_t program, bool sub = false) {
    ASSERT_TRUE(app_program_open(app, "5,,,,," + location, program)) << app.error << ::testing::PrintToString(app.lines);
    if (sub) {
      ASSERT_TRUE(app.open(1, 0)) << ::testing::PrintToString(app.lines);
    }
    controls_and_mark(app.ctx());
    const uint16_t none[] = {0};
    app.ctx().events.level_push(none);
  }
  static void click_on(ONLINE_TASK& t, int32_t window, int32_t control, int32_t row = 1, uint8_t sub = 1) {
    event_rec_set(t.events->current, 242);
    t.events->current.target = window;
    t.events->current.ch = sub;
    t.events->current.w(EVENT_ROW_WORD) = row;
    t.events->current.w(EVENT_CONTROL_WORD) = control;
  }
};

// A click on the window of the task above (not a main program) closes the
// current task (14) and the click waits at the front of the queue for the
// task above; a probe leaves both alone.
TEST_F(Click, AClickOnTheWindowOfATaskAboveClosesTheTask) {
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "click");
    APP_RUN_RIG app(click_app({field_op("ID")}));
    ASSERT_NO_FATAL_FAILURE(open(app, 2, true));
    GCTX& ctx = app.ctx();
    ASSERT_EQ(task_tree_depth(ctx.tree), 2);
    ctx.tree.rt_task_at(0)->task_window = 5;
    ctx.tree.rt_task_at(1)->task_window = 6;
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(ctx, t));
    click_on(t, 5, 4);
    EXPECT_EQ(t.click_handle(probe ? 1 : 0), 0);
    EXPECT_EQ(t.events->current.code, probe ? 242 : 14);
    EVENT_Q& q = ctx.events.main_queue();
    ASSERT_EQ(q.count(), probe ? 0 : 1);
    if (!probe) {
      EVENT_REC front{};
      q.front_event(front);
      EXPECT_EQ(front.code, 242);
      EXPECT_EQ(front.target, 5);
      EXPECT_EQ(front.w(EVENT_CONTROL_WORD), 4);
    }
    online_task_end(t);
    close_all(app);
  }
}

// On the main program's window only a push button (control type 2) closes
// the current task; any other click is ignored (restart).
TEST_F(Click, OnTheMainProgramsWindowOnlyAPushButtonCloses) {
  struct CASE {
    const char* name;
    int32_t control, type;
    int answer;
    uint16_t code;
  };
  const CASE cases[] = {
      {"no control", 0, 2, 1, 242},
      {"a push button", 4, 2, 0, 14},
      {"an edit control", 4, 1, 1, 242},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(click_app({field_op("ID")}));
    ASSERT_NO_FATAL_FAILURE(open(app, 1, true));
    GCTX& ctx = app.ctx();
    ASSERT_TRUE(ctx.tree.task_at(0)->main_program());
    ctx.tree.rt_task_at(0)->task_window = 5;
    ctx.tree.rt_task_at(1)->task_window = 6;
    CONTROL_PROPS props(c.type);
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(ctx, t));
    click_on(t, 5, c.control);
    EXPECT_EQ(t.click_handle(), c.answer);
    EXPECT_EQ(t.events->current.code, c.code);
    EXPECT_EQ(t.flow.restart, c.answer == 1);
    online_task_end(t);
    close_all(app);
  }
}

// A click on a window kept by subtask 3 (a screen snapshot below the
// current path): the flow goes fast to the call of that subtask, holding
// the click for it ('S'); inside a block marked 'Z' to the field after the
// block, with a zoom ('Z'); a call marked 'J' to the last field before it;
// a window nobody here calls is ignored. A probe finds the same target but
// moves nothing and sets no click kind.
TEST_F(Click, AClickOnAKeptWindowGoesToTheCallThatOpensIt) {
  struct CASE {
    const char* name;
    std::vector<std::string> ops;
    int32_t mark_op;
    char mark;
    int32_t target;
    char kind;
    int32_t cur = 1;  // the field the flow stands on
  };
  const CASE cases[] = {
      {"the call in the record main", {field_op("ID"), field_op("NAME"), call_op(3), field_op("CITY")}, 0, 0, 3, 'S'},
      // The last field before the call is the current one: the flow still
      // goes fast there, so that the click is held and the zoom follows.
      {"the call marked J right after the current field",
       {field_op("ID"), field_op("NAME"), call_op(3), field_op("CITY")}, 3, 'J', 2, 'Z', 2},
      {"the call in a block marked Z",
       {field_op("ID"), kBlock, call_op(3), kEnd, field_op("NAME"), field_op("CITY")}, 2, 'Z', 5, 'Z'},
      {"the call marked J", {field_op("ID"), field_op("NAME"), call_op(3), field_op("CITY")}, 3, 'J', 2, 'Z'},
      {"a call of another subtask", {field_op("ID"), call_op(4), field_op("NAME")}, 0, 0, 0, 0},
  };
  for (const CASE& c : cases) {
    for (const bool probe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (probe ? ", probe" : ""));
      APP_RUN_RIG app(click_app(c.ops));
      ASSERT_NO_FATAL_FAILURE(open(app, 2));
      GCTX& ctx = app.ctx();
      controls_and_mark(ctx, c.mark_op, c.mark);
      TASK_DEF* def = ctx.tree.cur.task;
      ASSERT_EQ(def->subtasks.size(), 2u);
      ASSERT_EQ(def->subtasks[0].task_id(), 3);
      DISPATCH_STATE* st = dispatch_state(&ctx);
      ASSERT_NE(st, nullptr);
      SNAP_PATH path = st->screens.current_path();
      path.push_back(SNAP_LEVEL{0, ctx.tree.cur.rt->app_index, {0, 3}});
      SCREEN_SNAP kept;
      kept.window = 9;
      st->screens.push(1, 0, path, kept);
      RUN_SCREEN run(10);
      ONLINE_TASK t;
      ASSERT_TRUE(online_task_of(ctx, t));
      t.flow.last = static_cast<int32_t>(t.ops.size());
      t.flow.cur = c.cur;
      click_on(t, 9, 2);
      EXPECT_EQ(t.click_handle(probe ? 1 : 0), 1);
      if (probe || c.target == 0) {
        EXPECT_EQ(t.flow.target, 0);
        EXPECT_EQ(t.flow.click_kind, 0);
        EXPECT_EQ(t.flow.phase, 'S');
      } else {
        EXPECT_EQ(t.flow.target, c.target);
        EXPECT_EQ(t.flow.phase, 'F');
        EXPECT_EQ(t.flow.click_kind, c.kind);
        EXPECT_EQ(op_state(*ctx.tree.cur.rt).click_detail, 1) << "the call entry that receives the click";
      }
      EXPECT_EQ(t.flow.restart, c.target == 0 || c.target == c.cur);
      online_task_end(t);
      close_all(app);
    }
  }
}

// Through the record main: a click on the kept window whose call sits in a
// block marked 'Z' takes the flow fast to the field after the block, which
// holds the click for the call and zooms (34) once there.
TEST_F(Click, AZoomBlocksCallGetsTheClickAndTheFieldAfterItZooms) {
  APP_RUN_RIG app(click_app({field_op("ID"), kBlock, call_op(3), kEnd, field_op("NAME"), field_op("CITY")}));
  ASSERT_NO_FATAL_FAILURE(open(app, 2));
  GCTX& ctx = app.ctx();
  controls_and_mark(ctx, 2, 'Z');
  kept_window(ctx, 3);
  RUN_SCREEN run(10);
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(ctx, t));
  // The scripted screen's clicks name no window: its clicks here are on
  // the kept window 9.
  static LOOP_SCREENS_SERVICES screen;
  screen = loop_screens_services();
  LOOP_SCREENS_SERVICES on_kept = screen;
  on_kept.control_input = [](ONLINE_TASK& task, int32_t field, char letter) {
    const bool changed = screen.control_input(task, field, letter);
    if (task.events->current.code == 242) task.events->current.target = 9;
    return changed;
  };
  loop_screens_services_set(on_kept);
  FAKE_SCREEN::STEP click;
  click.code = 242;
  click.row = 1;
  click.control = 2;
  run.screen.step(click);
  uint16_t held = 0;
  run.screen.then(14, [&](ONLINE_TASK& task) {
    held = op_state(*task.rt).click_event.code;
    EXPECT_FALSE(task.flow.zoom_after);
  });
  t.online_loop();
  loop_screens_services_set(screen);
  EXPECT_TRUE(run.screen.script.empty());
  // ID takes the click; NAME's input ends with the zoom posted for it (the
  // scripted screen reads its control word 0 as ID's control, so the zoom
  // is refused there and NAME's input comes again), then 14.
  EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(held, 242);
  online_task_end(t);
  close_all(app);
}

// The call that a click on the kept window was held for gets the whole
// click: while subtask 3, opened by the call in the record main, runs, the
// click waits at the front of the queue with the window, row and control
// the user clicked. After the call what the called task left of the click
// goes, and so does an exit (14); another event that came meanwhile waits
// at the front for the flow, which goes on after the call. Nothing stays
// held. The caller's field actions are off while the call runs.
TEST_F(Click, TheCallGetsTheWholeHeldClick) {
  struct CASE {
    const char* name;
    bool taken;     // the called task takes the click
    uint16_t left;  // the event it leaves in the queue (0 none)
    uint16_t front; // the front of the queue as the flow goes on (0 empty)
  };
  const CASE cases[] = {
      {"the click left in the queue", false, 0, 0},
      {"the click taken, another event left", true, 133, 133},
      {"the click taken, an exit left", true, 14, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(click_app({field_op("ID"), call_op(3), field_op("NAME")}));
    ASSERT_NO_FATAL_FAILURE(open(app, 2));
    GCTX& ctx = app.ctx();
    kept_window(ctx, 3);
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(ctx, t));
    // The event left is one the caller's level takes.
    if (c.left) ctx.events.action_enable(c.left, true);
    // The caller's clicks are on the kept window 9, and its queue's front
    // is recorded as NAME's input begins; the called task's mode shown
    // records the front of the queue and plays the case.
    static LOOP_SCREENS_SERVICES screen;
    static LOOP_WINDOW_SERVICES window;
    static RT_TASK* caller;
    static const CASE* playing;
    static std::vector<EVENT_REC> seen;
    static std::vector<uint16_t> fronts;
    // Action 380, on at the caller's level before the click: off there
    // while the call runs, on again after it.
    static const ENABLE_TABLE* caller_table;
    static int32_t during, after;
    caller_table = nullptr;
    during = after = -1;
    screen = loop_screens_services();
    window = loop_window_services();
    caller = t.rt;
    playing = &c;
    seen.clear();
    fronts.clear();
    LOOP_SCREENS_SERVICES on_kept = screen;
    on_kept.control_input = [](ONLINE_TASK& task, int32_t field, char letter) {
      EVENT_Q& q = task.events->main_queue();
      if (task.rt == caller && field == 0 && !caller_table) {
        task.events->action_enable(380, true);
        caller_table = task.events->current_table();
      }
      if (task.rt == caller && field == 1 && after < 0) after = task.events->action_enabled(380);
      if (task.rt == caller && field == 1 && fronts.empty()) {
        EVENT_REC front{};
        if (q.count() > 0 && q.front_kind() == EVENT_Q::KIND_EVENT) q.front_event(front);
        fronts.push_back(front.code);
        q.flush(0);
      }
      const bool changed = screen.control_input(task, field, letter);
      if (task.events->current.code == 242) task.events->current.target = 9;
      return changed;
    };
    loop_screens_services_set(on_kept);
    LOOP_WINDOW_SERVICES called = window;
    called.mode_show = [](ONLINE_TASK& task, char mode) {
      EVENT_Q& q = task.events->main_queue();
      if (task.rt != caller && during < 0 && caller_table) during = caller_table->entry[380].count;
      if (task.rt != caller && seen.empty() && q.count() > 0 && q.front_kind() == EVENT_Q::KIND_EVENT) {
        EVENT_REC front{};
        q.front_event(front);
        seen.push_back(front);
        if (playing->taken) q.flush(0);
        EVENT_REC left;
        event_rec_set(left, playing->left);
        task.events->event_post(left, 0, false, 0);
      }
      window.mode_show(task, mode);
    };
    loop_window_services_set(called);
    FAKE_SCREEN::STEP click;
    click.code = 242;
    click.row = 4;
    click.control = 2;
    run.screen.step(click);
    uint16_t held = 1;
    run.screen.then(14, [&](ONLINE_TASK& task) { held = op_state(*task.rt).click_event.code; });
    t.online_loop();
    loop_window_services_set(window);
    loop_screens_services_set(screen);
    EXPECT_TRUE(run.screen.script.empty());
    ASSERT_EQ(seen.size(), 1u) << "the called task ran with the click queued";
    EXPECT_EQ(seen[0].code, 242);
    EXPECT_EQ(seen[0].target, 9);
    EXPECT_EQ(seen[0].w(EVENT_ROW_WORD), 4);
    EXPECT_EQ(seen[0].w(EVENT_CONTROL_WORD), 2);
    EXPECT_EQ(held, 0);
    ASSERT_NE(caller_table, nullptr);
    EXPECT_EQ(during, 0) << "the caller's action off during the call";
    EXPECT_EQ(after, 1) << "and on again after it";
    EXPECT_EQ(fronts, (std::vector<uint16_t>{c.front}));
    // ID, then NAME after the call.
    EXPECT_EQ(run.screen.inputs, (std::vector<int32_t>{0, 1}));
    online_task_end(t);
    close_all(app);
  }
}

// The field step probes a click before the field's handlers run: a click
// that only runs the field again (on its own control, or outside every
// control) leaves its suffix for when the field is left; a click on
// another field's control leaves the field, and the suffix runs.
TEST_F(Click, AClickThatStaysOnTheFieldDoesNotRunItsSuffix) {
  struct CASE {
    const char* name;
    uint16_t code;
    int32_t control;
    std::vector<int32_t> inputs, messages;
  };
  const CASE cases[] = {
      {"its own control", 242, 0, {0, 0}, {}},
      {"outside every control", 245, -1, {0, 0}, {}},
      {"another field's control", 242, 1, {0, 1}, {777}},
  };
  const std::string suffix =
      R"J(, {"when": "control_suffix", "column": "ID", "operations": [{"op": "message", "text": "#777"}]})J";
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(click_app({field_op("ID"), field_op("NAME"), field_op("CITY")}, suffix));
    ASSERT_NO_FATAL_FAILURE(open(app, 2));
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    FAKE_SCREEN::STEP click;
    click.code = c.code;
    click.row = 1;
    click.control = c.control;
    run.screen.step(click);
    std::vector<int32_t> inputs, messages;
    run.screen.then(14, [&](ONLINE_TASK&) {
      inputs = run.screen.inputs;
      messages = run.screen.messages;
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(messages, c.messages);
    online_task_end(t);
    close_all(app);
  }
}

// A click on the current field's control in the first or last row of a
// multi-row table that the table reports at its edge (sub-kind 2) becomes
// 64 or 65; elsewhere, with sub-kind 1 or on a one-row page it restarts
// the field.
TEST_F(Click, AnEdgeClickOnTheCurrentFieldBecomesARowMove) {
  struct CASE {
    int32_t row, rows;
    uint8_t sub;
    int answer;
    uint16_t code;
  };
  const CASE cases[] = {
      {1, 10, 2, 0, 64}, {10, 10, 2, 0, 65}, {5, 10, 2, 1, 242}, {1, 10, 1, 1, 242}, {1, 1, 2, 1, 242},
  };
  APP_RUN_RIG app(click_app({field_op("ID"), field_op("NAME"), field_op("CITY")}));
  ASSERT_NO_FATAL_FAILURE(open(app, 2));
  RUN_SCREEN run(10);
  for (const CASE& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " of " + std::to_string(c.rows) + ", sub-kind " +
                 std::to_string(c.sub));
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t, c.rows));
    t.flow.cur = 1;
    t.cur_row = c.row;
    click_on(t, 0, 0, c.row, c.sub);
    EXPECT_EQ(t.click_handle(), c.answer);
    EXPECT_EQ(t.events->current.code, c.code);
    // A row move leaves the flow alone; a restart goes fast to the field
    // itself, which is reached at once.
    EXPECT_EQ(t.flow.target, c.answer ? 1 : 0);
    EXPECT_EQ(t.flow.restart, c.answer == 1);
    // A click on another field's control of the row goes there.
    click_on(t, 0, 2, c.row, c.sub);
    EXPECT_EQ(t.click_handle(), 1);
    EXPECT_EQ(t.flow.target, 3);
    online_task_end(t);
  }
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  EXPECT_EQ(t.op_index_of_control(-1), 0);
  EXPECT_EQ(t.op_index_of_control(1), 2);
  online_task_end(t);
  close_all(app);
}

// The cancel test: 33 and 393, and a click on the task's own window on a
// control whose action is internal action 33 or 393.
TEST_F(Click, CancelClicksAreThoseOfActions33And393) {
  struct CASE {
    const char* name;
    uint16_t code;
    int32_t window, control;
    int cancels;
  };
  const CASE cases[] = {
      {"33", 33, 0, 0, 1},
      {"393", 393, 0, 0, 1},
      {"a button of action 33", 242, 0, 7, 1},
      {"a button of action 393", 242, 0, 8, 1},
      {"a button of action 36", 242, 0, 9, 0},
      {"a control without action", 242, 0, 3, 0},
      {"a click naming no control", 242, 0, 0, 0},
      {"a button of action 33 on another window", 242, 12, 7, 0},
      {"14", 14, 0, 0, 0},
  };
  APP_RUN_RIG app(click_app({field_op("ID")}));
  ASSERT_NO_FATAL_FAILURE(open(app, 2));
  RUN_SCREEN run(10);
  run.screen.control_actions = {{7, 33}, {8, 393}, {9, 36}};
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    click_on(t, c.window, c.control);
    t.events->current.code = c.code;
    EXPECT_EQ(t.click_is_cancel(), c.cancels);
  }
  online_task_end(t);
  close_all(app);
}

// The handler search, when the record main calls no task of the kept
// window: a control suffix on NAME calling subtask 3 takes the flow to
// NAME's field, posts 63 (next field) at the front and holds the click for
// the call; on NAME itself only the field restarts ('U'). An action
// handler calling it holds the click and posts nothing; a handler calling
// another task is no hit.
TEST_F(Click, TheHandlerSearchHoldsTheClickAndPostsTheMove) {
  struct CASE {
    const char* name;
    std::string handler;
    int32_t cur;
    int answer;
    int32_t target;
    bool posted, held;
  };
  const std::string suffix = R"J(, {"when": "control_suffix", "column": "NAME", "operations": [)J" + call_op(3) + "]}";
  const std::string action = R"J(, {"when": "action", "action": 500, "operations": [)J" + call_op(3) + "]}";
  const std::string other = R"J(, {"when": "action", "action": 500, "operations": [)J" + call_op(4) + "]}";
  const CASE cases[] = {
      {"a control suffix", suffix, 1, 1, 2, true, true},
      {"a control suffix of the current field", suffix, 2, 1, 0, true, true},
      {"an action handler", action, 1, 1, 0, false, true},
      {"a handler of another call", other, 1, 1, 0, false, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(click_app({field_op("ID"), field_op("NAME"), field_op("CITY")}, c.handler));
    ASSERT_NO_FATAL_FAILURE(open(app, 2));
    GCTX& ctx = app.ctx();
    ASSERT_EQ(ctx.tree.cur.task->kind(), 'O');
    kept_window(ctx, 3);
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(ctx, t));
    t.flow.cur = c.cur;
    t.flow.last = 3;
    click_on(t, 9, 2);
    EXPECT_EQ(t.click_handle(), c.answer);
    EXPECT_EQ(t.flow.target, c.target);
    EVENT_Q& q = ctx.events.main_queue();
    ASSERT_EQ(q.count(), c.posted ? 1 : 0);
    if (c.posted) {
      EVENT_REC front{};
      q.front_event(front);
      EXPECT_EQ(front.code, 63);
    }
    const OP_STATE& s = op_state(*ctx.tree.cur.rt);
    EXPECT_EQ(s.click_event.code, c.held ? 242 : 0);
    EXPECT_EQ(s.click_key, c.held ? ctx.tree.cur.rt->rt_id : 0);
    online_task_end(t);
    close_all(app);
  }
}

// Without a hit in the current task (subtask 3, no record main, no
// handlers) the tasks above are searched: program 2's action handler that
// calls subtask 4 holds the click for its call under the runtime id of the
// task where the search began, and its event (action 500) goes to the front
// of the queue; the tree comes back to the current task.
TEST_F(Click, TheUpperHandlerSearchHoldsTheClickInTheTaskAbove) {
  const std::string action = R"J(, {"when": "action", "action": 500, "operations": [)J" + call_op(4) + "]}";
  APP_RUN_RIG app(click_app({field_op("ID")}, action));
  ASSERT_NO_FATAL_FAILURE(open(app, 2, true));
  GCTX& ctx = app.ctx();
  RT_TASK* above = ctx.tree.rt_task_at(0);
  RT_TASK* current = ctx.tree.cur.rt;
  ASSERT_NE(above, current);
  kept_window(ctx, 4);
  RUN_SCREEN run(10);
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(ctx, t));
  const int32_t apps = ctx.ctl_stack().depth();
  click_on(t, 9, 2);
  EXPECT_EQ(t.click_handle(), 1);
  EXPECT_TRUE(t.flow.restart);
  EXPECT_EQ(ctx.tree.cur.rt, current);
  EXPECT_EQ(ctx.ctl_stack().depth(), apps);
  EVENT_Q& q = ctx.events.main_queue();
  ASSERT_EQ(q.count(), 1);
  EVENT_REC front{};
  q.front_event(front);
  EXPECT_EQ(front.code, 500);
  EXPECT_EQ(op_state(*above).click_event.code, 242);
  EXPECT_EQ(op_state(*above).click_key, current->rt_id);
  EXPECT_EQ(op_state(*current).click_event.code, 0);
  online_task_end(t);
  close_all(app);
}

// A handler's event goes to the front of the queue: an internal action as
// an event, a key as an input record, a user event as an arguments item.
TEST_F(Click, AHandlersEventIsPostedAtTheFront) {
  APP_RUN_RIG app(click_app({field_op("ID")}));
  ASSERT_NO_FATAL_FAILURE(open(app, 2));
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  EVENT_Q& q = app.ctx().events.main_queue();
  for (const char kind : {'I', 'S', 'U'}) {
    SCOPED_TRACE(std::string(1, kind));
    EVENT_REC later;
    event_rec_set(later, 5);
    t.events->event_post(later, 0, false, 0);
    TriggerClass d;
    d.reset(kind);
    d.internal_code = 77;
    d.key_code = 0x141;
    t.handler_event_post(d);
    ASSERT_EQ(q.count(), 2);
    EXPECT_EQ(q.front_kind(), kind == 'I' ? EVENT_Q::KIND_EVENT : kind == 'S' ? EVENT_Q::KIND_INPUT : EVENT_Q::KIND_ARGS);
    if (kind == 'I') {
      EVENT_REC e{};
      q.front_event(e);
      EXPECT_EQ(e.code, 77);
    } else if (kind == 'S') {
      INPUT_REC in{};
      q.front_input(in);
      EXPECT_EQ(in.key, 0x41);
    } else {
      TriggerClass a;
      q.front_args(a);
      EXPECT_EQ(a.kind, 'U');
    }
    q.flush(0);
  }
  online_task_end(t);
  close_all(app);
}

// Event 267 while a field takes input: the same row count changes nothing
// but the row identifiers passed to the table; a smaller count shrinks the
// page to it. The input goes on.
TEST_F(Click, ARowCountChangePassesTheRowIdentifiers) {
  static std::vector<std::vector<TABLE_ROW_ID>> passed;
  for (const int32_t rows : {10, 5}) {
    SCOPED_TRACE(rows);
    passed.clear();
    APP_RUN_RIG app(click_app({field_op("ID"), field_op("NAME"), field_op("CITY")}));
    ASSERT_NO_FATAL_FAILURE(open(app, 2));
    RUN_SCREEN run(10);
    run.screen.row_text = [](ONLINE_TASK& task) {
      uint8_t* st = nullptr;
      return std::to_string(test_get_num(task.view->field_value(0, &st)));
    };
    LOOP_WINDOW_SERVICES w = loop_window_services();
    w.table_row_ids = [](ONLINE_TASK&, const std::vector<TABLE_ROW_ID>& ids) { passed.push_back(ids); };
    loop_window_services_set(w);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    // A table that keeps marks over a position cache serving the view.
    t.marking_kind = 2;
    t.cache_letter = 'Y';
    std::vector<std::string> before;
    int32_t inputs = 0;
    run.screen.then(65).then(65, [&](ONLINE_TASK& task) {
      before = run.screen.rows;
      EXPECT_EQ(task.cur_row, 2);
    });
    FAKE_SCREEN::STEP change;
    change.code = 267;
    change.word = rows;
    run.screen.step(change);
    run.screen.then(14, [&](ONLINE_TASK& task) {
      inputs = static_cast<int32_t>(run.screen.inputs.size());
      EXPECT_EQ(task.rows_per_page, rows);
      EXPECT_EQ(task.rows_shown, rows);
      if (rows == 10) {
        EXPECT_EQ(run.screen.rows, before);
        EXPECT_EQ(task.cur_row, 3);
      }
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(passed.size(), 1u);
    const std::vector<TABLE_ROW_ID> ids = passed.empty() ? std::vector<TABLE_ROW_ID>{} : passed[0];
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i].row, static_cast<int32_t>(i + 1));
      EXPECT_EQ(ids[i].before, i == 0 ? 0 : -1);
      if (i + 1 < ids.size()) {
        EXPECT_EQ(ids[i].after, ids[i + 1].id);
      }
    }
    EXPECT_GE(inputs, 4) << "the input went on after 267";
    online_task_end(t);
    close_all(app);
  }
}

}  // namespace
