// Program calls and browser-client commands over a real context on the
// start-up's tables: an application made by the application builder opened
// as the main application, its programs called by the runtime's own task
// call, the commands' events and actions read back from the context's event
// queue, the request's state in the context's application-server object.
// The tree's navigation of the commands of kinds 5 and 6 over an
// application that uses a started component. The browser client's stage
// (a layer not built) answers the loop result of the browser-client tasks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "request/mrg/appsrv_ctx.h"
#include "rt/event/event_q.h"
#include "rt/prg_call_install.h"
#include "rt/run/rt.h"
#include "rt/run/run_services.h"
#include "support/app_run_rig.h"
#include "support/component_app.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

enum : int32_t { P_MAIN = 1, P_BATCH, P_PAGE, P_FORM };

const char* const kApp = R"J({"name": "Calls", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
    {"id": 10, "name": "Batch", "kind": "B", "task": {"id": 1, "name": "BATCH",
      "expressions": ["1=1", "SetParam('BATCH','ran')"], "end": 1, "end_when": "A",
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 20, "name": "Page", "kind": "R", "task": {"id": 1, "name": "PAGE",
      "expressions": ["1=1", "SetParam('HANDLER','ran')"],
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]},
                   {"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 30, "name": "Form", "kind": "O", "task": {"id": 1, "name": "FORM"}}]})J";

// The browser client's stage (not built) answering `result` for the
// browser-client tasks, counting its runs; the tree's depth and the
// current task's name it saw at its last run.
// The context's application stack it saw: its depth, the top pair and the
// application below it.
struct BROWSER_STAGE {
  static inline int32_t result = TASK_CALL_END;
  static inline int32_t runs = 0;
  static inline int32_t depth = 0;
  static inline std::string task;
  static inline int32_t stack_depth = 0, top_app = 0, top_comp = 0, below_app = 0;
  explicit BROWSER_STAGE(int32_t answer) {
    result = answer;
    runs = 0;
    depth = 0;
    task.clear();
    RUN_BROWSER_SERVICES s;
    s.task_stage = [](GCTX* g, int32_t) {
      ++runs;
      depth = task_tree_depth(g->tree);
      task = g->tree.cur.task ? g->tree.cur.task->name() : "";
      CTL_STACK& st = g->ctl_stack();
      stack_depth = st.depth();
      top_app = st.top();
      top_comp = st.top_second();
      st.pop();
      below_app = st.top();
      st.push_pair(top_app, top_comp);
      return result;
    };
    kept = run_browser_services_set(s);
  }
  ~BROWSER_STAGE() { run_browser_services_set(kept); }
  BROWSER_STAGE(const BROWSER_STAGE&) = delete;
  BROWSER_STAGE& operator=(const BROWSER_STAGE&) = delete;
  RUN_BROWSER_SERVICES kept;
};

// The queued events and actions, oldest first: the code, for data of one
// word its value, for other data its length in brackets; the queue emptied.
std::string queued_of(GCTX& ctx) {
  EVENT_Q& q = ctx.events.main_queue();
  std::string out;
  for (int32_t i = 0; i < q.count(); ++i) {
    EVENT_REC r;
    q.event_at(i, r);
    std::string l = std::to_string(r.code);
    if (r.w(4) == 1) l += r.w(3) ? " [" + std::to_string(r.w(3)) + "]" : " " + std::to_string(r.w(2));
    out += (out.empty() ? "" : "; ") + l;
  }
  ctx.events.events_flush(0);
  return out;
}

class PrgCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig_->error, "");
    ASSERT_EQ(ctx().rt.init(0), 1);
    base_ = task_tree_depth(ctx().tree);
    ASSERT_TRUE(ctx().tree.cur.task && ctx().tree.cur.task->main_program());
    ctx().appsrv_make();
    srv_ = APPSRV_CTX::of(&ctx());
    ASSERT_NE(srv_, nullptr);
    srv_->running = 1;
  }
  void TearDown() override {
    ctx().events.events_flush(0);
    for (int k = 0; k < 5 && task_tree_depth(ctx().tree) > base_; ++k) rig_->close();
    srv_->running = 0;
    ctx().appsrv_release();
    rig_.reset();
  }
  GCTX& ctx() { return rig_->ctx(); }
  CTL_STACK& stack() { return ctx().ctl_stack(); }
  std::string queued() { return queued_of(ctx()); }
  void control_set(const char* name, const std::string& v) {
    if (v.empty())
      srv_->args.control.set(name, 0, nullptr, 0, 1, 0, 0);
    else
      srv_->args.control.set(name, static_cast<int32_t>(v.size()), v.data(), 'A', 0, 0, 1);
  }
  // The levels the test opened closed.
  void close_to_base() {
    task_tree_select_level(ctx().tree, ctx().tree.depth());
    for (int k = 0; k < 8 && task_tree_depth(ctx().tree) > base_; ++k) rig_->close();
    ASSERT_EQ(task_tree_depth(ctx().tree), base_);
  }
  bool control_has(const char* name) {
    int32_t length = 0;
    void* value = nullptr;
    return srv_->args.control.get(name, &length, &value, nullptr, nullptr) == 1;
  }

  std::unique_ptr<APP_RUN_RIG> rig_;
  APPSRV_CTX* srv_ = nullptr;
  int32_t base_ = 0;
};

