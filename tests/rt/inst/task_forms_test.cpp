#include "rt/inst/task_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/value/picture.h"
#include "repository/task/task_def.h"
#include "rt/loop/dv_cache.h"
#include "rt/inst/task_ext.h"
#include "rt/view/pos_cache.h"
#include "support/exp_code_builder.h"
#include "rt/run/gctx.h"
#include "support/startup_context.h"
#include "support/monitor_file.h"
#include "support/task_inst_rig.h"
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

// The re-run's calls in order: (runtime id, mode); answers per runtime id.
struct RERUN_RECORD {
  static inline std::vector<std::pair<int32_t, int32_t>> calls;
  static inline std::map<int32_t, int32_t> results;
  static int32_t call(GCTX*, TASK_DEF*, RT_TASK* rt, int32_t mode, int32_t, int32_t) {
    calls.emplace_back(rt->rt_id, mode);
    auto it = results.find(rt->rt_id);
    return it == results.end() ? 0 : it->second;
  }
};

class SubtaskRerun : public ::testing::Test {
 protected:
  TASK_INST_RIG rig;
  TASK_SPEC task, program;
  RT_TASK *p = nullptr, *a = nullptr, *prog = nullptr, *c = nullptr, *b = nullptr;

  void SetUp() override {
    RERUN_RECORD::calls.clear();
    RERUN_RECORD::results.clear();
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

TEST_F(SubtaskRerun, CallsTheSubtasksInTreeOrderAndFreesTheListsAfterAFullWalk) {
  using CALLS = std::vector<std::pair<int32_t, int32_t>>;
  struct CASE {
    const char* name;
    int32_t result_of;  // runtime id answering 2, or 0
    RT_TASK* only;  // the walk calls from this subtask on; null every one
    bool stop_at_a;
    CALLS want;
    bool freed;
  };
  a->return_holder_flag = 1;  // called in the subform run
  const CASE cases[] = {
      {"every subtask, the program entry walked through", 0, nullptr, false,
       {{a->rt_id, 3}, {c->rt_id, -1}, {b->rt_id, -1}}, true},
      {"a result of 2 stops at once", a->rt_id, nullptr, false, {{a->rt_id, 3}}, false},
      {"only the last id", 0, b, false, {{b->rt_id, -1}}, false},
      {"an only id skips those before it", 0, c, false, {{c->rt_id, -1}, {b->rt_id, -1}}, false},
      {"the stop id ends the walk", 0, nullptr, true, {{a->rt_id, 3}}, false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    RERUN_RECORD::calls.clear();
    RERUN_RECORD::results.clear();
    if (k.result_of) RERUN_RECORD::results[k.result_of] = 2;
    if (!p->sub_tasks) {
      p->sub_count = 2;
      p->sub_tasks = new TASK_DEF*[2]{};
      p->sub_rts = new RT_TASK*[2]{a, b};
    }
    select(p);
    const int32_t depth = rig.tree.selected_level();
    const int32_t r = subtasks_rerun(rig.gctx(), rig.tree, 6, k.only ? k.only->rt_id : 0, k.stop_at_a ? a->rt_id : 0,
                                     RERUN_RECORD::call);
    EXPECT_EQ(r, k.result_of ? 2 : 0);
    EXPECT_EQ(RERUN_RECORD::calls, k.want);
    EXPECT_EQ(rig.tree.selected_level(), depth);
    EXPECT_EQ(p->sub_count == 0 && !p->sub_tasks && !p->sub_rts, k.freed);
  }
}

// The refresh of a level: the task call of each subtask logged (with the runtime's mode-announce flag as the call
// finds it; a call that does not stop the walk clears the mode-message
// flag, as a task's mode message does), the rest the runtime's own.
struct REFRESH_LOG {
  static inline std::vector<std::string> log;
  static inline std::map<int32_t, int32_t> results;
  static inline std::map<const RT_TASK*, std::string> names;
  static std::string name(const RT_TASK* rt) { return names.count(rt) ? names[rt] : "?"; }
  static int32_t call(GCTX* ctx, TASK_DEF*, RT_TASK* rt, int32_t mode, int32_t arg, int32_t record) {
    log.push_back("call " + name(rt) + " mode " + std::to_string(mode) + " arg " + std::to_string(arg) +
                  " record " + std::to_string(record) + " announce " + std::to_string(ctx->rt.mode_announce));
    task_inst_state(ctx).mode_msg_flag = 0;
    auto it = results.find(rt->rt_id);
    return it == results.end() ? 0 : it->second;
  }
};

TEST_F(SubtaskRerun, ARefreshOfTheRootListsFirstEntryReRunsUpToTheRefreshedOne) {
  REFRESH_LOG::names = {{p, "P"}, {a, "A"}, {b, "B"}, {c, "C"}};
  REFRESH_LOG::results.clear();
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
       0,
       {"call A mode -1 arg 6 record 0 announce 10", "call C mode -1 arg 6 record 0 announce 10",
        "call B mode -1 arg 6 record 0 announce 10"},
       true},
      {"A's call stops the walk: the subtasks run again up to B, A is refreshed; the mode flags as they were",
       2,
       {"call A mode -1 arg 6 record 0 announce 10", "call A mode -1 arg 6 record 0 announce 0"},
       false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    if (p->sub_count == 0) {
      p->sub_count = 2;
      p->sub_tasks = new TASK_DEF*[2]{};
      p->sub_rts = new RT_TASK*[2]{a, b};
    }
    REFRESH_LOG::log.clear();
    REFRESH_LOG::results = {{a->rt_id, k.a_result}};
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
    EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, task_tree_depth(rig.tree), 6, REFRESH_LOG::call), k.a_result);
    EXPECT_EQ(REFRESH_LOG::log, k.want);
    EXPECT_EQ(rig.ctx.rt.saved_word_get(), 6) << "the call argument saved";
    EXPECT_EQ(b->group_word, 0) << "B leaves its transaction group";
    const RT_TRANS_REC* own = rig.ctx.rt.trans_registry()->lookup(b->rt_id);
    EXPECT_EQ(p->sub_count == 0, k.freed) << "a walk through every subtask frees the lists";
    if (k.a_result == 0) {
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
      // A walk that did not stop leaves the mode-message flag as the calls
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

TEST_F(SubtaskRerun, ARefreshOutsideTheRootListCallsTheTaskAgainAtItsRecord) {
  REFRESH_LOG::names = {{p, "P"}, {a, "A"}, {b, "B"}, {c, "C"}};
  REFRESH_LOG::results.clear();
  struct CASE {
    const char* what;
    int32_t owner, record, holder;
    const char* want;
  };
  const CASE cases[] = {
      {"its record to return to, plus one", 0, 4, 0, "call B mode -1 arg 3 record 5 announce 0"},
      {"no record to return to", 0, -1, 0, "call B mode -1 arg 3 record 0 announce 0"},
      {"a task that re-runs its own subforms", 1, 4, 0, "call B mode -1 arg 3 record 0 announce 0"},
      {"called in call mode 3", 0, 4, 1, "call B mode 3 arg 3 record 5 announce 0"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    REFRESH_LOG::log.clear();
    b->sub_owner = k.owner;
    b->return_record = k.record;
    b->return_holder_flag = k.holder;
    select(b);
    const int32_t level = task_tree_depth(rig.tree);
    select(p);
    EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, level, 3, REFRESH_LOG::call), 0);
    EXPECT_EQ(REFRESH_LOG::log, std::vector<std::string>{k.want});
    EXPECT_EQ(rig.tree.selected_level(), level);
  }
  b->sub_owner = 0;
  b->return_record = -1;
  b->return_holder_flag = 0;
  // A task that re-runs its own list under call argument 6 refreshes each
  // of its subforms in turn, the last one's result given back.
  REFRESH_LOG::log.clear();
  REFRESH_LOG::results = {{b->rt_id, 5}};
  c->sub_owner = 1;
  c->sub_count = 1;
  c->sub_tasks = new TASK_DEF*[1]{};
  c->sub_rts = new RT_TASK*[1]{b};
  select(c);
  EXPECT_EQ(subform_refresh(rig.gctx(), rig.tree, task_tree_depth(rig.tree), 6, REFRESH_LOG::call), 5);
  EXPECT_EQ(REFRESH_LOG::log, std::vector<std::string>{"call B mode -1 arg 6 record 0 announce 0"});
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

// The task call of the subform run, recorded: it hangs a child under the
// parent (its spec's flags as asked) and leaves the parent current.
struct SUBFORM_CALLS {
  static inline SUBFORM_CALLS* me = nullptr;
  TASK_INST_RIG* rig = nullptr;
  RT_TASK* parent = nullptr;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<TASK_SPEC>> specs;
  std::vector<RT_TASK*> children;
  uint32_t child_flags = 0;
  int32_t result = 0;
  SUBFORM_CALLS() { me = this; }
  ~SUBFORM_CALLS() { me = nullptr; }
  static COMP_REF program_ref(GCTX*, int32_t n) { return COMP_REF{n + 100, COMP_OWN}; }
  static int32_t task_call(GCTX*, COMP_REF ref, bool by_number, const PROP_PARAMS* args) {
    SUBFORM_CALLS& c = *me;
    c.log.push_back("call " + std::to_string(ref.obj) + (by_number ? " program" : " task") + " args " +
                    std::to_string(args ? args->count : 0) + " state " + std::string(1, c.parent->browser_state));
    if (c.result) return c.result;
    RT_TASK* child = c.rig->push();
    c.children.push_back(child);
    c.specs.push_back(std::make_unique<TASK_SPEC>());
    c.specs.back()->flags = c.child_flags;
    task_open(c.rig->gctx(), c.rig->tree, child, *c.specs.back(), nullptr, 0, 0, -1, 0);
    c.rig->tree.select_by_id(c.parent->rt_id, false);
    task_tree_select_top(c.rig->tree);
    return 0;
  }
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

PROP_PARAMS* params_new(const std::vector<PROP_PARAM>& items) {
  auto* p = static_cast<PROP_PARAMS*>(mem_zalloc(sizeof(PROP_PARAMS)));
  p->count = static_cast<int32_t>(items.size());
  p->items = static_cast<PROP_PARAM*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_PARAM) * items.size())));
  for (size_t i = 0; i < items.size(); ++i) p->items[i] = items[i];
  return p;
}

