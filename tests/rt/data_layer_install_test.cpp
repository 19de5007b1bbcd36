// The runtime's answers to the data layer's error road over a real
// context: the error policy records a failure in the context's
// database-error state while a runtime task is current and decides by the
// task's letters, the wait round posts its internal events into the
// context's own queue and reads its current event, and a lock conflict
// that gives up reaches the running task as its exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/db_err.h"
#include "fm/def/dsrc_def.h"
#include "fm/cycle/fm_wait.h"
#include "fm/fm_services.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "rt/data_layer_install.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "support/app_run_rig.h"

namespace {

class DataLayerInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_saved_ = fm_services();
    wait_saved_ = fm_wait_services();
    err_saved_ = db_err_services();
    fm_services_install();
    fm_wait_services_install();
    db_err_services_install();
    ctx.rt.db_err.reset();
  }
  void TearDown() override {
    ctx.tree.cur.rt = nullptr;
    ctx.events.events_flush(0);
    fm_services_set(fm_saved_);
    fm_wait_services_set(wait_saved_);
    db_err_services_set(err_saved_);
  }
  // The codes of the context's queued events, front first.
  std::vector<int> queued() {
    std::vector<int> out;
    EVENT_Q& q = ctx.events.main_queue();
    for (int32_t i = 0; i < q.count(); ++i) {
      EVENT_REC rec{};
      q.event_at(i, rec);
      out.push_back(rec.code);
    }
    return out;
  }
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  RT_TASK task;
  FM_SERVICES fm_saved_;
  FM_WAIT_SERVICES wait_saved_;
  DB_ERR_SERVICES err_saved_;
};

TEST_F(DataLayerInstall, TheErrorStateIsTheRuntimesWhileATaskIsCurrent) {
  EXPECT_EQ(fm_wait_services().err_state(&ctx), nullptr);
  ctx.tree.cur.rt = &task;
  EXPECT_EQ(fm_wait_services().err_state(&ctx), &ctx.rt.db_err);
  EXPECT_EQ(ctx.rt.db_err.owner, &ctx);
}