// Modes 0 to 2 run the program to its end with the saved word 0: the call
// is done unless the context's request is pending, which only TRMCTX "Y"
// of an authenticated session ends; mode 2 empties the request's
// dictionary first (its TRMCTX is gone). Modes 5 and 6 are done whatever
// the call gives, with their own saved word.
TEST_F(PrgCall, StatusesOfARunToTheEndFollowTheRequestsState) {
  struct CASE {
    int32_t mode, pending;
    const char* trmctx;
    bool authenticated;
    int32_t status;
  };
  const CASE cases[] = {
      {0, 0, "", true, CALL_DONE},    {0, 1, "", true, CALL_PENDING},  {0, 1, "Y", true, CALL_DONE},
      {0, 1, "yes", true, CALL_DONE}, {0, 1, "N", true, CALL_PENDING},
      {0, 1, "Y", false, CALL_PENDING},  // only the authenticated session ends its pending state
      {1, 0, "", true, CALL_DONE},    {1, 1, "Y", true, CALL_DONE},    {2, 0, "", true, CALL_DONE},
      {2, 1, "Y", true, CALL_PENDING},  // its dictionary was emptied before the check
      {5, 1, "", true, CALL_DONE},    {6, 1, "", true, CALL_DONE},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pending " << c.pending << " trmctx " << c.trmctx
                                    << " authenticated " << c.authenticated);
    srv_->pending_request = c.pending;
    control_set("TRMCTX", c.trmctx);
    srv_->request_sequence = c.authenticated ? 1 : 0;
    srv_->user = c.authenticated ? "ANNA" : "";
    ctx().rt.saved_word_set(-1);
    app_run_param_clear(ctx(), "BATCH");
    const int32_t depth = task_tree_depth(ctx().tree);
    EXPECT_EQ(prg_call_mode(stack(), COMP_REF{P_BATCH, COMP_OWN}, 1, c.mode), c.status);
    EXPECT_EQ(ctx().rt.saved_word_get(), c.mode <= 2 ? 0 : c.mode);
    // Modes 0 to 2 ran the batch; the tree is as before.
    EXPECT_EQ(app_run_param(ctx(), "BATCH"), c.mode <= 2 ? "ran" : "none");
    EXPECT_EQ(task_tree_depth(ctx().tree), depth);
    EXPECT_EQ(control_has("TRMCTX"), *c.trmctx && c.mode != 2);
  }
}

// A call that fails (a program the application does not have) reports the
// program done from a program, the loop done from another task.
TEST_F(PrgCall, AFailedCallFromAProgramOrATask) {
  EXPECT_EQ(prg_call_mode(stack(), COMP_REF{99, COMP_OWN}, 1, 0), CALL_PROGRAM_DONE);
  ASSERT_TRUE(rig_->open(P_FORM));
  EXPECT_FALSE(ctx().tree.cur.task->main_program());
  EXPECT_EQ(prg_call_mode(stack(), COMP_REF{99, COMP_OWN}, 1, 0), CALL_LOOP_DONE);
  rig_->close();
}

