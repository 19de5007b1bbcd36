// The task tree under the client commands of kinds 5 and 6 and under the
// re-entry of a kept main program, over a real context's task tree with
// real task definitions: the run layer's installed entries move the tree
// for the command's call and undo the move after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/apps_install.h"
#include "rt/prg_call_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "rt/run_table.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"

namespace {

// What the task call saw of the tree.
struct SEEN {
  int calls = 0;
  int32_t depth = 0;
  const TASK_DEF* task = nullptr;
  COMP_REF ref{0, 0};
};

class PrgTreeInstall : public ::testing::Test {
 protected:
  PrgTreeInstall() {
    me_ = this;
    taskdef_kept_ = taskdef_services();
    task_kept_ = task_services();
    // The runtime's entries; the commands come from a program, and the task
    // call records what it saw of the tree.
    PRG_CALL_SERVICES p = rt_prg_call_services();
    p.current_is_program = [](CTL_STACK*) { return true; };
    p.task_call = [](CTL_STACK* c, COMP_REF ref, int32_t, int32_t, int32_t) -> int32_t {
      TASK_TREE& tree = c->owner->owner->tree;
      SEEN& s = me_->seen;
      ++s.calls;
      s.depth = task_tree_depth(tree);
      s.task = tree.cur.task;
      s.ref = ref;
      return 0;
    };
    prg_kept_ = prg_call_services_set(p);
    TASK_SERVICES t = task_services();
    t.task_tree = [](GCTX* g) { return g ? &g->tree : nullptr; };
    t.app_main_program = [](GCTX*, int32_t app, TASK_DEF** task, CTRL_LIST_HOLDER** ctrls) {
      if (app != 2) return false;
      *task = me_->other_main;
      *ctrls = nullptr;
      return true;
    };
    task_services_set(t);
    run_services_install();
    apps_services_install();
    rt_run_services_install();  // the views refresh after a command

    // main (1, app 0) > a (2) > b (3, a program of application 2); the
    // root of application 2 (40) is reachable only through the roots.
    main = add("main", 1, 0, 0);
    a = add("a", 2, 0, 1);
    b = add("b", 3, 2, 2);
    b->tab[TT_EXPRS].resize(16 * 2);
    b->tab[TT_OPS].resize(static_cast<size_t>(task_tab_desc(TT_OPS).size) * 3);
    other_main = def("other main");
    ctx.tree.app_root_make(2);
    rts_.push_back(std::make_unique<RT_TASK>());
    rts_.back()->rt_id = 40;
    rts_.back()->app_index = 2;
    ctx.tree.app_root_node(2)->rt_task = rts_.back().get();
  }
  ~PrgTreeInstall() override {
    ctx.tree.clear();
    ctx.tree.app_root_release(2);
    for (TASK_DEF* d : defs_) task_def_delete(d);
    prg_call_services_set(prg_kept_);
    taskdef_services_set(taskdef_kept_);
    task_services_set(task_kept_);
    me_ = nullptr;
  }

  TASK_DEF* def(const std::string&) {
    defs_.push_back(task_def_new());
    return defs_.back();
  }
  // A task called by the current one (owned by the test), made current.
  TASK_DEF* add(const std::string& name, int32_t id, int32_t app, int32_t parent) {
    TASK_DEF* d = def(name);
    rts_.push_back(std::make_unique<RT_TASK>());
    rts_.back()->rt_id = id;
    rts_.back()->app_index = app;
    rts_.back()->parent_id = parent;
    nodes_.push_back(std::make_unique<TASK_NODE>());
    nodes_.back()->task = d;
    nodes_.back()->rt_task = rts_.back().get();
    TASK_LINK* l = ctx.tree.append_node(nodes_.back().get(), false);
    ctx.tree.levels_rebuild(l);
    task_tree_select_top(ctx.tree);
    return d;
  }
  int32_t run(int32_t kind, int32_t task, int32_t second, int32_t index) {
    CLIENT_CMD c;
    c.kind = kind;
    c.task_id = task;
    c.task2 = second;
    c.index = index;
    return client_cmd_execute(ctx.ctl_stack(), c);
  }
  // The tree's links as the test built them (nothing under b), no path
  // history left, task at the top of a chain of depth levels; after a
  // command that ran (ran), level 1 selected.
  void expect_back(const TASK_DEF* task, int32_t depth, bool ran = false) {
    EXPECT_EQ(task_tree_depth(ctx.tree), ran ? 1 : depth);
    EXPECT_EQ(ctx.tree.cur.task, ran ? main : task);
    ASSERT_NE(ctx.tree.current(), nullptr);
    EXPECT_EQ(ctx.tree.current()->level + 1, depth);
    ASSERT_NE(ctx.tree.root(), nullptr);
    ASSERT_NE(ctx.tree.root()->first_child, nullptr);
    EXPECT_EQ(ctx.tree.root()->first_child->first_child->first_child, nullptr);
    EXPECT_EQ(ctx.tree.path_count(), 0);
    EXPECT_TRUE(ctx.tree.app_root_exists(2));
  }

  static inline PrgTreeInstall* me_ = nullptr;
  PRG_CALL_SERVICES prg_kept_;
  TASKDEF_SERVICES taskdef_kept_;
  TASK_SERVICES task_kept_;
  std::vector<TASK_DEF*> defs_;
  std::vector<std::unique_ptr<RT_TASK>> rts_;
  std::vector<std::unique_ptr<TASK_NODE>> nodes_;

