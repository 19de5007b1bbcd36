// The monitor's task path of a context: the evaluator's path text of the
// tasks on a real context's tree, with the built-in library's Prog text,
// cut to the caller's room; the tree's depth and the current task that the
// task lines read; each context's own monitor object.
#include <gtest/gtest.h>

#include <cstring>

#include "expr/exp_services.h"
#include "monitor/flwmtr.h"
#include "rt/run/gctx.h"
#include "rt/ops/ops_rig.h"

namespace {

void name(RIG_TASK& t, const char* text) {
  std::memset(t.def->rec->image + TASK_REC::NAME_AT, ' ', TASK_REC::NAME_LEN);
  std::memcpy(t.def->rec->image + TASK_REC::NAME_AT, text, std::strlen(text));
}

class MonitorTaskPath : public ::testing::Test {
 protected:
  // Main > Orders > Lines, Lines current.
  void open_three() {
    const char* names[] = {"Main", "Orders", "Lines"};
    for (int32_t i = 0; i < 3; ++i) {
      RIG_TASK& t = rig.open('B', {});
      name(t, names[i]);
      t.rt.rt_id = i + 1;
      t.rt.parent_id = i;
    }
  }

  OPS_RIG rig;
};

TEST_F(MonitorTaskPath, NamesTheContextsRunningTasksCutToTheRoom) {
  char buf[64] = "stale";
  monitor_task_path(&rig.ctx, '.', buf, sizeof buf);
  EXPECT_STREQ(buf, "");  // no task runs
  open_three();
  monitor_task_path(&rig.ctx, '.', buf, sizeof buf);
  EXPECT_STREQ(buf, "Main.Orders.Lines");
  char small[8];
  monitor_task_path(&rig.ctx, '.', small, sizeof small);
  EXPECT_STREQ(small, "Main.Or");
  char one[1] = {'x'};
  monitor_task_path(&rig.ctx, '.', one, 1);
  EXPECT_EQ(one[0], '\0');
  monitor_task_path(&rig.ctx, '.', one, 0);  // no room: nothing written
  monitor_task_path(nullptr, '.', buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

// The tree's depth and the current task as the task lines read them, from
// the context's own tree and current-task block.
TEST_F(MonitorTaskPath, TheTreeAndTheCurrentTaskOfTheContext) {
  FLWMTR_TASK_INFO info;
  EXPECT_FALSE(monitor_tree_active(&rig.ctx));
  EXPECT_EQ(monitor_tree_depth(&rig.ctx), 0);
  EXPECT_EQ(monitor_task_info(&rig.ctx, &info), 0);
  EXPECT_FALSE(monitor_tree_active(nullptr));
  EXPECT_EQ(monitor_task_info(nullptr, &info), 0);
  open_three();
  EXPECT_TRUE(monitor_tree_active(&rig.ctx));
  EXPECT_EQ(monitor_tree_depth(&rig.ctx), 3);
  RIG_TASK& lines = *rig.tasks.back();
  lines.rt.mode = 'E';
  lines.def->rec->set_flags(TASK_FLAG_RESIDENT);
  rig.ctx.apps.main_app_name = "Sales";
  ASSERT_EQ(monitor_task_info(&rig.ctx, &info), 1);
  EXPECT_EQ(std::string(info.name, sizeof info.name), "Lines" + std::string(25, ' '));
  EXPECT_EQ(info.kind_letter, 'B');
  EXPECT_EQ(info.mode_letter, 'E');
  EXPECT_EQ(info.resident, 1);
  EXPECT_EQ(info.current_record, 1);
  EXPECT_EQ(info.kind_word, 0);
  EXPECT_STREQ(info.app_name, "Sales");
  EXPECT_EQ(info.has_load_time, 0);  // the record keeps no load time
  // Each context has its own monitor object, owned by the context.
  FLWMTR* own = monitor_of_context(&rig.ctx);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->owner, &rig.ctx);
  EXPECT_EQ(monitor_of_context(&rig.ctx), own);
  GCTX other(8);
  EXPECT_NE(monitor_of_context(&other), own);
  EXPECT_EQ(monitor_of_context(&other)->context_id(), 8.0);
  EXPECT_EQ(monitor_of_context(nullptr), nullptr);
}

}  // namespace
