// The task instance's evaluations through the context: numbers,
// texts and yes/no values of a builder-made task's own expressions,
// evaluated by the context's evaluator at the current level.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builtins/task/built_task.h"
#include "gui/frame/job_app.h"
#include "props/forms/dsp.h"
#include "repository/task/task_image.h"
#include "rt/ops/ops_rig.h"
#include "rt/inst/task_eval.h"
#include "rt/inst/task_params.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"
#include "rt/task_life.h"

namespace {

// Qty (N) holds 7, Name (A 5) "abc".
const char* const kDesc = R"J({"name": "Evals", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root",
    "columns": [{"name": "Qty", "attribute": "N", "whole": 9}, {"name": "Name", "attribute": "A", "length": 5}],
    "expressions": ["A*2", "A/2-1", "-A/2", "Trim(B)&'!'", "B", "A>5", "A<5", "Str(A,'3')", "'TRUE'LOG"]
  }}]})J";

class TaskEval : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(job_app_fill(kDesc, "evals.json", built_), "");
    task = &rig.open('B', {{'N', 0, "", 7}, {'A', 5, "abc"}}, built_task_load(built_, 1));
    rig.ctx.evaluator.path_cache.valid = 0;
  }
  APP_BUILT built_;
  OPS_RIG rig;
  RIG_TASK* task = nullptr;
};

TEST_F(TaskEval, NumbersAreTheExpressionsRoundedToWholeNumbers) {
  EXPECT_EQ(task_eval_num(&rig.ctx, 1), 14);
  EXPECT_EQ(task_eval_num(&rig.ctx, 2), 3) << "2.5 rounds half away from zero";
  EXPECT_EQ(task_eval_num(&rig.ctx, 3), -4) << "-3.5 rounds half away from zero";
  EXPECT_EQ(task_eval_num(&rig.ctx, 0), 0);
  EXPECT_EQ(task_eval_num(&rig.ctx, 99), 0) << "no such expression";
  EXPECT_EQ(task_eval_num(nullptr, 1), 0);
}

TEST_F(TaskEval, TextsAreTheExpressionsCharactersAndANullFails) {
  std::string out = "kept";
  ASSERT_TRUE(task_eval_text(&rig.ctx, 4, &out));
  EXPECT_EQ(out, "abc!");
  ASSERT_TRUE(task_eval_text(&rig.ctx, 5, &out));
  EXPECT_EQ(out, "abc  ") << "a field's text keeps its length";
  ASSERT_TRUE(task_eval_text(&rig.ctx, 8, &out));
  EXPECT_EQ(out, "  7");
  task->nulls[1] = 1;  // Name is null: its text expressions give a null
  rig.ctx.evaluator.path_cache.valid = 0;
  out = "kept";
  EXPECT_FALSE(task_eval_text(&rig.ctx, 4, &out));
  EXPECT_FALSE(task_eval_text(&rig.ctx, 5, &out));
  EXPECT_EQ(out, "kept") << "a failed evaluation leaves the text alone";
  EXPECT_FALSE(task_eval_text(&rig.ctx, 0, &out));
  EXPECT_FALSE(task_eval_text(&rig.ctx, 99, &out));
}

TEST_F(TaskEval, YesNoValuesAreTheExpressionsLogicals) {
  EXPECT_TRUE(task_eval_yes_no(&rig.ctx, 6));
  EXPECT_FALSE(task_eval_yes_no(&rig.ctx, 7));
  EXPECT_TRUE(task_eval_yes_no(&rig.ctx, 9));
  EXPECT_TRUE(task_eval_yes_no(&rig.ctx, 1)) << "a number other than 0 is true";
  EXPECT_FALSE(task_eval_yes_no(&rig.ctx, 0));
  EXPECT_FALSE(task_eval_yes_no(&rig.ctx, 99));
  const NUM_TYPE zero = num_int(0);  // Qty 0: 0*2 is false
  std::memcpy(task->values[0].data(), &zero, sizeof zero);
  rig.ctx.evaluator.path_cache.valid = 0;
  EXPECT_FALSE(task_eval_yes_no(&rig.ctx, 1));
}