// A duplicate key (kind 2): without a task the default letter 'A' and no
// record; with a task (here one without handlers: the search finds none)
// the policy decides by the task's letters: outside any transaction the
// error goes back to the task ('B'). (The failure in the context's state
// while a handler runs: DataLayerHandler below.)
TEST_F(DataLayerInstall, ThePolicyRecordsTheFailureAndDecidesByTheTasksLetter) {
  struct CASE {
    const char* what;
    bool task;
    char mode;
    char letter;
  };
  const CASE cases[] = {
      {"no task runs", false, 0, 'A'},
      {"a task of mode 'A' gives up", true, 'A', 'A'},
      {"a task of its own mode gets the error back", true, 'O', 'B'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.rt.db_err.reset();
    task.trans_mode = c.mode;
    ctx.tree.cur.rt = c.task ? &task : nullptr;
    EXPECT_EQ(db_err_services().task_letter(&ctx), c.task && c.mode ? c.mode : 'A');
    EXPECT_EQ(db_err_services().trans_letter(&ctx), c.task && c.mode ? c.mode : 'A');
    EXPECT_FALSE(db_err_services().trans_open(&ctx));
    int32_t status = 2;
    EXPECT_EQ(fm_policy_ask(ctx.fm, "customers", nullptr, &status, nullptr, 0, 0, 0), c.letter);
    // Once handled, the record shown is the one before again.
    EXPECT_EQ(ctx.rt.db_err.kind(), 65);
  }
}

// The handler entries: no handler without the context's dispatch records
// (the policy then decides); a 'U' reaction marks the task's record for
// undo once; without a handler run the task's pending-handler word goes.
TEST_F(DataLayerInstall, TheHandlerEntriesOfTheErrorRoad) {
  const DB_ERR_SERVICES& d = db_err_services();
  ASSERT_TRUE(d.handler_find && d.handler_run && d.task_undo_mark && d.task_word_clear);
  char letter = 'S';
  int32_t condition = 7;
  EXPECT_EQ(d.handler_find(&ctx, 5, &letter, &condition), 0);
  ctx.tree.cur.rt = &task;
  EXPECT_EQ(d.handler_find(&ctx, 5, &letter, &condition), 0);
  EXPECT_EQ(letter, 'S');
  EXPECT_EQ(condition, 7);
  // A handle that no search gave runs nothing and keeps the letter.
  EXPECT_EQ(d.handler_run(&ctx, 1234, 'B'), 'B');
  d.task_undo_mark(&ctx);
  EXPECT_EQ(op_state(task).undone, 1);
  op_state(task).changed_after_undo = 1;
  d.task_undo_mark(&ctx);
  EXPECT_EQ(op_state(task).changed_after_undo, 1);  // marked already: left as it is
  task.handler_pending = 1;
  d.task_word_clear(&ctx);
  EXPECT_EQ(task.handler_pending, 0);
  op_state_release(task);
}

// With task-mode options (0x01 and 0x04) a conflict that does not wait
// posts internal event 33 behind what is queued; a front post goes first.
TEST_F(DataLayerInstall, TheWaitRoundPostsIntoTheContextsQueue) {
  ctx.tree.cur.rt = &task;
  ctx.events.action_post(65);
  ctx.fm.opt_stack[0] = 0x01 | 0x04;
  ctx.fm.opt_depth = 1;
  int32_t status = 1;
  EXPECT_EQ(fm_wait_round(ctx.fm, "customers", &status, 0, -1, 0, 1, nullptr, 0, 1), 1);
  EXPECT_EQ(queued(), (std::vector<int>{65, 33}));
  fm_wait_services().event_post(&ctx, 14, 0, true);
  EXPECT_EQ(queued(), (std::vector<int>{14, 65, 33}));
  // The current event as the round reads it, and its clear.
  ctx.events.current.code = 37;
  EXPECT_EQ(fm_wait_services().current_event(&ctx), 37);
  EXPECT_EQ(fm_interrupt_event(ctx.fm), 1);
  fm_wait_services().event_clear(&ctx);
  EXPECT_EQ(fm_wait_services().current_event(&ctx), 0);
}

// The data layer's waits run on the context's timer table.
TEST_F(DataLayerInstall, WaitsAreTheContexts) {
  const FM_SERVICES& f = fm_services();
  ASSERT_NE(f.wait_ms, nullptr);
  const auto start = std::chrono::steady_clock::now();
  f.wait_ms(&ctx, 150);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 140);
  EXPECT_LT(waited.count(), 5000);
}

// The data layer's plain texts reach the context's message sink (the
// calling thread's without a context named).
TEST_F(DataLayerInstall, PlainTextsReachTheContextsSink) {
  static std::vector<std::string> shown;
  shown.clear();
  STARTUP_WINDOW_SERVICES ev = startup_window_services();
  const STARTUP_WINDOW_SERVICES saved = ev;
  // The frame shows the sink's line on the window system's status line:
  // recorded here.
  ev.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
    shown.emplace_back(text, static_cast<std::size_t>(length));
  };
  startup_window_services_set(ev);
  const FM_SERVICES& f = fm_services();
  ASSERT_NE(f.msg_show_text, nullptr);
  f.msg_show_text(&ctx, "DBMS error during fetch operation : 7");
  f.msg_show_text(nullptr, "no context named");
  startup_window_services_set(saved);
  EXPECT_EQ(shown, (std::vector<std::string>{"DBMS error during fetch operation : 7", "no context named"}));
}

// A failure that gives up under task-mode options hands its statuses to
// the running task: the abort, with the failure as the task's pending code.
TEST_F(DataLayerInstall, AGivenUpConflictIsTheTasksExitCode) {
  ctx.rt.pending_code = 0;
  ctx.fm.opt_stack[0] = 0x01;
  ctx.fm.opt_depth = 1;
  int32_t timer = -1;
  int32_t status = 9;
  fm_give_up(ctx.fm, "customers", &status, &timer, 1, nullptr, 'A', 0);
  EXPECT_EQ(ctx.rt.pending_code, 0);  // no task: nothing recorded
  ctx.tree.cur.rt = &task;
  status = 9;
  EXPECT_EQ(fm_give_up(ctx.fm, "customers", &status, &timer, 1, nullptr, 'A', 0), 1);
  EXPECT_EQ(status, FM_ABORT);
  EXPECT_EQ(ctx.rt.pending_code, 9);
}

