// The runtime object's small services over a real context: the application
// end check, the nesting depth, the tree dump, the emergency close, a
// field's initial value, the caller test and the command launch. The
// application is one the application builder makes, opened and run by the
// runtime's own layers; the window system's status bar and help windows (a
// layer not built) are recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "base/value/prop_value.h"
#include "builtins/register.h"
#include "fm/def/oprec.h"
#include "monitor/flwmtr.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/run/rt_command.h"
#include "rt/run/rt_help.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"
#include "support/context_monitor_file.h"

namespace {

// A field definition of the attribute, released with the object.
struct FIELD_DEF_HOLD {
  FLD_DEF def{};
  explicit FIELD_DEF_HOLD(char attribute) { fld_def_init(&def, attribute); }
  ~FIELD_DEF_HOLD() { fld_def_free(&def); }
  FIELD_DEF_HOLD(const FIELD_DEF_HOLD&) = delete;
  FIELD_DEF_HOLD& operator=(const FIELD_DEF_HOLD&) = delete;
};

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// Two data files, never opened. The main program's end condition (checked
// before each operation) holds
// once the context's END parameter is Y, which the record suffix of FIRST
// sets.
enum : int32_t { P_MAIN = 1, P_FIRST, P_BATCH, P_FORM };
const char* const kApp = R"J({"name": "Small", "database": "D",
  "files": [
    {"id": 1, "name": "Items", "table": "items", "fields": [{"name": "Id", "attribute": "N", "picture": "6", "whole": 6}]},
    {"id": 2, "name": "Notes", "table": "notes", "fields": [{"name": "Id", "attribute": "N", "picture": "6", "whole": 6}]}],
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "expressions": ["GetParam('END')='Y'"], "end": 1, "end_when": "I"}},
    {"id": 2, "name": "First", "kind": "B", "task": {"id": 1, "name": "First",
      "expressions": ["1=1", "SetParam('END','Y')"], "end": 1, "end_when": "A",
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]}]}},
    {"id": 3, "name": "Batch", "kind": "B", "task": {"id": 1, "name": "Batch", "expressions": ["1=1"], "end": 1}},
    {"id": 4, "name": "Form", "kind": "O", "task": {"id": 1, "name": "Form"}}]})J";

// The runtime started on the application: its main program current under
// the application's root, the application started.
class Small : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig->error, "");
    ASSERT_EQ(ctx().rt.init(0), 1);
    ASSERT_TRUE(ctx().tree.cur.task && ctx().tree.cur.task->main_program());
    main_rt = ctx().tree.cur.rt;
    ASSERT_NE(main_rt, nullptr);
    base = task_tree_depth(ctx().tree);
    ASSERT_TRUE(ctx().tree.app_word_isset(0, 1));  // the main application is started
    ctx().queue.flush(0);
  }
  void TearDown() override {
    while (task_tree_depth(ctx().tree) > base) rig->close();
    rig.reset();
  }
  GCTX& ctx() { return rig->ctx(); }
  int32_t queued_code(int32_t i) {
    EVENT_REC rec{};
    ctx().queue.event_at(i, rec);
    return rec.code;
  }
  std::unique_ptr<APP_RUN_RIG> rig;
  RT_TASK* main_rt = nullptr;
  int32_t base = 0;
};

TEST(EndCheck, TheEndActionFollowsTheStartMode) {
  struct CASE {
    int32_t start_mode;
    uint16_t action;
  };
  for (const CASE& c : {CASE{0, 24}, CASE{1, 25}, CASE{2, 25}}) {
    SCOPED_TRACE(c.start_mode);
    APP_RUN_RIG rig(kApp);
    ASSERT_EQ(rig.error, "");
    GCTX& ctx = rig.ctx();
    ASSERT_EQ(ctx.rt.init(c.start_mode), 1);
    ASSERT_EQ(ctx.rt.start_mode(), c.start_mode);
    ctx.queue.flush(0);
    ctx.rt.end_condition_override = 1;
    EXPECT_EQ(ctx.rt.app_end_check(1), 1);
    ASSERT_EQ(ctx.queue.count(), 1);
    EVENT_REC rec{};
    ctx.queue.event_at(0, rec);
    EXPECT_EQ(rec.code, c.action);
    ctx.rt.end_condition_override = 0;
    ctx.rt.term();
  }
}

TEST_F(Small, TheEndCheckAnswersZeroWithoutAnEndCondition) {
  EXPECT_EQ(ctx().rt.app_end_check(1), 0);
  EXPECT_EQ(ctx().queue.count(), 0);
  // Not at a main-program level: nothing is looked at.
  ASSERT_TRUE(rig->open(P_BATCH));
  main_rt->end_met = 1;
  EXPECT_EQ(ctx().rt.app_end_check(1), 0);
  EXPECT_EQ(ctx().queue.count(), 0);
  main_rt->end_met = 0;
}

