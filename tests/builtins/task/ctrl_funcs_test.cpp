// The table-row, marking, control and tree functions through the
// interpreter, over tasks made by the application builder on a real
// context's task tree: the page, the marks and the tree form of the online
// loop that runs the task (with the scripted screen's table marks and tree
// control), and the window system's geometry and the screens' parked
// control through a stand-in that answers known values.
#include "builtins/task/ctrl_funcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "base/core/memory.h"
#include "props/field/fld_def.h"
#include "rt/loop/tree_view.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"
#include "rt/view/task_view.h"
#include "support/exp_run.h"
#include "built_task.h"
#include "support/fake_screen.h"
#include "support/view_fixture.h"

namespace {

enum : uint16_t {
  CLEFT = 244, CTOP = 245, CLEFTMDI = 246, CTOPMDI = 247, CWIDTH = 248, CHEIGHT = 249, LASTPARK = 264,
  CURROW = 272, MMCOUNT = 278, MMCURR = 279, MMCLEAR = 342, TREELEVEL = 378, TREEVALUE = 379, TREENODEGOTO = 457,
};

// An online root with a batch subtask.
const char* const kDesc = R"({"name": "Ctrls", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "O", "task": {
    "id": 1, "name": "Root",
    "columns": [{"name": "Total", "attribute": "N", "whole": 9}],
    "tasks": [{"id": 2, "name": "Line", "columns": [{"name": "Qty", "attribute": "N", "whole": 9}]}]
  }}]})";

// The window system's and the screens' stand-in: per runtime record its
// window's controls (name -> the six geometry values) and its parked
// control.
struct SCREEN {
  std::map<const RT_TASK*, std::map<std::string, std::vector<int32_t>>> controls;
  std::map<const RT_TASK*, std::string> parked;
};
SCREEN* g_screen = nullptr;

CTRL_BUILTIN_SERVICES screen_services() {
  CTRL_BUILTIN_SERVICES s = ctrl_builtin_services();
  s.ctrl_geometry = [](EXP_CTX&, RT_TASK* rt, int32_t opcode, const std::string& name, int32_t* value) {
    auto w = g_screen->controls.find(rt);
    if (w == g_screen->controls.end()) return false;
    auto c = w->second.find(name);
    *value = c == w->second.end() ? 0 : c->second[static_cast<std::size_t>(opcode - CLEFT)];
    return true;
  };
  s.last_park = [](EXP_CTX&, RT_TASK* rt) {
    auto p = g_screen->parked.find(rt);
    return p == g_screen->parked.end() ? std::string() : p->second;
  };
  return s;
}

// The main source of a tree form: the node id as a 4-byte text (field 0)
// or as a number (field 1).
struct TREE_SOURCE {
  TEST_DSRC src{2, 0, 0, 0, 0};
  FM_OPEN_FILE table{};
  VIEW_DEF def;
  TREE_SOURCE() {
    const FLD_SPEC specs[2] = {FLD_SPEC{'A', 1, 4}, FLD_SPEC{'N', 4, 4, 9, 0}};
    for (int i = 0; i < 2; ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], specs[i]);
    }
    table.def = &src.d;
    table.slot = -1;
    def.task_kind = 'O';
    def.main_ref = 1;
    def.main_table = &table;
    VIEW_FIELD text, number;
    text.column = 1;
    number.column = 2;
    def.fields = {text, number};
  }
};

std::vector<uint8_t> key(uint8_t b) { return std::vector<uint8_t>(4, b); }