PROP_PARAM param(int32_t level, int32_t field, int32_t expr, uint8_t flag = 0) {
  PROP_PARAM p{};
  p.fld = PROP_FLD_REF{level, field};
  p.expr = expr;
  p.flag = flag;
  return p;
}

class Subforms : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.rig = &rig;
    parent = rig.push();
    parent->rt_id = 10;
    calls.parent = parent;
    form.init(MODEL_FORM_BROWSER);
    spec.kind = 'R';
    spec.forms.resize(1);
    spec.forms[0].dsp = &form;
    fields[0].length = 4;
    fields[1].length = 12;
    spec.fields.resize(2);
    spec.fields[0].def = &fields[0];
    spec.fields[1].def = &fields[1];
  }
  void open() {
    spec.forms[0].items = form.dit_count();
    ASSERT_EQ(task_open(rig.gctx(), rig.tree, parent, spec, nullptr, 0, 0, -1, 0), 1);
    task_inst_of(parent)->form = 1;
  }
  // The children hung by the calls, then the parent, closed and gone.
  void end() {
    for (auto it = calls.children.rbegin(); it != calls.children.rend(); ++it) {
      rig.tree.select_by_id((*it)->rt_id, false);
      task_tree_select_top(rig.tree);
      rig.pop();
    }
    calls.children.clear();
    rig.tree.select_by_id(parent->rt_id, false);
    task_tree_select_top(rig.tree);
    if (task_inst_of(parent)) task_close(rig.gctx(), rig.tree, 0, 1, 0, -1, 0);
  }
  void TearDown() override { end(); }
  TASK_INST_RIG rig;
  SUBFORM_CALLS calls;
  RT_TASK* parent = nullptr;
  DSP form;
  TASK_SPEC spec;
  FLD_DEF fields[2]{};
};

