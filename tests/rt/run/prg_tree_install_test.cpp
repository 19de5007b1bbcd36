// The task tree under the client commands of kinds 5 and 6 and under the
// re-entry of a kept main program, over a real context on the start-up's
// tables whose application (made by the application builder) uses a
// component: the run layer's installed entries move the tree for the
// command's call and undo the move after it. The browser client's stage (a
// layer not built) records what the call saw of the tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/apps_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/app_run_rig.h"
#include "support/component_app.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// The application that uses the component: a main program, a page and a
// form, the form with two expressions and three operations.
std::string user_of(const std::string& library) {
  return component_user_json(library, R"J(
      {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "components": [3]}},
      {"id": 20, "name": "Page", "kind": "R", "task": {"id": 1, "name": "Page"}},
      {"id": 30, "name": "Form", "kind": "O", "task": {"id": 1, "name": "Form",
        "expressions": ["1=1", "2=2"], "columns": [{"name": "Done", "attribute": "B"}],
        "handlers": [{"when": "record_prefix", "operations": [{"op": "evaluate", "expr": 1, "column": "Done"},
          {"op": "evaluate", "expr": 2, "column": "Done"}, {"op": "evaluate", "expr": 1, "column": "Done"}]}]}})J");
}

// The browser client's stage answering that the task ended, recording the
// tree's depth and the current task at its run.
struct STAGE {
  static inline int runs = 0;
  static inline int32_t depth = 0;
  static inline const TASK_DEF* task = nullptr;
  STAGE() {
    runs = 0;
    depth = 0;
    task = nullptr;
    RUN_BROWSER_SERVICES s;
    s.task_stage = [](GCTX* g, int32_t) -> int32_t {
      ++runs;
      depth = task_tree_depth(g->tree);
      task = g->tree.cur.task;
      return TASK_CALL_END;
    };
    kept = run_browser_services_set(s);
  }
  ~STAGE() { run_browser_services_set(kept); }
  STAGE(const STAGE&) = delete;
  STAGE& operator=(const STAGE&) = delete;
  RUN_BROWSER_SERVICES kept;
};

class PrgTreeInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(component_library().error, "");
  }
  // The application open; started: the runtime started, the component's
  // application with it (its root reached only through the roots), and
  // main > page > form open.
  void open(bool started) {
    rig_ = std::make_unique<APP_RUN_RIG>(user_of(component_library().path));
    COMPONENT_START st;
    ASSERT_EQ(component_app_start(*rig_, started, 2, st), "");
    comp_ = st.comp;
    comp_app_ = st.comp_app;
    if (!started) return;
    base_ = st.base;
    main_id_ = st.main_id;
    root_id_ = st.root_id;
    main_ = ctx().tree.cur.task;
    ASSERT_TRUE(rig_->open(2));
    page_ = ctx().tree.cur.task;
    ASSERT_TRUE(rig_->open(3));
    form_ = ctx().tree.cur.task;
    form_id_ = ctx().tree.cur.rt->rt_id;
    ctx().events.events_flush(0);
  }
  void TearDown() override {
    if (!rig_) return;
    ctx().events.events_flush(0);
    task_tree_select_level(ctx().tree, ctx().tree.depth());
    for (int k = 0; k < 5 && task_tree_depth(ctx().tree) > base_; ++k) rig_->close();
    rig_.reset();
  }
  GCTX& ctx() { return rig_->ctx(); }
  int32_t run(int32_t kind, int32_t task, int32_t second, int32_t index) {
    CLIENT_CMD c;
    c.kind = kind;
    c.task_id = task;
    c.task2 = second;
    c.index = index;
    return client_cmd_execute(ctx().ctl_stack(), c);
  }
  // The tree's levels as opened (main > page > form, the runtime tasks
  // as before), no path history left, the component's root not hung in
  // the tree (its node kept by the roots); task current at its level.
  void expect_back(const TASK_DEF* task, int32_t level) {
    EXPECT_EQ(task_tree_depth(ctx().tree), level);
    EXPECT_EQ(ctx().tree.cur.task, task);
    ASSERT_NE(ctx().tree.find(main_id_), nullptr);
    ASSERT_NE(ctx().tree.find(form_id_), nullptr);
    EXPECT_EQ(ctx().tree.find(form_id_)->node->task, form_);
    EXPECT_EQ(ctx().tree.find(form_id_)->level, base_ + 1);
    EXPECT_EQ(ctx().tree.find(form_id_)->first_child, nullptr);
    EXPECT_EQ(ctx().tree.find(form_id_)->parent->node->task, page_);
    EXPECT_EQ(ctx().tree.path_count(), 0);
    EXPECT_EQ(ctx().tree.find(root_id_), nullptr);
    EXPECT_TRUE(ctx().tree.app_root_exists(comp_app_));
  }

  std::unique_ptr<APP_RUN_RIG> rig_;
  int32_t comp_ = -1, comp_app_ = -1, base_ = 0, main_id_ = 0, root_id_ = 0, form_id_ = 0;
  TASK_DEF *main_ = nullptr, *page_ = nullptr, *form_ = nullptr;
};

