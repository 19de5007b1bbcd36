// The context, the runtime object and the task call and run over a real
// context on the start-up's tables: an application made by the application
// builder opened as the main application, its tasks loaded, started, run
// by their loops and closed by the runtime's own layers. What a run did is
// read from its end state: the task tree, the stack of current
// applications, the event manager's levels, the runtime tasks the instance
// layer made and the context's parameters that the tasks' handlers set.
// The browser client's stage (a layer not built) is a stand-in where a
// test needs its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "base/text/local_lib.h"
#include "builtins/register.h"
#include "monitor/flwmtr.h"
#include "repository/apps/ctl_app.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/dispatch/handler_run.h"
#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "settings/env_context.h"
#include "settings/users/usr_rights.h"
#include "support/app_run_rig.h"
#include "support/const_texts_file.h"
#include "support/env_ini_file.h"
#include "support/context_monitor_file.h"
#include "support/task_levels.h"

namespace {

// Session contexts copy the settings and open their language's files: the
// process gets an INI file of its own.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

struct BACKGROUND {
  explicit BACKGROUND(int on) : kept(env_globals().background_mode) { env_globals().background_mode = on; }
  ~BACKGROUND() { env_globals().background_mode = kept; }
  int kept;
};

// An entry of the global component table whose application is app, for a
// test's lifetime.
struct COMPONENT {
  explicit COMPONENT(int32_t app) {
    comp->set_app_index(app);
    ctl_vec().lock();
    ctl_vec().comp_table().slots.push_back(comp);
    index = static_cast<int32_t>(ctl_vec().comp_table().slots.size()) - 1;
    ctl_vec().unlock();
  }
  ~COMPONENT() {
    ctl_vec().lock();
    ctl_vec().comp_table().slots.pop_back();
    ctl_vec().unlock();
    delete comp;
  }
  QUARN_COMP* comp = new QUARN_COMP;
  int32_t index = -1;
};

// The programs the calls go to. Each run that reaches its loop records it
// in a parameter of the context: the batch's record suffix, the form's
// record prefix, the main program's task prefix and suffix.
enum : int32_t {
  P_MAIN = 1,
  P_ORDERS,  // online, with an online subtask
  P_BATCH,   // one record: its end condition holds after it
  P_HIDDEN,  // a batch whose record is marked not callable
  P_DENIED,  // a batch whose right is never allowed
  P_WEB,     // browser client, with a browser-client subtask
  P_PAGE,    // browser client
  P_QUIET,   // browser client without an interactive run
  P_FORM,    // online
  P_ARGS,    // a batch that sets its first parameter
  P_PING,    // a batch whose start raises its user event and waits for its handler
  P_NEST,    // a batch whose start calls P_PING, and P_NEST again while it is at most three levels deep
  P_COUNT = P_NEST
};

const char* const kApp = R"J({"name": "Calls", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN",
      "expressions": ["SetParam('MAINPREFIX','ran')", "SetParam('MAINSUFFIX','ran')"],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]},
                   {"when": "task_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 2, "name": "Orders", "kind": "O", "task": {"id": 1, "name": "ORDERS",
      "expressions": ["A=42"],
      "columns": [{"name": "Qty", "attribute": "N", "whole": 5}],
      "tasks": [{"id": 2, "name": "LINES"}]}},
    {"id": 3, "name": "Batch", "kind": "B", "task": {"id": 1, "name": "BATCH",
      "expressions": ["1=1", "SetParam('BATCH','ran')"], "end": 1, "end_when": "A",
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 4, "name": "Hidden", "kind": "B", "task": {"id": 1, "name": "HIDDEN", "expressions": ["1=1"], "end": 1}},
    {"id": 5, "name": "Denied", "kind": "B", "task": {"id": 1, "name": "DENIED", "expressions": ["1=1"], "end": 1}},
    {"id": 6, "name": "Web", "kind": "R", "task": {"id": 1, "name": "WEB", "tasks": [{"id": 2, "name": "SUB"}]}},
    {"id": 7, "name": "Page", "kind": "R", "task": {"id": 1, "name": "PAGE"}},
    {"id": 8, "name": "Quiet", "kind": "R", "task": {"id": 1, "name": "QUIET", "interactive": "N"}},
    {"id": 9, "name": "Form", "kind": "O", "task": {"id": 1, "name": "FORM",
      "expressions": ["SetParam('FORM','ran')"],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]}]}},
    {"id": 10, "name": "Args", "kind": "B", "task": {"id": 1, "name": "ARGS",
      "expressions": ["1=1", "42"], "end": 1, "end_when": "A",
      "columns": [{"name": "P", "attribute": "N", "whole": 5}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "P", "expr": 2}]}]}},
    {"id": 11, "name": "Ping", "kind": "B", "task": {"id": 1, "name": "PING",
      "expressions": ["1=1", "SetParam('PING','ran')"], "end": 1, "events": [{"id": 1, "name": "Ping"}],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "event": "Ping", "wait": true}]},
                   {"when": "event", "event": "Ping", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 12, "name": "Nest", "kind": "B", "task": {"id": 1, "name": "NEST",
      "expressions": ["1=1", "Val(GetParam('NEST'),'3')<3", "SetParam('NEST',Str(Val(GetParam('NEST'),'3')+1,'3'))"],
      "end": 1, "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "evaluate", "expr": 3, "column": "Done"},
                                                          {"op": "call", "program": 11},
                                                          {"op": "call", "program": 12, "cond": 2}]}]}}]})J";

