// The task tree: links, levels and the selected level, pops, the path
// history, lookups by runtime id, owners, groups and the per-application
// roots.
#include "rt/task/task_tree.h"
#include "rt/task/caller_refs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "repository/task/task_def.h"
#include "rt/task/task_services.h"
#include "support/task_chain_builder.h"

namespace {

class TaskTree : public ::testing::Test, protected TASK_CHAIN_RIG {
 protected:

  // A task called by the current one: appended, made current, selected.
  TASK_LINK* call(const std::string& name, int32_t id, int32_t parent = -1, bool app = false) {
    return chain.call(name, TASK_CALL{id, 0, 0, app, parent});
  }
  // A sibling of the current link (appended under its parent).
  TASK_LINK* beside(const std::string& name, int32_t id) {
    TASK_LINK* here = tree.current();
    tree.levels_rebuild(here->parent);
    return call(name, id, here->parent->node->rt_task ? here->parent->node->rt_task->rt_id : 0);
  }
  RT_TASK* new_rt(int32_t id, int32_t parent = -1) { return chain.new_rt(id, parent); }
  std::string name_at(int32_t i) const { return chain.name_at(i); }
  // Application app's running main program, a definition of its own.
  CHAIN_TASK* main_of(int32_t app, const std::string& name, CTRL_LIST_HOLDER* ctrls = nullptr) {
    CHAIN_TASK* t = chain.task(name, true);
    chain.main_program(app, &t->def, ctrls);
    return t;
  }
};

TEST_F(TaskTree, CallsBuildTheActiveChain) {
  call("main", 1, 0, true);
  call("a", 2);
  call("b", 3);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(task_tree_depth(tree), 3);
  EXPECT_EQ(name_at(0), "main");
  EXPECT_EQ(name_at(2), "b");
  EXPECT_EQ(tree.current()->level, 2);
  EXPECT_EQ(tree.cur.task->name(), "b");
  EXPECT_EQ(tree.cur.rt->rt_id, 3);
  ASSERT_NE(tree.cur.task->hdr, nullptr);
  EXPECT_EQ(tree.cur.header, tree.cur.task->hdr);
  task_tree_select_parent(tree);
  EXPECT_EQ(tree.selected_level(), 2);
  EXPECT_EQ(tree.cur.task->name(), "a");
  task_tree_select_level(tree, 0);
  EXPECT_EQ(tree.cur.task, nullptr);
  EXPECT_EQ(tree.cur.rt, nullptr);
  EXPECT_EQ(tree.task_extra_at(1), tree.task_at(1)->extra);
  EXPECT_EQ(tree.task_at(5), nullptr);
}

// Every change of the links, the levels, the selected level, a node's
// runtime task or the application roots moves the shape epoch; a lookup
// and a selection of the level already selected leave it.
TEST_F(TaskTree, EachChangeOfShapeMovesTheShapeEpoch) {
  call("main", 1, 0, true);
  call("a", 2);
  call("b", 3);
  RT_TASK* other = new_rt(9);
  RT_TASK* own = tree.rt_task_at(1);
  struct STEP {
    const char* name;
    std::function<void()> change;
    bool moves;
  };
  const STEP steps[] = {
      {"a lookup", [this] { (void)tree.task_by_id(2); }, false},
      {"the same level selected", [this] { tree.select_level(tree.selected_level()); }, false},
      {"another level selected", [this] { tree.select_level(2); }, true},
      {"a node's runtime task", [this, other] { tree.rt_task_set(2, other); }, true},
      {"its runtime task again", [this, own] { tree.rt_task_set(2, own); }, true},
      {"a link appended", [this] { call("c", 4); }, true},
      {"the levels rebuilt", [this] { tree.levels_rebuild(tree.current()->parent); }, true},
      {"a level pushed", [this] { tree.level_push_node(tree.level_node(0)); }, true},
      {"a level popped", [this] { tree.level_pop_node(); }, true},
      {"a path step", [this] { tree.goto_level(1); }, true},
      {"the path back", [this] { tree.path_back(); }, true},
      {"a selection by id", [this] { tree.select_by_id(2, false); }, true},
      {"an application root made", [this] { tree.app_root_make(3); }, true},
      {"an application root released", [this] { tree.app_root_release(3); }, true},
      {"a pop", [this] { tree.pop(false); }, true},
      {"the levels cleared", [this] { tree.levels_clear(); }, true},
      {"the tree cleared", [this] { tree.clear(); }, true},
  };
  for (const STEP& st : steps) {
    const uint64_t before = tree.shape_epoch();
    st.change();
    EXPECT_EQ(tree.shape_epoch() != before, st.moves) << st.name;
    EXPECT_NE(tree.shape_epoch(), 0u) << st.name;
  }
  // Another tree never shares an epoch.
  TASK_TREE another{nullptr};
  EXPECT_NE(another.shape_epoch(), tree.shape_epoch());
}

TEST_F(TaskTree, PushNewMakesAnEmptyDefinitionAndHolder) {
  TASK_LINK* root = tree.push_new();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tree.root(), root);
  EXPECT_EQ(tree.current(), nullptr);  // appending leaves the current link
  tree.levels_rebuild(root);
  TASK_LINK* child = tree.push_new();
  EXPECT_EQ(child->parent, root);
  EXPECT_EQ(child->level, 1);
  ASSERT_NE(child->node->ctrls, nullptr);
  EXPECT_EQ(child->node->ctrls->list, nullptr);
  // The repository's empty definition: no record, no tables, not shared.
  TASK_DEF* def = child->node->task;
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->released());
  EXPECT_EQ(def->count(TT_FIELDS), 0);
  EXPECT_FALSE(task_def_is_shared(*def));
  EXPECT_EQ(child->node->rt_task, nullptr);
  tree.levels_rebuild(child);
  EXPECT_EQ(tree.pop(true), 1);  // the child's definition goes with it
  // The root's is not freed by the tree's end: its owner frees it.
  task_def_delete(root->node->task);
  root->node->task = nullptr;
}

