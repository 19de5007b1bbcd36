// The runtime's answers to the program call's client commands and to the
// application table, over a real context and its task tree: the top level
// selected, a task found by runtime id on the path or under an
// application's root, the current runtime id, system messages on the
// status line and internal actions enabled.
#include "rt/prg_call_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_refs.h"
#include "repository/task/prg_call.h"
#include "rt/apps_install.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "support/const_texts_file.h"
#include "support/task_chain_builder.h"

namespace {

std::vector<std::string> g_lines;

class PrgCallInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    prg_saved_ = prg_call_services_set(PRG_CALL_SERVICES{});
    apps_saved_ = apps_services_set(APPS_SERVICES{});
    prg_call_services_install();
    apps_services_install();
    prg_ = prg_call_services_set(PRG_CALL_SERVICES{});
    prg_call_services_set(prg_);
    // The window system's status line, where the frame shows the sink's
    // line: captured.
    event_saved_ = startup_window_services();
    STARTUP_WINDOW_SERVICES e = event_saved_;
    e.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
      g_lines.emplace_back(text, static_cast<std::size_t>(length));
    };
    startup_window_services_set(e);
    g_lines.clear();
  }
  void TearDown() override {
    ctx.tree.clear();
    startup_window_services_set(event_saved_);
    prg_call_services_set(prg_saved_);
    apps_services_set(apps_saved_);
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  PRG_CALL_SERVICES prg_;
  PRG_CALL_SERVICES prg_saved_;
  APPS_SERVICES apps_saved_;
  STARTUP_WINDOW_SERVICES event_saved_;
};

TEST_F(PrgCallInstall, TasksAreSelectedByRuntimeIdAndLevel) {
  TASK_CHAIN_BUILDER chain{ctx};
  chain.call("Main", {1});
  chain.call("Orders", {2});
  chain.call("Lines", {3});
  CTL_STACK* stack = &ctx.ctl_stack();
  ASSERT_NE(prg_.current_rt_id, nullptr);
  EXPECT_EQ(prg_.current_rt_id(stack), 3);
  prg_.select_level1(stack);
  EXPECT_EQ(prg_.current_rt_id(stack), 1);
  TASK_DEF* orders = prg_.select_task(stack, 2);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->name(), "Orders");
  EXPECT_EQ(prg_.current_rt_id(stack), 2);
  EXPECT_EQ(prg_.select_task(stack, 99), nullptr);  // not on the path
  EXPECT_EQ(prg_.select_task(stack, 0), nullptr);
  EXPECT_EQ(prg_.current_rt_id(stack), 2);          // nothing changed
  EXPECT_EQ(prg_.current_rt_id(nullptr), 0);
  // A task under an application's root.
  chain.app_root(2, 40);
  TASK_DEF* root = prg_.select_task(stack, 40);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "root of 2");
}

TEST_F(PrgCallInstall, TheApplicationTableShowsMessagesAndEnablesActions) {
  const APPS_SERVICES& a = apps_services();
  ASSERT_NE(a.message, nullptr);
  CONST_TEXTS_FILE texts;
  texts.set(205, "The components of the application refer to each other in a loop:").load();
  a.message(&ctx.ctl_stack(), 205, "Stock");
  a.message(&ctx.ctl_stack(), 205, nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "The components of the application refer to each other in a loop: Stock");
  EXPECT_EQ(g_lines[1], "The components of the application refer to each other in a loop:");

  ctx.events.level_push_base();
  ctx.events.action_disable(389);
  a.action_enable(&ctx.ctl_stack(), 389, 1);
  EXPECT_TRUE(ctx.events.action_enabled(389));
  a.action_enable(&ctx.ctl_stack(), 389, 0);
  EXPECT_FALSE(ctx.events.action_enabled(389));
}

}  // namespace