// Modes 3 and 4 re-enter an open browser-client task: a run that ended it
// reports the loop done, a failed one done, the others leave the request
// pending.
TEST_F(PrgCall, ModesThreeAndFourReenterAnOpenBrowserTask) {
  struct CASE {
    int32_t mode, result, status;
  };
  const CASE cases[] = {{3, TASK_CALL_END, CALL_LOOP_DONE}, {3, TASK_CALL_FAILED, CALL_DONE},
                        {3, TASK_CALL_OPEN, CALL_PENDING},  {3, TASK_CALL_OK, 0},
                        {4, TASK_CALL_END, CALL_LOOP_DONE}, {4, TASK_CALL_FAILED, CALL_DONE},
                        {4, TASK_CALL_OPEN, CALL_PENDING},  {4, 7, 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " result " << c.result);
    ASSERT_TRUE(rig_->open(P_PAGE));
    const BROWSER_STAGE stage(c.result);
    EXPECT_EQ(prg_call_mode(stack(), COMP_REF{P_PAGE, COMP_OWN}, 1, c.mode), c.status);
    EXPECT_EQ(BROWSER_STAGE::runs, 1);
    EXPECT_EQ(ctx().rt.saved_word_get(), c.mode);
    close_to_base();
  }
}

// By reference: the program's id becomes its position; a browser-client
// program runs in mode 3 and, left pending, ends with level 1 selected. An
// id the application does not have calls nothing.
TEST_F(PrgCall, AReferenceTakesItsPositionAndABrowserProgramRunsInModeThree) {
  ASSERT_TRUE(rig_->open(P_PAGE));
  const BROWSER_STAGE stage(TASK_CALL_OK);
  COMP_REF r{20, COMP_OWN};
  EXPECT_EQ(prg_call_by_ref(stack(), &r, 0), 0);
  EXPECT_EQ(r.obj, P_PAGE);
  EXPECT_EQ(BROWSER_STAGE::runs, 1);
  EXPECT_EQ(ctx().rt.saved_word_get(), 3);
  EXPECT_EQ(ctx().tree.selected_level(), 1);
  close_to_base();
  const int32_t loads = rig_->loads();
  COMP_REF none{99, COMP_OWN};
  EXPECT_EQ(prg_call_by_ref(stack(), &none, 0), 0);
  EXPECT_EQ(rig_->loads(), loads);
  EXPECT_EQ(BROWSER_STAGE::runs, 1);
  // A batch program by its id runs in the mode given.
  app_run_param_clear(ctx(), "BATCH");
  COMP_REF batch{10, COMP_OWN};
  EXPECT_EQ(prg_call_by_ref(stack(), &batch, 0), CALL_DONE);
  EXPECT_EQ(batch.obj, P_BATCH);
  EXPECT_EQ(app_run_param(ctx(), "BATCH"), "ran");
}

