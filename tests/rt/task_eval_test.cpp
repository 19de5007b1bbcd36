// The task instance's evaluations as the runtime installs them: numbers,
// texts and yes/no values of a builder-made task's own expressions,
// evaluated by the context's evaluator at the current level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "builtins/task/built_task.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"

namespace {

// Qty (N) holds 7, Name (A 5) "abc".
const char* const kDesc = R"({"name": "Evals", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root",
    "columns": [{"name": "Qty", "attribute": "N", "whole": 9}, {"name": "Name", "attribute": "A", "length": 5}],
    "expressions": ["A*2", "A/2-1", "-A/2", "Trim(B)&'!'", "B", "A>5", "A<5", "Str(A,'3')", "'TRUE'LOG"]
  }}]})";

class TaskEval : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "evals.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
    task = &rig.open('B', {{'N', 0, "", 7}, {'A', 5, "abc"}}, built_task_load(built_, 1));
    rig.ctx.evaluator.path_cache.valid = 0;
  }
  APP_BUILT built_;
  OPS_RIG rig;
  RIG_TASK* task = nullptr;
  const TASK_INST_SERVICES& s = task_inst_services();
};

TEST_F(TaskEval, NumbersAreTheExpressionsRoundedToWholeNumbers) {
  ASSERT_NE(s.eval_num, nullptr);
  EXPECT_EQ(s.eval_num(&rig.ctx, 1), 14);
  EXPECT_EQ(s.eval_num(&rig.ctx, 2), 3) << "2.5 rounds half away from zero";
  EXPECT_EQ(s.eval_num(&rig.ctx, 3), -4) << "-3.5 rounds half away from zero";
  EXPECT_EQ(s.eval_num(&rig.ctx, 0), 0);
  EXPECT_EQ(s.eval_num(&rig.ctx, 99), 0) << "no such expression";
  EXPECT_EQ(s.eval_num(nullptr, 1), 0);
}

TEST_F(TaskEval, TextsAreTheExpressionsCharactersAndANullFails) {
  ASSERT_NE(s.eval_text, nullptr);
  std::string out = "kept";
  ASSERT_TRUE(s.eval_text(&rig.ctx, 4, &out));
  EXPECT_EQ(out, "abc!");
  ASSERT_TRUE(s.eval_text(&rig.ctx, 5, &out));
  EXPECT_EQ(out, "abc  ") << "a field's text keeps its length";
  ASSERT_TRUE(s.eval_text(&rig.ctx, 8, &out));
  EXPECT_EQ(out, "  7");
  task->nulls[1] = 1;  // Name is null: its text expressions give a null
  rig.ctx.evaluator.path_cache.valid = 0;
  out = "kept";
  EXPECT_FALSE(s.eval_text(&rig.ctx, 4, &out));
  EXPECT_FALSE(s.eval_text(&rig.ctx, 5, &out));
  EXPECT_EQ(out, "kept") << "a failed evaluation leaves the text alone";
  EXPECT_FALSE(s.eval_text(&rig.ctx, 0, &out));
  EXPECT_FALSE(s.eval_text(&rig.ctx, 99, &out));
}

TEST_F(TaskEval, YesNoValuesAreTheExpressionsLogicals) {
  ASSERT_NE(s.eval_yes_no, nullptr);
  EXPECT_TRUE(s.eval_yes_no(&rig.ctx, 6));
  EXPECT_FALSE(s.eval_yes_no(&rig.ctx, 7));
  EXPECT_TRUE(s.eval_yes_no(&rig.ctx, 9));
  EXPECT_TRUE(s.eval_yes_no(&rig.ctx, 1)) << "a number other than 0 is true";
  EXPECT_FALSE(s.eval_yes_no(&rig.ctx, 0));
  EXPECT_FALSE(s.eval_yes_no(&rig.ctx, 99));
  const NUM_TYPE zero = num_int(0);  // Qty 0: 0*2 is false
  std::memcpy(task->values[0].data(), &zero, sizeof zero);
  rig.ctx.evaluator.path_cache.valid = 0;
  EXPECT_FALSE(s.eval_yes_no(&rig.ctx, 1));
}

}  // namespace