class CtrlFuncs : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "ctrls.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
    g_screen = &screen_;
    previous_ctrl_ = ctrl_builtin_services_set(screen_services());
    root = &rig.open('O', {{'N', 0, "", 40}}, load(1, 'O'));
    line = &rig.open('B', {{'N', 0, "", 7}}, load(2, 'B'));
    root->rt.rt_id = 1;
    line->rt.rt_id = 2;
    line->rt.parent_id = 1;
    rig.ctx.evaluator.path_cache.valid = 0;
  }
  void TearDown() override {
    loop_current_set(nullptr);
    for (RIG_TASK* t : {root, line}) {
      delete t->rt.inst;
      t->rt.inst = nullptr;
    }
    ctrl_builtin_services_set(previous_ctrl_);
    g_screen = nullptr;
  }

  TASK_DEF* load(int32_t task_id, char kind) { return built_task_load(built_, task_id, kind); }
  // The task's instance shows a form with (or without) a table.
  void form_of(RIG_TASK& t, bool table) {
    auto* inst = new TASK_INST;
    inst->spec_owned = std::make_unique<TASK_SPEC>();
    inst->spec = inst->spec_owned.get();
    inst->spec->forms.resize(1);
    inst->spec->forms[0].table = table;
    inst->form = inst->shown_form = 1;
    t.rt.inst = inst;
  }
  // The current task's loop shows a tree form over its view, with the node
  // id in field f.
  void tree_form(int32_t f) {
    view = std::make_unique<TASK_VIEW>(&tree_source.def, &view_eval, &rig.ctx.fm);
    tree.def.node_field = f;
    loop.view = view.get();
    loop.tree = &tree;
    loop.rt = &line->rt;
    loop_current_set(&loop);
  }
  // A node of the scripted tree control under parent (0: a top node, read
  // under the root value "ROOT"), its id value's bytes (null: a null id).
  TREE_ITEM node(TREE_ITEM parent, const std::string* value) {
    const int32_t size = fld_def_value_size(&tree_source.src.d.fields[tree.def.node_field]);
    auto block = [size](const std::string& bytes) {
      auto* b = static_cast<uint8_t*>(mem_zalloc(size));
      std::memcpy(b, bytes.data(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size)));
      return b;
    };
    TREE_NODE* n = tree_node_new();
    n->value_size = size;
    if (value) n->id_value = block(*value);
    else n->id_null = 1;
    if (!parent) n->parent_value = block(tree.def.node_field == 0 ? std::string("ROOT") : number_bytes(0));
    const TREE_ITEM item = table.next_item++;
    table.items[item].node = n;
    table.items[item].parent = parent;
    table.children_of(parent).push_back(item);
    return item;
  }
  static std::string number_bytes(int32_t v) {
    const NUM_TYPE n = num_int(v);
    return std::string(reinterpret_cast<const char*>(n.b), NUM_SIZE);
  }
  // The online loop of the root task, running on this thread.
  void loop_of_root() {
    loop.rt = &root->rt;
    loop_current_set(&loop);
  }

  EXP_RESULT run(const XCODE& code, char want) { return exp_run(rig.ctx.evaluator, code, want); }
  int32_t number(const XCODE& code) { return run(code, 'N').as_int(); }
  std::string text(const XCODE& code) { return run(code, 'A').text; }
  bool logical(const XCODE& code) {
    const EXP_RESULT r = run(code, 'B');
    EXPECT_EQ(r.is_null, 0);
    return r.logical != 0;
  }

  APP_BUILT built_;
  OPS_RIG rig;
  RIG_TASK* root = nullptr;
  RIG_TASK* line = nullptr;
  SCREEN screen_;
  FAKE_SCREEN table{10};
  TREE_SOURCE tree_source;
  TEST_VIEW_EVAL view_eval;
  std::unique_ptr<TASK_VIEW> view;
  TREE_VIEW tree;
  ONLINE_TASK loop;
  // The start-up's table, before the screen's entries go over it.
  CTRL_BUILTIN_SERVICES previous_ctrl_;
};

TEST_F(CtrlFuncs, CurRowIsTheRowOnThePageElseTheStoredRow) {
  form_of(*root, true);
  form_of(*line, false);
  root->rt.table_counter = 6;
  // The root's loop is not running: the stored row.
  EXPECT_EQ(number(x_call(CURROW, {x_int(1)})), 6);
  loop_of_root();
  loop.rows_shown = 10;
  loop.cur_row = 4;
  struct CASE {
    int32_t generation;
    int32_t row;
  };
  // The batch line has no table; generations past the top and negative
  // ones reach no task.
  for (const CASE& c : {CASE{1, 4}, CASE{0, 0}, CASE{2, 0}, CASE{-1, 0}}) {
    SCOPED_TRACE(c.generation);
    EXPECT_EQ(number(x_call(CURROW, {x_int(c.generation)})), c.row);
  }
  // An empty page: the stored row again; none stored: 0.
  loop.rows_shown = 0;
  EXPECT_EQ(number(x_call(CURROW, {x_int(1)})), 6);
  root->rt.table_counter = 0;
  EXPECT_EQ(number(x_call(CURROW, {x_int(1)})), 0);
}