// The constant file's texts of the call's refusals.
const std::map<int32_t, std::string> kTexts = {{99, "No such task."},
                                               {101, "Too many tasks are open."},
                                               {238, "You have no right to run this task."},
                                               {2590, "This program can run only in an application server."},
                                               {2591, "An online task cannot run under a browser task."}};


// The browser client's stage (not built) answering `result`, recording the
// depth of the tree it ran at; the previous table back with the object.
struct BROWSER_STAGE {
  static inline int32_t result = TASK_CALL_END;
  static inline int32_t runs = 0;
  static inline int32_t depth = 0;
  explicit BROWSER_STAGE(int32_t answer) {
    result = answer;
    runs = depth = 0;
    RUN_BROWSER_SERVICES s;
    s.task_stage = [](GCTX* c, int32_t) {
      ++runs;
      depth = task_tree_depth(c->tree);
      return result;
    };
    kept = run_browser_services_set(s);
  }
  ~BROWSER_STAGE() { run_browser_services_set(kept); }
  RUN_BROWSER_SERVICES kept;
};

// What a refused or failed call must leave as it was.
struct SNAPSHOT {
  int32_t stack_depth, stack_top, tree_depth, levels, current_code, loads;
  RT_TASK* current;
  SNAPSHOT(APP_RUN_RIG& rig)
      : stack_depth(rig.ctx().ctl_stack().depth()),
        stack_top(rig.ctx().ctl_stack().top()),
        tree_depth(task_tree_depth(rig.ctx().tree)),
        levels(rig.ctx().events.level_count()),
        current_code(rig.ctx().events.current.code),
        loads(rig.loads()),
        current(rig.ctx().tree.cur.rt) {}
  void expect_same(APP_RUN_RIG& rig) const {
    EXPECT_EQ(rig.ctx().ctl_stack().depth(), stack_depth);
    EXPECT_EQ(rig.ctx().ctl_stack().top(), stack_top);
    EXPECT_EQ(task_tree_depth(rig.ctx().tree), tree_depth);
    EXPECT_EQ(rig.ctx().events.level_count(), levels);
    EXPECT_EQ(rig.ctx().events.current.code, current_code);
    EXPECT_EQ(rig.ctx().tree.cur.rt, current);
  }
};

class TaskCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig_->error, "");
    ASSERT_TRUE(texts_.load(kTexts)) << texts_.error;
    ASSERT_EQ(ctx().rt.init(0), 1);
    base_ = task_tree_depth(ctx().tree);
    // The main program under the application's root, an online task under it.
    ASSERT_TRUE(ctx().tree.cur.task && ctx().tree.cur.task->main_program());
    ASSERT_TRUE(rig_->open(P_ORDERS));
    ASSERT_EQ(task_tree_depth(ctx().tree), base_ + 1);
  }
  void TearDown() override {
    while (task_tree_depth(ctx().tree) > base_) rig_->close();
    rig_.reset();
  }

  GCTX& ctx() { return rig_->ctx(); }
  APP_RUN_RIG& rig() { return *rig_; }
  int32_t call_program(int32_t n, int32_t mode = CALL_RUN, CALL_ARGS* args = nullptr) {
    return ctx().rt.task_call(COMP_REF{n, COMP_OWN}, 1, args, 0, 0, -1, mode, 0);
  }
  int32_t call_subtask(int32_t n, int32_t mode = CALL_RUN) {
    return ctx().rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, mode, 0);
  }
  std::string last_line() const { return rig_->last_line(); }

  std::unique_ptr<APP_RUN_RIG> rig_;
  CONST_TEXTS_FILE texts_;
  int32_t base_ = 0;  // the depth of the main program's level
};

