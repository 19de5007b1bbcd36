// The variable and task functions through the interpreter, over tasks made
// by the application builder and opened on a real context's task tree.
#include "builtins/task/task_funcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/side_state.h"
#include "builtins/task/rt_link.h"
#include "builtins/vec/vector_val.h"
#include "base/sys/local_clock.h"
#include "base/value/dates.h"
#include "expr/exp_services.h"
#include "fm/txn/txn_ctx.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "rt/ops/ops_rig.h"
#include "settings/lognames.h"
#include "support/background_mode_scope.h"
#include "support/exp_run.h"
#include "built_task.h"
#include "support/fm_fields.h"
#include "support/read_view.h"
#include "support/shown_messages.h"

namespace {

enum : uint16_t {
  STAT = 45, LEVEL = 46, COUNTER = 47, VARPREV = 48, VARCURR = 49, VARMOD = 50, VARINP = 51, VARNAME = 52,
  VARATTR = 159, VARSET = 168, ISNULL = 179, TDEPTH = 180, ISDEFAULT = 235, THIS = 290, VARCURRN = 310,
  VARINDEX = 311, LOOPCOUNTER = 401, ISCOMPONENT = 465, ISFIRSTCYCLE = 488, MAINLEVEL = 489,
};

// Root: Total (N). Line: Name (A 5), Qty (N), Flag (B), Code (N, a column).
const char* const kDesc = R"({"name": "Vars", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root",
    "columns": [{"name": "Total", "attribute": "N", "whole": 9}],
    "tasks": [{
      "id": 2, "name": "Line",
      "columns": [{"name": "Name", "attribute": "A", "length": 5}, {"name": "Qty", "attribute": "N", "whole": 9},
                  {"name": "Flag", "attribute": "B"}, {"name": "Code", "attribute": "N", "whole": 9}]
    }]
  }}]})";

class TaskFuncs : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "vars.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
    previous_ = builtins_services();
    // The messages the context's sink really shows.
    shown = std::make_unique<SHOWN_MESSAGES>(std::initializer_list<int32_t>{BUILTIN_MSG_WRITE_REFUSED});
    ASSERT_TRUE(shown->loaded);
    root = &rig.open('B', {{'N', 0, "", 40}}, load(1));
    line = &rig.open('B', {{'A', 5, "abc"}, {'N', 0, "", 7}, {'B'}, {'N', 0, "", 3, true, false}}, load(2));
    // Runtime ids tell the levels apart in the flat numbering.
    root->rt.rt_id = 1;
    line->rt.rt_id = 2;
    line->rt.parent_id = 1;
    // Code is a column of the task's data source.
    line->def->entry(TT_FIELDS, 3)[TF_KIND_AT] = 'R';
    rig.ctx.evaluator.path_cache.valid = 0;
  }
  void TearDown() override {
    shown.reset();
    builtins_services_set(previous_);
  }

  TASK_DEF* load(int32_t task_id) { return built_task_load(built_, task_id); }
  EXP_RESULT run(const XCODE& code, char want) { return exp_run(rig.ctx.evaluator, code, want); }
  bool logical(const XCODE& code) {
    const EXP_RESULT r = run(code, 'B');
    EXPECT_EQ(r.is_null, 0);
    return r.logical != 0;
  }
  int32_t number(const XCODE& code) { return run(code, 'N').as_int(); }
  std::string text(const XCODE& code) { return run(code, 'A').text; }

  APP_BUILT built_;
  OPS_RIG rig;
  RIG_TASK* root = nullptr;
  RIG_TASK* line = nullptr;
  std::unique_ptr<SHOWN_MESSAGES> shown;

 private:
  BUILTINS_SERVICES previous_;
};

// The flat number of a variable of the current task (level 0) or its parent.
XCODE ref(uint16_t level, uint16_t index) { return x_var_ref(level, index); }

TEST_F(TaskFuncs, VarCurrReadsVariablesAtEveryLevel) {
  EXPECT_EQ(number(x_call(VARCURR, {ref(0, 2)})), 7);
  EXPECT_EQ(number(x_call(VARCURR, {ref(1, 1)})), 40);
  EXPECT_EQ(text(x_call(VARCURR, {ref(0, 1)})), "abc  ");
  // A flat number past every level names no variable: the result is null.
  EXPECT_EQ(run(x_call(VARCURR, {x_int(999)}), 'N').is_null, 1);
}

TEST_F(TaskFuncs, VarSetCutsAndPadsTextsAndNullsTakeTheDefault) {
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 1), x_text("ABCDEFG")})));
  EXPECT_EQ(line->text(1), "ABCDE");
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 1), x_text("AB")})));
  EXPECT_EQ(line->text(1), "AB   ");
  EXPECT_TRUE(logical(x_call(VARSET, {ref(1, 1), x_int(12)})));
  EXPECT_EQ(root->number(1), 12);
  // A null value: the variable is null, the result true and not null.
  const EXP_RESULT r = run(x_call(VARSET, {ref(0, 2), x_call(EXP_OP_NULL_N)}), 'B');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.logical, 1);
  EXPECT_EQ(line->nulls[1], 1);
  // Setting a logical; a value of the wrong type is refused.
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 3), x_bool(true)})));
  EXPECT_EQ(line->values[2][0], 1);
  EXPECT_FALSE(logical(x_call(VARSET, {ref(0, 2), x_text("7")})));
  // No such variable.
  EXPECT_FALSE(logical(x_call(VARSET, {x_int(999), x_int(1)})));
}