// The applications a client task runs under, pushed for its call: the
// outer owner's application, then the owner's application and component
// (0 alone without an owner); a main program is nobody's owner. Values
// set on the real runtime tasks so that each level is told apart.
TEST_F(PrgCall, AClientTaskRunsUnderItsOwnersApplications) {
  // The tree: an empty root level, the main program, then three tasks.
  ASSERT_EQ(base_, 2);
  ASSERT_EQ(ctx().tree.task_at(0), nullptr);
  ASSERT_TRUE(rig_->open(P_PAGE));
  ASSERT_TRUE(rig_->open(P_FORM));
  ASSERT_TRUE(rig_->open(P_BATCH));
  TASK_TREE& tree = ctx().tree;
  ASSERT_EQ(task_tree_depth(tree), 5);
  struct KEPT {
    RT_TASK* rt;
    int32_t app, comp;
  };
  std::vector<KEPT> kept;
  for (int32_t l = 3; l <= 5; ++l) {
    RT_TASK* r = tree.rt_task_at(l - 1);
    ASSERT_NE(r, nullptr);
    kept.push_back({r, r->app_index, r->comp_index});
    r->app_index = 5 + l;  // 8, 9, 10
    r->comp_index = l;     // 3, 4, 5
  }
  struct CASE {
    int32_t n;
    int32_t outer, owner_app, owner_comp;
  };
  // n 5: owner 4 (Form), its owner 3 (Page); n 4: owner 3, whose owner is
  // the root level (the main program passed over), which holds no task;
  // n 3 and 2: owned by the root level; n 1: no owner.
  const CASE cases[] = {{5, 8, 9, 4}, {4, 0, 8, 3}, {3, 0, 0, COMP_OWN}, {2, 0, 0, COMP_OWN}, {1, 0, 0, -1}};
  CTL_STACK& st = stack();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.n);
    const int32_t before = st.depth();
    EXPECT_EQ(client_cmd_push_apps(st, c.n), 2);
    ASSERT_EQ(st.depth(), before + 2);
    EXPECT_EQ(st.top(), c.owner_app);
    EXPECT_EQ(st.top_second(), c.owner_comp);
    st.pop();
    EXPECT_EQ(st.top(), c.outer);
    EXPECT_EQ(st.top_second(), -1);
    st.pop();
  }
  // A stack one short of full takes the first push only, and says so.
  const int32_t before = st.depth();
  while (st.depth() < CTL_STACK::DEPTH - 1) st.push(0);
  EXPECT_EQ(client_cmd_push_apps(st, 5), 1);
  EXPECT_EQ(st.depth(), CTL_STACK::DEPTH);
  while (st.depth() > before) st.pop();
  for (const KEPT& k : kept) {
    k.rt->app_index = k.app;
    k.rt->comp_index = k.comp;
  }
  close_to_base();
}