 public:
  GCTX ctx{GCTX_DEFAULT_ID};
  SEEN seen;
  TASK_DEF *main = nullptr, *a = nullptr, *b = nullptr, *other_main = nullptr;
};

TEST_F(PrgTreeInstall, ACommandOnATaskOfTheChainRunsAtItsLevelAndComesBack) {
  for (int32_t kind : {CMD_EVALUATE, CMD_EXECOPER}) {
    seen = SEEN{};
    EXPECT_EQ(run(kind, 2, 3, 1), 0) << kind;
    EXPECT_EQ(seen.calls, 1) << kind;
    EXPECT_EQ(seen.depth, 2) << kind;  // the tree moved to a's level
    EXPECT_EQ(seen.task, a) << kind;
    // The path history took the tree back to the addressed task, where the
    // command's own selection left it; the command ended on level 1.
    expect_back(a, 2, true);
  }
}

TEST_F(PrgTreeInstall, ATaskUnderAnotherApplicationsRootIsReRootedForTheRunAndUndone) {
  for (int32_t kind : {CMD_EVALUATE, CMD_EXECOPER}) {
    seen = SEEN{};
    EXPECT_EQ(run(kind, 40, 3, 2), 0) << kind;
    EXPECT_EQ(seen.calls, 1) << kind;
    // The root of application 2 hung under b for the run, as its top level.
    EXPECT_EQ(seen.depth, 4) << kind;
    EXPECT_EQ(seen.task, other_main) << kind;
    EXPECT_EQ(seen.ref.obj, 1) << kind;
    // The pushed root is gone again, its node kept by the roots table.
    expect_back(b, 3, true);
    EXPECT_EQ(ctx.tree.find(40), nullptr) << kind;
  }
}

TEST_F(PrgTreeInstall, ARefusedIndexUndoesTheMoveBeforeAnyCall) {
  struct CASE {
    int32_t kind, task, index;
  };
  const CASE cases[] = {
      {CMD_EVALUATE, 2, 3}, {CMD_EVALUATE, 40, 0}, {CMD_EXECOPER, 2, 4}, {CMD_EXECOPER, 40, -1},
  };
  for (const CASE& c : cases) {
    seen = SEEN{};
    EXPECT_EQ(run(c.kind, c.task, 3, c.index), CALL_NO_TASK) << c.kind << " " << c.task;
    EXPECT_EQ(seen.calls, 0);
    if (c.task == 40)
      expect_back(b, 3);
    else
      expect_back(a, 2);
    EXPECT_EQ(ctx.tree.find(40), nullptr);
  }
}

TEST_F(PrgTreeInstall, TheKeptMainProgramsNodeIsPushedAsTheNewestLevelAndNotOwned) {
  expect_back(b, 3);
  const TASKDEF_SERVICES& s = taskdef_services();
  ASSERT_NE(s.node_push_kept, nullptr);
  EXPECT_FALSE(s.node_push_kept(&ctx.ctl_stack(), nullptr));
  TASK_DEF* kept = def("kept main");
  TASK_NODE node;
  node.task = kept;
  ASSERT_TRUE(s.node_push_kept(&ctx.ctl_stack(), &node));
  EXPECT_EQ(s.tree_depth(&ctx.ctl_stack()), 4);
  EXPECT_EQ(s.current_task(&ctx.ctl_stack()), kept);
  EXPECT_EQ(ctx.tree.current()->node, &node);
  EXPECT_EQ(ctx.tree.current()->owns_node, 0);
  // Leaving the level gives b back and leaves the node to its application.
  s.node_pop(&ctx.ctl_stack());
  EXPECT_EQ(s.current_task(&ctx.ctl_stack()), b);
  EXPECT_EQ(node.task, kept);
}

}  // namespace

TEST_F(PrgTreeInstall, TheApplicationTableReachesTheTreesApplicationSlotsAndTheContextsStartLetter) {
  const APPS_SERVICES& s = apps_services();
  CTL_STACK* stack = &ctx.ctl_stack();
  // A slot made takes the application's main program; released, it is gone.
  ctx.tree.app_root_release(2);
  ASSERT_FALSE(ctx.tree.app_root_exists(2));
  s.tree_slot_set(stack, 2);
  ASSERT_TRUE(ctx.tree.app_root_exists(2));
  EXPECT_EQ(ctx.tree.app_root_task(2), other_main);
  s.tree_slot_release(stack, 2);
  EXPECT_FALSE(ctx.tree.app_root_exists(2));
  s.tree_slot_set(stack, 2);
  // Started is the tree's per-application mark.
  EXPECT_EQ(s.tree_started(stack, 2), 0);
  ctx.tree.app_word_set(2, 1, 1);
  EXPECT_EQ(s.tree_started(stack, 2), 1);
  ctx.tree.app_word_set(2, 1, 0);
  // Before the runtime's start a component opened is not started (the
  // main application's start starts it): nothing is called.
  s.comp_start(stack, 2, 0);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(s.tree_started(stack, 2), 0);
  // The context's "ApplicationStartup" letter, upper case; none is 'N'.
  struct CASE {
    int32_t setting;
    char letter;
  } cases[] = {{0, 'N'}, {'b', 'B'}, {'R', 'R'}};
  for (const CASE& c : cases) {
    ctx.env.k.application_startup = c.setting;
    EXPECT_EQ(s.app_startup(stack), c.letter);
  }
  ctx.env.k.application_startup = 0;
  // The section layer's question: the current task is a program's main task.
  const APP_SECTION_RUN_SERVICES kept = app_section_run_services();
  app_section_run_services_install();
  const APP_SECTION_RUN_SERVICES run = app_section_run_services_set(kept);
  ASSERT_NE(run.main_task_current, nullptr);
  EXPECT_EQ(run.main_task_current(&ctx), 0);
  EXPECT_EQ(run.main_task_current(nullptr), 0);
}