TEST_F(Small, LeaveHandlerLetterInTheEndCheck) {
  ctx().rt.exit_letter = EXIT_LEAVE_HANDLER;
  EXPECT_EQ(ctx().rt.app_end_check(0), 0);
  EXPECT_EQ(ctx().rt.exit_letter, 0);
  ctx().rt.exit_letter = EXIT_LEAVE_HANDLER;
  EXPECT_EQ(ctx().rt.app_end_check(1), 1);
  EXPECT_EQ(ctx().rt.exit_letter, EXIT_LEAVE_HANDLER);
  ctx().rt.exit_letter = 0;
}

TEST_F(Small, AProgramCallAtTheMainLevelWhoseEndConditionHoldsEndsTheMainProgram) {
  EXPECT_EQ(ctx().rt.task_call(COMP_REF{P_FIRST, COMP_OWN}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_END);
  EXPECT_EQ(main_rt->end_met, 1);
  ASSERT_EQ(ctx().queue.count(), 1);
  EXPECT_EQ(queued_code(0), 24);
}

TEST_F(Small, TheNestingDepthCountsTheCallersButNotTheMainProgram) {
  EXPECT_EQ(ctx().rt.nesting_depth(), 0);
  ASSERT_TRUE(rig->open(P_BATCH));
  RT_TASK* a = ctx().tree.cur.rt;
  a->parent_id = main_rt->rt_id;
  ASSERT_TRUE(rig->open(P_BATCH));
  RT_TASK* b = ctx().tree.cur.rt;
  b->parent_id = a->rt_id;
  EXPECT_EQ(ctx().rt.nesting_depth(), 2);
  // The selection is back where it was.
  EXPECT_EQ(ctx().tree.cur.rt, b);
  EXPECT_EQ(task_tree_depth(ctx().tree), base + 2);
  // A task that reports to nobody ends the chain.
  b->parent_id = 0;
  EXPECT_EQ(ctx().rt.nesting_depth(), 1);
}

// The count read in place (every caller on the chain above the record
// before it, the selection at the top) and the walk that selects each caller
// (any other chain or selection) count alike and leave the selection as it
// was: a caller two levels up, a chain that ends on a caller not found, a
// linked record, a caller that is the record itself or one below it (the
// walk runs to its guard), a selection below the top.
TEST_F(Small, TheNestingDepthIsTheSameOnEveryChainAndLeavesTheSelection) {
  ASSERT_TRUE(rig->open(P_BATCH));
  RT_TASK* a = ctx().tree.cur.rt;
  ASSERT_TRUE(rig->open(P_BATCH));
  RT_TASK* b = ctx().tree.cur.rt;
  ASSERT_TRUE(rig->open(P_BATCH));
  RT_TASK* c = ctx().tree.cur.rt;
  const int32_t guard_count = TASK_LEVELS_MAX * 2 + 1;
  struct CASE {
    const char* what;
    int32_t a_parent, b_parent, c_parent;  // 'm' main, 'a', 'b', 'c', 'x' an id no task has, 0 none
    bool c_linked_to_a;
    int32_t select;  // the level selected, 0: the top
    int32_t want;
  };
  const CASE cases[] = {
      {"each caller the level above", 'm', 'a', 'b', false, 0, 3},
      {"a caller two levels up", 'm', 'a', 'a', false, 0, 2},
      {"the main program's caller", 'm', 'a', 'm', false, 0, 1},
      {"a caller no task has", 'm', 'x', 'b', false, 0, 2},
      {"a linked record counts from its link", 'm', 'a', 'b', true, 0, 1},
      {"a caller that is the record itself", 'm', 'a', 'c', false, 0, guard_count},
      {"a caller below the record", 'c', 'a', 'b', false, 0, guard_count},
      {"a selection below the top", 'm', 'a', 'b', false, base + 2, 2},
  };
  auto id_of = [&](int32_t who) -> int32_t {
    switch (who) {
      case 'm': return main_rt->rt_id;
      case 'a': return a->rt_id;
      case 'b': return b->rt_id;
      case 'c': return c->rt_id;
      case 'x': return 1 << 30;
      default: return 0;
    }
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    a->parent_id = id_of(k.a_parent);
    b->parent_id = id_of(k.b_parent);
    c->parent_id = id_of(k.c_parent);
    c->linked = k.c_linked_to_a ? 1 : 0;
    c->linked_rec = k.c_linked_to_a ? a : nullptr;
    TASK_TREE& tree = ctx().tree;
    if (k.select) task_tree_select_level(tree, k.select);
    const TASK_CURRENT cur = tree.cur;
    const int32_t depth = tree.depth(), selected = tree.selected_level();
    TASK_LINK* const at = tree.current();
    std::vector<TASK_NODE*> nodes;
    for (int32_t i = 0; i < depth; ++i) nodes.push_back(tree.level_node(i));
    EXPECT_EQ(ctx().rt.nesting_depth(), k.want);
    EXPECT_EQ(tree.cur.task, cur.task);
    EXPECT_EQ(tree.cur.rt, cur.rt);
    EXPECT_EQ(tree.cur.ctrls, cur.ctrls);
    EXPECT_EQ(tree.cur.header, cur.header);
    EXPECT_EQ(tree.depth(), depth);
    EXPECT_EQ(tree.selected_level(), selected);
    EXPECT_EQ(tree.current(), at);
    for (int32_t i = 0; i < depth; ++i) EXPECT_EQ(tree.level_node(i), nodes[static_cast<size_t>(i)]) << i;
    if (k.select) task_tree_select_top(tree);
  }
  c->linked = 0;
  c->linked_rec = nullptr;
}

TEST(TreeDump, TheTreeDumpOfAnEmptyTreeLogsOnlyItsEnd) {
  APP_RUN_RIG rig(kApp);
  ASSERT_EQ(rig.error, "");
  ASSERT_EQ(rig.ctx().tree.root(), nullptr);  // the runtime not started
  std::vector<std::string> texts;
  {
    const CONTEXT_MONITOR_FILE log(rig.ctx());
    RT::tree_dump(&rig.ctx());
    texts = log.texts();
  }
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], ">>>> End Task Tree");
}