TEST_F(TaskFuncs, VarSetOfAColumnThatIsNotModifiableIsRefused) {
  EXPECT_FALSE(logical(x_call(VARSET, {ref(0, 4), x_int(5)})));
  EXPECT_EQ(line->number(4), 3);
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{BUILTIN_MSG_WRITE_REFUSED});
  EXPECT_EQ(rig.rt.exit_letter, 'f');
}

TEST_F(TaskFuncs, VarSetMarksTheRecordModifiedOnlyWhenTheValueChanges) {
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 2), x_int(7)})));
  EXPECT_EQ(line->st().rec_modified, 0);
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 2), x_int(8)})));
  EXPECT_EQ(line->st().rec_modified, 1);
  EXPECT_EQ(line->number(2), 8);
}

TEST_F(TaskFuncs, IsNullDoesNotMakeTheExpressionNull) {
  line->nulls[1] = 1;
  const EXP_RESULT r = run(x_call(ISNULL, {x_var(0, 2)}), 'B');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.logical, 1);
  EXPECT_FALSE(logical(x_call(ISNULL, {x_var(0, 1)})));
}

TEST_F(TaskFuncs, VarPrevAndVarModCompareWithTheRecordValue) {
  READ_VIEW read(line->rt, 4);  // the record as the line's view read it
  read.set(2, num_int(7));
  EXPECT_EQ(number(x_call(VARPREV, {ref(0, 2)})), 7);
  EXPECT_FALSE(logical(x_call(VARMOD, {ref(0, 2)})));
  read.set(2, num_int(5));
  EXPECT_EQ(number(x_call(VARPREV, {ref(0, 2)})), 5);
  EXPECT_TRUE(logical(x_call(VARMOD, {ref(0, 2)})));
  // The null flags differing is a change.
  read.set(2, num_int(7));
  line->nulls[1] = 1;
  EXPECT_TRUE(logical(x_call(VARMOD, {ref(0, 2)})));
  EXPECT_FALSE(logical(x_call(VARMOD, {x_int(999)})));
}

TEST_F(TaskFuncs, VarAttrGivesTheLetterAndLForLogicals) {
  EXPECT_EQ(text(x_call(VARATTR, {ref(0, 1)})), "A");
  EXPECT_EQ(text(x_call(VARATTR, {ref(0, 2)})), "N");
  EXPECT_EQ(text(x_call(VARATTR, {ref(0, 3)})), "L");
  EXPECT_EQ(text(x_call(VARATTR, {x_int(999)})), "");
}

TEST_F(TaskFuncs, TaskFactsByGeneration) {
  line->rt.record_counter = 17;
  root->rt.record_counter = 4;
  line->rt.last_entered = 2;
  line->rt.first_cycle = 1;
  std::string main_text = "MAIN";
  root->rt.main_level_text = main_text.data();
  struct CASE {
    int32_t generation;
    int32_t counter;
    int32_t last;
    bool first;
    std::string main;
  };
  const CASE cases[] = {{0, 17, 2, true, ""}, {1, 4, 0, false, "MAIN"}, {2, 0, 0, false, ""}, {-1, 0, 0, false, ""}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.generation);
    EXPECT_EQ(number(x_call(COUNTER, {x_int(c.generation)})), c.counter);
    EXPECT_EQ(number(x_call(VARINP, {x_int(c.generation)})), c.last);
    EXPECT_EQ(logical(x_call(ISFIRSTCYCLE, {x_int(c.generation)})), c.first);
    EXPECT_EQ(text(x_call(MAINLEVEL, {x_int(c.generation)})), c.main);
  }
  root->rt.main_level_text = nullptr;
  EXPECT_EQ(number(x_call(TDEPTH)), 2);
  EXPECT_EQ(number(x_call(LOOPCOUNTER)), 0);
  EXPECT_FALSE(logical(x_call(ISCOMPONENT)));
}

TEST_F(TaskFuncs, StatReadsQAsE) {
  line->rt.mode = 'E';
  root->rt.mode = 'M';
  EXPECT_TRUE(logical(x_call(STAT, {x_int(0), x_text("q")})));
  EXPECT_TRUE(logical(x_call(STAT, {x_int(0), x_text("ce")})));
  EXPECT_FALSE(logical(x_call(STAT, {x_int(0), x_text("CM")})));
  EXPECT_TRUE(logical(x_call(STAT, {x_int(1), x_text("m")})));
  EXPECT_FALSE(logical(x_call(STAT, {x_int(-1), x_text("E")})));
  EXPECT_FALSE(logical(x_call(STAT, {x_int(5), x_text("E")})));
}

