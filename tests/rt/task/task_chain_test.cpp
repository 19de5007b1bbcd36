// The active task chain: its collection, flat variable numbers, lookups of
// fields and items, and the evaluator reading task variables through the
// real task tree.
#include "rt/task/task_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expr/exp_services.h"
#include "rt/task/rt_expr_services.h"
#include "support/exp_code_builder.h"
#include "support/task_chain_builder.h"

namespace {

class TaskChain : public ::testing::Test, protected TASK_CHAIN_RIG {
 protected:
  TASK_LINK* call(const std::string& name, int32_t id, int32_t fields, int32_t app = 0, bool app_task = false,
                  int32_t parent = -1) {
    return chain.call(name, TASK_CALL{id, fields, app, app_task, parent});
  }
  CHAIN_TASK* app_root(int32_t app, int32_t id) { return chain.app_root(app, id); }
  RT_TASK* rt_of(const std::string& name) { return chain.rt_of(name); }
  std::vector<std::string> collected() {
    TASK_DEF* tasks[TASK_PATH_ROOM];
    RT_TASK* r[TASK_PATH_ROOM];
    int32_t n = -1;
    task_path_collect(tree, tasks, r, &n);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) names.push_back(tasks[i]->name());
    return names;
  }
};

TEST_F(TaskChain, ASingleTaskIsOneEntry) {
  call("main", 1, 2);
  EXPECT_EQ(collected(), (std::vector<std::string>{"main"}));
}

TEST_F(TaskChain, CallersComeOutermostFirstAndTheSelectionStays) {
  call("main", 1, 2, 0, true);
  call("a", 2, 1);
  call("b", 3, 1);
  task_tree_select_level(tree, 2);
  const TASK_LINK* current = tree.current();
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "a"}));
  EXPECT_EQ(tree.selected_level(), 2);
  EXPECT_EQ(tree.depth(), 3);
  EXPECT_EQ(tree.current(), current);
  EXPECT_EQ(tree.cur.task->name(), "a");
  task_tree_select_top(tree);
  task_tree_select_level(tree, 3);
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "a", "b"}));
}

TEST_F(TaskChain, CrossingIntoAnotherApplicationAddsItsRoot) {
  app_root(2, 90);
  call("main", 1, 2, 0, true);
  call("a", 2, 1);
  call("c", 3, 1, 2);  // a task of application 2, called from a
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "a", "root of 2", "c"}));
}

TEST_F(TaskChain, ParentsAreFollowedByRuntimeId) {
  call("main", 1, 2, 0, true);
  call("a", 2, 1);
  call("b", 3, 1, 0, false, 1);  // reports to main, not to a
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "b"}));
}

TEST_F(TaskChain, TheWalkStartsFromTheTransactionOwner) {
  call("main", 1, 2, 0, true);
  call("a", 2, 1);
  call("b", 3, 1);
  RT_TASK* b = rt_of("b");
  b->trans_owner = rt_of("a");
  b->trans_owner_task = tree.task_at(1);
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "a"}));
  EXPECT_EQ(tree.cur.rt, b);
  // Application mode: a current application task of application 3 that the
  // walk left gets its application's root appended.
  app_root(3, 70);
  b->app_index = 3;
  chain.of(tree.task_at(2))->main(true);
  EXPECT_EQ(collected(), (std::vector<std::string>{"main", "a", "root of 3"}));
}

TEST_F(TaskChain, FieldAndItemLookups) {
  call("main", 1, 0);
  CHAIN_TASK* d = chain.of(tree.task_at(0));
  d->field_ids({0, 7, 9, 7});
  // Items are the operation entries: detail index (the key) and kind byte
  // (the type); type 1 is a field operation.
  for (const auto& [key, type] : std::vector<std::pair<int32_t, uint8_t>>{{5, 2}, {5, 1}, {6, 1}}) {
    uint8_t* e = d->def.append(TT_OPS);
    ent_word_set(e, 4, key);
    e[16] = type;
  }
  EXPECT_EQ(task_fld_pos_by_isn(&d->def, 7), 2);
  EXPECT_EQ(task_fld_pos_by_isn(&d->def, 0), 0);
  EXPECT_EQ(task_fld_pos_by_isn(&d->def, 8), 0);
  EXPECT_EQ(task_item_pos_by_key(5, &d->def), 2);
  EXPECT_EQ(task_item_pos_by_key(6, &d->def), 3);
  EXPECT_EQ(task_item_pos_by_key(7, &d->def), 0);
  d->field_ids({});
  EXPECT_EQ(task_fld_pos_by_isn(&d->def, 7), 0);
}