// The shared rule reads the first two words only: both 1.
TEST_F(TaskTree, ADefinitionIsSharedWhenItsFirstTwoWordsAreOne) {
  const struct {
    int32_t program, number;
    bool shared;
  } cases[] = {{1, 1, true}, {1, 2, false}, {0, 1, false}, {2, 1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    TASK_DEF def;
    def.program = c.program;
    def.number = c.number;
    EXPECT_EQ(task_def_is_shared(def), c.shared) << c.program << "," << c.number;
  }
}

// A pop with the free flag deletes the node's unshared definition (the
// sanitizer build's leak check fails on one left behind); a shared one, and
// any pop without the flag, leave it to its owner.
TEST_F(TaskTree, PopFreesUnsharedDefinitionsOnly) {
  TASK_LINK* root = tree.push_new();
  tree.levels_rebuild(root);
  TASK_LINK* shared = tree.push_new();
  TASK_DEF* kept = shared->node->task;
  kept->program = kept->number = 1;
  tree.levels_rebuild(shared);
  EXPECT_EQ(tree.pop(true), 1);
  EXPECT_EQ(tree.depth(), 1);
  EXPECT_EQ(kept->number, 1);  // alive: the tree did not free it
  task_def_delete(kept);
  tree.levels_rebuild(tree.push_new());
  EXPECT_EQ(tree.pop(true), 1);
  EXPECT_EQ(tree.node_at(1), nullptr);  // the popped node is gone from the levels
  TASK_LINK* plain = tree.push_new();
  TASK_DEF* left = plain->node->task;
  tree.levels_rebuild(plain);
  EXPECT_EQ(tree.pop(false), 1);
  task_def_delete(left);  // pop(false) left it to its owner
  // The depth follows the selected level: the caller selects after a pop.
  EXPECT_EQ(tree.selected_level(), 2);
  task_tree_select_level(tree, tree.depth());
  // Popping the root empties the tree.
  TASK_DEF* root_def = root->node->task;
  EXPECT_EQ(tree.pop(true), 0);
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.current(), nullptr);
  EXPECT_EQ(tree.pop(true), 0);  // nothing left to pop
  task_def_delete(root_def);
}