TEST_F(Subforms, EachSubformIsCalledOnceAndItsFieldArgumentsAreRecorded) {
  form.items()->append()->props()->SetModelType(MODEL_CTRL_BROWSER_EDIT, false, PROP_MODE_DEFAULT);
  // Item 2: program 5, fed by field 2 (an expression, a field of the task
  // above and a flagged argument do not count); item 3: the program numbered
  // by expression 8 (absolute 6: program 106), cached, fed by fields 2 and 1.
  subform_item(form, 5, 0, 1, false,
               params_new({param(0, 2, 0), param(0, 0, 3), param(1, 1, 0), param(0, 1, 0, 1)}));
  subform_item(form, 0, 8, 1, true, params_new({param(0, 2, 0), param(0, 1, 0)}));
  rig.nums[8] = 6;
  open();
  EXPECT_EQ(subforms_start(rig.gctx(), rig.tree, *parent, SUBFORM_CALLS::task_call, SUBFORM_CALLS::program_ref), 0);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"call 5 program args 4 state Y", "call 106 program args 2 state C"}));
  EXPECT_EQ(parent->browser_state, 'N');
  TASK_INST_EXT* x = task_ext(parent);
  ASSERT_EQ(x->subforms.size(), 2u);
  EXPECT_EQ(x->subforms[0].item, 2);
  EXPECT_FALSE(x->subforms[0].cached);
  ASSERT_EQ(calls.children.size(), 2u);
  EXPECT_EQ(x->subforms[0].rt, calls.children[0]);
  EXPECT_EQ(x->subforms[1].rt, calls.children[1]);
  EXPECT_EQ(x->subforms[1].item, 3);
  EXPECT_TRUE(x->subforms[1].cached);
  // The cached subform's data-view cache: the bytes and the count of its
  // field arguments; the other has none.
  EXPECT_EQ(dv_cache_of(rig.gctx(), calls.children[0]), nullptr);
  const DV_CACHE* cache = dv_cache_of(rig.gctx(), calls.children[1]);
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
  calls.log.clear();
  EXPECT_EQ(subforms_start(rig.gctx(), rig.tree, *parent, SUBFORM_CALLS::task_call, SUBFORM_CALLS::program_ref), 0);
  EXPECT_TRUE(calls.log.empty());
}