// The result of a task as its callers take it (the instance and the
// request layer call one function): the type letter and the
// bytes of a number, a text and a logical; a missing or null expression
// evaluates to nothing.
TEST_F(TaskEval, AResultIsItsTypeLetterAndBytes) {
  const NUM_TYPE fourteen = num_int(14);
  const std::vector<uint8_t> number(reinterpret_cast<const uint8_t*>(&fourteen),
                                    reinterpret_cast<const uint8_t*>(&fourteen) + NUM_SIZE);
  struct CASE {
    int32_t expr;
    char type;
    std::vector<uint8_t> bytes;
  };
  const CASE cases[] = {
      {1, 'N', number},
      {4, 'A', {'a', 'b', 'c', '!'}},
      {6, 'B', {1}},
      {7, 'B', {0}},
  };
  for (const CASE& c : cases) {
    char type = 0;
    std::vector<uint8_t> value{9, 9};
    ASSERT_TRUE(task_result_eval(&rig.ctx, c.expr, '*', &type, &value)) << c.expr;
    EXPECT_EQ(type, c.type) << c.expr;
    EXPECT_EQ(value, c.bytes) << c.expr;
  }
  char type = 0;
  std::vector<uint8_t> value;
  EXPECT_FALSE(task_result_eval(&rig.ctx, 0, '*', &type, &value));
  EXPECT_FALSE(task_result_eval(&rig.ctx, 99, '*', &type, &value));
  EXPECT_FALSE(task_result_eval(nullptr, 1, '*', &type, &value));
  task->nulls[1] = 1;  // Name is null: so is its text expression
  rig.ctx.evaluator.path_cache.valid = 0;
  EXPECT_FALSE(task_result_eval(&rig.ctx, 4, '*', &type, &value));
}
}  // namespace

namespace {

// Three detail forms; the form-number expression (1) and the create
// permission's expression (2) vary per case.
const char* const kFormsDesc = R"J({"name": "Forms", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root", "form_expr": 1, "allow_create": 2,
    "columns": [{"name": "Qty", "attribute": "N", "whole": 9}],
    "expressions": [FORM, CREATE],
    "forms": [{"name": "One", "area": "detail", "items": [{"text": "one", "x": 0, "y": 0}]},
              {"name": "Two", "area": "detail", "items": [{"text": "two", "x": 0, "y": 0}]},
              {"name": "Three", "area": "detail", "items": [{"text": "three", "x": 0, "y": 0}]}]
  }}]})J";

// The task started over the real evaluator: the form it chose and whether
// it may create records.
TEST(TaskEvalStart, TheFormExpressionChoosesTheFormAndTheCreateExpressionPermits) {
  struct CASE {
    const char* form;
    const char* create;
    int32_t want_form;
    bool want_create;
  };
  const CASE cases[] = {
      {"\"1+1\"", "\"2>1\"", 2, true},          {"\"7/2-0.5\"", "\"2<1\"", 3, false},
      {"\"9\"", "\"'TRUE'LOG\"", 1, true},       {"\"0\"", "\"'FALSE'LOG\"", 1, false},
      {"\"-2\"", "\"2>1\"", 1, true},           {"\"5/2\"", "\"1=1\"", 3, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.form);
    std::string d = kFormsDesc;
    d.replace(d.find("FORM"), 4, c.form);
    d.replace(d.find("CREATE"), 6, c.create);
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(d, "forms.json", built), "");
    OPS_RIG rig;
    TASK_DEF* def = task_def_new();
    def->rec = new TASK_REC();
    bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, 1);
    def->forms = new DSP_SET();
    ASSERT_EQ(task_image_read(def, def->forms, built.tasks[0].record.data(), built.tasks[0].record.size(), 0),
              TASK_IMG_OK);
    RIG_TASK& task = rig.open('B', {{'N', 0, "", 7}}, def);
    rig.ctx.evaluator.path_cache.valid = 0;
    std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def);
    ASSERT_EQ(spec->forms.size(), 3u);
    ASSERT_EQ(spec->fields.size(), 1u);
    spec->fields[0].def = task.fdefs[0].get();  // the loader's field map stands for none here
    ASSERT_EQ(task_open(&rig.ctx, rig.ctx.tree, &task.rt, *spec, nullptr, 0, 0, -1, 0), 1);
    ASSERT_EQ(task_start(&rig.ctx, rig.ctx.tree, 0, -1, 0), 1);
    const TASK_INST* inst = task_inst_of(&task.rt);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->form, c.want_form);
    EXPECT_EQ(task.rt.allow_create != 0, c.want_create);
    EXPECT_EQ(mode_allowed(&rig.ctx, rig.ctx.tree, 'C'), c.want_create);
    task_close(&rig.ctx, rig.ctx.tree, 0, 1, 0, -1, 0);
  }
}

}  // namespace