TEST_F(TaskFuncs, LevelOfTheMainProgramAndOfHandlers) {
  root->rt.mode = 'M';
  EXPECT_EQ(text(x_call(LEVEL, {x_int(1)})), "MP");
  EXPECT_EQ(text(x_call(LEVEL, {x_int(-1)})), "");
  uint8_t h[96] = {};
  handler_entry_init(h, 1, 1, 1, 'R', 'S');
  line->rt.handler_rec = h;
  EXPECT_EQ(text(x_call(LEVEL, {x_int(0)})), "RS");
  handler_entry_init(h, 1, 1, 1, 'H', 'X');
  EXPECT_EQ(text(x_call(LEVEL, {x_int(0)})), "HR_");
  line->rt.handler_rec = nullptr;
}

TEST_F(TaskFuncs, ThisOutsideAHandlerIsZero) {
  EXPECT_EQ(number(x_call(THIS)), 0);
  line->rt.handler_running = 1;
  EXPECT_EQ(number(x_call(THIS)), EXP_HANDLER_VAR);
  EXPECT_EQ(rig.ctx.evaluator.this_index, 0);
  line->rt.handler_running = 0;
}

TEST_F(TaskFuncs, IsDefaultComparesWithTheDefinitionsDefault) {
  EXPECT_FALSE(logical(x_call(ISDEFAULT, {ref(0, 2)})));
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 2), x_int(0)})));
  EXPECT_TRUE(logical(x_call(ISDEFAULT, {ref(0, 2)})));
  EXPECT_TRUE(logical(x_call(VARSET, {ref(0, 1), x_text("")})));
  EXPECT_TRUE(logical(x_call(ISDEFAULT, {ref(0, 1)})));
  EXPECT_FALSE(logical(x_call(ISDEFAULT, {x_int(999)})));
}

}  // namespace

namespace {

TEST_F(TaskFuncs, VariablesByName) {
  EXPECT_EQ(text(x_call(VARNAME, {x_int(999)})), "");
  const std::string qty = text(x_call(VARNAME, {ref(0, 2)}));
  EXPECT_EQ(qty.substr(qty.find('.')), ".Qty");
  const int32_t flat = number(x_call(VARINDEX, {x_text("Qty")}));
  EXPECT_EQ(flat, number(ref(0, 2)));
  EXPECT_EQ(number(x_call(VARINDEX, {x_text("Total")})), 1);
  EXPECT_EQ(number(x_call(VARINDEX, {x_text("Nothing")})), 0);
  EXPECT_EQ(number(x_call(VARCURRN, {x_text("Total")})), 40);
  EXPECT_EQ(number(x_call(VARCURRN, {x_text("Qty")})), 7);
  EXPECT_EQ(run(x_call(VARCURRN, {x_text("Nothing")}), 'N').is_null, 1);
}

}  // namespace

// ---- the task path text ----

// The evaluator's text of the running task's path, over the builder's
// records: the program's root task and its sub-task, named as the records
// name them.
TEST_F(TaskFuncs, TheTaskPathTextNamesTheRunningTasksAsProgDoes) {
  // The names the builder stored: the program's record for the root task,
  // the root's sub-task record for Line.
  ASSERT_GE(built_.app.programs.count(), 1);
  std::memcpy(root->def->rec->image + TASK_REC::NAME_AT, built_.app.programs.entry(0)->image + TASK_REC::NAME_AT,
              TASK_REC::NAME_LEN);
  ASSERT_EQ(root->def->subtasks.size(), 1u);
  std::memcpy(line->def->rec->image + TASK_REC::NAME_AT, root->def->subtasks[0].image + TASK_REC::NAME_AT,
              TASK_REC::NAME_LEN);
  ASSERT_EQ(line->def->name(), "Line");

  std::string out = "kept";
  EXPECT_TRUE(rig.ctx.evaluator.task_path_text(out, '.'));
  const std::string want = root->def->name() + ".Line";
  EXPECT_EQ(out, want);
  EXPECT_EQ(root->def->name(), "P");  // a program's root task bears its program's name
  // The same names as Prog gives them, with its own separator.
  EXPECT_EQ(text(x_call(66, {})), root->def->name() + ";Line");
  EXPECT_TRUE(rig.ctx.evaluator.task_path_text(out, ';'));
  EXPECT_EQ(out, text(x_call(66, {})));

  // Only the root level: a task runs, its path names nothing.
  rig.ctx.tree.pop(false);
  rig.ctx.tree.levels_rebuild(rig.ctx.tree.current());
  task_tree_select_top(rig.ctx.tree);
  ASSERT_EQ(rig.ctx.tree.cur.task, root->def);
  out = "kept";
  EXPECT_TRUE(rig.ctx.evaluator.task_path_text(out, '.'));
  EXPECT_EQ(out, "");
  // No task at all: nothing is written.
  rig.ctx.tree.pop(false);
  out = "kept";
  EXPECT_FALSE(rig.ctx.evaluator.task_path_text(out, '.'));
  EXPECT_EQ(out, "kept");
}