TEST_F(TaskTree, FindPrefersTheFirstChildChain) {
  call("root", 1, 0);
  TASK_LINK* a = call("a", 2);
  call("a1", 7);
  tree.levels_rebuild(a);
  beside("b", 3);
  call("b1", 4);
  TASK_LINK* b1b = beside("b1b", 7);  // same id, off the chain
  TASK_LINK* hit = tree.find(7);
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit, b1b);
  EXPECT_EQ(hit->node->task->name(), "a1");
  EXPECT_EQ(TASK_TREE::find_chain(tree.root(), 4), nullptr);
  EXPECT_EQ(TASK_TREE::find_all(tree.root(), 4)->node->rt_task->rt_id, 4);
  EXPECT_EQ(tree.rt_task_by_id(99), nullptr);
  EXPECT_TRUE(tree.is_below(3, 4));
  EXPECT_TRUE(tree.is_below(1, 4));
  EXPECT_FALSE(tree.is_below(4, 2));
  EXPECT_FALSE(tree.is_below(99, 2));
  ASSERT_TRUE(tree.select_by_id(4, false));
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(name_at(1), "b");
}

TEST_F(TaskTree, TheTasksThatReportToAClosingTaskReportToItsCallerInstead) {
  call("root", 1, 0);
  TASK_LINK* a = call("a", 2);
  call("a1", 3);
  call("x", 6);  // reports to a1
  tree.levels_rebuild(tree.find(3));
  beside("a2", 4);  // reports to a
  tree.levels_rebuild(a);
  beside("b", 5);  // reports to root
  const auto parent_of = [&](int32_t id) { return tree.rt_task_by_id(id)->parent_id; };
  ASSERT_EQ(parent_of(3), 2);
  ASSERT_EQ(parent_of(4), 2);
  ASSERT_EQ(parent_of(6), 3);
  ASSERT_EQ(parent_of(2), 1);
  caller_refs_retarget(tree, *tree.rt_task_by_id(2));
  EXPECT_EQ(parent_of(3), 1);
  EXPECT_EQ(parent_of(4), 1);
  EXPECT_EQ(parent_of(6), 3);
  EXPECT_EQ(parent_of(5), 1);
  EXPECT_EQ(parent_of(2), 1);
  // A task without an id (never started) moves nobody.
  RT_TASK none;
  none.parent_id = 9;
  caller_refs_retarget(tree, none);
  EXPECT_EQ(parent_of(3), 1);
  EXPECT_EQ(parent_of(5), 1);
}

// A tree deeper than the walk keeps in place: each level has a sibling
// still to visit when its child is; every task reporting to the closing one
// is found, down to the deepest.
TEST_F(TaskTree, TheCallersAreHandedOnThroughADeepTree) {
  call("root", 1, 0);
  constexpr int32_t DEPTH = 80;
  for (int32_t d = 1; d <= DEPTH; ++d) {
    TASK_LINK* c = call("c", 100 + d);
    beside("s", 300 + d);
    tree.levels_rebuild(c);
  }
  call("deep", 999, 101);  // reports to c1
  const auto parent_of = [&](int32_t id) { return tree.rt_task_by_id(id)->parent_id; };
  ASSERT_EQ(parent_of(102), 101);
  ASSERT_EQ(parent_of(302), 101);
  ASSERT_EQ(parent_of(999), 101);
  caller_refs_retarget(tree, *tree.rt_task_by_id(101));
  EXPECT_EQ(parent_of(102), 1);
  EXPECT_EQ(parent_of(302), 1);
  EXPECT_EQ(parent_of(999), 1);
  EXPECT_EQ(parent_of(101), 1);
  for (int32_t d = 3; d <= DEPTH; ++d) {
    EXPECT_EQ(parent_of(100 + d), 100 + d - 1) << d;
    EXPECT_EQ(parent_of(300 + d), 100 + d - 1) << d;
  }
}

TEST_F(TaskTree, ATaskReachableOnlyAsAnApplicationRootGivesAChainOfTwo) {
  call("main", 1, 0, true);
  call("a", 2);
  main_of(3, "other main");
  tree.app_root_make(3);
  ASSERT_TRUE(tree.app_root_exists(3));
  EXPECT_EQ(tree.app_root_count(), 4);
  RT_TASK* rt = new_rt(40, 0);
  rt->app_index = 3;
  tree.app_root_node(3)->rt_task = rt;
  EXPECT_FALSE(tree.select_by_id(40, false));
  ASSERT_TRUE(tree.select_by_id(40, true));
  EXPECT_EQ(tree.depth(), 2);
  EXPECT_EQ(tree.selected_level(), 2);
  EXPECT_EQ(name_at(0), "main");
  EXPECT_EQ(name_at(1), "other main");
  EXPECT_EQ(tree.current(), tree.root());
  EXPECT_EQ(tree.app_root_node_by_id(40), tree.app_root_node(3));
  EXPECT_EQ(tree.app_root_task_by_id(1), tree.task_at(0));
  EXPECT_EQ(tree.app_root_rt_by_id(77), nullptr);
  tree.app_root_release(3);
  EXPECT_FALSE(tree.app_root_exists(3));
}

