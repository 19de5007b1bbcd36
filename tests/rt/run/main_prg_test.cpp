// The main program an application keeps: begun at the application's open
// through the run layer's installed APPS_SERVICES entries, over a real
// context's task tree and a builder-made control file. The kept definition
// is no level of the chain, comes on the chain when the main program runs,
// survives the runtime's close of that level, and is freed when the
// application ends it (AddressSanitizer watches the frees).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "fm/ctx/fm_ctx.h"
#include "repository/app/sections.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/ctl/ktf_file.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "rt/task/task_tree.h"

namespace {

// A fresh folder, removed at the end.
struct FOLDER {
  FOLDER() {
    std::string t = (std::filesystem::temp_directory_path() / "qnmainXXXXXX").string();
    path = mkdtemp(t.data()) ? t : std::string();
  }
  ~FOLDER() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const char* const kDesc = R"({"name": "Kept", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "columns": [{"name": "Count", "attribute": "N", "whole": 5}]}},
    {"id": 2, "name": "Other", "kind": "B", "task": {"id": 1, "name": "Other",
      "columns": [{"name": "X", "attribute": "N", "whole": 3}, {"name": "Y", "attribute": "N", "whole": 3}]}}]})";

class MainPrg : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    taskdef_kept_ = taskdef_services();
    taskdef_window_kept_ = taskdef_window_services();
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "kept.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    CTL_BUILDER recs;
    APP_BUILD_OPTIONS o;
    o.fixed_seed = true;
    ASSERT_EQ(app_build(d, o, recs), "");
    const std::string path = dir_.path + "/KEPT.kvf";
    ASSERT_EQ(recs.write_flat(path), "");
    fm_ = std::make_unique<FM_CTX>(nullptr);
    fm_->fm_init();
    ctl_ = std::make_unique<KTF_FILE>(*fm_);
    ctl_->set_flat(1, path.c_str());
    int created = 0;
    ASSERT_EQ(ctl_->open('R', &created), 1);
    app_ = ctl_vec().get_app(0);
    SECTION_APP& s = app_->sec;
    s.ctl = ctl_.get();
    ASSERT_FALSE(app_record_read_failed(s));
    SECTION_ARGS a;
    a.count = s.programs.count();
    a.entries = s.programs.alloc(a.count);
    ASSERT_EQ(ctl_section_read(s, SECT_PROGRAMS, 0, a), 1);
  }
  void TearDown() override {
    if (app_) {
      app_->main_prg_end(stack(), 1);
      app_->sec.ctl = nullptr;
    }
    while (ctx.tree.current()) task_pop(stack(), true);
    if (ctl_) ctl_->close();
    apps_test::table_reset();
    taskdef_services_set(taskdef_kept_);
    taskdef_window_services_set(taskdef_window_kept_);
  }
  CTL_STACK& stack() { return ctx.ctl_stack(); }
  TASK_DEF* kept() const {
    auto* n = static_cast<TASK_NODE*>(app_->main_prg_record());
    return n ? n->task : nullptr;
  }

  TASKDEF_SERVICES taskdef_kept_;
  TASKDEF_WINDOW_SERVICES taskdef_window_kept_;
  FOLDER dir_;
  std::unique_ptr<FM_CTX> fm_;
  std::unique_ptr<KTF_FILE> ctl_;
  CTL_APP* app_ = nullptr;

 public:
  GCTX ctx{GCTX_DEFAULT_ID};
};

TASK_DEF* stray_node_task(void*) { return nullptr; }

// The runtime answers the task definitions' table whole: over a table
// holding one entry set before its install, its install fills every entry
// with what the start-up installed.
TEST_F(MainPrg, TheTaskDefinitionsTableIsAnsweredWhole) {
  const TASKDEF_SERVICES installed = taskdef_services();
  TASKDEF_SERVICES stray;
  stray.node_task = stray_node_task;
  taskdef_services_set(stray);
  run_services_install();
  const TASKDEF_SERVICES& t = taskdef_services();
  EXPECT_EQ(t.tree_depth, installed.tree_depth);
  EXPECT_EQ(t.task_at, installed.task_at);
  EXPECT_EQ(t.forms_at, installed.forms_at);
  EXPECT_EQ(t.node_append, installed.node_append);
  EXPECT_EQ(t.node_push_kept, installed.node_push_kept);
  EXPECT_EQ(t.node_task, installed.node_task);
  EXPECT_EQ(t.node_pop, installed.node_pop);
  EXPECT_EQ(t.app_root_task, installed.app_root_task);
  EXPECT_EQ(t.context_stack, installed.context_stack);
  EXPECT_EQ(t.current_task, installed.current_task);
  EXPECT_EQ(t.current_forms, installed.current_forms);
  EXPECT_EQ(t.temp_files, installed.temp_files);
  EXPECT_NE(t.node_task, &stray_node_task);
  EXPECT_NE(t.tree_depth, nullptr);
  EXPECT_NE(t.temp_files, nullptr);
}

TEST_F(MainPrg, TheBegunMainProgramIsLoadedAndKeptOffTheChain) {
  app_->main_prg_start(stack());
  ASSERT_TRUE(app_->main_prg_active());
  TASK_DEF* m = kept();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->kept);
  EXPECT_TRUE(m->main_program());
  EXPECT_EQ(m->count(TT_FIELDS), 1);
  EXPECT_EQ(task_tree_depth(ctx.tree), 0);
  EXPECT_EQ(ctx.tree.root(), nullptr);
  // Started again while it runs, it does nothing.
  app_->main_prg_start(stack());
  EXPECT_EQ(kept(), m);
}

