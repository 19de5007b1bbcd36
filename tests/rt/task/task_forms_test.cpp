/*
 * Drives the form side of the task runtime against TASK_INST_RIG: control building, table row
 * resizing, mode choice, merge form setup, the re-run of subtasks, and drag and drop properties. A
 * test fills a TASK_SPEC, pushes an RT_TASK on the rig, binds the two with task_open and then
 * calls the function under test. Inputs are scripted through rig members such as event, texts and
 * yes. Results are read back from the text lines in rig.log, from ctrl_props and actions, and from
 * the state behind task_ext. Since the log accumulates, tests clear it just before a call whose
 * lines they count or index.
 */
#include "rt/task/task_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rt/task/task_ext.h"
#include "support/fake_lognames_ctx.h"
#include "support/task_inst_rig.h"

namespace {

// Counts the log lines that begin with p; rfind with position 0 compares at the start only. The
// match is plain text, so "ctrl 1" takes in "ctrl 12" as well, but not "ctrl_delete".
int count_prefix(const std::vector<std::string>& log, const std::string& p) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; }));
}

// Members are destroyed in reverse order, so rig goes before spec, which tasks opened on the rig
// refer to.
class TaskForms : public ::testing::Test {
 protected:
  TASK_SPEC spec;
  TASK_INST_RIG rig;
  // The task of the latest open(); loops that pop the rig open again before using it.
  RT_TASK* rt = nullptr;