TEST_F(TaskCall, RefusalsShowTheirMessageAndLeaveTheContextAsBefore) {
  TASK_REC* hidden = rig().program_rec(P_HIDDEN);
  TASK_REC* denied = rig().program_rec(P_DENIED);
  ASSERT_TRUE(hidden && denied);
  hidden->set_flags(hidden->flags() | PRG_FLAG_NOT_CALLABLE);
  bytes::put_le32(denied->image + TASK_REC::KEYS_AT, static_cast<uint32_t>(RIGHT_NEVER_ALLOWED));
  bytes::put_le32(denied->image + TASK_REC::KEYS_AT + 4, static_cast<uint32_t>(COMP_OWN));

  struct CASE {
    const char* what;
    int32_t program;
    int32_t obj;
    int32_t message;
  };
  const CASE cases[] = {
      {"object number 0", 1, 0, 99},
      {"program beyond the repository", 1, P_COUNT + 1, 99},
      {"program not callable", 1, P_HIDDEN, 99},
      {"right refused", 1, P_DENIED, 238},
      {"browser-client task from an online task", 1, P_PAGE, 2590},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    rig().lines.clear();
    ctx().events.current.code = 7;
    const SNAPSHOT before(rig());
    CALL_ARGS* args = call_args_new()->init_count(2);  // released by the refusal (ASan checks)
    EXPECT_EQ(ctx().rt.task_call(COMP_REF{c.obj, COMP_OWN}, c.program, args, 0, 0, -1, CALL_RUN, 0),
              TASK_CALL_FAILED);
    EXPECT_EQ(last_line(), kTexts.at(c.message));
    EXPECT_EQ(rig().loads(), before.loads);  // nothing was loaded
    before.expect_same(rig());
  }
  app_run_param_clear(ctx(), "BATCH");
  EXPECT_EQ(call_program(P_BATCH), TASK_CALL_OK);
  EXPECT_EQ(app_run_param(ctx(), "BATCH"), "ran");
}

TEST_F(TaskCall, OnlineTaskFromABrowserClientTaskIsRefusedWith2591) {
  ASSERT_TRUE(rig().open(P_WEB));
  const SNAPSHOT before(rig());
  EXPECT_EQ(call_program(P_FORM), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(2591));
  EXPECT_EQ(rig().loads(), before.loads);
  before.expect_same(rig());
}

TEST_F(TaskCall, BrowserTaskRefusedWhileTheServerObjectDoesNotServe) {
  ASSERT_TRUE(rig().open(P_WEB));  // a browser-client owner: only the server check refuses
  auto* server = dynamic_cast<APPSRV_CTX*>(ctx().appsrv_make());
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->running.load(), 0);
  EXPECT_EQ(call_program(P_PAGE), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(2590));
  // While it serves, the call goes on.
  server->running = 1;
  int32_t loads = rig().loads();
  EXPECT_EQ(call_program(P_PAGE), TASK_CALL_END);  // its stage ended it
  EXPECT_EQ(rig().loads(), loads + 1);
  server->running = 0;
  ctx().appsrv_release();
  // A context without the object is no server: nothing refuses.
  loads = rig().loads();
  EXPECT_EQ(call_program(P_PAGE), TASK_CALL_END);
  EXPECT_EQ(rig().loads(), loads + 1);
}

TEST_F(TaskCall, SubtaskWithoutDefinitionFailsSilently) {
  // The online task's subtask record as a header without a stored task holds it.
  TASK_DEF* orders = ctx().tree.cur.task;
  ASSERT_EQ(orders->subtasks.size(), 1u);
  const int32_t n = 1;
  bytes::put_le32(orders->subtasks[0].image + TASK_REC::IMAGE_SIZE_AT, 0);
  rig().lines.clear();
  const SNAPSHOT before(rig());
  EXPECT_EQ(call_subtask(n), TASK_CALL_FAILED);
  EXPECT_TRUE(rig().lines.empty());
  EXPECT_EQ(rig().loads(), before.loads);
  before.expect_same(rig());
  // A subtask number the task does not have is refused with 99.
  EXPECT_EQ(call_subtask(n + 1), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(99));
  EXPECT_EQ(rig().loads(), before.loads);
  before.expect_same(rig());
}

TEST_F(TaskCall, TwoHundredFiftySixLevelsAllowAFurtherCallAndTwoHundredFiftySevenRefuseIt) {
  // Levels of the loaded online task's definition fill the tree.
  TASK_DEF* filler = ctx().tree.cur.task;
  std::vector<RT_TASK*> fillers;
  while (task_tree_depth(ctx().tree) < TASK_CALL_MAX_DEPTH) {
    RT_TASK* rt = task_level_push(ctx(), filler);
    ASSERT_NE(rt, nullptr);
    fillers.push_back(rt);
  }
  const int32_t loads = rig().loads();
  app_run_param_clear(ctx(), "BATCH");
  EXPECT_EQ(call_program(P_BATCH), TASK_CALL_OK);
  EXPECT_EQ(rig().loads(), loads + 1);
  EXPECT_EQ(app_run_param(ctx(), "BATCH"), "ran");
  EXPECT_EQ(task_tree_depth(ctx().tree), TASK_CALL_MAX_DEPTH);

  ASSERT_NE(task_level_push(ctx(), filler), nullptr);
  ASSERT_EQ(task_tree_depth(ctx().tree), TASK_CALL_MAX_DEPTH + 1);
  ctx().events.current.code = 3;
  const SNAPSHOT before(rig());
  EXPECT_EQ(call_program(P_BATCH), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(101));
  EXPECT_EQ(rig().loads(), loads + 1);
  before.expect_same(rig());
  while (task_tree_depth(ctx().tree) > base_ + 1) task_level_pop(ctx());
}