// From the main program (a task of the chain under the top level): the
// call runs at its level and the path history takes the tree back to it.
TEST_F(PrgTreeInstall, ACommandOnATaskOfTheChainRunsAtItsLevelAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  for (int32_t kind : {CMD_EVALUATE, CMD_EXECOPER}) {
    SCOPED_TRACE(kind);
    const int32_t loads = rig_->loads();
    const STAGE stage;
    EXPECT_EQ(run(kind, main_id_, form_id_, 1), CALL_LOOP_DONE);
    EXPECT_EQ(STAGE::runs, 1);
    EXPECT_EQ(STAGE::depth, base_);  // the tree moved to the main program's level
    EXPECT_EQ(STAGE::task, main_);
    EXPECT_EQ(rig_->loads(), loads);
    expect_back(main_, base_);
  }
}

// The component's root, reached only through the roots: it hangs under the
// form for the run as its top level, the call names the component's root
// program, and the pushed root goes again afterwards.
TEST_F(PrgTreeInstall, ATaskUnderAnotherApplicationsRootIsReRootedForTheRunAndUndone) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  const TASK_DEF* library_main = ctx().tree.app_root_task(comp_app_);
  ASSERT_NE(library_main, nullptr);
  for (int32_t kind : {CMD_EVALUATE, CMD_EXECOPER}) {
    SCOPED_TRACE(kind);
    const int32_t loads = rig_->loads();
    const STAGE stage;
    EXPECT_EQ(run(kind, root_id_, form_id_, 2), CALL_LOOP_DONE);
    EXPECT_EQ(STAGE::runs, 1);
    EXPECT_EQ(STAGE::depth, base_ + 3);
    EXPECT_EQ(STAGE::task, library_main);
    EXPECT_EQ(rig_->loads(), loads);
    expect_back(form_, base_ + 2);
  }
}

TEST_F(PrgTreeInstall, ARefusedIndexUndoesTheMoveBeforeAnyCall) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  struct CASE {
    int32_t kind;
    bool root;
    int32_t index;
  };
  const CASE cases[] = {
      {CMD_EVALUATE, false, 3}, {CMD_EVALUATE, true, 0}, {CMD_EXECOPER, false, 4}, {CMD_EXECOPER, true, -1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.root << " " << c.index);
    const STAGE stage;
    EXPECT_EQ(run(c.kind, c.root ? root_id_ : main_id_, form_id_, c.index), CALL_NO_TASK);
    EXPECT_EQ(STAGE::runs, 0);
    EXPECT_EQ(ctx().events.main_queue().count(), 0);
    if (c.root)
      expect_back(form_, base_ + 2);
    else
      expect_back(main_, base_);
  }
}

