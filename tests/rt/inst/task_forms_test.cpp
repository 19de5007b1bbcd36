#include "rt/inst/task_forms.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/value/picture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/loop/dv_cache.h"
#include "rt/inst/task_ext.h"
#include "rt/view/pos_cache.h"
#include "support/exp_code_builder.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/run/run_services.h"
#include "support/startup_context.h"
#include "support/monitor_file.h"
#include "support/prop_params.h"
#include "support/task_inst_rig.h"
#include "support/app_run_rig.h"
#include "support/sql_gw_fixture.h"
#include "support/const_texts_file.h"
#include "rt/task/call_args.h"
#include "rt/task_life.h"
#include "rt/inst/task_params.h"

namespace {

int count_prefix(const std::vector<std::string>& log, const std::string& p) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; }));
}

class TaskForms : public ::testing::Test {
 protected:
  TASK_SPEC spec;
  TASK_INST_RIG rig;
  RT_TASK* rt = nullptr;

  // A form of `n` items; items listed in `table` lie in a table (item 1).
  void form(int32_t n, std::vector<int32_t> table, int32_t client_height) {
    TASK_SPEC_FORM f;
    f.items = n;
    for (int32_t i = 1; i <= n; ++i) {
      TASK_SPEC_ITEM it;
      it.id = i;
      it.top = 10 * i;
      it.height = 8;
      it.in_table = std::find(table.begin(), table.end(), i) != table.end();
      it.column = it.in_table;
      f.item_list.push_back(it);
    }
    if (!table.empty()) {
      f.table = true;
      f.table_item = 1;
      f.item_list[0].ctrl_type = WCT_TABLE;
      f.row_height = 20;
      f.title_height = 22;
      f.table_client_height = client_height;
    }
    spec.forms = {f};
  }
  void open() {
    rt = rig.push();
    ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
    task_inst_of(rt)->form = 1;
  }
};

