// The runtime's answers to the view and the data layer over a real context:
// a view's scan result becomes the running task's pending exit code, and
// the data layer's question for the task's own error-policy letter, as its
// installer answers it, gets the task's letter.
#include <gtest/gtest.h>

#include "fm/fm_services.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"

namespace {

// On the start-up's tables: the data layer's entries as the runtime's
// installer answers them.
class ViewRtInstall : public ::testing::Test {
 protected:
  void TearDown() override { ctx.tree.cur.rt = nullptr; }
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  RT_TASK task;
};

TEST_F(ViewRtInstall, AScanResultIsTheRunningTasksPendingExit) {
  struct CASE {
    const char* what;
    int32_t code, fetch;
    char letter;
    int32_t pending;
    uint8_t exit;
  };
  const CASE cases[] = {
      {"a scan that found its record asks nothing", 0, 0, 0, 0, 0},
      {"the end of the view is a weak code", 60, 60, 0, 60, 0},
      {"a locked record in a batch ends the task", 10001, 1, 't', 1, 't'},
      {"a record that cannot be found again finishes it", 10001, 10001, 'f', 0, 'f'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.rt.pending_code = 0;
    ctx.rt.exit_letter = 0;
    // No running task: nothing is recorded.
    ctx.tree.cur.rt = nullptr;
    view_exit_code_pending(c.code, c.fetch, c.letter);
    EXPECT_EQ(ctx.rt.pending_code, 0);
    EXPECT_EQ(ctx.rt.exit_letter, 0);
    ctx.tree.cur.rt = &task;
    view_exit_code_pending(c.code, c.fetch, c.letter);
    EXPECT_EQ(ctx.rt.pending_code, c.pending);
    EXPECT_EQ(ctx.rt.exit_letter, c.exit);
  }
}

TEST_F(ViewRtInstall, TheDataLayerGetsTheTasksOwnPolicyLetter) {
  ASSERT_NE(fm_services().task_policy_letter, nullptr);
  EXPECT_EQ(fm_services().task_policy_letter(&ctx), 'A');  // no task runs
  ctx.tree.cur.rt = &task;
  for (const char letter : {'W', 'D', 'N', 'O'}) {
    task.trans_mode = letter;
    EXPECT_EQ(fm_services().task_policy_letter(&ctx), letter);
  }
  task.trans_mode = 0;
  EXPECT_EQ(fm_services().task_policy_letter(&ctx), 'A');
}

}  // namespace