TEST_F(TaskTree, ApplicationWordsGrowTheTable) {
  EXPECT_FALSE(tree.app_word1_isset(5));
  tree.app_word4_set(5, 9);
  EXPECT_EQ(tree.app_root_count(), 6);
  EXPECT_TRUE(tree.app_root_exists(5));
  EXPECT_TRUE(tree.app_word4_isset(5));
  EXPECT_FALSE(tree.app_word1_isset(5));
  EXPECT_FALSE(tree.app_root_exists(2));
  tree.app_word2_set(2, 1);
  EXPECT_TRUE(tree.app_word2_isset(2));
  EXPECT_FALSE(tree.app_root_exists(2));  // within the table: no node made
  CTRL_LIST_HOLDER holder;
  main_of(5, "five", &holder);
  tree.app_root_ctrls_refresh(5);
  EXPECT_EQ(tree.app_root_ctrls(5), &holder);
}

TEST_F(TaskTree, OwnerLevelsSkipApplicationTasks) {
  call("main", 1, 0, true);
  call("comp main", 2, -1, true);
  call("a", 3);
  call("b", 4);
  struct CASE {
    int32_t level, owner;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 3}};
  for (const CASE& c : cases) EXPECT_EQ(tree.owner_level(c.level), c.owner) << c.level;
  EXPECT_EQ(task_stack_below_depth(tree), 3);
  EXPECT_EQ(tree.first_main_task(), tree.task_at(2));
  EXPECT_EQ(tree.owner_task_rec()->rt_id, 3);
  // Effective level: past an application task, and over skip flags.
  EXPECT_EQ(task_tree_effective_level(tree, 2), 3);
  tree.rt_task_at(3)->skip_flag = 1;
  EXPECT_EQ(task_tree_effective_level(tree, 4), 3);
  tree.rt_task_at(2)->skip_flag = 1;
  EXPECT_EQ(task_tree_effective_level(tree, 4), 0);
}

TEST_F(TaskTree, ApplicationLevelsAndRelativeLevels) {
  call("main", 1, 0, true);
  TASK_LINK* comp = call("comp main", 2, -1, true);
  comp->node->rt_task->app_index = 4;
  call("a", 3);
  EXPECT_EQ(tree.app_level(4), 2);
  EXPECT_EQ(tree.app_level(0), 1);
  EXPECT_EQ(tree.app_level(9), 0);
  EXPECT_EQ(tree.relative_index(0), 2);
  EXPECT_EQ(tree.relative_index(2), 0);
  EXPECT_EQ(tree.relative_index(TASK_LEVEL_MAIN), 0);
  context.ctl_stack().push(4);
  EXPECT_EQ(tree.relative_index(TASK_LEVEL_MAIN), 1);
  context.ctl_stack().push(6);
  EXPECT_EQ(tree.relative_index(TASK_LEVEL_MAIN), -1);
  // Negative levels: the current application's root node in per-application
  // mode (the frame's switch, a layer not built, stood in here).
  static bool per_app = false;
  TASK_WINDOW_SERVICES s = task_window_services();
  s.tree_per_app = [](GCTX*) { return per_app; };
  const TASK_WINDOW_SERVICES previous = task_window_services_set(s);
  per_app = true;
  EXPECT_EQ(tree.node_at(-1), nullptr);
  CHAIN_TASK* six = main_of(6, "six");
  tree.app_root_make(6);
  EXPECT_EQ(tree.task_at(-1), &six->def);
  per_app = false;
  EXPECT_EQ(tree.task_at(-1), tree.task_at(0));
  task_window_services_set(previous);
  context.ctl_stack().pop();
  context.ctl_stack().pop();
}

