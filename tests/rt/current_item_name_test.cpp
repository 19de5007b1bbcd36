// The name of the form item that shows the current field of the online
// task running the context's current task, as the trace of an
// expression-triggered handler writes it; and its installation in the
// dispatch table.
#include <gtest/gtest.h>

#include <string>

#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "rt/dispatch/dispatch_services.h"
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
    t.ctx = &ctx;
    t.rt = &rt;
    // Field 0 shows no control, field 1 the first item, field 2 the second,
    // field 3 a control the form does not hold.
    t.fields.resize(4);
    t.fields[1].control = 0;
    t.fields[2].control = 1;
    t.fields[3].control = 7;
    loop_current_set(&t);
  }
  void TearDown() override {
    loop_current_set(nullptr);
    ctx.tree.cur.rt = nullptr;
  }
  std::string name(int32_t width = 63) {
    char out[64] = {};
    const int32_t n = current_item_name(&ctx, out, width);
    return std::string(out, static_cast<std::size_t>(n < 0 ? 0 : n));
  }
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  DSP form;
  RT_TASK rt;
  ONLINE_TASK t;
};

TEST_F(CurrentItemName, TheItemOfTheCurrentFieldByName) {
  struct CASE {
    int32_t field, width;
    std::string want;
  };
  const CASE cases[] = {
      {1, 63, "Customer"},  // trailing blanks cut
      {2, 63, "OK"},
      {1, 4, "Cust"},       // at most width bytes
      {0, 63, ""},          // the field shows no control
      {3, 63, ""},          // no such item
      {-1, 63, ""},         // no current field
      {9, 63, ""},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.field);
    t.current_field = k.field;
    EXPECT_EQ(name(k.width), k.want);
  }
}

TEST_F(CurrentItemName, OnlyTheLoopOfTheContextsCurrentTaskAnswers) {
  t.current_field = 2;
  RT_TASK other;
  ctx.tree.cur.rt = &other;  // the loop runs a task that is not current
  EXPECT_EQ(name(), "");
  ctx.tree.cur.rt = &rt;
  GCTX second{2.0};
  char out[8] = {};
  EXPECT_EQ(current_item_name(&second, out, 7), 0);  // another context
  loop_current_set(nullptr);  // no online loop on this thread
  EXPECT_EQ(name(), "");
}

TEST_F(CurrentItemName, TheLoopsInstallationAnswersTheDispatchTable) {
  const DISPATCH_SERVICES saved = dispatch_services();
  const LOOP_SERVICES loop_saved = loop_services();
  loop_run_install();
  ASSERT_NE(dispatch_services().current_item_name, nullptr);
  t.current_field = 1;
  char out[64] = {};
  const int32_t n = dispatch_services().current_item_name(&ctx, out, 63);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "Customer");
  dispatch_services_set(saved);
  loop_services_set(loop_saved);
}

}  // namespace