TEST_F(TaskCall, AFullApplicationStackRefusesTheCallWith101) {
  // A component's program needs a push on the stack of current applications.
  const COMPONENT comp(7);
  const int32_t comp_index = comp.index;
  CTL_STACK& stack = ctx().ctl_stack();
  while (stack.depth() < CTL_STACK::DEPTH) stack.push(0);
  const SNAPSHOT before(rig());
  EXPECT_EQ(ctx().rt.task_call(COMP_REF{P_BATCH, comp_index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(101));
  EXPECT_EQ(rig().loads(), before.loads);
  before.expect_same(rig());
  while (stack.depth() > 1) stack.pop();
  // So is an application index outside the application table.
  const COMPONENT beyond(CTL_VEC::SLOTS + 5);
  const SNAPSHOT again(rig());
  EXPECT_EQ(ctx().rt.task_call(COMP_REF{P_BATCH, beyond.index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), kTexts.at(101));
  EXPECT_EQ(rig().loads(), again.loads);
  again.expect_same(rig());
}

TEST_F(TaskCall, TheRunChoosesTheLoopByKindAndEndsTheTask) {
  struct CASE {
    char kind;
    int32_t program;
    const char* ran;  // the parameter its loop sets; null: the browser client's stage
    int32_t result;
  };
  const CASE cases[] = {{'O', P_FORM, "FORM", TASK_CALL_OK}, {'B', P_BATCH, "BATCH", TASK_CALL_OK},
                        {'R', P_PAGE, nullptr, TASK_CALL_END}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind);
    // A browser-client task runs under a browser-client owner.
    if (c.kind == 'R') {
      ASSERT_TRUE(rig().open(P_WEB));
    }
    const int32_t depth = task_tree_depth(ctx().tree);
    const int32_t levels = ctx().events.level_count();
    RT_TASK* caller = ctx().tree.cur.rt;
    const int32_t loads = rig().loads();
    for (const char* p : {"FORM", "BATCH"}) app_run_param_clear(ctx(), p);
    const BROWSER_STAGE stage(c.result);
    EXPECT_EQ(call_program(c.program), c.result);
    // Only the loop of its kind ran.
    for (const char* p : {"FORM", "BATCH"})
      EXPECT_EQ(app_run_param(ctx(), p), c.ran && std::string(c.ran) == p ? "ran" : "none") << p;
    EXPECT_EQ(BROWSER_STAGE::runs, c.ran ? 0 : 1);
    if (!c.ran) {
      EXPECT_EQ(BROWSER_STAGE::depth, depth + 1);
    }
    EXPECT_EQ(rig().loads(), loads + 1);
    // The task ended: its level is gone, the caller current again.
    EXPECT_EQ(task_tree_depth(ctx().tree), depth);
    EXPECT_EQ(ctx().tree.cur.rt, caller);
    EXPECT_EQ(ctx().events.level_count(), levels);
    if (c.kind == 'R') rig().close();
  }
}

TEST_F(TaskCall, AnOnlineTaskInBackgroundModeIsInitialisedAndClosedWithoutALoop) {
  BACKGROUND bg(1);
  const int32_t levels = ctx().events.level_count();
  const int32_t depth = task_tree_depth(ctx().tree);
  const int32_t loads = rig().loads();
  app_run_param_clear(ctx(), "FORM");
  EXPECT_EQ(call_program(P_FORM), TASK_CALL_FAILED);
  EXPECT_EQ(rig().loads(), loads + 1);  // loaded and started
  EXPECT_EQ(app_run_param(ctx(), "FORM"), "none");  // its loop never ran
  EXPECT_EQ(task_tree_depth(ctx().tree), depth);  // and it was closed
  EXPECT_EQ(ctx().events.level_count(), levels);
}

TEST_F(TaskCall, ABrowserTaskThatDisablesTheInteractiveRunEndsAfterItsStart) {
  ASSERT_TRUE(rig().open(P_WEB));
  const int32_t depth = task_tree_depth(ctx().tree);
  const int32_t loads = rig().loads();
  const BROWSER_STAGE stage(TASK_CALL_END);
  EXPECT_EQ(call_program(P_QUIET), TASK_CALL_FAILED);
  EXPECT_EQ(rig().loads(), loads + 1);
  EXPECT_EQ(task_tree_depth(ctx().tree), depth);
  EXPECT_EQ(BROWSER_STAGE::runs, 0);
}

TEST_F(TaskCall, AStageThatKeepsTheTaskOpenLeavesItsLevel) {
  ASSERT_TRUE(rig().open(P_WEB));
  const int32_t depth = task_tree_depth(ctx().tree);
  const int32_t levels = ctx().events.level_count();
  const BROWSER_STAGE stage(TASK_CALL_OPEN);
  EXPECT_EQ(call_program(P_PAGE), TASK_CALL_OPEN);
  // The level stays in the tree with its task (not closed); the action level is popped.
  EXPECT_EQ(ctx().events.level_count(), levels);
  ctx().tree.levels_rebuild(ctx().tree.current());
  EXPECT_EQ(task_tree_depth(ctx().tree), depth + 1);
  ASSERT_NE(ctx().tree.task_at(depth), nullptr);
  EXPECT_EQ(ctx().tree.task_at(depth)->name(), "Page");
  task_tree_select_top(ctx().tree);
}

TEST_F(TaskCall, TheCallersEventRecordAndRuntimeEventComeBack) {
  DISPATCH_STATE* dispatch = dispatch_state(&ctx());
  ASSERT_NE(dispatch, nullptr);
  ctx().events.current.code = 77;
  dispatch->event.code = 5;
  app_run_param_clear(ctx(), "PING");
  EXPECT_EQ(call_program(P_PING), TASK_CALL_OK);
  EXPECT_EQ(app_run_param(ctx(), "PING"), "ran");  // the called task dispatched its event
  EXPECT_EQ(ctx().events.current.code, 77);
  EXPECT_EQ(dispatch->event.code, 5);
  EXPECT_EQ(call_program(P_FORM), TASK_CALL_OK);  // its loop dispatched events
  EXPECT_EQ(ctx().events.current.code, 77);
  EXPECT_EQ(dispatch->event.code, 5);
  // Restored even when the called task fails to start.
  BACKGROUND bg(1);
  EXPECT_EQ(call_program(P_FORM), TASK_CALL_FAILED);
  EXPECT_EQ(ctx().events.current.code, 77);
  EXPECT_EQ(dispatch->event.code, 5);
}

// The caller's runtime event and pending handler, kept by the call on its
// own frame, come back however the call ends: run, nested in calls of its
// own (each inner call puts back what its caller had), refused at the load,
// failed at the start. Every close on the way (the run layer's test point)
// leaves others in the context's records.
TEST_F(TaskCall, TheCallersRuntimeEventAndPendingHandlerComeBackHoweverTheCallEnds) {
  DISPATCH_STATE* dispatch = dispatch_state(&ctx());
  ASSERT_NE(dispatch, nullptr);
  TASK_REC* batch = rig().program_rec(P_BATCH);
  ASSERT_NE(batch, nullptr);
  const int32_t batch_id = batch->id();
  RUN_TEST_POINTS points;
  points.task_closing = [](GCTX* c) {
    if (DISPATCH_STATE* d = dispatch_state(c)) {
      d->event.code = 99;
      d->event.form_id = 0;
      d->snapshot.time_letter = 'X';
      d->snapshot.word_a = 0;
    }
  };
  const RUN_TEST_POINTS kept_points = run_test_points_set(points);
  struct CASE {
    const char* name;
    int32_t program;
    bool background;  // an online task does not start in background mode
    bool load_fails;  // the program's record names a program the file lacks
    int32_t result;
    const char* nest;  // "NEST" after the call; null: none set
  };
  const CASE cases[] = {
      {"a run", P_PING, false, false, TASK_CALL_OK, nullptr},
      {"nested calls", P_NEST, false, false, TASK_CALL_OK, "3"},
      {"a failed load", P_BATCH, false, true, TASK_CALL_FAILED, nullptr},
      {"a failed start", P_FORM, true, false, TASK_CALL_FAILED, nullptr},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ctx().events.current.code = 77;
    dispatch->event.code = 5;
    dispatch->event.form_id = 9;
    dispatch->snapshot.time_letter = 'S';
    dispatch->snapshot.word_a = 31;
    RT_TASK* caller = ctx().tree.cur.rt;
    ASSERT_NE(caller, nullptr);
    caller->pending_handler = 3;
    app_run_param_clear(ctx(), "NEST");
    const std::string unset = app_run_param(ctx(), "NEST");
    batch->set_id(c.load_fails ? 999 : batch_id);
    const SNAPSHOT before(rig());
    {
      BACKGROUND bg(c.background ? 1 : env_globals().background_mode);
      EXPECT_EQ(call_program(c.program), c.result);
    }
    before.expect_same(rig());
    std::string nest = app_run_param(ctx(), "NEST");
    nest.erase(0, nest.find_first_not_of(' '));
    EXPECT_EQ(nest, c.nest ? c.nest : unset);
    EXPECT_EQ(dispatch->event.code, 5);
    EXPECT_EQ(dispatch->event.form_id, 9);
    EXPECT_EQ(dispatch->snapshot.time_letter, 'S');
    EXPECT_EQ(dispatch->snapshot.word_a, 31);
    EXPECT_EQ(caller->pending_handler, 3);
    dispatch->snapshot.time_letter = 'N';
    dispatch->snapshot.word_a = 0;
    caller->pending_handler = 0;
  }
  run_test_points_set(kept_points);
  batch->set_id(batch_id);
}

// A call from the main program alone runs the called task under it.
TEST_F(TaskCall, ACallAtTheTopLevelRunsUnderTheMainProgram) {
  rig().close();  // only the main program is open
  ASSERT_EQ(task_tree_depth(ctx().tree), base_);
  RT_TASK* main = ctx().tree.cur.rt;
  DISPATCH_STATE* dispatch = dispatch_state(&ctx());
  ASSERT_NE(dispatch, nullptr);
  dispatch->event.code = 5;
  app_run_param_clear(ctx(), "PING");
  EXPECT_EQ(call_program(P_PING), TASK_CALL_OK);
  EXPECT_EQ(app_run_param(ctx(), "PING"), "ran");
  EXPECT_EQ(dispatch->event.code, 5);  // the raise that waited kept it
  EXPECT_EQ(ctx().tree.cur.rt, main);
  EXPECT_EQ(task_tree_depth(ctx().tree), base_);
}

TEST_F(TaskCall, DestinationLevelFourIsTheCurrentDepthAndAnExplicitLevelIsGiven) {
  for (int32_t kind : {-1, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    const int32_t depth = task_tree_depth(ctx().tree);
    app_run_param_clear(ctx(), "BATCH");
    EXPECT_EQ(ctx().rt.task_call(COMP_REF{P_BATCH, COMP_OWN}, 1, nullptr, 0, 0, kind, CALL_RUN, 0), TASK_CALL_OK);
    EXPECT_EQ(app_run_param(ctx(), "BATCH"), "ran");
    EXPECT_EQ(task_tree_depth(ctx().tree), depth);
  }
}

TEST_F(TaskCall, AFailedLoadIsLoggedAsTheLoadsEnd) {
  const char kept_letter = local_language_letter();
  // A program whose record names a program the control file does not
  // hold: its load fails.
  TASK_REC* batch = rig().program_rec(P_BATCH);
  ASSERT_NE(batch, nullptr);
  batch->set_id(999);
  for (const char letter : {'E', 'J'}) {
    SCOPED_TRACE(letter);
    local_language_letter_set(letter);
    std::vector<std::string> texts;
    {
      const CONTEXT_MONITOR_FILE log(ctx());
      const SNAPSHOT before(rig());
      EXPECT_EQ(call_program(P_BATCH), TASK_CALL_FAILED);
      before.expect_same(rig());
      for (const std::string& t : log.texts())
        if (t.find(">>>>  DEBUG >>>>") == std::string::npos) texts.push_back(t);
    }
    // Beside the debug lines, one line: the load's end; with the letter J two more after it, the
    // start and the end of the task event that follows (the monitor's
    // built-in texts: the rig's constant file has none of them).
    std::vector<std::string> expected = {"      Ends Load Task"};
    if (letter == 'J') {
      expected.push_back("      Starts Closing ?? Task - 'Orders ()'");
      expected.push_back("      <<Ends Close Task");
    }
    EXPECT_EQ(texts, expected);
  }
  local_language_letter_set(kept_letter);
}

TEST_F(TaskCall, TheArgumentListGoesToTheCalledTask) {
  // The online task's Qty is the called task's first parameter, which its
  // record suffix sets to 42.
  CALL_ARG list[1] = {};
  list[0].level = 0;
  list[0].field = 1;
  CALL_ARGS* args = call_args_new()->init_list(1, list, 0);
  EXPECT_EQ(ctx().evaluator.eval_logical(1, 0), 0);
  EXPECT_EQ(call_program(P_ARGS, CALL_RUN, args), TASK_CALL_OK);  // released by the task's close
  EXPECT_EQ(ctx().evaluator.eval_logical(1, 0), 1);
}

TEST_F(TaskCall, AResidentSubtaskIsRegisteredWithItsParentAndEndedByMode6) {
  ASSERT_TRUE(rig().open(P_WEB));
  RT_TASK* parent = ctx().tree.cur.rt;
  const int32_t depth = task_tree_depth(ctx().tree);
  const int32_t n = 1;
  {
    const BROWSER_STAGE stage(0);
    EXPECT_EQ(call_subtask(n, CALL_RESIDENT), TASK_CALL_OK);
  }
  ASSERT_EQ(parent->sub_count, 1);
  EXPECT_EQ(parent->sub_tasks[0]->name(), "SUB");
  RT_TASK* child = parent->sub_rts[0];
  EXPECT_EQ(ctx().tree.cur.rt, parent);
  // Not closed: its level is still in the tree.
  EXPECT_TRUE(ctx().tree.select_by_id(child->rt_id, false));
  task_tree_select_top(ctx().tree);
  ASSERT_EQ(ctx().tree.cur.rt, child);

  // Resumed with mode 5 while its run keeps it open: it stays listed.
  {
    const BROWSER_STAGE stage(TASK_CALL_OPEN);
    EXPECT_EQ(ctx().rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, CALL_RESUME, 0), TASK_CALL_OPEN);
  }
  EXPECT_EQ(parent->sub_count, 1);
  ctx().tree.select_by_id(child->rt_id, false);
  task_tree_select_top(ctx().tree);
  ASSERT_EQ(ctx().tree.cur.rt, child);

  // Resumed with mode 6 (the task call finds it in its parent's lists): it
  // ends, its level closed.
  {
    const BROWSER_STAGE stage(0);
    EXPECT_EQ(ctx().rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, CALL_RESUME_END, 0), TASK_CALL_OK);
  }
  EXPECT_EQ(parent->sub_count, 0);
  EXPECT_EQ(task_tree_depth(ctx().tree), depth);
  EXPECT_EQ(ctx().tree.cur.rt, parent);
}

// ---- the context ----

TEST(Context, TheDefaultContextKeepsItsIdAndASecondTakesANewOne) {
  ASSERT_EQ(gctx_count(), 0);
  {
    GCTX main(GCTX_DEFAULT_ID);
    EXPECT_EQ(main.context_id(), -1.0);
    EXPECT_FALSE(main.own_id());
    EXPECT_TRUE(main.is_default());
    EXPECT_FALSE(main.not_default());
    ASSERT_NE(CTX_MGR::instance(), nullptr);  // the first context made the table
    CTX_MGR* table = CTX_MGR::instance();
    {
      GCTX session(0);
      EXPECT_GT(session.context_id(), 0.0);
      EXPECT_TRUE(session.own_id());
      EXPECT_TRUE(session.not_default());
      GCTX other(0);
      EXPECT_NE(other.context_id(), session.context_id());
      GCTX given(42.0);
      EXPECT_EQ(given.context_id(), 42.0);
      EXPECT_FALSE(given.own_id());
    }
    EXPECT_EQ(CTX_MGR::instance(), table);  // not the last one
  }
  EXPECT_EQ(CTX_MGR::instance(), nullptr);  // the last context freed it
  EXPECT_EQ(gctx_count(), 0);
}

TEST(Context, ANameHeldByAnotherContextIsRefused) {
  GCTX main(GCTX_DEFAULT_ID);
  CTX_MGR* table = CTX_MGR::instance();
  ASSERT_NE(table, nullptr);
  GCTX* a = table->new_context();
  GCTX* b = table->new_context();
  EXPECT_EQ(a->name_set("Sales", 5), 1);
  EXPECT_EQ(table->id_by_name("SALES", 0), a->context_id());
  EXPECT_EQ(b->name_set("sales", 5), 0);
  EXPECT_STREQ(b->name(), "");
  EXPECT_EQ(a->name_set("SALES", 5), 1);  // its own name again
  EXPECT_STREQ(a->name(), "SALES");
  // Names are kept to 128 characters.
  const std::string longer(200, 'n');
  EXPECT_EQ(b->name_set(longer.c_str(), 200), 1);
  EXPECT_EQ(std::string(b->name()), std::string(128, 'n'));
  table->delete_context(a);
  table->delete_context(b);
  EXPECT_EQ(table->count(), 0);
}

TEST(Context, UseEndKeepsTheContextInUseOutsideBackgroundMode) {
  GCTX main(GCTX_DEFAULT_ID);
  EXPECT_TRUE(main.in_use());
  {
    BACKGROUND gui(0);
    main.use_end();
    EXPECT_TRUE(main.in_use());
  }
  BACKGROUND bg(1);
  main.use_end();
  EXPECT_FALSE(main.in_use());
  main.use_begin();
  EXPECT_TRUE(main.in_use());
}

TEST(Context, TheDefaultContextHoldsTheDefaultName) {
  GCTX main(GCTX_DEFAULT_ID);
  int32_t length = 0;
  void* value = nullptr;
  ASSERT_EQ(main.params.get("CTX", &length, &value, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(value), static_cast<size_t>(length)), "DefaultContext");
}

// ---- the runtime object ----

// The runtime started on the call application (its main program loaded by
// the runtime's own program call).
class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig_->error, "");
  }
  GCTX& ctx() { return rig_->ctx(); }
  std::unique_ptr<APP_RUN_RIG> rig_;
};