// The runtime's close, failing at its second call (a close that throws
// before it closes anything), through the close's test point.
struct FAILING_CLOSE {
  static inline int closes = 0;
  FAILING_CLOSE() {
    closes = 0;
    RUN_TEST_POINTS points;
    points.task_closing = [](GCTX*) {
      if (++closes == 2) throw std::runtime_error("a close that fails");
    };
    kept = run_test_points_set(points);
  }
  ~FAILING_CLOSE() { run_test_points_set(kept); }
  RUN_TEST_POINTS kept;
};

TEST_F(Small, TheEmergencyCloseClosesEveryTaskButTheMainProgramAndEveryOpenFile) {
  ASSERT_TRUE(rig->open(P_BATCH));
  const int32_t batch = ctx().tree.cur.rt->rt_id;
  ASSERT_TRUE(rig->open(P_FORM));
  const int32_t form = ctx().tree.cur.rt->rt_id;
  ctx().rt.file_table_make(4);
  // A data file the data layer no longer counts open: its record goes with
  // the table's entry.
  ctx().rt.file_entry(2).open = new FM_OPEN_FILE{};
  {
    const FAILING_CLOSE failing;
    ctx().rt.emergency_close();
    EXPECT_EQ(FAILING_CLOSE::closes, 2);  // the walk goes on after the failing close
  }
  EXPECT_EQ(ctx().rt.file_entry(2).open, nullptr);
  // The form is closed, the batch whose close failed stays; the main
  // program and the application's root are left open.
  EXPECT_FALSE(ctx().tree.select_by_id(form, false));
  ASSERT_TRUE(ctx().tree.select_by_id(batch, false));
  task_tree_select_top(ctx().tree);
  ASSERT_EQ(task_tree_depth(ctx().tree), base + 1);
  EXPECT_TRUE(ctx().tree.task_at(base - 1) && ctx().tree.task_at(base - 1)->main_program());
  EXPECT_EQ(ctx().tree.cur.rt->rt_id, batch);
}

TEST(FieldDefault, AFieldStartsWithItsDefaultOrTheEmptyValueOfItsType) {
  struct CASE {
    const char* what;
    char attr;
    uint8_t null_flag;
    const char* text;  // the default (null flag clear) or the null value (set)
    std::string want;  // the bytes written (4 of them)
  };
  const CASE cases[] = {
      {"a text default, blank padded", 'A', 0, "ab", std::string("ab  ", 4)},
      {"no default: blanks", 'A', 0, nullptr, std::string("    ", 4)},
      {"a null value", 'A', 1, "zz", std::string("zz  ", 4)},
      {"an empty null value: the empty text", 'A', 1, "", std::string("    ", 4)},
      {"a number without default: the empty number", 'N', 0, nullptr, std::string("\xFF\0\0\0", 4)},
      {"a logical without default", 'B', 0, nullptr, std::string("\0\x7F\x7F\x7F", 4)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    FIELD_DEF_HOLD def(c.attr);
    PROP_VALUE*& slot = c.null_flag ? def.def.null_value : def.def.default_value;
    PROP_VALUE* const kept = slot;
    PROP_VALUE* v = nullptr;
    if (c.text) {
      v = prop_value_new();
      prop_value_set_text(v, c.text);
    }
    slot = v;
    uint8_t null_flag = c.null_flag;
    uint8_t out[4] = {0x7F, 0x7F, 0x7F, 0x7F};
    FIELD_RT field{};
    field.def = &def.def;
    field.null_flag = &null_flag;
    RT::var_default_copy(&field, 4, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), c.want);
    slot = kept;
    prop_value_free(v);
  }
}