TEST_F(TaskForms, AFormWithoutTableHasOneRowAndNoRowControls) {
  spec.kind = 'O';
  form(3, {}, 0);
  open();
  EXPECT_EQ(ctrls_build(rig.gctx(), *rt), 1);
  const ROW_CTRLS& rows = task_ext(rt)->rows;
  EXPECT_EQ(rt->rows_on_screen, 1);
  EXPECT_EQ(rows.per_row, 0);
  EXPECT_TRUE(rows.ids.empty());
  EXPECT_EQ(rows.position, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(count_prefix(rig.log, "ctrl 1"), 3);
}

TEST_F(TaskForms, RowsThatFitAndTheControlCount) {
  struct CASE {
    int32_t client;
    int32_t rows;
  };
  // (client - title + 2) / row height, at least 1.
  const CASE cases[] = {{260, 12}, {20, 1}, {0, 1}};
  for (const CASE& c : cases) {
    spec.kind = 'O';
    form(10, {2, 3, 4, 5}, c.client);
    open();
    rig.log.clear();
    EXPECT_EQ(ctrls_build(rig.gctx(), *rt), 1);
    EXPECT_EQ(rt->rows_on_screen, c.rows);
    const std::string count = "win 29 " + std::to_string(10 - 4 + 4 * c.rows + 1);
    EXPECT_EQ(rig.log[0], count);
    EXPECT_EQ(count_prefix(rig.log, "ctrl 1"), 6 + 4 * c.rows);
    rig.pop();
  }
}

TEST_F(TaskForms, GrowingFromThreeToFiveRowsCopiesTheLastRowBelowIt) {
  spec.kind = 'O';
  form(4, {2, 4}, 82);  // (82 - 22 + 2) / 20 = 3 rows
  open();
  ASSERT_EQ(ctrls_build(rig.gctx(), *rt), 1);
  ASSERT_EQ(rt->rows_on_screen, 3);
  const ROW_CTRLS& rows = task_ext(rt)->rows;
  const int32_t last2 = rows.at(2, 2), last4 = rows.at(4, 2);
  rig.log.clear();
  EXPECT_EQ(table_rows_resize(rig.gctx(), *rt, 5, 3), 5);
  std::vector<std::string> made;
  for (const std::string& l : rig.log)
    if (l.rfind("ctrl 1", 0) == 0) made.push_back(l.substr(l.find(" item")));
  // Each table item twice, one and two pitches below its row-2 control,
  // numbered as ctrls_build numbers it.
  EXPECT_EQ(made, (std::vector<std::string>{" item 2 row 3 from " + std::to_string(last2) + " top 80",
                                            " item 2 row 4 from " + std::to_string(last2) + " top 100",
                                            " item 4 row 3 from " + std::to_string(last4) + " top 100",
                                            " item 4 row 4 from " + std::to_string(last4) + " top 120"}));
  const std::pair<int32_t, int32_t> number_of_new{rows.at(2, 4), CTRL_PROP_ITEM_NUMBER};
  EXPECT_EQ(rig.ctrl_props[number_of_new], ctrl_item_number(spec.forms[0], 2));
  EXPECT_EQ(rows.ids.size(), 10u);
  rig.log.clear();
  EXPECT_EQ(table_rows_resize(rig.gctx(), *rt, 5, 5), 5);
  EXPECT_EQ(count_prefix(rig.log, "ctrl_delete"), 0);
  EXPECT_EQ(table_rows_resize(rig.gctx(), *rt, 2, 5), 2);
  EXPECT_EQ(count_prefix(rig.log, "ctrl_delete"), 6);
  EXPECT_EQ(rows.ids.size(), 4u);
}

TEST_F(TaskForms, AParentInsideATableMemberFailsTheBuildWithoutEndingTheProcess) {
  spec.kind = 'O';
  form(3, {2}, 82);
  spec.forms[0].item_list[2].parent = 2;
  // The context's monitor in file mode with its "Debug" filter on takes
  // the line.
  GCTX_USE running{&rig.ctx};
  MONITOR_FILE monitor(rig.ctx.env);
  flwmtr_state().local_flags[FLWMTR_FLAG_DEBUG] = 1;
  open();
  EXPECT_EQ(ctrls_build(rig.gctx(), *rt), -1);
  int lines = 0;
  for (const std::string& t : monitor.texts())
    lines += t.find("Error, tsk_dit_2_ctrl_father, cannot be the son of a member in a table (item 3)") !=
             std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(TaskForms, AnActiveXItemWithoutControlFailsTheBuild) {
  spec.kind = 'O';
  form(2, {}, 0);
  spec.forms[0].item_list[1].ctrl_type = WCT_ACTIVEX;
  rig.refused_ctrls = {2};
  open();
  EXPECT_EQ(ctrls_build(rig.gctx(), *rt), 0);
}

TEST_F(TaskForms, ModeChoice) {
  struct CASE {
    const char* name;
    char kind;
    int32_t event;
    bool no_wait;
    char expect;
    std::vector<int32_t> enabled;
  };
  const CASE cases[] = {
      {"batch: modify only, action 30 gives the default", 'B', 30, false, 'Q', {}},
      {"online: action 268 is sort", 'O', 268, false, 'S', {30, 31, 32}},
      {"online: no wait", 'O', 30, true, ' ', {30, 31, 32}},
      {"browser: no action", 'R', 30, false, 'M', {}},
  };
  for (const CASE& c : cases) {
    spec = TASK_SPEC{};
    spec.kind = c.kind;
    form(2, {}, 0);
    spec.forms[0].browser = c.kind == 'R';
    spec.perms.ask_mode = 'Y';
    spec.default_mode = 'M';
    open();
    rt->allow_modify = rt->allow_create = 1;
    rig.actions.clear();
    EVENT_REC current{};
    event_rec_set(current, static_cast<uint16_t>(c.event));
    rig.log.clear();
    EXPECT_EQ(mode_choose(rig.gctx(), rig.tree, current, 'Q', c.no_wait, false), c.expect) << c.name;
    EXPECT_EQ(current.code, c.event) << c.name;  // a chosen mode leaves the event as it was
    std::vector<int32_t> on;
    for (auto& [a, v] : rig.actions)
      if (v) on.push_back(a);
    EXPECT_EQ(on, c.enabled) << c.name;
    rig.pop();
  }
}

// A refresh of the mode actions leaves on exactly the offered modes' actions,
// whether the offers are worked out or (nothing can be enabled, nothing is
// an expression) only disabled; actions left on before are turned off.
TEST_F(TaskForms, ModeActionsRefreshLeavesOnlyTheOfferedModes) {
  rig.yes[5] = true;
  rig.yes[6] = false;
  struct CASE {
    const char* name;
    char kind;
    TASK_YESNO ask, g;
    std::vector<int32_t> enabled;
  };
  const CASE cases[] = {
      {"batch asking no mode", 'B', 'N', 'Y', {}},
      {"batch asking: G", 'B', 'Y', 'Y', {160}},
      {"batch asking by a yes expression", 'B', -5, 'Y', {160}},
      {"batch asking by a no expression", 'B', -6, 'Y', {}},
      {"batch asking no mode, G by an expression", 'B', 'N', -5, {}},
      {"batch asking, G by a yes expression", 'B', 'Y', -5, {160}},
      {"browser asking", 'R', 'Y', 'Y', {}},
      {"online asking no mode", 'O', 'N', 'N', {}},
      {"online asking", 'O', 'Y', 'N', {30, 31, 32}},
  };
  for (const CASE& c : cases) {
    spec = TASK_SPEC{};
    spec.kind = c.kind;
    form(2, {}, 0);
    spec.forms[0].browser = c.kind == 'R';
    spec.perms.ask_mode = c.ask;
    spec.perms.g = c.g;
    open();
    rt->allow_modify = rt->allow_create = 1;
    rig.actions.clear();
    for (int k = 0; MODE_ACTIONS[k]; ++k) rig.actions[MODE_ACTIONS[k]] = true;
    mode_actions_refresh(rig.gctx(), rig.tree);
    std::vector<int32_t> on;
    for (auto& [a, v] : rig.actions)
      if (v) on.push_back(a);
    EXPECT_EQ(on, c.enabled) << c.name;
    EXPECT_EQ(rig.actions.size(), 10u) << c.name;  // every mode action was told
    rig.pop();
  }
}

TEST_F(TaskForms, PushButtonsAndTreesOfferNeitherLocateNorRange) {
  spec.kind = 'O';
  spec.main_ref = COMP_REF{1, COMP_OWN};
  form(2, {}, 0);
  spec.forms[0].item_list[0].ctrl_type = WCT_PUSH_BUTTON;
  spec.forms[0].item_list[1].model = MODEL_CTRL_GUI0_TREE;
  std::vector<std::unique_ptr<FLD_DEF>> defs;
  for (int32_t i = 1; i <= 2; ++i) {
    defs.push_back(std::make_unique<FLD_DEF>());
    std::memset(defs.back().get(), 0, sizeof(FLD_DEF));
    defs.back()->attribute = 'A';
    defs.back()->length = 3;
    TASK_SPEC_FIELD f;
    f.def = defs.back().get();
    f.column = i;
    f.display_item = i;
    spec.fields.push_back(f);
  }
  spec.perms.ask_mode = 'Y';
  for (bool trees : {true, false}) {
    if (!trees) spec.forms[0].item_list[1].model = MODEL_CTRL_GUI0_EDIT;
    open();
    task_inst_of(rt)->window_open = true;
    rig.actions.clear();
    EVENT_REC current{};
    mode_choose(rig.gctx(), rig.tree, current, 'M', true, false);
    EXPECT_EQ(rig.actions[122], !trees);
    EXPECT_EQ(rig.actions[123], !trees);
    task_inst_of(rt)->window_open = false;
    rig.pop();
  }
}

TEST_F(TaskForms, ATaskOfferingNoModeWhoseExpressionGivesNAsks) {
  spec.kind = 'O';
  form(1, {}, 0);
  spec.perms = TASK_SPEC_PERMS{};
  spec.perms.query = spec.perms.g = spec.perms.io = 'N';
  spec.perms.ask_mode = 'Y';
  spec.mode_expr = 4;
  rig.texts[4] = "O";  // the letter O reads as N
  open();
  rt->allow_modify = rt->allow_create = 0;
  EVENT_REC current{};
  current.target = 7;  // no event, a window still named
  rig.answer = 7;
  EXPECT_EQ(mode_choose(rig.gctx(), rig.tree, current, 'M', false, false), ' ');
  EXPECT_EQ(count_prefix(rig.log, "question 144 no"), 1);
  // The refused question ends the task: the current event becomes 14, the
  // rest of the record cleared.
  EXPECT_EQ(current.code, EV_EXIT_LEVEL);
  EXPECT_EQ(current.target, 0);
}

TEST(TaskFormProps, AMergeFormKeepsFiveCharactersOfItsPrefix) {
  TASK_INST_RIG rig;
  TASK_SPEC spec;
  spec.forms.resize(2);
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  DSP merge, plain;
  merge.init(MODEL_FORM_MERGE);
  plain.init(MODEL_FORM_GUI0);
  merge.props()->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetAux(3, merge.props());
  merge.props()->PropById(PROP_TYPE_TOKEN_SUFFIX, false)->SetStr("}}", merge.props());
  merge.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetAux(4, merge.props());
  rig.texts[3] = "<<<<<<<";  // seven characters
  EXPECT_FALSE(output_forms_init(rig.gctx(), *rt, {&merge, &plain})) << "the template expression failed";
  const std::vector<MERGE_FORM>& m = task_ext(rt)->merge_forms;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].merge);
  EXPECT_STREQ(m[0].prefix, "<<<<<");
  EXPECT_STREQ(m[0].suffix, "}}");
  EXPECT_EQ(m[0].template_file, "");  // the failed expression's text is not a file name
  EXPECT_FALSE(m[1].merge);
  EXPECT_EQ(dsp_prop_expr(&merge, PROP_TYPE_TOKEN_PREFIX), 3);
  uint8_t a[16] = {1, 2}, b[16] = {1, 2};
  EXPECT_TRUE(class_ids_equal(a, b));
  b[15] = 9;
  EXPECT_FALSE(class_ids_equal(a, b));
}

}  // namespace