TEST_F(Runtime, InitTwiceReturnsOneAndTermWithoutInitDoesNothing) {
  ctx().rt.term();  // never initialised
  EXPECT_FALSE(ctx().rt.initialised());
  EXPECT_EQ(app_run_param(ctx(), "MAINSUFFIX"), "none");
  EXPECT_EQ(ctx().rt.init(0), 1);
  EXPECT_TRUE(ctx().rt.initialised());
  // The main program was called: loaded under the application's root and
  // its task prefix run.
  EXPECT_EQ(rig_->loads(), 1);
  EXPECT_EQ(app_run_param(ctx(), "MAINPREFIX"), "ran");
  EXPECT_EQ(task_tree_depth(ctx().tree), 2);
  ASSERT_NE(ctx().tree.cur.task, nullptr);
  EXPECT_TRUE(ctx().tree.cur.task->main_program());
  EXPECT_EQ(ctx().tree.cur.task->name(), "Main");
  EXPECT_EQ(ctx().rt.init(0), 1);
  EXPECT_EQ(rig_->loads(), 1);
  ctx().rt.term();
  EXPECT_FALSE(ctx().rt.initialised());
  EXPECT_EQ(app_run_param(ctx(), "MAINSUFFIX"), "ran");  // the main program's end ran its suffix
  EXPECT_EQ(ctx().ctl_stack().depth(), 1);
}