// One client command for the open browser-client task: what it queued
// (actions and events in the context's queue), the request's words it left
// and the task's re-entry in mode 4 (its run ending it: the loop done).
// Refused commands queue and run nothing.
TEST_F(PrgCall, ClientCommandsOneRowPerKindAndEventCode) {
  enum : int32_t { SELF = -1, NOWHERE = 9999 };
  struct CASE {
    const char* what;
    int32_t kind, code, value, index;
    int32_t task, task2, owner;  // SELF: the page's runtime id
    int32_t status;
    const char* queued;
  };
  const CASE cases[] = {
      {"1016", CMD_EVENT, 1016, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "67"},
      {"1020 with a value", CMD_EVENT, 1020, 5, -1, SELF, 0, 0, CALL_LOOP_DONE, "331 5"},
      {"1020 without", CMD_EVENT, 1020, -1, -1, SELF, 0, 0, CALL_LOOP_DONE, "331"},
      {"1015", CMD_EVENT, 1015, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "66"},
      {"420", CMD_EVENT, 420, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "420 0"},
      {"1013", CMD_EVENT, 1013, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "72"},
      {"1014", CMD_EVENT, 1014, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "73"},
      {"295", CMD_EVENT, 295, 9, -1, SELF, 0, 0, CALL_LOOP_DONE, "295 9"},
      {"294", CMD_EVENT, 294, 9, -1, SELF, 0, 0, CALL_LOOP_DONE, "294 10"},
      {"14", CMD_EVENT, 14, 0, -1, SELF, 0, 0, CALL_LOOP_DONE, "341"},
      {"31", CMD_EVENT, 31, 0, 1, SELF, 0, 0, CALL_LOOP_DONE, "31"},
      {"387", CMD_EVENT, 387, 0, 1, SELF, 0, 0, CALL_LOOP_DONE, "387"},
      {"handler", CMD_HANDLER, 0, 0, 2, SELF, 0, SELF, CALL_LOOP_DONE, ""},
      {"recompute", CMD_RECOMPUTE, 0, 0, 1, SELF, 0, 0, CALL_LOOP_DONE, "331 0"},
      {"trans", CMD_TRANS, 0, 0, 1, SELF, 0, 0, CALL_LOOP_DONE, "337 0"},
      {"evaluate", CMD_EVALUATE, 0, 0, 2, SELF, SELF, 0, CALL_LOOP_DONE, "338 [12]"},
      {"execoper", CMD_EXECOPER, 0, 0, 2, SELF, SELF, 0, CALL_LOOP_DONE, "339 [12]"},
      {"unload", CMD_UNLOAD, 0, 0, 1, SELF, 0, 0, 0, ""},
      {"i-am-alive", CMD_ALIVE, 0, 0, 1, SELF, 0, 0, 0, ""},
      // Refusals: nothing is queued or called.
      {"a task not on the active path", CMD_RECOMPUTE, 0, 0, 1, NOWHERE, 0, 0, CALL_NO_TASK, ""},
      {"an event code not listed", CMD_EVENT, 999, 0, -1, SELF, 0, 0, CALL_NO_TASK, ""},
      {"an event code of the engine's own", CMD_EVENT, 67, 0, -1, SELF, 0, 0, CALL_NO_TASK, ""},
      {"a handler index beyond the table", CMD_HANDLER, 0, 0, 3, SELF, 0, SELF, CALL_NO_TASK, ""},
      {"a handler index of 0", CMD_HANDLER, 0, 0, 0, SELF, 0, SELF, CALL_NO_TASK, ""},
      {"a handler's task not on the path", CMD_HANDLER, 0, 0, 2, SELF, 0, NOWHERE, CALL_NO_TASK, ""},
      {"an expression index beyond the table", CMD_EVALUATE, 0, 0, 3, SELF, SELF, 0, CALL_NO_TASK, ""},
      {"an operation index beyond the table", CMD_EXECOPER, 0, 0, 3, SELF, SELF, 0, CALL_NO_TASK, ""},
      {"an evaluate's second task not on the path", CMD_EVALUATE, 0, 0, 2, SELF, NOWHERE, 0, CALL_NO_TASK, ""},
      {"an unknown kind", 11, 0, 0, 1, SELF, 0, 0, CALL_NO_TASK, ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rig_->open(P_PAGE));
    const int32_t id = ctx().tree.cur.rt->rt_id;
    auto who = [&](int32_t v) { return v == SELF ? id : v; };
    CLIENT_CMD cmd;
    cmd.kind = c.kind;
    cmd.code = c.code;
    cmd.value = c.value;
    cmd.value2 = c.value + 1;
    cmd.index = c.index;
    cmd.task_id = who(c.task);
    cmd.task2 = who(c.task2);
    cmd.owner_task = who(c.owner);
    cmd.result_slot = 6;
    app_run_param_clear(ctx(), "HANDLER");
    const int32_t loads = rig_->loads();
    const BROWSER_STAGE stage(TASK_CALL_END);
    EXPECT_EQ(client_cmd_execute(stack(), cmd), c.status);
    EXPECT_EQ(queued(), c.queued);
    // Executed commands re-enter their task: its run ends it.
    EXPECT_EQ(BROWSER_STAGE::runs, c.status == CALL_LOOP_DONE ? 1 : 0);
    EXPECT_EQ(rig_->loads(), loads);
    EXPECT_EQ(app_run_param(ctx(), "HANDLER"), c.kind == CMD_HANDLER && c.status == CALL_LOOP_DONE ? "ran" : "none");
    EXPECT_EQ(srv_->second_word, c.kind == CMD_EXECOPER && c.status == CALL_LOOP_DONE ? 6 : 0);
    close_to_base();
  }
}