// ---- transactions and run state ----

namespace {

int32_t g_answer = 6;
std::vector<int32_t> g_boxes;

enum : uint16_t { ROLLBACK = 167, INTRANS = 218, RUNMODE = 271, TRANSMODE = 282 };

class TransFuncs : public TaskFuncs {
 protected:
  void SetUp() override {
    TaskFuncs::SetUp();
    g_answer = 6;
    g_boxes.clear();
    // The exit the runtime is asked for: the context's own exit state.
    rig.rt.exit_letter = 0;
    rig.rt.pending_code = 0;
    BUILTINS_SERVICES s = builtins_services();
    // The message box waits for the window system: the answers are the test's.
    s.msg_box = [](EXP_CTX&, int32_t n, int32_t style) {
      g_boxes.push_back(n * 100 + style);
      return g_answer;
    };
    builtins_services_set(s);
  }
  void TearDown() override {
    if (rig.rt.in_transaction(255)) rig.rt.trans_decide(7, 'T', 'P', 0);
    rig.rt.trans_registry_release();
    // The context's data layer was never started: its transaction state goes here.
    txn_ctx_free(rig.ctx.fm);
    TaskFuncs::TearDown();
  }
  bool begin(int32_t request) { return rig.rt.trans_decide(request, 'T', 'P', 0) == 1; }
  // The exit the runtime was asked for: its letter, 0 when none.
  uint8_t exit_asked() const { return rig.rt.exit_letter; }
};

TEST_F(TransFuncs, WithoutATransactionNothingIsRequested) {
  EXPECT_FALSE(logical(x_call(INTRANS)));
  EXPECT_EQ(text(x_call(TRANSMODE)), " ");
  EXPECT_FALSE(logical(x_call(ROLLBACK, {x_bool(false), x_int(0)})));
  EXPECT_EQ(exit_asked(), 0);
}

TEST_F(TransFuncs, RollbackRequestsTheExitOfTheLevels) {
  ASSERT_TRUE(begin(2));
  EXPECT_TRUE(logical(x_call(INTRANS)));
  EXPECT_EQ(text(x_call(TRANSMODE)), "D");
  EXPECT_TRUE(logical(x_call(ROLLBACK, {x_bool(false), x_int(0)})));
  EXPECT_EQ(exit_asked(), 'f');
  EXPECT_EQ(rig.rt.pending_code, 0);
  EXPECT_EQ(rig.rt.third_exit, 'S');
  rig.rt.exit_letter = 0;
  EXPECT_TRUE(logical(x_call(ROLLBACK, {x_bool(false), x_int(2)})));
  EXPECT_EQ(exit_asked(), 'f');
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(TransFuncs, RollbackAsksAndNoRequestsNothing) {
  ASSERT_TRUE(begin(2));
  g_answer = 7;
  EXPECT_FALSE(logical(x_call(ROLLBACK, {x_bool(true), x_int(1)})));
  EXPECT_EQ(exit_asked(), 0);
  g_answer = 6;
  EXPECT_TRUE(logical(x_call(ROLLBACK, {x_bool(true), x_int(1)})));
  EXPECT_EQ(exit_asked(), 'f');
  EXPECT_EQ(g_boxes, (std::vector<int32_t>{335 * 100 + 36, 335 * 100 + 36}));
}

TEST_F(TransFuncs, ATaskOfTransactionLetterOIsNotInTheTransaction) {
  ASSERT_TRUE(begin(2));
  line->rt.trans_mode = 'O';
  EXPECT_FALSE(logical(x_call(INTRANS)));
  EXPECT_EQ(text(x_call(TRANSMODE)), " ");
}

// The application table's changed flag, set by an application added to the
// table, is taken once; the evaluator remembers the -1.
TEST_F(TransFuncs, RunModeWithoutAUserInterfaceRemembersMinusOne) {
  // A background run has no user interface.
  BACKGROUND_MODE_SCOPE background(true);
  CTL_VEC& table = ctl_vec();
  table.take_changed();
  EXPECT_EQ(number(x_call(RUNMODE)), 0);
  table.lock();
  table.ensure_main();
  const int32_t slot = table.slot_take();
  table.unlock();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(number(x_call(RUNMODE)), -1);
  EXPECT_FALSE(table.take_changed()) << "RunMode took the flag";
  EXPECT_EQ(number(x_call(RUNMODE)), -1);
  table.lock();
  table.slot_free(slot);
  table.unlock();
}

}  // namespace

// ---- users and parameters ----

namespace {

enum : uint16_t {
  USER = 57, GROUP = 58, OWNER = 158, RIGHTS = 166, GETPARAM = 212, SETPARAM = 213, SHAREDGET = 422,
  SHAREDSET = 423, PARAMSPACK = 446, PARAMSUNPACK = 447,
};

using ParamFuncs = TaskFuncs;

TEST_F(ParamFuncs, ParametersKeepTheirTypeAndNamesIgnoreCase) {
  const uint32_t before = rig.ctx.params.count;  // the context's own "CTX"
  EXPECT_TRUE(logical(x_call(SETPARAM, {x_text("City"), x_text("Lyon")})));
  EXPECT_TRUE(logical(x_call(SETPARAM, {x_text(" COUNT "), x_int(42)})));
  EXPECT_TRUE(logical(x_call(SETPARAM, {x_text("Yes"), x_bool(true)})));
  EXPECT_EQ(text(x_call(GETPARAM, {x_text("city")})), "Lyon");
  EXPECT_EQ(number(x_call(GETPARAM, {x_text("count")})), 42);
  EXPECT_TRUE(logical(x_call(GETPARAM, {x_text("YES")})));
  // A null value removes the name; an unknown name gives a null.
  EXPECT_TRUE(logical(x_call(SETPARAM, {x_text("City"), x_call(EXP_OP_NULL_A)})));
  EXPECT_EQ(run(x_call(GETPARAM, {x_text("City")}), 'A').is_null, 1);
  EXPECT_EQ(run(x_call(GETPARAM, {x_text("Nothing")}), 'N').is_null, 1);
  EXPECT_EQ(rig.ctx.params.count, before + 2);
}

TEST_F(ParamFuncs, ABlobParameterIsTheBlobOrItsText) {
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("N"), x_int(5)})));
  const EXP_RESULT packed = run(x_call(PARAMSPACK), 'O');
  ASSERT_EQ(packed.is_null, 0);
  ASSERT_GT(packed.blob.size(), 8u);
  EXPECT_TRUE(logical(x_call(SETPARAM, {x_text("P"), x_call(PARAMSPACK)})));
  EXPECT_EQ(run(x_call(GETPARAM, {x_text("P")}), 'O').blob, packed.blob);
  // In an alpha place: the blob's bytes as text, up to the first zero byte.
  const std::string t = text(x_call(GETPARAM, {x_text("P")}));
  EXPECT_EQ(t, packed.blob.substr(0, packed.blob.find('\0')));
}

