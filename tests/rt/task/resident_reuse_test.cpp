// The kept runtime record of a resident program, called twice from the main
// program of a builder-made application through the runtime's own load,
// start and close: the second call takes the same record, and what each
// call fills is the call's own (its parameter from its argument, its
// variable from its own default, its id, its arguments and instance).
#include <gtest/gtest.h>

#include <cstring>

#include "base/value/num.h"
#include "rt/run/gctx.h"
#include "rt/run_table.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// Main's expressions are the arguments (41, 52); the resident program has a
// parameter P (its first virtual column) and a variable V, both 0 by their
// own default (their initial values are the record's, which no record
// cycle runs here).
const char* const kApp = R"J({"name": "Kept", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "expressions": ["41", "52"]}},
    {"id": 2, "name": "Resident", "kind": "B", "task": {"id": 1, "name": "Resident", "resident": true,
      "columns": [{"name": "P", "attribute": "N", "picture": "6", "whole": 6},
                  {"name": "V", "attribute": "N", "picture": "6", "whole": 6}]}}]})J";

int64_t number_at(const FIELD_RT& f) {
  NUM_TYPE n;
  std::memcpy(n.b, f.value, NUM_SIZE);
  return num_to_long(n, NUM_PREC_XXL);
}

void number_put(FIELD_RT& f, int32_t value) {
  NUM_TYPE n;
  num_from_int(n, value);
  std::memcpy(f.value, n.b, NUM_SIZE);
}

// One argument: Main's expression expr, by value.
CALL_ARGS* argument(int32_t expr) {
  auto* list = new CALL_ARG[1]{};
  list[0].expr = expr;
  list[0].value_only = 1;
  return call_args_new()->init_list(1, list, 1);
}

class ResidentReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig->error, "");
    ASSERT_TRUE(rig->open(1));
    main_level = task_tree_depth(ctx().tree);
  }
  void TearDown() override {
    while (task_tree_depth(ctx().tree) >= main_level && task_tree_depth(ctx().tree) > 0) rig->close();
    rig.reset();
  }
  GCTX& ctx() { return rig->ctx(); }
  // The resident program called with Main's expression expr as its argument.
  RT_TASK* call(int32_t expr) {
    CALL_ARGS* args = argument(expr);
    if (!rt_task_load(&ctx(), COMP_REF{2, COMP_OWN}, 1, args, main_level, 0, 0)) {
      call_args_destroy(args);
      return nullptr;
    }
    if (!rt_task_init(&ctx(), main_level, 0, 0)) return nullptr;
    return ctx().tree.cur.rt;
  }
  void end() { rt_task_close(&ctx(), 0, main_level, 0, 0); }

  std::unique_ptr<APP_RUN_RIG> rig;
  int32_t main_level = 0;
};

TEST_F(ResidentReuse, TheKeptRecordIsFilledAgainByEachCall) {
  RT_TASK* first = call(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->res_mode, 'r');
  ASSERT_EQ(first->field_count, 2);
  EXPECT_EQ(number_at(first->fields[1]), 41);  // the argument
  EXPECT_EQ(number_at(first->fields[2]), 0);   // its own default
  const int32_t first_id = first->rt_id;
  const TASK_INST* first_inst = task_inst_of(first);
  ASSERT_NE(first_inst, nullptr);
  // The call changes both; the next call must not see it.
  number_put(first->fields[1], 900);
  number_put(first->fields[2], 901);
  end();
  EXPECT_EQ(task_inst_of(first), nullptr);  // the instance ends with its call
  EXPECT_EQ(first->call_args, nullptr);

  RT_TASK* second = call(2);
  ASSERT_EQ(second, first);  // the kept record, not a new one
  EXPECT_EQ(second->res_mode, 'r');
  ASSERT_EQ(second->field_count, 2);
  EXPECT_EQ(number_at(second->fields[1]), 52);
  EXPECT_EQ(number_at(second->fields[2]), 0);
  EXPECT_GT(second->rt_id, first_id);  // a runtime id is never repeated
  ASSERT_NE(second->call_args, nullptr);
  EXPECT_EQ(second->call_args->count_get(), 1);
  EXPECT_EQ(second->call_args->arg_expr(0), 2);
  ASSERT_NE(task_inst_of(second), nullptr);
  EXPECT_TRUE(task_inst_of(second)->started);
  number_put(second->fields[1], 902);
  number_put(second->fields[2], 903);
  end();

  // Without an argument the parameter keeps its own default, not the last
  // call's value.
  RT_TASK* third = nullptr;
  {
    ASSERT_TRUE(rt_task_load(&ctx(), COMP_REF{2, COMP_OWN}, 1, nullptr, main_level, 0, 0));
    ASSERT_TRUE(rt_task_init(&ctx(), main_level, 0, 0));
    third = ctx().tree.cur.rt;
  }
  ASSERT_EQ(third, first);
  EXPECT_EQ(number_at(third->fields[1]), 0);
  EXPECT_EQ(number_at(third->fields[2]), 0);
  end();
}

}  // namespace