TEST_F(PrgTreeInstall, TheKeptMainProgramsNodeIsPushedAsTheNewestLevelAndNotOwned) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  const TASKDEF_SERVICES& s = taskdef_services();
  ASSERT_NE(s.node_push_kept, nullptr);
  const int32_t depth = s.tree_depth(&ctx().ctl_stack());
  EXPECT_EQ(depth, base_ + 2);
  EXPECT_FALSE(s.node_push_kept(&ctx().ctl_stack(), nullptr));
  TASK_DEF* kept = task_def_new();
  TASK_NODE node;
  node.task = kept;
  ASSERT_TRUE(s.node_push_kept(&ctx().ctl_stack(), &node));
  EXPECT_EQ(s.tree_depth(&ctx().ctl_stack()), depth + 1);
  EXPECT_EQ(s.current_task(&ctx().ctl_stack()), kept);
  EXPECT_EQ(ctx().tree.current()->node, &node);
  EXPECT_EQ(ctx().tree.current()->owns_node, 0);
  // Leaving the level gives the form back and leaves the node to its
  // application.
  s.node_pop(&ctx().ctl_stack());
  EXPECT_EQ(s.current_task(&ctx().ctl_stack()), form_);
  EXPECT_EQ(node.task, kept);
  task_def_delete(kept);
}

TEST_F(PrgTreeInstall, TheApplicationTableReachesTheTreesApplicationSlotsAndTheContextsStartLetter) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  const APPS_SERVICES& s = apps_services();
  CTL_STACK* stack = &ctx().ctl_stack();
  // Before the runtime's start a component opened is not started (the
  // main application's start starts it): nothing is loaded.
  const int32_t loads = rig_->loads();
  s.comp_start(stack, comp_app_, comp_);
  EXPECT_EQ(rig_->loads(), loads);
  EXPECT_EQ(s.tree_started(stack, comp_app_), 0);
  // The context's "ApplicationStartup" letter, upper case; none is 'N'.
  struct CASE {
    int32_t setting;
    char letter;
  } cases[] = {{0, 'N'}, {'b', 'B'}, {'R', 'R'}};
  const int32_t kept_letter = ctx().env.k.application_startup;
  for (const CASE& c : cases) {
    ctx().env.k.application_startup = c.setting;
    EXPECT_EQ(s.app_startup(stack), c.letter);
  }
  ctx().env.k.application_startup = kept_letter;
  // A slot made while the application's main program does not run holds
  // no task; released, it is gone. Started is the tree's per-application
  // mark.
  ctx().tree.app_root_release(comp_app_);
  ASSERT_FALSE(ctx().tree.app_root_exists(comp_app_));
  s.tree_slot_set(stack, comp_app_);
  ASSERT_TRUE(ctx().tree.app_root_exists(comp_app_));
  EXPECT_EQ(ctx().tree.app_root_task(comp_app_), nullptr);
  s.tree_slot_release(stack, comp_app_);
  EXPECT_FALSE(ctx().tree.app_root_exists(comp_app_));
  s.tree_slot_set(stack, comp_app_);
  EXPECT_EQ(s.tree_started(stack, comp_app_), 0);
  ctx().tree.app_word_set(comp_app_, 1, 1);
  EXPECT_EQ(s.tree_started(stack, comp_app_), 1);
  ctx().tree.app_word_set(comp_app_, 1, 0);
  // The section layer's question: the current task is a program's main
  // task; none before the start, the main program's after it.
  const APP_SECTION_RUN_SERVICES& run = app_section_run_services();
  ASSERT_NE(run.main_task_current, nullptr);
  EXPECT_EQ(run.main_task_current(&ctx()), 0);
  EXPECT_EQ(run.main_task_current(nullptr), 0);
  ASSERT_EQ(ctx().rt.init(0), 1);
  EXPECT_EQ(run.main_task_current(&ctx()), 1);
  base_ = task_tree_depth(ctx().tree);
  // Once the component's application started (its first program's call),
  // its slot holds its main program as it runs.
  ASSERT_EQ(ctx().rt.task_call(COMP_REF{2, comp_}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_OK);
  ASSERT_TRUE(ctx().tree.app_root_exists(comp_app_));
  ASSERT_NE(ctx().tree.app_root_task(comp_app_), nullptr);
  EXPECT_EQ(ctx().tree.app_root_task(comp_app_)->name(), "Library main");
  EXPECT_TRUE(ctx().tree.app_root_task(comp_app_)->main_program());
  EXPECT_EQ(s.tree_started(stack, comp_app_), 1);
}

}  // namespace
