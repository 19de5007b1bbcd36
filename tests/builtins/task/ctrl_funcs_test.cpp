// The table-row, marking, control and tree functions through the
// interpreter, over tasks made by the application builder on a real
// context's task tree: the page and the marks of the online loop that runs
// the task (with the scripted screen's table marks), the screen layer's
// geometry, parked control and tree control through a stand-in that
// answers known values.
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
#include "builtins/task/rt_link.h"
#include "props/field/fld_def.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"
#include "support/exp_run.h"
#include "built_task.h"
#include "support/fake_screen.h"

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

// The screen layer's stand-in: per runtime record its window's controls
// (name -> the six geometry values) and its parked control; a tree of
// nodes (parent index, value, null) with a current node.
struct SCREEN {
  std::map<const RT_TASK*, std::map<std::string, std::vector<int32_t>>> controls;
  std::map<const RT_TASK*, std::string> parked;
  struct NODE {
    int parent;  // -1: a top node
    std::string value;
    bool null;
  };
  bool has_tree = false;
  std::vector<NODE> nodes;
  std::string root_value = "ROOT";
  int current = -1;
  std::vector<int> moves;  // the nodes the control was moved to
  FLD_DEF field{};
};
SCREEN* g_screen = nullptr;

int32_t node_level(int n) {
  int32_t level = 0;
  for (; n >= 0; n = g_screen->nodes[static_cast<std::size_t>(n)].parent) ++level;
  return level;
}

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
  s.tree_level = [](EXP_CTX&) { return g_screen->has_tree && g_screen->current >= 0 ? node_level(g_screen->current) : 0; };
  s.tree_value_field = [](EXP_CTX&) -> const FLD_DEF* { return g_screen->has_tree ? &g_screen->field : nullptr; };
  s.tree_value = [](EXP_CTX&, int32_t levels, const uint8_t** value, int* is_null) {
    int n = g_screen->current;
    if (n < 0) return false;
    for (int32_t i = 0; i < levels; ++i) {
      if (n < 0) return false;
      n = g_screen->nodes[static_cast<std::size_t>(n)].parent;
    }
    if (n < 0) {
      // One step past a top node: the root value.
      *value = reinterpret_cast<const uint8_t*>(g_screen->root_value.data());
      *is_null = 0;
      return true;
    }
    const SCREEN::NODE& d = g_screen->nodes[static_cast<std::size_t>(n)];
    *is_null = d.null ? 1 : 0;
    *value = d.null ? nullptr : reinterpret_cast<const uint8_t*>(d.value.data());
    return true;
  };
  s.tree_node_goto = [](EXP_CTX&, const std::function<bool(const uint8_t*, int)>& match) {
    for (std::size_t i = 0; i < g_screen->nodes.size(); ++i) {
      const SCREEN::NODE& d = g_screen->nodes[i];
      if (!match(d.null ? nullptr : reinterpret_cast<const uint8_t*>(d.value.data()), d.null ? 1 : 0)) continue;
      g_screen->current = static_cast<int>(i);
      g_screen->moves.push_back(static_cast<int>(i));
      return true;
    }
    return false;
  };
  return s;
}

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
    screen_.field.attribute = 'A';
    screen_.field.length = 4;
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
  EXPECT_EQ(number(x_call(TREELEVEL)), 0);
}

TEST_F(CtrlFuncs, LastParkNamesTheControlOfThatTask) {
  screen_.parked[&root->rt] = "Customer";
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(1)})), "Customer");
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(0)})), "");
  EXPECT_EQ(text(x_call(LASTPARK, {x_int(-1)})), "");
}

TEST_F(CtrlFuncs, TreeLevelValueAndNodeGoto) {
  // Without a tree: level 0, a null of the expected type, no move.
  EXPECT_EQ(number(x_call(TREELEVEL)), 0);
  EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'A').is_null, 1);
  EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'N').is_null, 1);
  EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_text("B1  ")})));
  // A tree: A, its children A1 and A2 (null), A1's child A11; B.
  screen_.has_tree = true;
  screen_.nodes = {{-1, "A   ", false}, {0, "A1  ", false}, {0, "", true}, {1, "A11 ", false}, {-1, "B   ", false}};
  screen_.current = 3;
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
  screen_.current = 2;
  EXPECT_EQ(run(x_call(TREEVALUE, {x_int(0)}), 'A').is_null, 1);
  EXPECT_EQ(number(x_call(TREELEVEL)), 2);
  // The goto compares as values are ordered: trailing blanks do not count.
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_text("B")})));
  EXPECT_EQ(screen_.current, 4);
  EXPECT_EQ(number(x_call(TREELEVEL)), 1);
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_text("A11 ")})));
  EXPECT_EQ(screen_.moves, (std::vector<int>{4, 3}));
  EXPECT_FALSE(logical(x_call(TREENODEGOTO, {x_text("C")})));
  EXPECT_EQ(screen_.current, 3);
  // A numeric tree variable gives numbers.
  screen_.field.attribute = 'N';
  for (std::size_t i = 0; i < screen_.nodes.size(); ++i) {
    const NUM_TYPE n = num_int(i == 3 ? 42 : static_cast<int32_t>(i));
    screen_.nodes[i].value.assign(reinterpret_cast<const char*>(n.b), NUM_SIZE);
  }
  EXPECT_EQ(number(x_call(TREEVALUE, {x_int(0)})), 42);
  EXPECT_TRUE(logical(x_call(TREENODEGOTO, {x_int(42)})));
  EXPECT_EQ(screen_.current, 3);
}

}  // namespace