TEST_F(ParamFuncs, PackAndUnpackCarryTheDictionary) {
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("A"), x_text("one")})));
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("QNARG1"), x_text("not packed")})));
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("P"), x_call(PARAMSPACK)})));
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("A"), x_call(EXP_OP_NULL_A)})));
  ASSERT_TRUE(logical(x_call(SETPARAM, {x_text("QNARG1"), x_call(EXP_OP_NULL_A)})));
  EXPECT_TRUE(logical(x_call(PARAMSUNPACK, {x_call(GETPARAM, {x_text("P")})})));
  EXPECT_EQ(text(x_call(GETPARAM, {x_text("A")})), "one");
  EXPECT_EQ(run(x_call(GETPARAM, {x_text("QNARG1")}), 'A').is_null, 1);
  // Null, empty and damaged blobs are refused.
  const EXP_RESULT n = run(x_call(PARAMSUNPACK, {x_call(EXP_OP_NULL_O)}), 'B');
  EXPECT_EQ(n.is_null, 0);
  EXPECT_EQ(n.logical, 0);
  EXPECT_FALSE(logical(x_call(PARAMSUNPACK, {x_call(GETPARAM, {x_text("A")})})));
}

TEST_F(ParamFuncs, SharedValuesAreSeenByEveryContext) {
  GCTX other{GCTX_DEFAULT_ID + 7};
  EXPECT_TRUE(logical(x_call(SHAREDSET, {x_text("Shared1"), x_int(9)})));
  EXPECT_EQ(exp_run(other.evaluator, x_call(SHAREDGET, {x_text("SHARED1")}), 'N').as_int(), 9);
  EXPECT_EQ(run(x_call(GETPARAM, {x_text("Shared1")}), 'N').is_null, 1);
  EXPECT_TRUE(exp_run(other.evaluator, x_call(SHAREDSET, {x_text("Shared1"), x_call(EXP_OP_NULL_N)}), 'B').logical);
  EXPECT_EQ(run(x_call(SHAREDGET, {x_text("Shared1")}), 'N').is_null, 1);
}