// A temporary table (its "TMP" property) is reported by the name of the
// current application's data source of its number; any other table, and a
// temporary one whose number the application lacks, by its own name.
TEST_F(DataLayerInstall, ATemporaryTableIsReportedByItsDataSourcesName) {
  apps_test::table_reset();
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  DSRC_DEF* d = main->sec.files.alloc(2);
  d[1].number = 7;
  dsrc_def_text_set("Orders", 6, &d[1], 0, DSRC_TEXT_NAME);
  d[2].number = 9;
  dsrc_def_text_set("Stock items   ", 14, &d[2], 0, DSRC_TEXT_NAME);
  const FM_SERVICES& f = fm_services();
  ASSERT_NE(f.app_dsrc_name, nullptr);
  char out[64];
  EXPECT_EQ(f.app_dsrc_name(&ctx, 9, out, sizeof out), 11);
  EXPECT_STREQ(out, "Stock items");
  EXPECT_EQ(f.app_dsrc_name(&ctx, 7, out, 4), 3);
  EXPECT_STREQ(out, "Ord");
  EXPECT_EQ(f.app_dsrc_name(&ctx, 8, out, sizeof out), 0);
  EXPECT_EQ(f.app_dsrc_name(&ctx, 0, out, sizeof out), 0);

  struct CASE {
    const char* options;
    uint32_t number;
    const char* shown;
  };
  const CASE cases[] = {{"TMP=Y", 9, "Stock items"}, {"SRT=Y TMP=y", 7, "Orders"}, {"", 9, "QT_0042"},
                        {"TMP=N", 9, "QT_0042"},     {"TMP=Y", 8, "QT_0042"}};
  FM_CTX fm(&ctx);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.options);
    DSRC_DEF tmp{};
    tmp.number = c.number;
    dsrc_def_text_set(c.options, static_cast<int32_t>(std::strlen(c.options)), &tmp, 0, DSRC_TEXT_OPTIONS);
    EXPECT_EQ(fm_lock_holder_text(fm, "QT_0042  ", 1, &tmp), c.shown);
    dsrc_def_free(&tmp, 0);
  }
  main->sec.files.release();
  apps_test::table_reset();
}

// ---- the handler search over a task made by the application builder ----

// The batch's database-error handler of kind 2 keeps the table name the
// context's error state holds while it runs.
const char* const kErrApp = R"J({"name": "Errors", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
    {"id": 2, "name": "Orders", "kind": "B", "task": {"id": 1, "name": "ORDERS",
      "expressions": ["SetParam('SEEN',ErrTableName())"],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "db_error", "code": 2,
                    "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]}]}}]})J";

// The failure is in the context's state while the handler of its kind runs
// (the policy asked to run it); asked not to, the handler is found (the
// failure answered) but not run. A failure of another kind finds none.
TEST(DataLayerHandler, TheFailureIsInTheContextsStateWhileItsHandlerRuns) {
  APP_RUN_RIG rig(kErrApp);
  ASSERT_EQ(rig.error, "");
  GCTX& c = rig.ctx();
  ASSERT_EQ(c.rt.init(0), 1);
  const int32_t base = task_tree_depth(c.tree);
  ASSERT_TRUE(rig.open(2));
  struct CASE {
    int32_t kind;
    int ask;
    int answered;
    const char* seen;
  };
  const CASE cases[] = {{5, 1, 0, "none"}, {2, 0, 1, "none"}, {2, 1, 1, "customers"}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " ask " << k.ask);
    app_run_param_clear(c, "SEEN");
    c.rt.db_err.reset();
    int32_t status = k.kind;
    // Outside any transaction the error goes back to the batch.
    EXPECT_EQ(fm_policy_ask(c.fm, "customers", nullptr, &status, nullptr, k.ask, 0, 0), 'B');
    EXPECT_EQ(c.fm.answered, k.answered);
    EXPECT_EQ(app_run_param(c, "SEEN"), k.seen);
  }
  while (task_tree_depth(c.tree) > base) rig.close();
}

}  // namespace
