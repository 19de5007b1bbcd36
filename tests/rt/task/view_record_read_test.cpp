// The evaluator's record read of a task's variables from the task's view,
// on a task of a builder-made application that the runtime's own load and
// start open (its virtual columns with initial values give it a view):
// the letters other than N, and a task whose field records are gone.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "props/field/fld_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// A batch without data files: two virtual numbers with initial values.
const char* const kApp = R"J({"name": "Viewed", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "expressions": ["40+37", "5"],
      "columns": [{"name": "A", "attribute": "N", "picture": "6", "whole": 6, "init": 2},
                  {"name": "B", "attribute": "N", "picture": "6", "whole": 6, "init": 1}]}}]})J";

int64_t number_of(const EXP_VAR& v) {
  NUM_TYPE n;
  std::memcpy(n.b, v.value, NUM_SIZE);
  return num_to_long(n, NUM_PREC_XXL);
}

// The field records of a virtual column lie in the view's record: what is
// written through them is what the record read (letters other than N)
// finds, and what every letter reads once the records are gone.
TEST(ViewRecordRead, OtherLettersAndTasksWithoutRecordsReadTheView) {
  APP_RUN_RIG rig(kApp);
  ASSERT_EQ(rig.error, "");
  ASSERT_TRUE(rig.open(1));
  GCTX& ctx = rig.ctx();
  TASK_DEF* t = ctx.tree.cur.task;
  RT_TASK* r = ctx.tree.cur.rt;
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->field_count, 2);
  for (const auto& [n, value] : {std::pair{1, 5}, std::pair{2, 77}}) {
    NUM_TYPE written;
    num_from_int(written, value);
    std::memcpy(static_cast<uint8_t*>(r->fields[n].value), written.b, NUM_SIZE);
  }
  const EXPR_SERVICES& s = expr_services();
  EXP_VAR n{};
  ASSERT_TRUE(s.var_read(ctx.evaluator, t, r, 2, 'N', 0, &n));
  EXPECT_EQ(n.value, r->fields[2].value);
  EXPECT_EQ(number_of(n), 77);
  const void* view_value = nullptr;
  for (const char letter : {'R', 'O'}) {
    SCOPED_TRACE(letter);
    EXP_VAR v{};
    ASSERT_TRUE(s.var_read(ctx.evaluator, t, r, 2, letter, 0, &v));
    EXPECT_EQ(v.attr, 'N');
    ASSERT_NE(v.field, nullptr);
    EXPECT_EQ(static_cast<const FLD_DEF*>(v.field)->attribute, 'N');
    EXPECT_EQ(v.value, r->fields[2].value);
    EXPECT_EQ(number_of(v), 77);
    if (view_value) {
      EXPECT_EQ(v.value, view_value);
    }
    view_value = v.value;
    EXP_CELL c{};
    ASSERT_TRUE(s.var_cell(ctx.evaluator, t, r, 1, letter, 0, &c, &v));
    EXPECT_EQ(c.type, 'N');
    EXPECT_EQ(exp_cell_int(c), 5);
  }
  // Without field records the variables are the view's, whatever the letter.
  FIELD_RT* records = r->fields;
  const int32_t count = r->field_count;
  rt_task_fields_set(*r, nullptr, 0);
  EXP_VAR v{};
  ASSERT_TRUE(s.var_read(ctx.evaluator, t, r, 2, 'N', 0, &v));
  EXPECT_EQ(v.value, view_value);
  EXPECT_EQ(number_of(v), 77);
  EXPECT_FALSE(s.var_read(ctx.evaluator, t, r, 3, 'N', 0, &v));
  EXPECT_FALSE(s.var_read(ctx.evaluator, t, r, 0, 'R', 0, &v));
  rt_task_fields_set(*r, records, count);
  rig.close();
}

}  // namespace