TEST_F(ParamFuncs, UserFieldsGroupAndRights) {
  ENV_RECORD& env = rig.ctx.env;
  std::memset(env.user_id, ' ', sizeof env.user_id);
  std::memcpy(env.user_id, "typed", 5);
  std::memset(env.user_name, ' ', sizeof env.user_name);
  std::memcpy(env.user_name, "login", 5);
  std::memset(env.user_note, ' ', sizeof env.user_note);
  EXPECT_EQ(text(x_call(USER, {x_int(0)})), "typed");
  EXPECT_EQ(text(x_call(USER, {x_int(5)})), "typed");
  EXPECT_EQ(text(x_call(USER, {x_int(1)})), "login");
  EXPECT_EQ(text(x_call(USER, {x_int(2)})), "");
  EXPECT_EQ(number(x_call(GROUP)), 0);
  // The context's security manager over the application open: its rights
  // 1 and 2, the current user's block loaded holding the first only.
  apps_test::table_reset();
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_NE(app, nullptr);
  apps_test::rights_set(app, {{1, "Print"}, {2, "Post"}});
  app->open_count = 1;
  rig.ctx.ctl_stack().push(0);
  USR_SECURITY& sec = rig.ctx.security;
  sec.block_loaded[0] = true;
  sec.rights = {1, 0};
  struct CASE {
    int32_t right;
    bool held;
  };
  // Right 0 is never held; 3 and -1 name no right of the application.
  for (const CASE& c : {CASE{1, true}, CASE{2, false}, CASE{0, false}, CASE{3, false}, CASE{-1, false}}) {
    SCOPED_TRACE(c.right);
    EXPECT_EQ(logical(x_call(RIGHTS, {x_int(c.right)})), c.held);
  }
  // Without the user's block (never loaded, forced logout) the rights are
  // denied.
  sec.block_loaded[0] = false;
  EXPECT_FALSE(logical(x_call(RIGHTS, {x_int(1)})));
  sec.rights.clear();
  rig.ctx.ctl_stack().pop();
  app->open_count = 0;
  apps_test::table_reset();
}

}  // namespace

// ---- columns of a data source ----

namespace {

enum : uint16_t { VIEWMOD = 53, VARPIC = 307, VARDBNAME = 369 };

class ColumnFuncs : public TaskFuncs {
 protected:
  void SetUp() override {
    TaskFuncs::SetUp();
    // Code (variable 4) is field 2 of the task's main data source.
    src.set_text(DSRC_TEXT_NAME, "Orders");
    src.set_text(DSRC_TEXT_PHYS, "ORD_TBL");
    fld_def_set_name(&src.d.fields[0], "Id");
    fld_def_set_name(&src.d.fields[1], "Code");
    src.d.fields[1].props->PropById(PROP_TYPE_DB_NAME)->SetStr("ORD_CODE", src.d.fields[1].props);
    fld_def_sync_props(&src.d.fields[1], nullptr);
    ent_word_set(line->def->entry(TT_FIELDS, 3), TF_FILE_FIELD_AT, 2);
    line->def->main_file = &src.d;
  }
  void TearDown() override {
    line->def->main_file = nullptr;
    TaskFuncs::TearDown();
  }
  TEST_DSRC src{2, 0, 0, 0, 0};
};

TEST_F(ColumnFuncs, ViewModComparesTheColumnsWithTheirRecordValues) {
  READ_VIEW read(line->rt, 4);  // the record as the line's view read it
  read.set(4, num_int(3));
  read.set(2, num_int(99));  // a variable that is no column does not count
  EXPECT_FALSE(logical(x_call(VIEWMOD, {x_int(0)})));
  read.set(4, num_int(4));
  EXPECT_TRUE(logical(x_call(VIEWMOD, {x_int(0)})));
  EXPECT_FALSE(logical(x_call(VIEWMOD, {x_int(-1)})));
}

TEST_F(ColumnFuncs, NamesOfAColumn) {
  EXPECT_EQ(text(x_call(VARNAME, {ref(0, 4)})), "Orders.Code");
  EXPECT_EQ(text(x_call(VARDBNAME, {ref(0, 4)})), "ORD_TBL.ORD_CODE");
  // A variable that is not a column has no database name.
  EXPECT_EQ(text(x_call(VARDBNAME, {ref(0, 2)})), "");
}

// The table's owner (its database-side prefix) comes first when it has
// one: trailing blanks cut, logical names expanded.
TEST_F(ColumnFuncs, VarDbNameStartsWithTheTablesOwner) {
  const std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + "SCHEMA";
  rig.ctx.overrides.set(key.c_str(), 4, "ACCT", 'A', 0, 0, 1);
  const std::string none = std::string(LOGNAMES_OVERRIDE_PREFIX) + "NOSCHEMA";
  rig.ctx.overrides.set(none.c_str(), 0, "", 'A', 0, 0, 1);
  struct CASE {
    const char* owner;
    const char* expected;
  };
  const CASE cases[] = {
      {"", "ORD_TBL.ORD_CODE"},
      {"SALES", "SALES.ORD_TBL.ORD_CODE"},
      {"SALES   ", "SALES.ORD_TBL.ORD_CODE"},
      {"   ", "ORD_TBL.ORD_CODE"},
      {"%SCHEMA%", "ACCT.ORD_TBL.ORD_CODE"},
      {"%SCHEMA%_OLD", "ACCT_OLD.ORD_TBL.ORD_CODE"},
      {"%NOSCHEMA%", "ORD_TBL.ORD_CODE"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.owner);
    src.set_text(DSRC_TEXT_20, c.owner);
    EXPECT_EQ(text(x_call(VARDBNAME, {ref(0, 4)})), c.expected);
  }
  // A variable that is not a column stays without a name.
  src.set_text(DSRC_TEXT_20, "SALES");
  EXPECT_EQ(text(x_call(VARDBNAME, {ref(0, 2)})), "");
}

TEST_F(ColumnFuncs, VarPicGivesTheDefinitionsPicture) {
  FLD_DEF* qty = line->fdefs[1].get();
  qty->props->PropById(PROP_TYPE_PICTURE)->SetStr("5.2", qty->props);
  fld_def_sync_props(qty, nullptr);
  EXPECT_EQ(text(x_call(VARPIC, {ref(0, 2), x_int(0)})), "5.2");
  EXPECT_EQ(text(x_call(VARPIC, {x_int(999), x_int(0)})), "");
}

}  // namespace