TEST_F(MainPrg, RunningItPutsTheKeptNodeOnTheChainAndItsCloseLeavesItLoaded) {
  app_->main_prg_start(stack());
  // The runtime's load of program 1: the kept one, begun again, on the chain.
  ASSERT_EQ(task_by_number(stack(), 1, 1), 1) << task_load_error();
  TASK_DEF* m = kept();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(task_tree_depth(ctx.tree), 1);
  EXPECT_EQ(ctx.tree.cur.task, m);
  EXPECT_EQ(ctx.tree.current()->owns_node, 0);
  // The section layer sees a program's main task current in the context.
  EXPECT_EQ(app_section_run_services().main_task_current(&ctx), 1);
  // A program it calls loads as a level of its own and goes with its close.
  ASSERT_EQ(task_by_number(stack(), 2, 1), 1) << task_load_error();
  EXPECT_EQ(task_tree_depth(ctx.tree), 2);
  EXPECT_EQ(ctx.tree.cur.task->count(TT_FIELDS), 2);
  EXPECT_FALSE(ctx.tree.cur.task->kept);
  task_pop(stack(), true);
  EXPECT_EQ(ctx.tree.cur.task, m);
  // The runtime's close of the main program's level: off the chain, loaded.
  task_pop(stack(), true);
  EXPECT_EQ(task_tree_depth(ctx.tree), 0);
  EXPECT_EQ(kept(), m);
  EXPECT_FALSE(m->released());
  EXPECT_EQ(m->count(TT_FIELDS), 1);
  // The application's end frees it.
  app_->main_prg_end(stack(), 1);
  EXPECT_FALSE(app_->main_prg_active());
  EXPECT_EQ(app_->main_prg_record(), nullptr);
  EXPECT_EQ(task_tree_depth(ctx.tree), 0);
}

TEST_F(MainPrg, EndedWhileItRunsItLeavesTheChainItWasOn) {
  app_->main_prg_start(stack());
  ASSERT_EQ(task_by_number(stack(), 1, 1), 1) << task_load_error();
  ASSERT_EQ(task_tree_depth(ctx.tree), 1);
  app_->main_prg_end(stack(), 1);
  EXPECT_EQ(task_tree_depth(ctx.tree), 0);
  EXPECT_EQ(ctx.tree.root(), nullptr);
  EXPECT_EQ(ctx.tree.cur.task, nullptr);
}

// With a task tree per application the kept definition is re-entered as it
// stands: not loaded again, pushed only when it is not the current level,
// its components noted when it lists any, its forms set up each time.
TEST_F(MainPrg, PerApplicationTreesReEnterTheKeptDefinitionAsItStands) {
  static std::vector<std::string> seen;
  seen.clear();
  TASKDEF_WINDOW_SERVICES w;
  w.tree_per_app = [](CTL_STACK*) { return 1; };
  w.note_components = [](CTL_STACK*, TASK_DEF* d) { seen.push_back(std::string("components ") + (d->kept ? "kept" : "?")); };
  w.forms_setup = [](CTL_STACK*, TASK_DEF* d) { seen.push_back(std::string("forms ") + (d->kept ? "kept" : "?")); };
  taskdef_window_services_set(w);
  app_->main_prg_start(stack());
  TASK_DEF* m = kept();
  ASSERT_NE(m, nullptr);
  seen.clear();
  ASSERT_EQ(task_by_number(stack(), 1, 1), 1) << task_load_error();
  EXPECT_EQ(kept(), m);  // the same definition, not begun again
  EXPECT_EQ(task_tree_depth(ctx.tree), 1);
  EXPECT_EQ(ctx.tree.cur.task, m);
  EXPECT_EQ(seen, (std::vector<std::string>{"forms kept"}));
  // Already the current level: not pushed a second time.
  m->hdr->set_word(TASK_HDR::COMPS_AT, 2);
  ASSERT_EQ(task_by_number(stack(), 1, 1), 1) << task_load_error();
  EXPECT_EQ(task_tree_depth(ctx.tree), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"forms kept", "components kept", "forms kept"}));
  m->hdr->set_word(TASK_HDR::COMPS_AT, 0);
  task_pop(stack(), true);
  EXPECT_EQ(kept(), m);
  // A chain that takes no more levels: the kept program cannot be pushed.
  std::vector<TASK_NODE> fill(TASK_LEVELS_MAX + 1);
  int32_t filled = 0;
  for (TASK_NODE& n : fill) {
    TASK_LINK* link = ctx.tree.append_node(&n, false);
    if (!link) break;
    ctx.tree.levels_rebuild(link);
    ++filled;
  }
  task_tree_select_level(ctx.tree, filled);
  ASSERT_EQ(filled, TASK_LEVELS_MAX);
  seen.clear();
  EXPECT_EQ(task_by_number(stack(), 1, 1), 0);
  EXPECT_EQ(task_load_error(), TASK_LOAD_TREE_FULL);
  EXPECT_EQ(task_tree_depth(ctx.tree), TASK_LEVELS_MAX);
  EXPECT_EQ(ctx.tree.cur.task, nullptr);
  EXPECT_TRUE(seen.empty());
  while (ctx.tree.current()) {
    ctx.tree.pop(false);
    if (ctx.tree.current()) ctx.tree.levels_rebuild(ctx.tree.current());
  }
  task_tree_select_level(ctx.tree, 0);
  EXPECT_EQ(kept(), m);
  // A kept node that holds no definition: the kept program cannot be
  // re-entered.
  auto* node = static_cast<TASK_NODE*>(app_->main_prg_record());
  node->task = nullptr;
  EXPECT_EQ(task_by_number(stack(), 1, 1), 0);
  EXPECT_EQ(task_load_error(), TASK_LOAD_TREE_FULL);
  EXPECT_EQ(task_tree_depth(ctx.tree), 0);
  EXPECT_TRUE(seen.empty());
  node->task = m;  // the application's end frees it
}

}  // namespace