namespace {

TEST(TaskFormProps, AMergeTemplateNameHasItsLogicalNamesTranslated) {
  // The running context's run-time overrides of the logical names.
  GCTX names{GCTX_DEFAULT_ID};
  GCTX_USE use{&names};
  name_override(names, "TPL", "/srv/templates");
  TASK_INST_RIG rig;
  TASK_SPEC spec;
  spec.forms.resize(2);
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  DSP stored, computed;
  stored.init(MODEL_FORM_MERGE);
  computed.init(MODEL_FORM_MERGE);
  stored.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr("%TPL%/a.html", stored.props());
  computed.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetAux(5, computed.props());
  rig.texts[5] = "%TPL%/b.html   ";
  EXPECT_TRUE(output_forms_init(rig.gctx(), *rt, {&stored, &computed}));
  const std::vector<MERGE_FORM>& m = task_ext(rt)->merge_forms;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].template_file, "/srv/templates/a.html");
  EXPECT_EQ(m[1].template_file, "/srv/templates/b.html");
}

// The browser client's stage (a layer not built) where the runtime's task
// call runs a re-entered subtask: it records the task the call made current
// (by name), the call's mode and the runtime's mode-announce flag as the run
// finds it, answers per runtime id (2: the task stays open, which stops a
// walk), and clears the mode-message flag as the task's mode message does.
// The previous table back with the object.
struct RERUN_STAGE {
  static inline std::vector<std::string> log;
  static inline std::map<int32_t, int32_t> results;
  static inline std::map<const RT_TASK*, std::string> names;
  static inline int32_t depth = 0;  // the tree's depth at the last run
  RERUN_STAGE() {
    log.clear();
    results.clear();
    RUN_BROWSER_SERVICES s;
    s.task_stage = [](GCTX* ctx, int32_t mode) {
      const RT_TASK* rt = ctx->tree.cur.rt;
      log.push_back("run " + (names.count(rt) ? names[rt] : std::string("?")) + " arg " + std::to_string(mode) +
                    " announce " + std::to_string(ctx->rt.mode_announce));
      depth = task_tree_depth(ctx->tree);
      task_inst_state(ctx).mode_msg_flag = 0;
      auto it = rt ? results.find(rt->rt_id) : results.end();
      return it == results.end() ? TASK_CALL_OK : it->second;
    };
    kept = run_browser_services_set(s);
  }
  ~RERUN_STAGE() { run_browser_services_set(kept); }
  RUN_BROWSER_SERVICES kept;
};

class SubtaskRerun : public ::testing::Test {
 protected:
  TASK_INST_RIG rig;
  TASK_SPEC task, program;
  RT_TASK *p = nullptr, *a = nullptr, *prog = nullptr, *c = nullptr, *b = nullptr;

  RERUN_STAGE stage;

  void SetUp() override {
    program.main_program = true;
    // P with the children A, a program entry (with its child C) and B.
    p = child(nullptr, task);
    a = child(p, task);
    prog = child(p, program);
    c = child(prog, task);
    b = child(p, task);
    select(p);
    p->sub_count = 2;
    p->sub_tasks = new TASK_DEF*[2]{};
    p->sub_rts = new RT_TASK*[2]{a, b};
    RERUN_STAGE::names = {{p, "P"}, {a, "A"}, {b, "B"}, {c, "C"}};
  }
  void TearDown() override {
    for (RT_TASK* t : {c, prog, b, a}) {
      select(t);
      rig.pop();
    }
  }
  void select(RT_TASK* t) {
    ASSERT_TRUE(rig.tree.select_by_id(t->rt_id, false));
    task_tree_select_top(rig.tree);
  }
  RT_TASK* child(RT_TASK* parent, TASK_SPEC& s) {
    if (parent) select(parent);
    RT_TASK* rt = rig.push();
    EXPECT_EQ(task_open(rig.gctx(), rig.tree, rt, s, nullptr, 0, 0, -1, 0), 1);
    return rt;
  }
};

// The caller reference a re-run calls a task by: its own number with the
// component index of its application (none open for it: the application's
// own), the application index of the first ancestor that is no main
// program (a program entry walked past).
TEST_F(SubtaskRerun, TheCallerReferenceNamesTheTaskAndItsApplicationsComponent) {
  struct CASE {
    const char* name;
    RT_TASK* rt;
    int32_t number;
    int32_t app;
    int32_t parent_app;  // what the walk gives
  };
  p->app_index = 3;
  prog->app_index = 4;
  const CASE cases[] = {
      {"a subtask of P", a, 12, 0, 3},
      {"a subtask below a program entry: P's application", c, 14, 7, 3},
      {"an application index no component has", b, 13, 9, 3},
      {"no application index", a, 12, -1, 3},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    const TASK_LINK* l = rig.tree.find(k.rt->rt_id);
    ASSERT_NE(l, nullptr);
    l->node->task->number = k.number;
    k.rt->app_index = k.app;
    int32_t app = -5;
    const COMP_REF ref = rerun_caller_ref(l, l->node->task, k.rt, &app);
    EXPECT_EQ(ref.obj, k.number);
    EXPECT_EQ(ref.comp, COMP_OWN);
    EXPECT_EQ(app, k.parent_app);
    EXPECT_EQ(rerun_caller_ref(l, l->node->task, k.rt, nullptr).obj, k.number) << "the application is optional";
    k.rt->app_index = 0;
  }
  EXPECT_EQ(app_comp_index(-1), COMP_OWN);
  // A task of a component's application is called by that component's
  // index: the call runs it in the component's application.
  {
    auto* comp = new QUARN_COMP;
    comp->set_app_index(9);
    ctl_vec().lock();
    ctl_vec().comp_table().slots.push_back(comp);
    const int32_t index = static_cast<int32_t>(ctl_vec().comp_table().slots.size()) - 1;
    ctl_vec().unlock();
    b->app_index = 9;
    const TASK_LINK* l = rig.tree.find(b->rt_id);
    EXPECT_EQ(app_comp_index(9), index);
    EXPECT_EQ(rerun_caller_ref(l, l->node->task, b, nullptr).comp, index);
    b->app_index = 0;
    ctl_vec().lock();
    ctl_vec().comp_table().slots.pop_back();
    ctl_vec().unlock();
    delete comp;
  }
  p->app_index = 0;
  prog->app_index = 0;
}