// ---- dates and times of the run ----

namespace {

enum : uint16_t { MDATE = 60, DATE = 61, TIME = 62 };

using ClockFuncs = TaskFuncs;

TEST_F(ClockFuncs, DateAndTimeComeFromTheLocalClock) {
  LOCAL_CLOCK_TEST_POINTS c;
  c.now = [] { return plat::LOCAL_TIME{2024, 3, 1, 13, 5, 9, 250}; };
  const LOCAL_CLOCK_TEST_POINTS previous = local_clock_test_points_set(c);
  EXPECT_EQ(number(x_call(TIME)), 13 * 3600 + 5 * 60 + 9);
  const int32_t today = number(x_call(DATE));
  EXPECT_EQ(today, static_cast<int32_t>(date_today()));
  c.now = [] { return plat::LOCAL_TIME{2024, 3, 2, 0, 0, 0, 0}; };
  local_clock_test_points_set(c);
  EXPECT_EQ(number(x_call(DATE)), today + 1);
  local_clock_test_points_set(previous);
  rig.ctx.env.k.date = 738000;
  EXPECT_EQ(number(x_call(MDATE)), 738000);
}

// ---- vectors ----

enum : uint16_t { VECGET = 417, VECSET = 418, VECSIZE = 419, VECCELLATTR = 420 };

// A task below Line whose only variable is an object holding a vector of
// numbers 10 and 20.
class VecFuncs : public TaskFuncs {
 protected:
  void SetUp() override {
    TaskFuncs::SetUp();
    vec = &rig.open('B', {{'N'}});
    vec->rt.rt_id = 3;
    vec->rt.parent_id = 2;
    vec->fdefs[0]->props->PropById(PROP_TYPE_ATTRIBUTE)->SetChar('O', vec->fdefs[0]->props);
    fld_def_sync_props(vec->fdefs[0].get(), nullptr);
    vec->values[0].assign(sizeof(BLOB_TYPE), 0);
    vec->recs[1].value = vec->values[0].data();
    blob() = new (vec->values[0].data()) BLOB_TYPE();
    VECTOR_VAL v;
    const int32_t sizes[1] = {NUM_SIZE};
    v.build(1, "N", sizes, nullptr, false, false, false);
    for (int32_t i : {10, 20}) {
      const NUM_TYPE n = num_int(i);
      ASSERT_TRUE(v.set_cell(v.cell_count() + 1, n.b, nullptr));
    }
    v.to_blob(blob_);
    blob_->kind = BLOB_KIND_VECTOR;
    rig.ctx.evaluator.path_cache.valid = 0;
  }
  void TearDown() override {
    blob_free_data(blob_, 1);
    TaskFuncs::TearDown();
  }
  BLOB_TYPE*& blob() { return blob_; }
  // The vector variable's value as an argument, and its reference.
  static XCODE value() { return x_var(0, 1); }
  static XCODE var() { return x_var_ref(0, 1); }
  int32_t cell(int32_t i) { return number(x_call(VECGET, {value(), x_int(i)})); }