TEST_F(TaskTree, LookupsRelativeToAFoundTaskRestoreTheSelection) {
  call("main", 1, 0, true);
  call("a", 2);
  TASK_LINK* b = call("b", 3);
  tree.levels_rebuild(tree.root());
  call("c", 4, 1);
  const int32_t depth = tree.depth();
  const int32_t apps = context.ctl_stack().depth();
  EXPECT_EQ(tree.rt_task_by_id_at(3, 1)->rt_id, 2);
  EXPECT_EQ(tree.task_by_id_at(3, 2)->name(), "main");
  EXPECT_EQ(tree.rt_task_by_id_at(3, 0)->rt_id, 3);
  EXPECT_EQ(tree.rt_task_by_id_at(99, 1), nullptr);
  EXPECT_EQ(tree.task_by_id_at(3, TASK_LEVEL_MAIN)->name(), "main");
  EXPECT_EQ(context.ctl_stack().depth(), apps);
  EXPECT_EQ(context.ctl_stack().top(), 0);
  EXPECT_EQ(tree.depth(), depth);
  EXPECT_EQ(tree.rt_task_at(tree.depth() - 1)->rt_id, 4);
  EXPECT_EQ(tree.path_count(), 0);
  (void)b;
}

TEST_F(TaskTree, PathHistoryReturnsToTheFirstLink) {
  call("main", 1, 0, true);
  call("a", 2);
  TASK_LINK* start = call("b", 3);
  for (int i = 0; i < 50; ++i) {
    tree.goto_level(i % 3 == 0 ? 0 : 1 + i % 3);
  }
  EXPECT_EQ(tree.path_count(), 50);
  for (int i = 0; i < 50; ++i) tree.path_back();
  EXPECT_EQ(tree.current(), start);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_THROW(tree.path_back(), QN_STACK<PATH_HISTORY_ITEM>::ILLEGAL_BOUNDERY);
  tree.goto_level(1);
  EXPECT_EQ(tree.depth(), 1);
  tree.path_drop();
  EXPECT_EQ(tree.depth(), 1);  // dropping does not go back
  EXPECT_THROW(tree.path_drop(), QN_STACK<PATH_HISTORY_ITEM>::ILLEGAL_BOUNDERY);
}

TEST_F(TaskTree, SelectingBeyondTheDepthMovesToTheLastChild) {
  call("main", 1, 0);
  call("a", 2);
  tree.levels_rebuild(tree.root());
  call("b", 3, 1);
  tree.levels_rebuild(tree.root());
  EXPECT_EQ(tree.depth(), 1);
  tree.select_level(2);
  EXPECT_EQ(tree.depth(), 2);
  EXPECT_EQ(name_at(1), "b");
  tree.select_level(-1);
  EXPECT_EQ(tree.selected_level(), 1);
}

TEST_F(TaskTree, Groups) {
  call("main", 1, 0);
  call("a", 5)->node->rt_task->group_word = 7;
  call("b", 3)->node->rt_task->group_word = 7;
  tree.levels_rebuild(tree.root());
  call("c", 9, 1)->node->rt_task->group_word = 7;
  call("d", 2)->node->rt_task->group_word = 8;
  int32_t ids[TASK_LEVELS_MAX];
  ASSERT_EQ(tree.group_collect(7, ids), 3);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + 3), (std::vector<int32_t>{5, 3, 9}));
  EXPECT_EQ(tree.group_first_other(3, 7)->rt_id, 5);
  EXPECT_EQ(tree.group_first_other(2, 8), nullptr);
  EXPECT_EQ(tree.group_last_below(7, 9)->rt_id, 5);
  EXPECT_EQ(tree.group_last_below(7, 0)->rt_id, 9);
  EXPECT_EQ(tree.group_last_below(7, 3), nullptr);
}