TEST_F(SubtaskRerun, CallsTheSubtasksInTreeOrderAndFreesTheListsAfterAFullWalk) {
  using RUNS = std::vector<std::string>;
  struct CASE {
    const char* name;
    RT_TASK* stays_open;  // the subtask whose run answers 2, or null
    RT_TASK* only;  // the walk calls from this subtask on; null every one
    bool stop_at_a;
    RUNS want;
    bool freed;
  };
  // The subtasks are re-entered (call mode 4): each runs at its own level
  // and stays open.
  const CASE cases[] = {
      {"every subtask, the program entry walked through", nullptr, nullptr, false,
       {"run A arg 4 announce 0", "run C arg 4 announce 0", "run B arg 4 announce 0"}, true},
      {"a result of 2 stops at once", a, nullptr, false, {"run A arg 4 announce 0"}, false},
      {"only the last id", nullptr, b, false, {"run B arg 4 announce 0"}, false},
      {"an only id skips those before it", nullptr, c, false, {"run C arg 4 announce 0", "run B arg 4 announce 0"},
       false},
      {"the stop id ends the walk", nullptr, nullptr, true, {"run A arg 4 announce 0"}, false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    RERUN_STAGE::log.clear();
    RERUN_STAGE::results.clear();
    if (k.stays_open) RERUN_STAGE::results[k.stays_open->rt_id] = TASK_CALL_OPEN;
    if (!p->sub_tasks) {
      p->sub_count = 2;
      p->sub_tasks = new TASK_DEF*[2]{};
      p->sub_rts = new RT_TASK*[2]{a, b};
    }
    select(p);
    const int32_t depth = rig.tree.selected_level();
    const int32_t levels = rig.ctx.events.level_count();
    const int32_t r = subtasks_rerun(rig.gctx(), rig.tree, CALL_REENTER, k.only ? k.only->rt_id : 0,
                                     k.stop_at_a ? a->rt_id : 0);
    EXPECT_EQ(r, k.stays_open ? TASK_CALL_OPEN : TASK_CALL_OK);
    EXPECT_EQ(RERUN_STAGE::log, k.want);
    EXPECT_EQ(rig.tree.selected_level(), depth);
    EXPECT_EQ(rig.ctx.events.level_count(), levels) << "each run's action level is gone with it";
    EXPECT_EQ(p->sub_count == 0 && !p->sub_tasks && !p->sub_rts, k.freed);
    // Every subtask is still open in the tree.
    for (RT_TASK* t : {a, c, b}) EXPECT_EQ(rig.tree.rt_task_by_id(t->rt_id), t);
  }
}

// The refresh of a level: the subtasks' runs logged by the stage, the rest
// the runtime's own.
TEST_F(SubtaskRerun, ARefreshOfTheRootListsFirstEntryReRunsUpToTheRefreshedOne) {
  // B's position cache, reset when B is refreshed next.
  auto positions = std::make_unique<POS_CACHE>(1, 0);
  struct CASE {
    const char* what;
    int32_t a_result;
    std::vector<std::string> want;
    bool freed;
  };
  const CASE cases[] = {
      {"B is refreshed next: the subtasks run again from A on, B's positions reset",
       TASK_CALL_OK,
       {"run A arg 4 announce 10", "run C arg 4 announce 10", "run B arg 4 announce 10"},
       true},
      {"A's call stops the walk: the subtasks run again up to B, A is refreshed; the mode flags as they were",
       TASK_CALL_OPEN,
       {"run A arg 4 announce 10", "run A arg 4 announce 0"},
       false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    if (p->sub_count == 0) {
      p->sub_count = 2;
      p->sub_tasks = new TASK_DEF*[2]{};
      p->sub_rts = new RT_TASK*[2]{a, b};
    }
    RERUN_STAGE::log.clear();
    RERUN_STAGE::results = {{a->rt_id, k.a_result}};
    rig.ctx.rt.saved_word_set(0);
    rig.ctx.rt.mode_announce = 10;
    rig.state.mode_msg_flag = 11;
    a->refreshed = 0;
    b->refreshed = 1;
    b->parent_id = 77;
    b->trans_mode = 'D';
    rig.trans_clear();
    // B's transaction group and an id the registry does not hold.
    b->group_word = 5;
    b->trans_id = 33;
    positions->set_first_last(4);
    b->pos_cache = positions.get();
    select(a);
    EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, task_tree_depth(rig.tree), CALL_REENTER), k.a_result);
    EXPECT_EQ(RERUN_STAGE::log, k.want);
    EXPECT_EQ(rig.ctx.rt.saved_word_get(), CALL_REENTER) << "the call argument saved";
    EXPECT_EQ(b->group_word, 0) << "B leaves its transaction group";
    const RT_TRANS_REC* own = rig.ctx.rt.trans_registry()->lookup(b->rt_id);
    EXPECT_EQ(p->sub_count == 0, k.freed) << "a walk through every subtask frees the lists";
    if (k.a_result == TASK_CALL_OK) {
      EXPECT_EQ(b->parent_id, 0);
      EXPECT_EQ(rig.tree.cur.rt, b);
      EXPECT_EQ(positions->first, 0);
      EXPECT_EQ(positions->last, 0);
      // A transaction of B's own kind (D: 2), mode R, second letter P.
      EXPECT_EQ(b->trans_id, b->rt_id);
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->kind, 2);
      EXPECT_EQ(own->owner, static_cast<uint32_t>(b->rt_id));
      uint8_t mode = 0, second = 0;
      int32_t value = -1, owner = 0;
      EXPECT_EQ(rig.ctx.rt.trans_info(&mode, &second, &value, &owner), 1);
      EXPECT_EQ(mode, 'R');
      EXPECT_EQ(second, 'P');
      // A walk that did not stop leaves the mode-message flag as the runs
      // left it.
      EXPECT_EQ(rig.state.mode_msg_flag, 0);
    } else {
      EXPECT_EQ(a->refreshed, 1);
      EXPECT_EQ(rig.tree.cur.rt, a);
      EXPECT_EQ(positions->first, 4) << "the positions of a task not refreshed stay";
      EXPECT_EQ(b->trans_id, 0) << "a transaction the registry does not hold is not B's";
      EXPECT_EQ(own, nullptr) << "no transaction opened";
      EXPECT_EQ(rig.ctx.rt.mode_announce, 10);
      EXPECT_EQ(rig.state.mode_msg_flag, 11);
    }
    b->pos_cache = nullptr;
  }
  rig.trans_clear();
  b->trans_id = 0;
  b->trans_mode = 'W';
}