  RIG_TASK* vec = nullptr;
  BLOB_TYPE* blob_ = nullptr;
};

TEST_F(VecFuncs, SizeAttributeAndCellsOfAVector) {
  EXPECT_EQ(number(x_call(VECSIZE, {value()})), 2);
  EXPECT_EQ(text(x_call(VECCELLATTR, {value()})), "N");
  EXPECT_EQ(cell(1), 10);
  EXPECT_EQ(cell(2), 20);
  // Past the end or before the start: null.
  EXPECT_EQ(run(x_call(VECGET, {value(), x_int(3)}), 'N').is_null, 1);
  EXPECT_EQ(run(x_call(VECGET, {value(), x_int(0)}), 'N').is_null, 1);
  // A value that is no vector.
  EXPECT_EQ(number(x_call(VECSIZE, {x_int(5)})), -1);
  EXPECT_EQ(number(x_call(VECSIZE, {x_call(EXP_OP_NULL_O)})), -1);
  EXPECT_EQ(text(x_call(VECCELLATTR, {x_int(5)})), " ");
  EXPECT_EQ(run(x_call(VECGET, {x_text("abc"), x_int(1)}), 'N').is_null, 1);
}

TEST_F(VecFuncs, CellsOfTextLogicalAndObjectVectors) {
  auto hold = [&](VECTOR_VAL& v) {
    blob_free_data(blob_, 1);
    *blob_ = BLOB_TYPE();
    v.to_blob(blob_);
    blob_->kind = BLOB_KIND_VECTOR;
  };
  {
    VECTOR_VAL v;
    const int32_t sizes[1] = {5};
    v.build(1, "A", sizes, nullptr, false, false, false);
    ASSERT_TRUE(v.set_cell(1, "ab   ", nullptr));
    hold(v);
    EXPECT_EQ(text(x_call(VECGET, {value(), x_int(1)})), "ab   ");
    EXPECT_EQ(text(x_call(VECCELLATTR, {value()})), "A");
    EXPECT_TRUE(logical(x_call(VECSET, {var(), x_int(2), x_text("abcdefg")})));
    EXPECT_EQ(text(x_call(VECGET, {value(), x_int(2)})), "abcde");
  }
  {
    VECTOR_VAL v;
    const int32_t sizes[1] = {1};
    v.build(1, "B", sizes, nullptr, false, false, false);
    const uint8_t yes = 1;
    ASSERT_TRUE(v.set_cell(1, &yes, nullptr));
    hold(v);
    EXPECT_EQ(text(x_call(VECCELLATTR, {value()})), "L");
    EXPECT_TRUE(logical(x_call(VECGET, {value(), x_int(1)})));
  }
  {
    // BLOB cells: the cell's own BLOB, or its text where text is wanted.
    VECTOR_VAL v;
    const int32_t sizes[1] = {24};
    v.build(1, "O", sizes, nullptr, false, false, false);
    BLOB_TYPE part;
    part.length = 3;
    blob_alloc_data(&part);
    std::memcpy(part.data, "xyz", 3);
    const BLOB_TYPE* parts[1] = {&part};
    std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()), 0);
    ASSERT_TRUE(v.set_cell(1, cell.data(), nullptr, parts));
    blob_free_data(&part, 1);
    hold(v);
    EXPECT_EQ(text(x_call(VECCELLATTR, {value()})), "B");
    EXPECT_EQ(run(x_call(VECGET, {value(), x_int(1)}), 'O').blob, "xyz");
    EXPECT_EQ(text(x_call(VECGET, {value(), x_int(1)})), "xyz");
  }
}

TEST_F(VecFuncs, VecSetChangesTheVariable) {
  EXPECT_TRUE(logical(x_call(VECSET, {var(), x_int(2), x_int(25)})));
  EXPECT_EQ(cell(2), 25);
  // Past the end: the vector grows to the index.
  EXPECT_TRUE(logical(x_call(VECSET, {var(), x_int(4), x_int(40)})));
  EXPECT_EQ(number(x_call(VECSIZE, {value()})), 4);
  EXPECT_EQ(cell(4), 40);
  EXPECT_EQ(cell(1), 10);
  // A value of another type, index 0, a null value, a variable that is no vector.
  EXPECT_FALSE(logical(x_call(VECSET, {var(), x_int(1), x_text("x")})));
  EXPECT_FALSE(logical(x_call(VECSET, {var(), x_int(0), x_int(1)})));
  EXPECT_FALSE(logical(x_call(VECSET, {var(), x_int(1), x_call(EXP_OP_NULL_N)})));
  EXPECT_FALSE(logical(x_call(VECSET, {x_var_ref(1, 2), x_int(1), x_int(1)})));
  EXPECT_EQ(cell(1), 10);
}

}  // namespace

// The built-in library answers the evaluator's built-in table whole, from
// an empty one; its release gives a context fresh members on next use.
TEST(BuiltinsExprServices, TheTableIsAnsweredWholeByTheLibrary) {
  const EXPR_BUILTIN_SERVICES kept = expr_builtin_services_set(EXPR_BUILTIN_SERVICES{});
  builtins_expr_services_install();
  const EXPR_BUILTIN_SERVICES& s = expr_builtin_services();
  static_assert(sizeof(EXPR_BUILTIN_SERVICES) == 5 * sizeof(void*), "every entry is checked");
  EXPECT_NE(s.task_path_text, nullptr);
  EXPECT_NE(s.vector_prepare, nullptr);
  EXPECT_NE(s.vector_types_match, nullptr);
  EXPECT_NE(s.vector_convert, nullptr);
  ASSERT_NE(s.ctx_release, nullptr);
  EXP_CTX c(nullptr);
  builtin_side(c).ldap_error = 7;
  EXPECT_NE(c.vector_value, nullptr);
  s.ctx_release(c);
  EXPECT_EQ(c.vector_value, nullptr);
  EXPECT_EQ(builtin_side(c).ldap_error, 0);
  expr_builtin_services_set(kept);
}