TEST_F(TaskChain, FlatNumbersAndPositionsAreInverse) {
  call("top", 1, 5);
  call("inner", 2, 3);
  struct CASE {
    int32_t flat;
    const char* task;
    int32_t position;
  } cases[] = {{1, "top", 1}, {5, "top", 5}, {6, "inner", 1}, {7, "inner", 2}, {8, "inner", 3}, {9, "inner", 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.flat);
    TASK_DEF* t = nullptr;
    RT_TASK* r = nullptr;
    int32_t pos = -1;
    task_list_locate_field(ctx, &t, &r, &pos, c.flat, 1);
    EXPECT_EQ(pos, c.position);
    EXPECT_EQ(t->name(), c.task);
    if (pos) {
      int32_t back = 0;
      task_chain_pos_of(ctx, &back, std::string(c.task) == "top" ? 1 : 0, pos, 0);
      EXPECT_EQ(back, c.flat);
    }
  }
  int32_t n = -1;
  task_chain_pos_of(ctx, &n, 0, 0, 0);
  EXPECT_EQ(n, 0);
  task_chain_pos_of(ctx, &n, 5, 2, 0);  // above the root: the root task
  EXPECT_EQ(n, 2);
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  int32_t pos = -1;
  task_list_locate_field(ctx, &t, &r, &pos, 0, 0);
  EXPECT_EQ(pos, 0);
}

TEST_F(TaskChain, TheHandlersVariableLiesInTheTransactionOwner) {
  call("top", 1, 5);
  call("inner", 2, 3);
  RT_TASK* inner = rt_of("inner");
  inner->trans_owner = rt_of("top");
  inner->trans_owner_task = tree.task_at(0);
  ctx.this_index = 4;
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  int32_t pos = 0;
  task_list_locate_field(ctx, &t, &r, &pos, EXP_HANDLER_VAR, 0);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(r, rt_of("top"));
  ctx.this_index = 0;
  task_list_locate_field(ctx, &t, &r, &pos, EXP_HANDLER_VAR, 0);
  EXPECT_EQ(pos, 0);
}

// The interpreter reads variables by level and index, and flat numbers,
// through the task tree.
TEST_F(TaskChain, TheEvaluatorReadsTaskVariablesThroughTheTree) {
  call("top", 1, 5);
  call("inner", 2, 3);
  CHAIN_TASK* top = chain.of(tree.task_at(0));
  CHAIN_TASK* inner = chain.of(tree.task_at(1));
  top->vars[3].number = num_int(40);
  inner->vars[1].number = num_int(2);
  const int32_t sum = inner->add_expr(x_call(EXP_OP_ADD, {x_var(1, 4), x_var(0, 2)}));
  const int32_t flat = inner->add_expr(x_var_ref(0, 2));
  const int32_t beyond = inner->add_expr(x_var(7, 4));  // beyond the root: the root task
  const int32_t missing = inner->add_expr(x_var(0, 9));
  EXPECT_EQ(ctx.eval_number(sum, 'N'), 42);
  EXPECT_EQ(ctx.eval_number(flat, 'N'), 7);
  EXPECT_EQ(ctx.eval_number(beyond, 'N'), 40);
  EXPECT_EQ(ctx.eval_number(missing, 'N'), 0);
  // One generation up from the current task is its caller.
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  ctx.task_by_generation(1, &t, &r);
  EXPECT_EQ(t, &top->def);
  ctx.task_by_generation(0, &t, &r);
  EXPECT_EQ(t, &inner->def);
  ctx.task_by_generation(2, &t, &r);
  EXPECT_EQ(t, nullptr);
  // A running handler's task answers level 500000.
  const EXPR_SERVICES& s = expr_services();
  EXPECT_TRUE(s.task_at_level(ctx, EXP_HANDLER_VAR, &t, &r));
  EXPECT_EQ(t, &top->def);  // without a handler: as any level beyond the root
  // The current runtime task keeps the handler's task; its runtime record
  // is that of the level running it.
  rt_of("inner")->handler_task = &top->def;
  EXPECT_TRUE(s.task_at_level(ctx, EXP_HANDLER_VAR, &t, &r));
  EXPECT_EQ(t, &top->def);
  EXPECT_EQ(r, rt_of("top"));
  rt_of("inner")->handler_task = &inner->def;
  EXPECT_TRUE(s.task_at_level(ctx, EXP_HANDLER_VAR, &t, &r));
  EXPECT_EQ(r, rt_of("inner"));
  // Kept by a task that is not current: no handler of the current task runs.
  rt_of("inner")->handler_task = nullptr;
  rt_of("top")->handler_task = &inner->def;
  EXPECT_TRUE(s.task_at_level(ctx, EXP_HANDLER_VAR, &t, &r));
  EXPECT_EQ(t, &top->def);
  rt_of("top")->handler_task = nullptr;
  rt_of("inner")->handler_task = &inner->def;
  EXPECT_EQ(s.task_var_count(ctx, &top->def), 5);
}