TEST_F(SubtaskRerun, ARefreshOutsideTheRootListCallsTheTaskAgainAtItsLevel) {
  struct CASE {
    const char* what;
    int32_t owner, record, holder;
  };
  // The record to return to and the call mode 3 reach only a task the call
  // loads again or closes; a re-entered task runs as it stands.
  const CASE cases[] = {
      {"its record to return to", 0, 4, 0},
      {"no record to return to", 0, -1, 0},
      {"a task that re-runs its own subforms", 1, 4, 0},
      {"called in call mode 3", 0, 4, 1},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    RERUN_STAGE::log.clear();
    b->sub_owner = k.owner;
    b->return_record = k.record;
    b->return_holder_flag = k.holder;
    select(b);
    const int32_t level = task_tree_depth(rig.tree);
    select(p);
    EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, level, CALL_REENTER), 0);
    EXPECT_EQ(RERUN_STAGE::log, std::vector<std::string>{"run B arg 4 announce 0"});
    EXPECT_EQ(RERUN_STAGE::depth, level) << "B ran at its own level";
    // The call ends with its caller's level selected: P's, one below B's.
    EXPECT_EQ(rig.tree.selected_level(), level - 1);
    EXPECT_EQ(rig.tree.cur.rt, p);
  }
  b->sub_owner = 0;
  b->return_record = -1;
  b->return_holder_flag = 0;
  // A task that re-runs its own list under call argument 6 refreshes each
  // of its subforms in turn, the last one's result given back: B resumed to
  // end, its run keeping it open, leaves P's list of open subtasks.
  RERUN_STAGE::log.clear();
  RERUN_STAGE::results = {{b->rt_id, TASK_CALL_OPEN}};
  c->sub_owner = 1;
  c->sub_count = 1;
  c->sub_tasks = new TASK_DEF*[1]{};
  c->sub_rts = new RT_TASK*[1]{b};
  select(c);
  EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, task_tree_depth(rig.tree), CALL_RESUME_END), TASK_CALL_OPEN);
  EXPECT_EQ(RERUN_STAGE::log, std::vector<std::string>{"run B arg 6 announce 0"});
  EXPECT_EQ(rig.tree.rt_task_by_id(b->rt_id), b) << "B stays open";
}

}  // namespace

namespace {

// A form of three edit items; item 2 allows dragging, item 3's dropping is
// expression 7's; the form allows dropping on its window.
class OnlineCtrlProps : public ::testing::Test {
 protected:
  TASK_INST_RIG rig;
  DSP dsp;
  TASK_SPEC parent, spec;

  void SetUp() override {
    dsp.init(MODEL_FORM_GUI0);
    for (int i = 0; i < 3; ++i) {
      DIT* d = dsp.items()->append();
      d->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
      d->rec()->id = i + 1;
    }
    dsp.item(1)->props()->PropById(PROP_TYPE_ALLOW_DRAGGING, false)->SetInt(1, dsp.item(1)->props());
    dsp.item(2)->props()->PropById(PROP_TYPE_ALLOW_DROPPING, false)->SetAux(7, dsp.item(2)->props());
    dsp.props()->PropById(PROP_TYPE_ALLOW_DROPPING, false)->SetInt(1, dsp.props());
    rig.yes[7] = true;
    parent.kind = spec.kind = 'O';
    TASK_SPEC_FORM f;
    f.items = 3;
    f.dsp = &dsp;
    for (int i = 1; i <= 3; ++i) {
      TASK_SPEC_ITEM it;
      it.id = i;
      f.item_list.push_back(it);
    }
    spec.forms = {f};
  }
  static TASK_SPEC_HANDLER handler(int32_t event, int32_t form, int32_t control, char scope) {
    TASK_SPEC_HANDLER h;
    h.kind = 'I';
    h.internal = event;
    h.form = form;
    h.control = control;
    h.scope = scope;
    return h;
  }
  // Opens the parent and the task, builds the controls and sets the
  // properties: per item (drag, drop), and the window's drop enabling.
  std::vector<std::pair<int32_t, int32_t>> run(int32_t* window_drop) {
    RT_TASK* p = rig.push();
    EXPECT_EQ(task_open(rig.gctx(), rig.tree, p, parent, nullptr, 0, 0, -1, 0), 1);
    RT_TASK* rt = rig.push();
    EXPECT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
    task_inst_of(rt)->form = 1;
    EXPECT_EQ(ctrls_build(rig.gctx(), *rt), 1);
    rig.log.clear();
    ctrl_props_online(rig.gctx(), rig.tree, *rt);
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 1; i <= 3; ++i) {
      const int32_t c = task_ext(rt)->rows.at(i, 0);
      out.emplace_back(rig.ctrl_props[{c, CTRL_PROP_DRAG}], rig.ctrl_props[{c, CTRL_PROP_DROP}]);
    }
    *window_drop = -1;
    for (const std::string& l : rig.log)
      if (l.rfind("win 71 ", 0) == 0) *window_drop = std::stoi(l.substr(7));
    return out;
  }
};

TEST_F(OnlineCtrlProps, HandlersMarkTheItemsAndTheAllowSettingsDecide) {
  using PROPS = std::vector<std::pair<int32_t, int32_t>>;
  struct CASE {
    const char* name;
    std::vector<TASK_SPEC_HANDLER> own, enclosing;
    PROPS want;
    int32_t window;
  };
  const CASE cases[] = {
      {"no handler: nothing enabled", {}, {}, {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"a drag handler of item 2, a subtask-scope drop handler above",
       {handler(EVENT_DRAG, 1, 2, ' ')},
       {handler(EVENT_DROP, 0, 0, 'S')},
       {{0, 0}, {1, 0}, {0, 1}},
       0},
      {"an unbound drop handler of the task enables the window too",
       {handler(EVENT_DROP, 0, 0, ' ')},
       {},
       {{0, 0}, {0, 0}, {0, 1}},
       1},
      {"a task-scope handler above serves no subtask", {}, {handler(EVENT_DRAG, 0, 0, 'T')}, {{0, 0}, {0, 0}, {0, 0}}, 0},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    spec.handlers = k.own;
    parent.handlers = k.enclosing;
    rig.ctrl_props.clear();
    int32_t window = -1;
    EXPECT_EQ(run(&window), k.want);
    EXPECT_EQ(window, k.window);
    rig.pop();
    rig.pop();
  }
}

}  // namespace