TEST_F(Subforms, RefusalsPostTheirMessageAndGiveThree) {
  struct CASE {
    const char* what;
    int32_t prg, type;
    uint32_t child_flags;
    int32_t call_result;
    int32_t result, message;
    int calls;
  };
  const CASE cases[] = {
      {"the main program as a program subform", 1, 1, 0, 0, 3, MSG_SUBFORM_MAIN, 0},
      {"the main program's task 1 as a task subform", 1, 2, 0, 0, 0, 0, 1},
      {"a direct-SQL task", 5, 1, TASK_FLAG_SQL, 0, 3, MSG_SUBFORM_SQL, 1},
      {"a call that fails", 5, 1, 0, 2, 2, 0, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    end();
    form.items()->splice(0, form.dit_count(), 0);
    subform_item(form, c.prg, 0, c.type, false, nullptr);
    subform_item(form, 7, 0, 1, false, nullptr);  // never reached after a refusal
    open();
    calls.log.clear();
    rig.messages.clear();
    calls.child_flags = c.child_flags;
    calls.result = c.call_result;
    EXPECT_EQ(subforms_start(rig.gctx(), rig.tree, *parent, SUBFORM_CALLS::task_call, SUBFORM_CALLS::program_ref), c.result);
    EXPECT_EQ(static_cast<int>(calls.log.size()), c.calls + (c.result == 0 ? 1 : 0));
    if (c.message)
      EXPECT_EQ(rig.messages, std::vector<int32_t>{c.message});
    else
      EXPECT_TRUE(rig.messages.empty());
    EXPECT_EQ(parent->browser_state, c.calls ? 'N' : parent->browser_state);
  }
}

}  // namespace