// The commands' words for the browser client's reply and the events that
// carry more than a word: the focus of 340 and 14, the client's origin of
// 341's control task, "trans" B, an http(s) URL (other schemes refused),
// the execution's result slot; 338 and 339 carry the command's fields in
// bytes of their own, 339 ahead of what was queued before.
TEST_F(PrgCall, CommandsLeaveTheRequestsWordsAndCarryTheirData) {
  auto open = [&] {
    EXPECT_TRUE(rig_->open(P_PAGE));
    return ctx().tree.cur.rt->rt_id;
  };
  auto run = [&](CLIENT_CMD cmd) {
    const BROWSER_STAGE stage(TASK_CALL_END);
    return client_cmd_execute(stack(), cmd);
  };
  CLIENT_CMD focus;
  focus.kind = CMD_EVENT;
  focus.code = 340;
  focus.flag = 1;
  focus.index = 0;
  focus.task_id = open();
  EXPECT_EQ(run(focus), CALL_LOOP_DONE);
  EXPECT_EQ(queued(), "341");
  EXPECT_EQ(srv_->client_focus, 2);
  close_to_base();
  focus.code = 14;
  focus.task_id = open();
  EXPECT_EQ(run(focus), CALL_LOOP_DONE);
  EXPECT_EQ(queued(), "341");
  EXPECT_EQ(srv_->client_focus, -1);
  close_to_base();

  CLIENT_CMD ctrl;
  ctrl.kind = CMD_EVENT;
  ctrl.code = 341;
  ctrl.task_id = open();
  ctrl.ctrl_task = ctrl.task_id;
  srv_->client_origin.clear();
  EXPECT_EQ(run(ctrl), CALL_LOOP_DONE);
  EXPECT_EQ(queued(), "341");
  EXPECT_EQ(srv_->client_origin, std::vector<int32_t>{ctrl.task_id});
  EXPECT_EQ(srv_->in_request, 0);
  close_to_base();
  ctrl.task_id = open();
  ctrl.ctrl_task = 9999;  // not in the tree: not marked
  EXPECT_EQ(run(ctrl), CALL_LOOP_DONE);
  EXPECT_EQ(queued(), "341");
  EXPECT_EQ(srv_->client_origin.size(), 1u);
  close_to_base();

  CLIENT_CMD trans;
  trans.kind = CMD_TRANS;
  trans.letter = 'B';
  trans.task_id = open();
  EXPECT_EQ(run(trans), CALL_LOOP_DONE);
  EXPECT_EQ(queued(), "336 0");
  close_to_base();

  // An "openurl" addresses the task of level 1: here the application's
  // root, which has no runtime task, so even an accepted URL finds no task.
  // Only http and https URLs pass the check before that.
  for (const auto& [url, allowed] : {std::pair{"https://example.org/x", true}, std::pair{"HTTP://example.org", true},
                                     std::pair{"file:///etc/passwd", false}, std::pair{"javascript:alert(1)", false},
                                     std::pair{"http://", false}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(client_url_allowed(url), allowed);
    CLIENT_CMD u;
    u.kind = CMD_OPENURL;
    u.url = url;
    open();
    const int32_t loads = rig_->loads();
    EXPECT_EQ(run(u), CALL_NO_TASK);
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(rig_->loads(), loads);
    EXPECT_EQ(ctx().tree.selected_level(), 1);
    close_to_base();
  }

  for (const auto& [kind, code] : {std::pair{CMD_EVALUATE, 338}, std::pair{CMD_EXECOPER, 339}}) {
    for (const int32_t index : {1, 2}) {
      SCOPED_TRACE(std::to_string(code) + " index " + std::to_string(index));
      const int32_t id = open();
      ctx().events.action_post(31);
      {
        auto cmd = std::make_unique<CLIENT_CMD>();
        cmd->kind = kind;
        cmd->task_id = id;
        cmd->task2 = id;
        cmd->index = index;
        cmd->result_slot = 6;
        cmd->url = std::string(40, 'u');
        cmd->names = {std::string(40, 'n')};
        cmd->values = {std::string(40, 'v')};
        ASSERT_EQ(run(*cmd), CALL_LOOP_DONE);
      }
      // Read back after the command (its texts and arguments) is gone.
      EVENT_Q& q = ctx().events.main_queue();
      ASSERT_EQ(q.count(), 2);
      EVENT_REC first;
      q.event_at(0, first);
      EXPECT_EQ(first.code, code == 339 ? 339 : 31);
      EXPECT_EQ(srv_->second_word, code == 339 ? 6 : 0);
      if (code == 338) q.pop_front();
      const EVENT_VALUES* v = q.front_values();
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->data_size, CLIENT_EVENT_SIZE);
      CLIENT_EVENT ev;
      ASSERT_TRUE(client_event_get(v->data, v->data_size, &ev));
      EXPECT_EQ(ev.task_id, id);
      EXPECT_EQ(ev.task2, id);
      EXPECT_EQ(ev.index, index);
      queued();
      close_to_base();
    }
  }
}

