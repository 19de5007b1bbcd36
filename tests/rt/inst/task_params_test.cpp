// A call's arguments into the called task's parameters and, for arguments
// that name a caller's field, the changed parameters back into those fields,
// over a builder-made application through the runtime's own load, start and
// close. Short and long argument lists (the parameter list of a call keeps a
// few in place and a longer one on the heap) give the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/value/num.h"
#include "rt/run/gctx.h"
#include "rt/run_table.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

std::string columns(const char* prefix, int32_t n) {
  std::string out;
  for (int32_t i = 1; i <= n; ++i) {
    if (i > 1) out += ", ";
    out += std::string(R"({"name": ")") + prefix + std::to_string(i) + R"(", "attribute": "N", "whole": 6})";
  }
  return out;
}

// Main has n columns and the expressions 101..100+n; program 2 has n
// columns, its parameters by position.
std::string app(int32_t n) {
  std::string exprs;
  for (int32_t i = 1; i <= n; ++i) exprs += (i > 1 ? ", \"" : "\"") + std::to_string(100 + i) + "\"";
  return std::string(R"({"name": "Params", "database": "D", "programs": [)") +
         R"({"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "expressions": [)" + exprs +
         R"(], "columns": [)" + columns("M", n) + "]}}, " +
         R"({"id": 2, "name": "Called", "kind": "B", "task": {"id": 1, "name": "Called", "columns": [)" +
         columns("P", n) + "]}}]}";
}

int64_t number_at(const FIELD_RT& f) {
  NUM_TYPE v;
  std::memcpy(v.b, f.value, NUM_SIZE);
  return num_to_long(v, NUM_PREC_XXL);
}

void number_put(FIELD_RT& f, int32_t value) {
  NUM_TYPE v;
  num_from_int(v, value);
  std::memcpy(f.value, v.b, NUM_SIZE);
}

class TaskParams : public ::testing::TestWithParam<int32_t> {};

TEST_P(TaskParams, ArgumentsComeInAndChangedFieldArgumentsGoBack) {
  const int32_t n = GetParam();
  APP_RUN_RIG rig(app(n));
  ASSERT_EQ(rig.error, "");
  ASSERT_TRUE(rig.open(1));
  GCTX& ctx = rig.ctx();
  const int32_t level = task_tree_depth(ctx.tree);
  RT_TASK* caller = ctx.tree.cur.rt;
  ASSERT_NE(caller, nullptr);
  ASSERT_EQ(caller->field_count, n);
  for (int32_t i = 1; i <= n; ++i) {
    number_put(caller->fields[i], 500 + i);
    *caller->fields[i].null_flag = 0;
  }

  // Odd arguments are Main's expressions by value, even ones Main's fields.
  auto* list = new CALL_ARG[static_cast<size_t>(n)]{};
  for (int32_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      list[i].expr = i + 1;
      list[i].value_only = 1;
    } else {
      list[i].level = 0;
      list[i].field = i + 1;
    }
  }
  CALL_ARGS* args = call_args_new()->init_list(n, list, 1);
  ASSERT_TRUE(rt_task_load(&ctx, COMP_REF{2, COMP_OWN}, 1, args, level, 0, 0));
  ASSERT_TRUE(rt_task_init(&ctx, level, 0, 0));
  RT_TASK* called = ctx.tree.cur.rt;
  ASSERT_NE(called, caller);
  ASSERT_EQ(called->field_count, n);
  for (int32_t i = 1; i <= n; ++i)
    EXPECT_EQ(number_at(called->fields[i]), i % 2 ? 100 + i : 500 + i) << "parameter " << i;

  // Every parameter changed: only those whose argument names a field go back.
  for (int32_t i = 1; i <= n; ++i) {
    number_put(called->fields[i], 900 + i);
    called->fields[i].flags |= 1;
  }
  rt_task_close(&ctx, 0, level, 0, 0);
  ASSERT_EQ(ctx.tree.cur.rt, caller);
  for (int32_t i = 1; i <= n; ++i)
    EXPECT_EQ(number_at(caller->fields[i]), i % 2 ? 500 + i : 900 + i) << "field " << i;
  rig.close();
}

// Up to sixteen in place; seventeen and more on the heap.
INSTANTIATE_TEST_SUITE_P(Counts, TaskParams, ::testing::Values(1, 3, 16, 17, 24));

}  // namespace