TEST_F(CtrlFuncs, MarkCountsFollowTheReplayThenTheTableMarks) {
  loop_of_root();
  // Three rows marked in the table, no replay.
  table.marked = {key(1), key(2), key(3)};
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(1)})), 3);
  EXPECT_EQ(number(x_call(MMCURR, {x_int(1)})), 0);
  // A batch task has no marks; nor has a task whose loop does not run.
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(0)})), 0);
  loop_current_set(nullptr);
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(1)})), 0);
  loop_of_root();
  // A replay of two entries on its second entry: the batch counts, not the
  // table (its marks are cleared for the run).
  loop.marks.entries.resize(2);
  loop.marks.running = true;
  loop.marks.index = 2;
  table.marked.clear();
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(1)})), 2);
  EXPECT_EQ(number(x_call(MMCURR, {x_int(1)})), 2);
  // Just finished: the finished count, once the table shows no marks.
  loop.marks.running = false;
  loop.marks.finished = true;
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(1)})), 2);
  table.marked = {key(9)};
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(1)})), 1);
  EXPECT_EQ(number(x_call(MMCURR, {x_int(1)})), 2);
  loop.marks.entries.clear();
  loop.marks.finished = false;
  loop.marks.index = 0;
  EXPECT_EQ(number(x_call(MMCOUNT, {x_int(-1)})), 0);
}

TEST_F(CtrlFuncs, MMClearClearsTheTableMarksAndSaysWhetherThereWereAny) {
  // No loop runs the current task: nothing to clear.
  table.marked = {key(1)};
  EXPECT_FALSE(logical(x_call(MMCLEAR)));
  EXPECT_EQ(line->rt.marks_cleared, 1);
  EXPECT_EQ(table.marked.size(), 1u);
  // The loop of the current task.
  loop.rt = &line->rt;
  loop_current_set(&loop);
  table.marked = {key(1), key(2)};
  EXPECT_TRUE(logical(x_call(MMCLEAR)));
  EXPECT_TRUE(table.marked.empty());
  EXPECT_FALSE(logical(x_call(MMCLEAR)));
  // While a replay runs, its stored count answers.
  loop.marks.entries.resize(3);
  loop.marks.running = true;
  EXPECT_TRUE(logical(x_call(MMCLEAR)));
  loop.marks.entries.clear();
  loop.marks.running = false;
  EXPECT_EQ(root->rt.marks_cleared, 0);
}

TEST_F(CtrlFuncs, GeometryOfNamedControlsByOpcodeAndGeneration) {
  screen_.controls[&root->rt]["Name"] = {10, 20, 110, 220, 300, 24};
  screen_.controls[&line->rt];  // a window without controls
  struct CASE {
    uint16_t op;
    int32_t generation;
    const char* name;
    int32_t value;
  };
  const CASE cases[] = {{CLEFT, 1, "Name", 10},  {CTOP, 1, "Name  ", 20}, {CLEFTMDI, 1, "Name", 110},
                        {CTOPMDI, 1, "Name", 220}, {CWIDTH, 1, "Name", 300}, {CHEIGHT, 1, "Name", 24},
                        {CLEFT, 0, "Name", 0},    {CLEFT, 1, "Other", 0},   {CWIDTH, 2, "Name", 0},
                        {CWIDTH, -1, "Name", 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + c.name + " " + std::to_string(c.generation));
    EXPECT_EQ(number(x_call(c.op, {x_text(c.name), x_int(c.generation)})), c.value);
  }
  // No screen layer: every task answers as one without a window.
  ctrl_builtin_services_set(previous_ctrl_);
  EXPECT_EQ(number(x_call(CLEFT, {x_text("Name"), x_int(1)})), 0);
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(1)})), "");
}

