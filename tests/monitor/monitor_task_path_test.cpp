// The monitor's task path of a context: the evaluator's path text of the
// tasks on a real context's tree, with the built-in library's Prog text,
// cut to the caller's room; and its install by the monitor's start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "builtins/register.h"
#include "expr/exp_services.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "rt/ops/ops_rig.h"

namespace {

void name(RIG_TASK& t, const char* text) {
  std::memset(t.def->rec->image + TASK_REC::NAME_AT, ' ', TASK_REC::NAME_LEN);
  std::memcpy(t.def->rec->image + TASK_REC::NAME_AT, text, std::strlen(text));
}

class MonitorTaskPath : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = expr_services();
    EXPR_SERVICES s = kept_;
    builtins_expr_services_fill(s);
    expr_services_set(s);
  }
  void TearDown() override { expr_services_set(kept_); }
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

  EXPR_SERVICES kept_;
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

TEST_F(MonitorTaskPath, TheMonitorsStartUpInstallsItUnlessOneIsInstalled) {
  open_three();
  const MONITOR_SERVICES before = monitor_services_set(MONITOR_SERVICES{});
  monitor_install();
  ASSERT_EQ(monitor_services().task_path, &monitor_task_path);
  char buf[64];
  monitor_services().task_path(&rig.ctx, ';', buf, sizeof buf);
  EXPECT_STREQ(buf, "Main;Orders;Lines");
  MONITOR_SERVICES own;
  own.task_path = [](GCTX*, char, char* out, int) { std::strcpy(out, "own"); };
  monitor_services_set(own);
  monitor_install();
  monitor_services().task_path(&rig.ctx, ';', buf, sizeof buf);
  EXPECT_STREQ(buf, "own");
  monitor_services_set(before);
}

}  // namespace