// "i-am-alive" and "unload" select level 1 and call nothing; the in-request
// word is set by the first, cleared by the second.
TEST_F(PrgCall, AnAliveCommandSelectsLevelOneAndCallsNothing) {
  ASSERT_TRUE(rig_->open(P_PAGE));
  const int32_t loads = rig_->loads();
  const BROWSER_STAGE stage(TASK_CALL_END);
  srv_->second_word = 9;
  CLIENT_CMD c;
  c.kind = CMD_ALIVE;
  EXPECT_EQ(client_cmd_execute(stack(), c), 0);
  EXPECT_EQ(ctx().tree.selected_level(), 1);
  EXPECT_EQ(srv_->in_request, 1);
  EXPECT_EQ(srv_->second_word, 0);
  c.kind = CMD_UNLOAD;
  EXPECT_EQ(client_cmd_execute(stack(), c), 0);
  EXPECT_EQ(srv_->in_request, 0);
  EXPECT_EQ(BROWSER_STAGE::runs, 0);
  EXPECT_EQ(rig_->loads(), loads);
  EXPECT_EQ(queued(), "");
  close_to_base();
}

// The default context keeps the frame's menu state word (the window
// system's, a stand-in here) across a call: it is saved, set to 11 for
// the run and put back.
TEST_F(PrgCall, TheDefaultContextPutsTheMenuStateBack) {
  static int32_t menu;
  static std::vector<int32_t> set;
  menu = 5;
  set.clear();
  PRG_CALL_WINDOW_SERVICES p;
  p.menu_state = [](CTL_STACK*) { return menu; };
  p.menu_state_set = [](CTL_STACK*, int32_t v) {
    set.push_back(v);
    menu = v;
  };
  const PRG_CALL_WINDOW_SERVICES kept = prg_call_window_services_set(p);
  ASSERT_TRUE(ctx().is_default());
  COMP_REF r{10, COMP_OWN};
  EXPECT_EQ(prg_call_by_ref(stack(), &r, 2), CALL_DONE);
  EXPECT_EQ(set, (std::vector<int32_t>{11, 5}));
  EXPECT_EQ(menu, 5);
  EXPECT_EQ(stack().saved_frame_word, 5);
  prg_call_window_services_set(kept);
}

// The event's bytes: little-endian words, each field its own; data of
// another length is not an event's.
TEST(ClientEvent, BytesReadBackAndOtherLengthsRefused) {
  CLIENT_CMD cmd;
  cmd.task_id = -2;
  cmd.task2 = 0x01020304;
  cmd.index = 99999;
  uint8_t b[CLIENT_EVENT_SIZE];
  client_event_put(cmd, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 4, 3, 2, 1}));
  CLIENT_EVENT ev;
  ASSERT_TRUE(client_event_get(b, CLIENT_EVENT_SIZE, &ev));
  EXPECT_EQ(ev.task_id, -2);
  EXPECT_EQ(ev.task2, 0x01020304);
  EXPECT_EQ(ev.index, 99999);
  for (const int32_t len : {0, 4, CLIENT_EVENT_SIZE - 1, CLIENT_EVENT_SIZE + 1, static_cast<int32_t>(sizeof cmd)})
    EXPECT_FALSE(client_event_get(b, len, &ev)) << len;
  EXPECT_FALSE(client_event_get(nullptr, CLIENT_EVENT_SIZE, &ev));
}


// The application that uses the component: a main program and a
// browser-client page, each with an expression and an operation.
std::string user_of(const std::string& library) {
  return component_user_json(library, R"J(
      {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "components": [3],
        "expressions": ["1=1"], "columns": [{"name": "Done", "attribute": "B"}],
        "handlers": [{"when": "task_suffix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]}]}},
      {"id": 20, "name": "Page", "kind": "R", "task": {"id": 1, "name": "PAGE",
        "expressions": ["1=1"], "columns": [{"name": "Done", "attribute": "B"}],
        "handlers": [{"when": "record_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"}]}]}})J");
}

// Kinds 5 and 6 over a real context whose application uses a component:
// the component's application started (its main program is its root in
// the tree, reached only through the roots).
class PrgCallNavigation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(component_library().error, "");
  }
  void SetUp() override {
    rig_ = std::make_unique<APP_RUN_RIG>(user_of(component_library().path));
    COMPONENT_START st;
    ASSERT_EQ(component_app_start(*rig_, true, 2, st), "");
    comp_app_ = st.comp_app;
    base_ = st.base;
    main_id_ = st.main_id;
    root_id_ = st.root_id;
  }
  void TearDown() override {
    ctx().events.events_flush(0);
    task_tree_select_level(ctx().tree, ctx().tree.depth());
    for (int k = 0; k < 5 && task_tree_depth(ctx().tree) > base_; ++k) rig_->close();
    rig_.reset();
  }
  GCTX& ctx() { return rig_->ctx(); }
  std::string queued() { return queued_of(ctx()); }

  std::unique_ptr<APP_RUN_RIG> rig_;
  int32_t comp_app_ = -1, base_ = 0, main_id_ = 0, root_id_ = 0;
};