TEST_F(Small, TheCallerIsOnlineWhenTheTaskBelowIsAnOnlineTask) {
  ASSERT_TRUE(rig->open(P_FORM));
  ASSERT_TRUE(rig->open(P_BATCH));
  EXPECT_EQ(ctx().rt.caller_is_online(), 1);
  ASSERT_TRUE(rig->open(P_BATCH));
  EXPECT_EQ(ctx().rt.caller_is_online(), 0);
}

TEST(Command, ACommandRunsWithoutAShellAndLeavesTheCurrentDirectory) {
  const std::string before = std::filesystem::current_path().string();
  int32_t code = -1;
  EXPECT_EQ(rt_command_run(nullptr, "sh -c \"cd / && exit 3\"", 'Y', 1, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  // A missing program is reported, not run by a shell.
  EXPECT_NE(rt_command_run(nullptr, "no-such-program-here --flag", 'Y', 1, &code), 0);
}

}  // namespace

namespace {

// The main application in slot 0 with three help entries: a prompt, an
// internal help text and a Windows help entry.
class Help : public ::testing::Test {
 protected:
  GCTX ctx{GCTX_DEFAULT_ID};
  RUN_WINDOW_SERVICES kept_ = run_window_services();
  CTL_APP* app = nullptr;
  static inline std::vector<std::string>* shown = nullptr;
  std::vector<std::string> shown_;

  void SetUp() override {
    shown = &shown_;
    ctl_vec().lock();
    ctl_vec().ensure_main();
    app = ctl_vec().get_app(0);
    ctl_vec().unlock();
    ASSERT_NE(app, nullptr);
    HELP_ENTRY* h = app->sec.helps.alloc(4);
    const char kinds[] = {'P', 'I', 'W', 'P'};
    for (int i = 0; i < 4; ++i) {
      h[i].set_id(i + 1);
      h[i].set_kind(kinds[i]);
      help_props_create(&h[i]);
    }
    h[0].props->PropById(PROP_TYPE_TEXT)->SetStr("Enter the customer number", h[0].props);
    h[2].props->PropById(PROP_TYPE_FILE)->SetStr("orders.hlp", h[2].props);
    h[2].props->PropById(PROP_TYPE_HELP_COMMAND)->SetInt(1, h[2].props);
    h[2].props->PropById(PROP_TYPE_HELP_KEY)->SetStr("42", h[2].props);
    RUN_WINDOW_SERVICES s;
    s.status_push = [](GCTX*, const char* t) { shown->push_back(std::string("push:") + t); };
    s.status_pop = [](GCTX*) { shown->push_back("pop"); };
    s.status_default = [](GCTX*) { shown->push_back("default"); };
    s.help_internal_show = [](GCTX*, HELP_ENTRY* e) { shown->push_back("internal:" + std::to_string(e->id())); };
    s.help_windows = [](GCTX*, const char* file, int32_t command, int32_t number, const char* text) {
      shown->push_back(std::string("windows:") + file + ":" + std::to_string(command) + ":" + std::to_string(number) +
                       ":" + text);
    };
    run_window_services_set(s);
  }
  void TearDown() override {
    app->sec.helps.release();
    run_window_services_set(kept_);
    shown = nullptr;
  }
};

TEST_F(Help, PromptsGoToTheStatusBar) {
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{1, COMP_OWN}), 0);
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{2, COMP_OWN}), 0);  // no prompt: an empty text
  help_prompt_pop(&ctx);
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{1, COMP_OWN}), 0);
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{4, COMP_OWN}), 0);  // a prompt without text: the default
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{9, COMP_OWN}), 1);  // unresolved: nothing
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{9, COMP_OWN}), 1);
  const std::vector<std::string> want = {"push:Enter the customer number", "push:", "pop",
                                         "push:Enter the customer number", "default"};
  EXPECT_EQ(shown_, want);
}

TEST_F(Help, EntriesShowTheirInternalTextOrWindowsHelp) {
  char file[64];
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{2, COMP_OWN}, file, sizeof file), 0);
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{3, COMP_OWN}, file, sizeof file), 0);
  EXPECT_STREQ(file, "orders.hlp");
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{0, COMP_OWN}, file, sizeof file), 0);  // no reference
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{7, COMP_OWN}, file, sizeof file), 1);  // unresolved
  const std::vector<std::string> want = {"internal:2", "windows:orders.hlp:1:42:"};
  EXPECT_EQ(shown_, want);
}

}  // namespace