namespace {

// Modes 3 and 4 of the program call: a task that ended reports the loop
// done, one that stays open leaves the request pending. (Their calls over
// the runtime's own task call, with the other results keeping their own
// statuses: tests/repository/task/prg_call_test.cpp.)
TEST_F(PrgCallInstall, TheResultMappingOfModesThreeAndFour) {
  ASSERT_NE(prg_.result_map, nullptr);
  CTL_STACK* stack = &ctx.ctl_stack();
  EXPECT_EQ(prg_.result_map(stack, TASK_CALL_END), CALL_LOOP_DONE);
  EXPECT_EQ(prg_.result_map(stack, TASK_CALL_OPEN), CALL_PENDING);
}

// The reference a client command calls through: the current task's program
// in the component its runtime task was called through.
TEST_F(PrgCallInstall, TheCurrentReferenceIsTheCurrentTasksProgramAndComponent) {
  ASSERT_NE(prg_.current_ref, nullptr);
  CTL_STACK* stack = &ctx.ctl_stack();
  const COMP_REF none = prg_.current_ref(stack);
  EXPECT_EQ(none.obj, 0);
  EXPECT_EQ(none.comp, COMP_NONE);
  TASK_CHAIN_BUILDER chain{ctx};
  chain.call("Main", {1});
  ctx.tree.cur.rt->comp_index = 5;
  ctx.tree.cur.task->rec->set_id(7);
  const COMP_REF r = prg_.current_ref(stack);
  EXPECT_EQ(r.obj, 7);
  EXPECT_EQ(r.comp, 5);
  EXPECT_EQ(prg_.current_ref(nullptr).obj, 0);
}

}  // namespace

namespace {

int32_t stray_rt_id(CTL_STACK*) { return 77; }

// The installer answers the table whole: an entry set before it is
// replaced and every entry is set.
TEST_F(PrgCallInstall, TheTableIsAnsweredWhole) {
  PRG_CALL_SERVICES stray;
  stray.current_rt_id = stray_rt_id;
  prg_call_services_set(stray);
  prg_call_services_install();
  const PRG_CALL_SERVICES p = prg_call_services_set(PRG_CALL_SERVICES{});
  EXPECT_NE(p.current_rt_id, &stray_rt_id);
  EXPECT_EQ(p.current_rt_id(&ctx.ctl_stack()), 0);
  const bool set[] = {p.task_call != nullptr,     p.saved_word_set != nullptr, p.is_default != nullptr,
                      p.current_is_program != nullptr, p.result_map != nullptr, p.select_level1 != nullptr,
                      p.view_refresh != nullptr,  p.select_task != nullptr,    p.current_ref != nullptr,
                      p.current_rt_id != nullptr, p.current_app != nullptr,    p.select_without_roots != nullptr,
                      p.push_app_root != nullptr, p.goto_depth != nullptr,     p.path_back != nullptr,
                      p.task_in_tree != nullptr,  p.path_drop_last != nullptr, p.walker_end != nullptr,
                      p.post_action != nullptr,   p.post_event != nullptr,     p.handler_run != nullptr};
  for (size_t i = 0; i < sizeof set / sizeof set[0]; ++i) EXPECT_TRUE(set[i]) << i;
  // The default context is the one the test's stack belongs to.
  EXPECT_TRUE(p.is_default(&ctx.ctl_stack()));
  EXPECT_FALSE(p.is_default(nullptr));
}

}  // namespace

namespace {

int stray_event_name(CTL_STACK*, int32_t, int32_t, char*) { return 1; }

// The application table's installer answers it whole: an entry set before
// it is replaced and every entry is set.
TEST(AppsInstall, TheTableIsAnsweredWhole) {
  APPS_SERVICES stray;
  stray.event_name = stray_event_name;
  const APPS_SERVICES saved = apps_services_set(stray);
  apps_services_install();
  const APPS_SERVICES a = apps_services_set(saved);
  EXPECT_EQ(a.event_name, &user_event_name30);
  EXPECT_EQ(a.task_cache_delete, &task_cache_delete);
  const bool set[] = {a.message != nullptr,        a.app_startup != nullptr,     a.action_enable != nullptr,
                      a.main_prg_begin != nullptr, a.main_prg_finish != nullptr, a.tree_slot_set != nullptr,
                      a.tree_slot_release != nullptr, a.tree_started != nullptr, a.comp_start != nullptr};
  for (size_t i = 0; i < sizeof set / sizeof set[0]; ++i) EXPECT_TRUE(set[i]) << i;
  // Without a context behind the stack nothing is shown, enabled or started.
  a.message(nullptr, 205, "x");
  a.action_enable(nullptr, 389, 1);
  EXPECT_EQ(a.tree_started(nullptr, 2), 0);
  EXPECT_EQ(a.app_startup(nullptr), 'N');
  EXPECT_EQ(a.main_prg_begin(nullptr, nullptr), nullptr);
}

}  // namespace