// Kinds 5 and 6: from a program the tree goes to its depth for the run and
// back after it; a first task found only under another application's root
// re-roots the tree there for the run (its root hung under the current
// level), and the call names that application's root program through its
// component. Not from a program the tree is not moved. A refused index
// undoes the move before anything is queued or called. 339 goes ahead of
// what was queued before.
TEST_F(PrgCallNavigation, EvaluateAndExecuteFromAProgramMoveTheTreeAndUndoIt) {
  enum : int32_t { MAIN, ROOT, PAGE };
  struct CASE {
    const char* what;
    int32_t kind, task, index;
    int32_t status;
    const char* queued;
    int32_t depth;  // seen by the call, over the base
    const char* called;
  };
  const CASE cases[] = {
      {"not from a program", CMD_EVALUATE, PAGE, 1, CALL_LOOP_DONE, "31; 338 [12]", 1, "Page"},
      {"on the own path", CMD_EVALUATE, MAIN, 1, CALL_LOOP_DONE, "31; 338 [12]", 0, "Main"},
      {"under another root", CMD_EXECOPER, ROOT, 1, CALL_LOOP_DONE, "339 [12]; 31", 1, "Library main"},
      {"under another root, evaluated", CMD_EVALUATE, ROOT, 1, CALL_LOOP_DONE, "31; 338 [12]", 1, "Library main"},
      {"a refused index undoes the move", CMD_EXECOPER, ROOT, 9, CALL_NO_TASK, "31", -1, ""},
      {"a refused expression on the own path", CMD_EVALUATE, MAIN, 2, CALL_NO_TASK, "31", -1, ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t id = c.task == MAIN ? main_id_ : root_id_;
    int32_t second = main_id_;
    if (c.task == PAGE) {
      ASSERT_TRUE(rig_->open(2));
      id = second = ctx().tree.cur.rt->rt_id;
      ASSERT_FALSE(ctx().tree.cur.task->main_program());
    }
    const int32_t loads = rig_->loads();
    ctx().events.action_post(31);
    const BROWSER_STAGE stage(TASK_CALL_END);
    CLIENT_CMD cmd;
    cmd.kind = c.kind;
    cmd.task_id = id;
    cmd.task2 = second;
    cmd.index = c.index;
    const int32_t stack_before = ctx().ctl_stack().depth();
    EXPECT_EQ(client_cmd_execute(ctx().ctl_stack(), cmd), c.status);
    EXPECT_EQ(ctx().ctl_stack().depth(), stack_before);
    EXPECT_EQ(queued(), c.queued);
    EXPECT_EQ(BROWSER_STAGE::runs, c.depth < 0 ? 0 : 1);
    if (c.depth >= 0) {
      EXPECT_EQ(BROWSER_STAGE::depth, base_ + c.depth);
      EXPECT_EQ(BROWSER_STAGE::task, c.called);
      // Two applications pushed for the run (the re-rooted call pushes
      // the component's application of its own), popped after it.
      EXPECT_EQ(BROWSER_STAGE::stack_depth, stack_before + (c.task == ROOT ? 3 : 2));
    }
    EXPECT_EQ(rig_->loads(), loads);
    // The move undone: the tree as before, no path history, the pushed root
    // gone again (its node kept by the roots).
    EXPECT_EQ(task_tree_depth(ctx().tree), base_);
    EXPECT_EQ(ctx().tree.path_count(), 0);
    EXPECT_EQ(ctx().tree.find(root_id_), nullptr);
    EXPECT_TRUE(ctx().tree.app_root_exists(comp_app_));
    EXPECT_EQ(ctx().tree.cur.rt ? ctx().tree.cur.rt->rt_id : 0, main_id_);
  }
}

}  // namespace
