// The name of the form item that shows the current field of the online
// loop running the context's current task, as the trace of an
// expression-triggered handler writes it.
#include <gtest/gtest.h>

#include <string>

#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "rt/dispatch/rt_event.h"
#include "rt/loop/online.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"

namespace {

class CurrentItemName : public ::testing::Test {
 protected:
  void SetUp() override {
    form.init(MODEL_FORM_GUI0);
    for (const char* name : {"Customer  ", "OK"}) {
      DIT* d = form.items()->append();
      d->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
      d->props()->PropById(PROP_TYPE_NAME)->SetStr(name, d->props());
    }
    rt.form = &form;
    ctx.tree.cur.rt = &rt;
  }
  void TearDown() override { ctx.tree.cur.rt = nullptr; }
  std::string name(int32_t width = 63) {
    char out[64] = {};
    const int32_t n = current_item_name(&ctx, out, width);
    return std::string(out, static_cast<std::size_t>(n < 0 ? 0 : n));
  }
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  DSP form;
  RT_TASK rt;
};

TEST_F(CurrentItemName, TheItemOfTheCurrentFieldByName) {
  struct CASE {
    int32_t control, width;
    std::string want;
  };
  const CASE cases[] = {
      {0, 63, "Customer"},  // trailing blanks cut
      {1, 63, "OK"},
      {0, 4, "Cust"},       // at most width bytes
      {-1, 63, ""},         // the field shows no control, or no loop runs the task
      {7, 63, ""},          // no such item
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.control);
    rt.loop_control = k.control;
    EXPECT_EQ(name(k.width), k.want);
  }
}

TEST_F(CurrentItemName, OnlyTheContextsCurrentTaskAnswers) {
  rt.loop_control = 1;
  RT_TASK other;
  ctx.tree.cur.rt = &other;  // the loop runs a task that is not current
  EXPECT_EQ(name(), "");
  ctx.tree.cur.rt = &rt;
  EXPECT_EQ(name(), "OK");
  GCTX second{2.0};
  char out[8] = {};
  EXPECT_EQ(current_item_name(&second, out, 7), 0);  // another context
}

// The loop keeps the control of its current field in the task it runs and
// gives it up when it ends.
TEST_F(CurrentItemName, TheLoopKeepsItsFieldsControlInItsTask) {
  ONLINE_TASK t;
  t.ctx = &ctx;
  t.rt = &rt;
  t.fields.resize(2);
  t.fields[1].control = 1;
  LOOP_OP op{};
  op.field = 1;
  t.ops.push_back(op);
  t.flow.cur = 1;
  int stay = 0;
  t.field_step(&stay);
  EXPECT_EQ(rt.loop_control, 1);
  EXPECT_EQ(name(), "OK");
}

}  // namespace