  // A form of `n` items; items listed in `table` lie in a table (item 1).
  void form(int32_t n, std::vector<int32_t> table, int32_t client_height) {
    TASK_SPEC_FORM f;
    f.items = n;
    // Ids count from 1 but item_list from 0, so item i is item_list[i - 1].
    for (int32_t i = 1; i <= n; ++i) {
      TASK_SPEC_ITEM it;
      it.id = i;
      // The tops matter to the resize test: item 2 starts at 20 and item 4 at 40, and each further
      // row adds the row height.
      it.top = 10 * i;
      it.height = 8;
      it.in_table = std::find(table.begin(), table.end(), i) != table.end();
      it.column = it.in_table;
      f.item_list.push_back(it);
    }
    if (!table.empty()) {
      f.table = true;
      // Item 1 is the table control itself, so callers list only items from 2 on, and it counts
      // among the controls made once.
      f.table_item = 1;
      f.item_list[0].ctrl_type = WCT_TABLE;
      f.row_height = 20;
      f.title_height = 22;
      f.table_client_height = client_height;
    }
    // Replaces the whole list, so a test may call form() once per case without piling up forms.
    spec.forms = {f};
  }
  // ASSERT_EQ returns from the function it stands in, which therefore has to be void.
  void open() {
    rt = rig.push();
    ASSERT_EQ(task_open(nullptr, rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
    // These tests don't go through task_start, so the number of the shown form, counted from 1, is
    // set by hand before any control is built.
    task_inst_of(rt)->form = 1;
  }
};

TEST_F(TaskForms, AFormWithoutTableHasOneRowAndNoRowControls) {
  spec.kind = 'O';
  form(3, {}, 0);
  open();
  EXPECT_EQ(ctrls_build(nullptr, *rt), 1);
  const ROW_CTRLS& rows = task_ext(rt)->rows;
  EXPECT_EQ(rt->rows_on_screen, 1);
  EXPECT_EQ(rows.per_row, 0);
  EXPECT_TRUE(rows.ids.empty());
  // There is one entry per item even when the form has no table.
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
  // With title height 22 and row height 20: (260 - 22 + 2) / 20 = 12, while client heights 20 and
  // 0 give 0 and -1, both raised to 1.
  for (const CASE& c : cases) {
    spec.kind = 'O';
    form(10, {2, 3, 4, 5}, c.client);
    open();
    rig.log.clear();
    EXPECT_EQ(ctrls_build(nullptr, *rt), 1);
    EXPECT_EQ(rt->rows_on_screen, c.rows);
    // For 12 rows this is 6 single items + 48 table controls + 1 = 55, one more than the 54 "ctrl
    // 1" lines expected below.
    const std::string count = "win 29 " + std::to_string(10 - 4 + 4 * c.rows + 1);
    // Being the first line after the clear, the count has to be announced before any control is
    // created.
    EXPECT_EQ(rig.log[0], count);
    EXPECT_EQ(count_prefix(rig.log, "ctrl 1"), 6 + 4 * c.rows);
    rig.pop();
  }
}

TEST_F(TaskForms, GrowingFromThreeToFiveRowsCopiesTheLastRowBelowIt) {
  spec.kind = 'O';
  form(4, {2, 4}, 82);  // (82 - 22 + 2) / 20 = 3 rows
  open();
  ASSERT_EQ(ctrls_build(nullptr, *rt), 1);
  ASSERT_EQ(rt->rows_on_screen, 3);
  // A reference, so the checks after each resize see the updated lists; the two control ids below
  // are copied before the first resize.
  const ROW_CTRLS& rows = task_ext(rt)->rows;
  // Rows count from 0 in at(item, row), so row 2 is the last of the three.
  const int32_t last2 = rows.at(2, 2), last4 = rows.at(4, 2);
  rig.log.clear();
  // The new row count comes before the old one, and the new count is returned. Item 2's row-2
  // control lies at 20 + 2 * 20 = 60, so its copies land at 80 and 100.
  EXPECT_EQ(table_rows_resize(nullptr, *rt, 5, 3), 5);
  std::vector<std::string> made;
  // Only the text from " item" on is compared, so the expectation doesn't depend on what precedes
  // it.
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
  // Two table items times five rows.
  EXPECT_EQ(rows.ids.size(), 10u);
  rig.log.clear();
  // Equal counts must leave the controls alone. Going from 5 to 2 rows then deletes 3 rows of 2
  // controls, leaving 4 ids.
  EXPECT_EQ(table_rows_resize(nullptr, *rt, 5, 5), 5);
  EXPECT_EQ(count_prefix(rig.log, "ctrl_delete"), 0);
  EXPECT_EQ(table_rows_resize(nullptr, *rt, 2, 5), 2);
  EXPECT_EQ(count_prefix(rig.log, "ctrl_delete"), 6);
  EXPECT_EQ(rows.ids.size(), 4u);
}

TEST_F(TaskForms, AParentInsideATableMemberFailsTheBuildWithoutEndingTheProcess) {
  spec.kind = 'O';
  form(3, {2}, 82);
  // This is item 3, which lies outside the table, while its parent, item 2, has one control in
  // each of the three rows.
  spec.forms[0].item_list[2].parent = 2;
  open();
  // A bad parent gives -1 and a trace line, whereas a missing ActiveX control, in the next test,
  // gives 0.
  EXPECT_EQ(ctrls_build(nullptr, *rt), -1);
  EXPECT_EQ(count_prefix(rig.log, "trace Error, tsk_dit_2_ctrl_father"), 1);
}

TEST_F(TaskForms, AnActiveXItemWithoutControlFailsTheBuild) {
  spec.kind = 'O';
  form(2, {}, 0);
  spec.forms[0].item_list[1].ctrl_type = WCT_ACTIVEX;
  rig.refused_ctrls = {2};
  open();
  EXPECT_EQ(ctrls_build(nullptr, *rt), 0);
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
    // A fresh spec drops the permissions and forms left by the previous case.
    spec = TASK_SPEC{};
    spec.kind = c.kind;
    form(2, {}, 0);
    spec.forms[0].browser = c.kind == 'R';
    spec.perms.ask_mode = 'Y';
    // The default here is 'M' while mode_choose is handed 'Q', so the result shows which one was
    // taken: the batch case returns 'Q', the browser case 'M'.
    spec.default_mode = 'M';
    open();
    rt->allow_modify = rt->allow_create = 1;
    // Cleared after the open, so that only what mode_choose switches is collected.
    rig.actions.clear();
    rig.event = c.event;
    rig.log.clear();
    EXPECT_EQ(mode_choose(nullptr, rig.tree, 'Q', c.no_wait, false), c.expect) << c.name;
    // Entries set to false are skipped, so an empty expectation means that nothing was enabled,
    // not that nothing was touched.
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
  // spec.fields holds raw pointers into these definitions, so they have to outlive every task
  // opened in the loop below.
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
    // Item 1 stays a push button in both passes. Turning only item 2 into an edit control switches
    // both actions on, so one suitable field is enough.
    if (!trees) spec.forms[0].item_list[1].model = MODEL_CTRL_GUI0_EDIT;
    open();
    // No window was really opened; the flag is set just for the mode_choose call and taken back
    // before the pop.
    task_inst_of(rt)->window_open = true;
    rig.actions.clear();
    mode_choose(nullptr, rig.tree, 'M', true, false);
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
  // The event is input and output at once: starting from 0, the 14 checked at the end can only
  // come from mode_choose.
  rig.event = 0;
  rig.answer = 7;
  EXPECT_EQ(mode_choose(nullptr, rig.tree, 'M', false, false), ' ');
  EXPECT_EQ(count_prefix(rig.log, "question 144 no"), 1);
  EXPECT_EQ(rig.event, 14);
}

TEST(TaskFormProps, AMergeFormKeepsFiveCharactersOfItsPrefix) {
  TASK_INST_RIG rig;
  TASK_SPEC spec;
  spec.forms.resize(2);
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(nullptr, rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  DSP merge, plain;
  merge.init(MODEL_FORM_MERGE);
  plain.init(MODEL_FORM_GUI0);
  // SetAux stores an expression number, whose result the rig takes from texts, while SetStr stores
  // the text itself.
  merge.props()->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetAux(3, merge.props());
  merge.props()->PropById(PROP_TYPE_TOKEN_SUFFIX, false)->SetStr("}}", merge.props());
  // The rig has no text for expression 4, so its evaluation fails and output_forms_init returns
  // false; the records of both forms are filled all the same.
  merge.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetAux(4, merge.props());
  rig.texts[3] = "<<<<<<<";  // seven characters
  EXPECT_FALSE(output_forms_init(nullptr, *rt, {&merge, &plain})) << "the template expression failed";
  const std::vector<MERGE_FORM>& m = task_ext(rt)->merge_forms;
  // Plain forms get a record too, with merge false, so a record's index matches its form's.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].merge);
  EXPECT_STREQ(m[0].prefix, "<<<<<");
  EXPECT_STREQ(m[0].suffix, "}}");
  EXPECT_EQ(m[0].template_file, "");  // the failed expression's text is not a file name
  EXPECT_FALSE(m[1].merge);
  EXPECT_EQ(dsp_prop_expr(&merge, PROP_TYPE_TOKEN_PREFIX), 3);
  uint8_t a[16] = {1, 2}, b[16] = {1, 2};
  EXPECT_TRUE(class_ids_equal(a, b));
  // Changing the last of the 16 bytes shows that the comparison covers the whole id.
  b[15] = 9;
  EXPECT_FALSE(class_ids_equal(a, b));
}

}  // namespace

namespace {

TEST(TaskFormProps, AMergeTemplateNameHasItsLogicalNamesTranslated) {
  FAKE_LOGNAMES_CTX names;
  // Declared after names and so destroyed before it.
  FAKE_LOGNAMES_SERVICES installed(&names);
  names.set_override("TPL", "/srv/templates");
  TASK_INST_RIG rig;
  TASK_SPEC spec;
  spec.forms.resize(2);
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(nullptr, rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  DSP stored, computed;
  stored.init(MODEL_FORM_MERGE);
  computed.init(MODEL_FORM_MERGE);
  stored.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr("%TPL%/a.html", stored.props());
  computed.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetAux(5, computed.props());
  // The trailing blanks of an expression's result must not reach the file name, whereas the stored
  // text above has none to drop.
  rig.texts[5] = "%TPL%/b.html   ";
  EXPECT_TRUE(output_forms_init(nullptr, *rt, {&stored, &computed}));
  const std::vector<MERGE_FORM>& m = task_ext(rt)->merge_forms;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].template_file, "/srv/templates/a.html");
  EXPECT_EQ(m[1].template_file, "/srv/templates/b.html");
}

// The re-run's calls in order: (runtime id, mode); answers per runtime id.
struct RERUN_RECORD {
  // Static because the recording lambda captures nothing; both containers therefore outlast a test
  // and are cleared in SetUp and again for each case.
  static inline std::vector<std::pair<int32_t, int32_t>> calls;
  static inline std::map<int32_t, int32_t> results;
};

class SubtaskRerun : public ::testing::Test {
 protected:
  TASK_INST_RIG rig;
  TASK_SPEC task, program;
  TASK_RERUN_SERVICES prev;
  RT_TASK *p = nullptr, *a = nullptr, *prog = nullptr, *c = nullptr, *b = nullptr;

  void SetUp() override {
    RERUN_RECORD::calls.clear();
    RERUN_RECORD::results.clear();
    TASK_RERUN_SERVICES s;
    s.task_call = [](GCTX*, TASK_DEF*, RT_TASK* rt, int32_t mode, int32_t, int32_t) {
      RERUN_RECORD::calls.emplace_back(rt->rt_id, mode);
      auto it = RERUN_RECORD::results.find(rt->rt_id);
      // A subtask without a scripted answer returns 0, which lets the walk go on; 2 stops it.
      return it == RERUN_RECORD::results.end() ? 0 : it->second;
    };
    prev = task_rerun_services_set(s);
    program.main_program = true;
    // P with the children A, a program entry (with its child C) and B.
    p = child(nullptr, task);
    a = child(p, task);
    prog = child(p, program);
    c = child(prog, task);
    b = child(p, task);
    select(p);
    // The lists name only A and B, yet the walk is expected to reach C through the program entry.
    // They come from new[] because a full walk frees them.
    p->sub_count = 2;
    p->sub_tasks = new TASK_DEF*[2]{};
    p->sub_rts = new RT_TASK*[2]{a, b};
  }
  void TearDown() override {
    // C is popped before prog, its parent; selecting a task first makes it the one that rig.pop()
    // takes off.
    for (RT_TASK* t : {c, prog, b, a}) {
      select(t);
      rig.pop();
    }
    task_rerun_services_set(prev);
  }
  void select(RT_TASK* t) {
    ASSERT_TRUE(rig.tree.select_by_id(t->rt_id, false));
    task_tree_select_top(rig.tree);
  }
  RT_TASK* child(RT_TASK* parent, TASK_SPEC& s) {
    // The new task hangs below whichever task is selected, so the parent is selected before the
    // push; a null parent makes the root.
    if (parent) select(parent);
    RT_TASK* rt = rig.push();
    EXPECT_EQ(task_open(nullptr, rig.tree, rt, s, nullptr, 0, 0, -1, 0), 1);
    return rt;
  }
};

TEST_F(SubtaskRerun, CallsTheSubtasksInTreeOrderAndFreesTheListsAfterAFullWalk) {
  using CALLS = std::vector<std::pair<int32_t, int32_t>>;
  struct CASE {
    const char* name;
    int32_t result_of;  // runtime id answering 2, or 0
    RT_TASK* only;  // the walk calls from this subtask on; null every one
    // The stop id is inclusive: A is still called, and the walk ends after it.
    bool stop_at_a;
    CALLS want;
    // Only a walk over every subtask frees the lists. One that starts at an only id keeps them,
    // even though it runs on to B, the last subtask.
    bool freed;
  };
  a->return_holder_flag = 1;  // called in the subform run
  // A is expected with mode 3 because of the flag set above, the others with -1. The program entry
  // itself never appears among the calls.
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
    // Rebuilds the lists if the previous case had them freed.
    if (!p->sub_tasks) {
      p->sub_count = 2;
      p->sub_tasks = new TASK_DEF*[2]{};
      p->sub_rts = new RT_TASK*[2]{a, b};
    }
    select(p);
    // The walk moves the selection through the tree and must put it back at the level where it
    // began.
    const int32_t depth = rig.tree.selected_level();
    const int32_t r = subtasks_rerun(nullptr, rig.tree, 6, k.only ? k.only->rt_id : 0, k.stop_at_a ? a->rt_id : 0);
    EXPECT_EQ(r, k.result_of ? 2 : 0);
    EXPECT_EQ(RERUN_RECORD::calls, k.want);
    EXPECT_EQ(rig.tree.selected_level(), depth);
    EXPECT_EQ(p->sub_count == 0 && !p->sub_tasks && !p->sub_rts, k.freed);
  }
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
    // DSP items count from 0, so item(1) is the item with id 2 and item(2) the one with id 3.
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
  // Form 0 and control 0 leave a handler unbound. The scope decides whether tasks below are
  // served: the cases expect 'S' to reach a subtask and 'T' not to.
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
    // The parent is pushed first so that its handlers enclose those of the task under test.
    RT_TASK* p = rig.push();
    EXPECT_EQ(task_open(nullptr, rig.tree, p, parent, nullptr, 0, 0, -1, 0), 1);
    RT_TASK* rt = rig.push();
    EXPECT_EQ(task_open(nullptr, rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
    task_inst_of(rt)->form = 1;
    EXPECT_EQ(ctrls_build(nullptr, *rt), 1);
    rig.log.clear();
    ctrl_props_online(nullptr, rig.tree, *rt);
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 1; i <= 3; ++i) {
      const int32_t c = task_ext(rt)->rows.at(i, 0);
      out.emplace_back(rig.ctrl_props[{c, CTRL_PROP_DRAG}], rig.ctrl_props[{c, CTRL_PROP_DROP}]);
    }
    *window_drop = -1;
    // The value after the 7 characters of "win 71 " is read. If no such line was logged, -1
    // remains, which no case expects, so the window property must be sent even when it is 0.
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
  // A property needs both a handler that applies and the item's own allow setting. In the second
  // case the drag handler enables item 2, and the drop handler above enables item 3, whose
  // expression 7 says yes. The window stays 0 there, although the form allows dropping, and
  // becomes 1 only when the drop handler belongs to the task itself.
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
    // Properties are keyed by control, so values left from an earlier case could otherwise be read
    // as this one's.
    rig.ctrl_props.clear();
    int32_t window = -1;
    EXPECT_EQ(run(&window), k.want);
    EXPECT_EQ(window, k.window);
    // One pop for the task and one for its parent, both pushed by run().
    rig.pop();
    rig.pop();
  }
}

}  // namespace