// ---- merge tags and browser subforms ----------------------------------------

namespace {

// A merge-tag list owned by the property list it is set into.
PROP_MERGE_TAGS* tags_new(const std::vector<PROP_MERGE_TAG>& tags, const std::vector<const char*>& pictures) {
  auto* m = static_cast<PROP_MERGE_TAGS*>(mem_zalloc(sizeof(PROP_MERGE_TAGS)));
  m->count = static_cast<int32_t>(tags.size());
  m->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_TAG) * tags.size())));
  for (size_t i = 0; i < tags.size(); ++i) {
    m->items[i] = tags[i];
    m->items[i].name = nullptr;
    m->items[i].text2 = pictures[i] ? str_ndup(static_cast<int32_t>(std::strlen(pictures[i])), pictures[i]) : nullptr;
  }
  return m;
}

PROP_MERGE_TAG tag(int32_t value_expr, int32_t level, int32_t field, int32_t picture_expr) {
  PROP_MERGE_TAG t{};
  t.expr_b = value_expr;
  t.fld = PROP_FLD_REF{level, field};
  t.expr_c = picture_expr;
  return t;
}

// A task definition with the given field letters (field n at n) and
// expressions of the given codes (expression n at n - 1).
std::unique_ptr<TASK_DEF> def_with(const std::string& letters, const std::vector<std::vector<uint8_t>>& codes) {
  auto d = std::make_unique<TASK_DEF>();
  d->field_attr.push_back(0);
  for (char c : letters) d->field_attr.push_back(c);
  for (size_t i = 0; i < codes.size(); ++i) {
    uint8_t* e = d->append(TT_EXPRS);
    ent_word_set(e, 0, static_cast<int32_t>(i + 1));
    ent_word_set(e, 4, static_cast<int32_t>(codes[i].size()));
    ent_word_set(e, 8, d->count(TT_CODE_POOL) + 1);
    d->tab[TT_CODE_POOL].insert(d->tab[TT_CODE_POOL].end(), codes[i].begin(), codes[i].end());
  }
  return d;
}

}  // namespace

// The table holds the merge forms that have tags; a tag without picture
// expression is formatted: its fixed picture parsed for the attribute of
// its value expression's result, or of the field that many levels up, and
// measured; a tag with a picture expression is left to the merge.
TEST(TaskMergeTags, FormattedTagsParseTheirPictureForTheValuesAttribute) {
  TASK_INST_RIG rig;
  rig.push();
  auto parent = def_with("AD", {});
  rig.tree.current()->node->task = parent.get();
  task_tree_select_top(rig.tree);
  RT_TASK* rt = rig.push();
  // Expression 6, the XML output's, yes.
  auto own = def_with("N", {x_int(5).b, x_text("abc").b, {}, {}, {}, x_bool(true).b});
  rig.tree.current()->node->task = own.get();
  task_tree_select_top(rig.tree);
  TASK_SPEC spec;
  spec.forms.resize(3);
  ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  DSP merge, bare, plain;
  merge.init(MODEL_FORM_MERGE);
  bare.init(MODEL_FORM_MERGE);
  plain.init(MODEL_FORM_GUI0);
  merge.header()->form_number = 7;
  merge.props()->PropById(PROP_TYPE_MERGE_TAGS, false)
      ->SetObj(tags_new({tag(1, 0, 0, 0), tag(0, 1, 2, 0), tag(0, 0, 1, 9), tag(2, 0, 0, 0)},
                        {"N6.2", "DD/MM/YYYY", "N3", "10"}),
               true, merge.props());
  merge.props()->PropById(PROP_TYPE_XML_OUTPUT, false)->SetAux(6, merge.props());
  merge_tags_init(rig.gctx(), rig.tree, *rt, {&bare, &merge, &plain});
  const std::vector<MERGE_TAGS>& m = task_ext(rt)->merge_tags;
  ASSERT_EQ(m.size(), 1u) << "only merge forms with tags";
  EXPECT_EQ(m[0].form, 7);
  EXPECT_EQ(m[0].tags, 4);
  EXPECT_TRUE(m[0].xml);
  ASSERT_EQ(m[0].records.size(), 4u);
  PICTURE pic;
  struct WANT {
    bool formatted;
    char letter;        // the attribute parsed for; ' ' none
    const char* text;
  };
  const WANT want[] = {{true, 'N', "N6.2"}, {true, 'D', "DD/MM/YYYY"}, {false, ' ', ""}, {true, 'A', "10"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const MERGE_TAG_REC& r = m[0].records[i];
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.formatted, want[i].formatted);
    if (!r.formatted) {
      EXPECT_TRUE(r.mask.empty());
      EXPECT_EQ(r.display_len, 0);
      continue;
    }
    ASSERT_EQ(r.mask.size(), static_cast<size_t>(MERGE_TAG_MASK_LEN));
    EXPECT_EQ(r.display_len, pic.display_len(want[i].text, static_cast<int>(std::strlen(want[i].text)), want[i].letter));
  }
  EXPECT_EQ(m[0].records[0].pic.decimal_digits, 2);  // parsed as a number
  EXPECT_EQ(m[0].records[0].pic.whole_digits, 6);
  EXPECT_EQ(m[0].records[1].display_len, 10);        // the parent's date field
  EXPECT_STREQ(m[0].records[1].pic.copy, "DD/MM/YYYY");
  EXPECT_EQ(m[0].records[3].pic.copy[0], 0) << "an alpha value's picture is not parsed";
  EXPECT_EQ(m[0].records[3].display_len, 10);
  // A second start empties the table first.
  merge_tags_init(rig.gctx(), rig.tree, *rt, {&merge});
  EXPECT_EQ(task_ext(rt)->merge_tags.size(), 1u);
  rig.tree.current()->node->task = nullptr;
  rig.pop();
  rig.tree.current()->node->task = nullptr;
}

namespace {

// The application of the subform tests: a browser-client program whose
// task has the fields the subforms read (lengths 4 and 12), one subtask and
// the expression that numbers a program; programs 3 to 7 are browser-client
// tasks the subforms call, program 8 a direct-SQL one.
const char* const kSubformApp = R"J({"name": "Subforms", "database": "SALES",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
    {"id": 2, "name": "Web", "kind": "R", "task": {"id": 1, "name": "WEB",
      "expressions": ["1", "2", "3", "4", "5", "6", "7", "6"],
      "columns": [{"name": "Code", "attribute": "A", "length": 4}, {"name": "Title", "attribute": "A", "length": 12}],
      "tasks": [{"id": 2, "name": "SUBA"}]}},
    {"id": 3, "name": "Three", "kind": "R", "task": {"id": 1, "name": "THREE"}},
    {"id": 4, "name": "Four", "kind": "R", "task": {"id": 1, "name": "FOUR"}},
    {"id": 5, "name": "Five", "kind": "R", "task": {"id": 1, "name": "FIVE"}},
    {"id": 6, "name": "Six", "kind": "R", "task": {"id": 1, "name": "SIX"}},
    {"id": 7, "name": "Seven", "kind": "R", "task": {"id": 1, "name": "SEVEN"}},
    {"id": 8, "name": "Query", "kind": "B", "task": {"id": 1, "name": "QUERY",
      "sql": {"database": "SALES", "statement": "CREATE TABLE IF NOT EXISTS t (x INTEGER)"}}}]})J";