// The one-call level lookup answers as task_at_level and task_var_count:
// the current task, a caller, the handler's level, levels beyond the root,
// no task at all, and tasks without field records.
TEST_F(TaskChain, ALevelsTaskAndCountComeInOneCallAsInTwo) {
  const EXPR_SERVICES& s = expr_services();
  ASSERT_NE(s.task_level, nullptr);
  const int32_t levels[] = {0, 1, 2, 7, TASK_LEVEL_MAIN, EXP_HANDLER_VAR, -1};
  const auto agree = [&](const std::string& what) {
    for (const int32_t level : levels) {
      TASK_DEF* t1 = nullptr;
      RT_TASK* r1 = nullptr;
      const bool found = s.task_at_level(ctx, level, &t1, &r1) && t1;
      const int32_t count1 = found ? s.task_var_count(ctx, t1) : -99;
      EXP_LEVEL_TASK one{nullptr, nullptr, -99, 0};
      EXPECT_EQ(found, s.task_level(ctx, level, &one)) << what << ", level " << level;
      if (!found) {
        EXPECT_EQ(one.count, -99) << what << ", level " << level;
        continue;
      }
      EXPECT_EQ(t1, one.task) << what << ", level " << level;
      EXPECT_EQ(r1, one.rt) << what << ", level " << level;
      EXPECT_EQ(count1, one.count) << what << ", level " << level;
    }
  };
  agree("no task");
  call("top", 1, 5);
  agree("one task");
  call("inner", 2, 3);
  agree("two tasks");
  EXP_LEVEL_TASK one{};
  ASSERT_TRUE(s.task_level(ctx, 1, &one));
  EXPECT_EQ(one.task, tree.task_at(0));
  EXPECT_EQ(one.count, 5);
  ASSERT_TRUE(s.task_level(ctx, 0, &one));
  EXPECT_EQ(one.rt, rt_of("inner"));
  EXPECT_EQ(one.count, 3);
  CHAIN_TASK* inner = chain.of(tree.task_at(1));
  rt_of("inner")->handler_task = &inner->def;
  agree("a running handler");
  // Without field records the counts are the definitions'.
  inner->field_ids({1, 1, 1, 1});
  rt_task_fields_set(*rt_of("inner"), nullptr, 0);
  agree("the current task without records");
  ASSERT_TRUE(s.task_level(ctx, 0, &one));
  EXPECT_EQ(one.count, 4);
  rt_task_fields_set(*rt_of("top"), nullptr, 0);
  agree("no task with records");
}

// The runtime's cell read answers as its record read does.
TEST_F(TaskChain, VariablesAreReadIntoCellsAsIntoRecords) {
  call("top", 1, 2);
  CHAIN_TASK* top = chain.of(tree.task_at(0));
  top->vars[1].number = num_int(-17);
  const EXPR_SERVICES& s = expr_services();
  ASSERT_NE(s.var_cell, nullptr);
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  ASSERT_TRUE(s.task_at_level(ctx, 0, &t, &r));
  EXP_CELL cell{};
  EXP_VAR record{};
  ASSERT_TRUE(s.var_cell(ctx, t, r, 2, 'N', 0, &cell, &record));
  EXPECT_EQ(cell.type, 'N');
  EXPECT_EQ(cell.is_null, 0);
  EXPECT_EQ(0, std::memcmp(cell.num().b, num_int(-17).b, NUM_SIZE));
  EXP_VAR direct{};
  ASSERT_TRUE(s.var_read(ctx, t, r, 2, 'N', 0, &direct));
  EXPECT_EQ(direct.value, &top->vars[1].number);
  // A variable the task does not have: nothing read, the cell as it was.
  EXP_CELL untouched{};
  EXPECT_FALSE(s.var_cell(ctx, t, r, 3, 'N', 0, &untouched, &record));
  EXPECT_EQ(untouched.type, 0);
  // Index 0 and indexes past the last variable read nothing either.
  for (const int32_t index : {0, -1, 3, INT32_MIN})
    EXPECT_FALSE(s.var_cell(ctx, t, r, index, 'N', 0, &untouched, &record)) << index;
  // An alpha variable's value is borrowed into the cell, by its length.
  top->values({num_int(5), num_int(6)}, {"", "some text"});
  ASSERT_TRUE(s.var_cell(ctx, t, r, 2, 'N', 0, &cell, &record));
  EXPECT_EQ(cell.type, 'A');
  EXPECT_EQ(cell.storage, CELL_BORROWED);
  EXPECT_EQ(std::string(cell.text(), static_cast<std::size_t>(cell.length)), "some text");
  ASSERT_TRUE(s.var_cell(ctx, t, r, 1, 'N', 0, &cell, &record));
  EXPECT_EQ(cell.type, 'N');
  EXPECT_EQ(0, std::memcmp(cell.num().b, num_int(5).b, NUM_SIZE));
}

}  // namespace