// A component's application: its main program and a batch, each marking
// its run in a parameter (the main program's end takes the mark of the
// using application's end); the application that uses it opens it with
// itself, and has no program 2 of its own.
const char* const kLibrary = R"J({"name": "Library", "database": "D",
  "programs": [
    {"id": 1, "name": "Library main", "kind": "B", "task": {"id": 1, "name": "Library main",
      "expressions": ["SetParam('LIBMAIN','ran')", "SetParam('LIBEND',GetParam('MAINEND'))"],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]},
                   {"when": "task_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 2, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals",
      "expressions": ["1=1", "SetParam('TOTALS','ran')"], "end": 1, "end_when": "A",
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}}]})J";

std::string user_of(const std::string& library) {
  return R"J({"name": "User", "database": "D",
    "components": [{"id": 3, "name": "Library", "file": ")J" + library + R"J(", "immediate": true,
      "programs": [{"id": 5, "name": "Totals"}]}],
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "components": [3],
      "expressions": ["SetParam('MAINEND','ran')"], "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "task_suffix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]}]}}]})J";
}

TEST(RuntimeComponent, AComponentProgramStartsItsApplicationOnceAndEndsItAfterItsUsers) {
  char templ[] = "/tmp/qnlibXXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string library = std::string(templ) + "/LIBRARY.kvf";
  ASSERT_EQ(app_run_write(kLibrary, library), "");
  {
    APP_RUN_RIG rig(user_of(library));
    ASSERT_EQ(rig.error, "");
    GCTX& ctx = rig.ctx();
    CTL_APP* user = ctl_vec().get_app(0);
    ASSERT_TRUE(user && user->comp_count() == 1);
    const int32_t comp_index = user->comp_at(0)->comp_index();
    const int32_t comp_app = user->comp_at(0)->app_index();
    ASSERT_GT(comp_app, 0);

    // The start runs the using application's main program only.
    ASSERT_EQ(ctx.rt.init(0), 1);
    EXPECT_EQ(rig.loads(), 1);
    EXPECT_EQ(app_run_param(ctx, "LIBMAIN"), "none");
    const int32_t depth = task_tree_depth(ctx.tree);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      app_run_param_clear(ctx, "TOTALS");
      EXPECT_EQ(ctx.rt.task_call(COMP_REF{2, comp_index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_OK);
      EXPECT_EQ(app_run_param(ctx, "TOTALS"), "ran");
      EXPECT_EQ(ctx.ctl_stack().depth(), 1);
      EXPECT_EQ(ctx.ctl_stack().top(), 0);
      EXPECT_EQ(task_tree_depth(ctx.tree), depth);
      // The component's application started once (its main program loaded
      // with the first call), then only its program.
      EXPECT_EQ(rig.loads(), i == 0 ? 3 : 4);
      EXPECT_EQ(app_run_param(ctx, "LIBMAIN"), i == 0 ? "ran" : "none");
      app_run_param_clear(ctx, "LIBMAIN");
    }
    EXPECT_TRUE(ctx.tree.app_word_isset(comp_app, 1));
    // The end: the using application first, the component after it.
    ctx.rt.apps_end();
    EXPECT_EQ(app_run_param(ctx, "MAINEND"), "ran");
    EXPECT_EQ(app_run_param(ctx, "LIBEND"), "ran");
    EXPECT_EQ(app_run_param(ctx, "LIBMAIN"), "none");
    EXPECT_FALSE(ctx.tree.app_word_isset(comp_app, 1));
    ctx.rt.term();
  }
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
}

// A main program that runs no loop (an online one in background mode) is
// loaded, started and closed again: the application runs on from its root.
TEST(RuntimeStart, AMainProgramWithoutALoopLeavesOnlyTheApplicationsRoot) {
  APP_RUN_RIG rig(R"({"name": "Online", "database": "D", "programs": [{"id": 1, "name": "Main", "kind": "O",
    "task": {"id": 1, "name": "Main", "columns": [{"name": "X", "attribute": "N", "whole": 3}]}}]})");
  ASSERT_EQ(rig.error, "");
  BACKGROUND bg(1);
  EXPECT_EQ(rig.ctx().rt.init(0), 1);
  EXPECT_EQ(rig.loads(), 1);
  EXPECT_EQ(task_tree_depth(rig.ctx().tree), 1);
  EXPECT_EQ(rig.ctx().tree.cur.task, nullptr);
  rig.ctx().rt.term();
}

TEST(RuntimeFiles, ADataFileBeyondTheTableThrows) {
  GCTX ctx(GCTX_DEFAULT_ID);
  ctx.rt.file_table_make(3);
  EXPECT_NO_THROW(ctx.rt.file_entry(3));
  EXPECT_THROW(ctx.rt.file_entry(4), RT_FILE_TABLE::ILLEGAL_BOUNDERY);
  EXPECT_THROW(ctx.rt.file_entry(0), RT_FILE_TABLE::ILLEGAL_BOUNDERY);
}

}  // namespace