// The browser client's stage (a layer not built) where the subform calls
// run: it records the task each call started (its definition's name), the
// count of its call arguments and the parent's browser state as the run
// finds it, and answers per task name (2: the task stays open). The
// previous table back with the object.
struct SUBFORM_STAGE {
  static inline std::vector<std::string> log;
  static inline std::map<std::string, int32_t> results;
  static inline const RT_TASK* parent = nullptr;
  SUBFORM_STAGE() {
    log.clear();
    results.clear();
    RUN_BROWSER_SERVICES s;
    s.task_stage = [](GCTX* ctx, int32_t) {
      const std::string name = ctx->tree.cur.task ? ctx->tree.cur.task->name() : "?";
      const CALL_ARGS* args = ctx->tree.cur.rt ? ctx->tree.cur.rt->call_args : nullptr;
      log.push_back("run " + name + " args " + std::to_string(args ? args->count_get() : 0) + " state " +
                    std::string(1, parent ? static_cast<char>(parent->browser_state) : '?'));
      auto it = results.find(name);
      return it == results.end() ? TASK_CALL_OK : it->second;
    };
    kept = run_browser_services_set(s);
  }
  ~SUBFORM_STAGE() { run_browser_services_set(kept); }
  RUN_BROWSER_SERVICES kept;
};

// A subform item of a browser form: its program by reference (prg) or by
// an absolute number's expression (expr), its type, cached flag and
// arguments.
DIT* subform_item(DSP& form, int32_t prg, int32_t expr, int32_t type, bool cached, PROP_PARAMS* params) {
  DIT* d = form.items()->append();
  d->props()->SetModelType(MODEL_CTRL_BROWSER_SUBFORM, false, PROP_MODE_DEFAULT);
  if (expr) {
    d->props()->PropById(PROP_TYPE_PRGTSK_NUM, false)->SetAux(expr, d->props());
  } else {
    auto* r = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
    *r = COMP_REF{prg, COMP_OWN};
    d->props()->PropById(PROP_TYPE_PRGTSK_NUM, false)->SetObj(r, true, d->props());
  }
  d->props()->PropById(PROP_TYPE_SUBFORM_TYPE, false)->SetInt(type, d->props());
  if (cached) d->props()->PropById(PROP_TYPE_IS_CACHED, false)->SetInt(1, d->props());
  if (params) d->props()->PropById(PROP_TYPE_PARAMETERS, false)->SetObj(params, true, d->props());
  return d;
}

// The application's database SALES is an SQLite file of the data layer's
// gateway (the direct-SQL task's statement runs there).
class Subforms : public SQL_GW_FIXTURE {
 protected:
  Subforms() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    app = std::make_unique<APP_RUN_RIG>(kSubformApp);
    ASSERT_EQ(app->error, "");
    ASSERT_TRUE(texts.load({{91, "91"}, {224, "224"}})) << texts.error;
    ctx().env.set_server_line("DEFAULT", "1,NONE");
    ctx().env.set_database_line("SALES", ("5,,,,," + location).c_str());
    if (!ctx().fm_started()) ctx().fm_start();
    ASSERT_EQ(ctx().rt.init(0), 1);
    base = task_tree_depth(ctx().tree);
    form.init(MODEL_FORM_BROWSER);
  }
  // The browser program started under the main program, its form the
  // test's.
  void open() {
    ASSERT_TRUE(app->open(2));
    parent = ctx().tree.cur.rt;
    SUBFORM_STAGE::parent = parent;
    TASK_INST* inst = task_inst_of(parent);
    ASSERT_NE(inst, nullptr);
    spec = inst->spec;
    kept_forms = spec->forms;
    TASK_SPEC_FORM f;
    f.dsp = &form;
    f.items = form.dit_count();
    spec->forms = {f};
    inst->form = 1;
  }
  // The subforms still open resumed to their end, then the parent closed.
  void end() {
    if (!parent) return;
    const SUBFORM_STAGE ending;
    while (parent->sub_count > 0) {
      ctx().tree.select_by_id(parent->sub_rts[parent->sub_count - 1]->rt_id, false);
      task_tree_select_top(ctx().tree);
      EXPECT_EQ(ctx().rt.task_call(COMP_REF{1, COMP_OWN}, 0, nullptr, 0, 0, -1, CALL_RESUME_END, 0), TASK_CALL_OK);
    }
    spec->forms = kept_forms;
    while (task_tree_depth(ctx().tree) > base) app->close();
    parent = nullptr;
  }
  void TearDown() override {
    end();
    app.reset();
    SQL_GW_FIXTURE::TearDown();
  }
  GCTX& ctx() { return app->ctx(); }
  // The numbers of the messages shown (their texts are their numbers; the
  // status line's other texts are not messages).
  std::vector<int32_t> messages() const {
    std::vector<int32_t> out;
    for (const std::string& l : app->lines)
      if (!l.empty() && std::isdigit(static_cast<unsigned char>(l[0]))) out.push_back(std::atoi(l.c_str()));
    return out;
  }
  // The SALES database holds the table.
  bool table_exists(const std::string& name) const {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
  }

  std::unique_ptr<APP_RUN_RIG> app;
  CONST_TEXTS_FILE texts;
  int32_t base = 0;
  SUBFORM_STAGE stage;
  RT_TASK* parent = nullptr;
  TASK_SPEC* spec = nullptr;
  std::vector<TASK_SPEC_FORM> kept_forms;
  DSP form;
};