TEST_F(CtrlFuncs, LastParkNamesTheControlOfThatTask) {
  screen_.parked[&root->rt] = "Customer";
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(1)})), "Customer");
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(0)})), "");
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(-1)})), "");
}

TEST_F(CtrlFuncs, TreeLevelValueAndNodeGoto) {
  // Without a loop running the current task, or a loop without a tree
  // form: level 0, a null of the expected type, no move.
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running);
    if (running) {
      loop.rt = &line->rt;
      loop_current_set(&loop);
    }
    EXPECT_EQ(number(x_call(TREELEVEL)), 0);
    EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'A').is_null, 1);
    EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'N').is_null, 1);
    EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_text("B1  ")})));
  }
  // A tree: A, its children A1 and A2 (null), A1's child A11; B.
  tree_form(0);
  const std::string a = "A   ", a1 = "A1  ", a11 = "A11 ", b = "B   ";
  const TREE_ITEM n_a = node(0, &a);
  const TREE_ITEM n_a1 = node(n_a, &a1);
  const TREE_ITEM n_a2 = node(n_a, nullptr);
  const TREE_ITEM n_a11 = node(n_a1, &a11);
  const TREE_ITEM n_b = node(0, &b);
  // No node selected yet.
  EXPECT_EQ(number(x_call(TREELEVEL)), 0);
  EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'A').is_null, 1);
  table.selected = n_a11;
  EXPECT_EQ(number(x_call(TREELEVEL)), 3);
  struct CASE {
    int32_t levels;
    bool null;
    const char* value;
  };
  // Up past the top node: the root value; further: a null.
  for (const CASE& c : {CASE{0, false, "A11 "}, CASE{1, false, "A1  "}, CASE{2, false, "A   "},
                        CASE{3, false, "ROOT"}, CASE{4, true, ""}, CASE{-1, true, ""}}) {
    SCOPED_TRACE(c.levels);
    const EXP_RESULT r = run(x_call(TREEVALUE, {x_int(c.levels)}), 'A');
    EXPECT_EQ(r.is_null, c.null ? 1 : 0);
    EXPECT_EQ(r.text, c.value);
  }
  // The node's null flag comes with its value.
  table.selected = n_a2;
  EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'A').is_null, 1);
  EXPECT_EQ(number(x_call(TREELEVEL)), 2);
  // The goto compares as values are ordered: trailing blanks do not count;
  // it searches each node before its children.
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_text("B")})));
  EXPECT_EQ(table.selected, n_b);
  EXPECT_EQ(number(x_call(TREELEVEL)), 1);
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_text("A11 ")})));
  EXPECT_EQ(table.selected, n_a11);
  EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_text("C")})));
  EXPECT_EQ(table.selected, n_a11);
  // A null argument finds the null node.
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_call(EXP_OP_NULL_A)})));
  EXPECT_EQ(table.selected, n_a2);
  // The loop of another task than the current one answers nothing.
  loop.rt = &root->rt;
  EXPECT_EQ(number(x_call(TREELEVEL)), 0);
  EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_text("B")})));
  EXPECT_EQ(table.selected, n_a2);
}

TEST_F(CtrlFuncs, ANumericTreeVariableGivesNumbers) {
  tree_form(1);
  const std::string one = number_bytes(1), two = number_bytes(42), three = number_bytes(7);
  const TREE_ITEM top = node(0, &one);
  const TREE_ITEM child = node(top, &two);
  node(top, &three);
  table.selected = child;
  EXPECT_EQ(number(x_call(TREEVALUE, {x_int(0)})), 42);
  EXPECT_EQ(number(x_call(TREEVALUE, {x_int(1)})), 1);
  EXPECT_EQ(number(x_call(TREEVALUE, {x_int(2)})), 0);  // the root value
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_int(7)})));
  EXPECT_EQ(number(x_call(TREEVALUE, {x_int(0)})), 7);
  EXPECT_EQ(number(x_call(TREELEVEL)), 2);
  EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_int(8)})));
}

}  // namespace