TEST_F(TaskTree, Walkers) {
  call("main", 1, 0);
  call("a", 2);
  tree.levels_rebuild(tree.root());
  call("b", 3, 1);
  std::unique_ptr<TASK_WALK> w(tree.walker_by_id(1));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->parent_rt_task(), nullptr);
  EXPECT_EQ(w->up(), nullptr);
  EXPECT_EQ(w->next_down()->name(), "a");
  EXPECT_EQ(w->parent_rt_task()->rt_id, 1);
  EXPECT_EQ(w->next()->name(), "b");
  EXPECT_EQ(w->next(), nullptr);
  EXPECT_EQ(w->rt_task()->rt_id, 3);
  EXPECT_EQ(w->previous()->name(), "a");
  EXPECT_EQ(w->next_down(), nullptr);
  EXPECT_EQ(w->up()->name(), "main");
  EXPECT_EQ(w->last_down()->name(), "b");
  EXPECT_EQ(tree.walker_by_id(42), nullptr);
  CHAIN_TASK* app = main_of(1, "app");
  tree.app_root_make(1);
  std::unique_ptr<TASK_WALK> aw(tree.push_app_root(1, true));
  ASSERT_TRUE(aw);
  EXPECT_EQ(aw->task(), &app->def);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(tree.push_app_root(2, true), nullptr);  // no root node
}

TEST_F(TaskTree, TemporaryLevelsAndLevelClears) {
  call("main", 1, 0);
  TASK_NODE extra;
  tree.level_push_node(&extra);
  EXPECT_EQ(tree.depth(), 2);
  EXPECT_EQ(tree.level_node(1), &extra);
  tree.level_pop_node();
  EXPECT_EQ(tree.depth(), 1);
  tree.rt_task_set(1, nullptr);
  EXPECT_EQ(tree.rt_task_at(0), nullptr);
  tree.levels_clear();
  EXPECT_EQ(tree.depth(), 0);
  EXPECT_EQ(tree.level_node(0), nullptr);
  EXPECT_EQ(tree.level_node(300), nullptr);
}

TEST_F(TaskTree, TheChainHasRoomFor258Levels) {
  for (int32_t i = 1; i <= TASK_LEVELS_MAX; ++i) ASSERT_NE(call("t", i), nullptr) << i;
  EXPECT_EQ(tree.depth(), TASK_LEVELS_MAX);
  EXPECT_EQ(tree.append_node(chain.last_node(), false), nullptr);
}

}  // namespace

namespace {

// A component's start: the main program it runs under the application's
// root is taken into the root node, so that the root's link can go and the
// next push of the root brings the running main program back.
TEST_F(TaskTree, AnApplicationRootAdoptsTheMainProgramItsStartRan) {
  call("main", 1, 0);
  call("caller", 2);
  tree.app_root_make(4);
  ASSERT_EQ(tree.app_root_task(4), nullptr);
  EXPECT_FALSE(tree.app_root_adopt(4));  // the current link is no child of the root
  tree.push_app_root(4, false);
  TASK_LINK* root_link = tree.current();
  task_tree_select_top(tree);
  EXPECT_FALSE(tree.app_root_adopt(4));  // the root's own link
  TASK_LINK* prg = call("component main", 7);
  const TASK_DEF* def = prg->node->task;
  const RT_TASK* rt = prg->node->rt_task;
  EXPECT_EQ(tree.depth(), 4);
  ASSERT_TRUE(tree.app_root_adopt(4));
  EXPECT_EQ(tree.current(), root_link);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(tree.app_root_task(4), def);
  EXPECT_EQ(tree.app_root_rt(4), rt);
  EXPECT_EQ(root_link->first_child, nullptr);
  // A root that holds a task adopts no other.
  call("second", 8);
  EXPECT_FALSE(tree.app_root_adopt(4));
  // The root's link popped: the caller is the deepest level again, and the
  // root pushed anew stands right below it with the main program.
  task_tree_select_level(tree, 4);
  tree.pop(false);
  task_tree_select_level(tree, 3);
  tree.pop(false);
  task_tree_select_level(tree, tree.depth());
  EXPECT_EQ(tree.depth(), 2);
  EXPECT_EQ(tree.cur.task->name(), "caller");
  tree.push_app_root(4, false);
  task_tree_select_top(tree);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(tree.cur.task, def);
  EXPECT_EQ(tree.cur.rt, rt);
  EXPECT_EQ(tree.rt_task_by_id(7), rt);
  // The node's definition is the chain builder's; the tree keeps no holder.
  tree.app_root_node(4)->task = nullptr;
  tree.app_root_node(4)->rt_task = nullptr;
}

}  // namespace