TEST_F(Subforms, EachSubformIsCalledOnceAndItsFieldArgumentsAreRecorded) {
  form.items()->append()->props()->SetModelType(MODEL_CTRL_BROWSER_EDIT, false, PROP_MODE_DEFAULT);
  // Item 2: program 5, fed by field 2 (an expression, a field of the task
  // above and a flagged argument do not count); item 3: the program numbered
  // by expression 8 (program 6), cached, fed by fields 2 and 1.
  subform_item(form, 5, 0, 1, false,
               params_new({param(0, 2, 0), param(0, 0, 3), param(1, 1, 0), param(0, 1, 0, 1)}));
  subform_item(form, 0, 8, 1, true, params_new({param(0, 2, 0), param(0, 1, 0)}));
  open();
  EXPECT_EQ(subforms_start(&ctx(), ctx().tree, *parent), 0);
  EXPECT_EQ(SUBFORM_STAGE::log, (std::vector<std::string>{"run Five args 4 state Y", "run Six args 2 state C"}));
  EXPECT_EQ(parent->browser_state, 'N');
  EXPECT_EQ(ctx().tree.cur.rt, parent);
  TASK_INST_EXT* x = task_ext(parent);
  ASSERT_EQ(x->subforms.size(), 2u);
  EXPECT_EQ(x->subforms[0].item, 2);
  EXPECT_FALSE(x->subforms[0].cached);
  // The children are the resident subtasks the calls registered with the
  // parent, in the order of the calls.
  ASSERT_EQ(parent->sub_count, 2);
  EXPECT_EQ(x->subforms[0].rt, parent->sub_rts[0]);
  EXPECT_EQ(x->subforms[1].rt, parent->sub_rts[1]);
  EXPECT_EQ(parent->sub_tasks[0]->name(), "Five");
  EXPECT_EQ(parent->sub_tasks[1]->name(), "Six");
  EXPECT_EQ(x->subforms[1].item, 3);
  EXPECT_TRUE(x->subforms[1].cached);
  // The cached subform's data-view cache: the bytes and the count of its
  // field arguments; the other has none.
  EXPECT_EQ(dv_cache_of(&ctx(), parent->sub_rts[0]), nullptr);
  const DV_CACHE* cache = dv_cache_of(&ctx(), parent->sub_rts[1]);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->params.size(), 16u);
  EXPECT_EQ(cache->param_status.size(), 2u);
  EXPECT_EQ(cache->count(), 0u);
  ASSERT_EQ(x->subform_args.size(), 2u);
  EXPECT_EQ(x->subform_args[0].field, 1);  // field 2, 0-based
  EXPECT_EQ(x->subform_args[0].uses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {3, 1}}));
  EXPECT_EQ(x->subform_args[1].field, 0);
  EXPECT_EQ(x->subform_args[1].uses, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
  // Running children are not called again.
  SUBFORM_STAGE::log.clear();
  EXPECT_EQ(subforms_start(&ctx(), ctx().tree, *parent), 0);
  EXPECT_TRUE(SUBFORM_STAGE::log.empty());
  EXPECT_EQ(parent->sub_count, 2);
}

// The re-run of a browser task's resident subforms in call mode 6: each is
// resumed to its end and leaves the tree and its parent's list; the walk
// stops after the one it names even though that one's record is gone.
TEST_F(Subforms, ReRunInModeSixEndsTheSubformsOneByOne) {
  subform_item(form, 5, 0, 1, false, params_new({param(0, 2, 0)}));
  subform_item(form, 6, 0, 1, false, nullptr);
  open();
  ASSERT_EQ(subforms_start(&ctx(), ctx().tree, *parent), 0);
  ASSERT_EQ(parent->sub_count, 2);
  const int32_t five = parent->sub_rts[0]->rt_id, six = parent->sub_rts[1]->rt_id;
  const int32_t depth = ctx().tree.selected_level();
  SUBFORM_STAGE::log.clear();
  EXPECT_EQ(subtasks_rerun(&ctx(), ctx().tree, CALL_RESUME_END, 0, five), TASK_CALL_OK);
  EXPECT_EQ(SUBFORM_STAGE::log, std::vector<std::string>{"run Five args 1 state N"});
  EXPECT_EQ(ctx().tree.rt_task_by_id(five), nullptr) << "Five ended";
  EXPECT_NE(ctx().tree.rt_task_by_id(six), nullptr);
  ASSERT_EQ(parent->sub_count, 1);
  EXPECT_EQ(parent->sub_rts[0]->rt_id, six);
  EXPECT_EQ(ctx().tree.selected_level(), depth);
  // The rest of the walk: Six ends too.
  SUBFORM_STAGE::log.clear();
  EXPECT_EQ(subtasks_rerun(&ctx(), ctx().tree, CALL_RESUME_END, 0, 0), TASK_CALL_OK);
  EXPECT_EQ(SUBFORM_STAGE::log, std::vector<std::string>{"run Six args 0 state N"});
  EXPECT_EQ(ctx().tree.rt_task_by_id(six), nullptr);
  EXPECT_EQ(parent->sub_count, 0);
  EXPECT_EQ(ctx().tree.cur.rt, parent);
}

TEST_F(Subforms, RefusalsPostTheirMessageAndGiveThree) {
  struct CASE {
    const char* what;
    int32_t prg, type;
    const char* stays_open;  // the task whose run answers 2, or null
    int32_t result, message;
    bool called;
    std::vector<std::string> runs;  // the browser-client runs
  };
  const CASE cases[] = {
      {"the main program as a program subform", 1, 1, nullptr, 3, MSG_SUBFORM_MAIN, false, {}},
      {"the main program's task 1 as a task subform", 1, 2, nullptr, 0, 0, true,
       {"run SUBA args 0 state Y", "run Seven args 0 state Y"}},
      // A batch: its record cycle runs its statement, no browser-client run.
      {"a direct-SQL task", 8, 1, nullptr, 3, MSG_SUBFORM_SQL, true, {}},
      {"a call whose task stays open", 5, 1, "Five", 2, 0, true, {"run Five args 0 state Y"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    end();
    form.items()->splice(0, form.dit_count(), 0);
    subform_item(form, c.prg, 0, c.type, false, nullptr);
    subform_item(form, 7, 0, 1, false, nullptr);  // never reached after a refusal
    open();
    SUBFORM_STAGE::log.clear();
    SUBFORM_STAGE::results.clear();
    if (c.stays_open) SUBFORM_STAGE::results[c.stays_open] = TASK_CALL_OPEN;
    app->lines.clear();
    parent->browser_state = 'X';
    EXPECT_EQ(subforms_start(&ctx(), ctx().tree, *parent), c.result);
    EXPECT_EQ(SUBFORM_STAGE::log, c.runs);
    if (c.message) {
      EXPECT_EQ(messages(), std::vector<int32_t>{c.message});
    } else {
      EXPECT_TRUE(messages().empty());
    }
    EXPECT_EQ(parent->browser_state, c.called ? 'N' : 'X');
    if (c.prg == 8) {
      // The direct-SQL task really ran: its statement made the table.
      end();
      EXPECT_TRUE(table_exists("t"));
      continue;
    }
    // The refused task is not recorded as a subform.
    EXPECT_EQ(task_ext(parent)->subforms.size(), c.result == 0 ? 2u : 0u);
  }
}

}  // namespace
