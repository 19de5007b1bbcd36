// The engine's clean-up as the real shut-down runs it: the start-up in this
// process with every layer's installer ("LoadMonitor" on, the activity log
// in a file), state of the layers the clean-up releases made, then each
// step of the installed table alone, and engine_shutdown: the control-file
// layer's placeholder field, the main context's data layer with the gateway
// list and the flow monitor are released, and the monitor's last line is
// the exit milestone, written before the monitor stops.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "engine_run.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/gw/dbms_table.h"
#include "gui/frame/startup.h"
#include "integration/udf/udf_builtins.h"
#include "print/merge_load.h"
#include "print/print_task.h"
#include "quarn_layers.h"
#include "repository/task/prg_call.h"
#include "repository/ctl/ktf_file.h"
#include "rt/event/event_ctx.h"
#include "rt/run/gctx.h"
#include "support/engine_test_ini.h"

namespace {

// The engine started in this process in a folder of its own, which is also
// the current directory (the monitor's settings file); removed at the end.
class ENGINE_STARTED {
 public:
  ENGINE_STARTED() {
    char templ[] = "/tmp/quarn_cleanup_XXXXXX";
    EXPECT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    engine_test_ini_write(dir, "\r\n[QUARN_SYSTEMS]\r\nSystem1 = Sample," + dir + "/SA," + dir +
                                   "/none.kvf,5,Sample,,N,N,Y\r\n");
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    STARTUP_LAYERS layers = quarn_layers();
    const std::string line = "/INI=" + dir + "/test.ini";
    started = engine_init(line.c_str(), layers) == STARTUP_GO_ON;
  }
  ~ENGINE_STARTED() {
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  bool started = false;

 private:
  std::filesystem::path old_dir_;
};

// What the steps release is there after the real start-up.
void expect_held(GCTX* main) {
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->fm_started());
  EXPECT_GT(fm_users(), 0);
  EXPECT_TRUE(dbms_table_built());
  EXPECT_TRUE(flwmtr_on());  // "LoadMonitor" started it
  EXPECT_NE(ktf_placeholder_field(), nullptr);  // the start-up made it
  EXPECT_TRUE(merge_library_loaded());
}

// Steps 6 and 11 of the installed table, run alone on the live engine,
// release their own layers' state and nothing else; the shut-down then runs
// every step: the exit milestone (step 14) is the activity log's last line,
// written while the monitor was still on, and step 15 stops the monitor.
// One engine start per process: the layers' installers run once.
TEST(EngineCleanup, EachStepReleasesItsLayersStateAtTheShutDown) {
  ENGINE_STARTED engine;
  ASSERT_TRUE(engine.started);
  GCTX* main = startup_state().main_context;
  expect_held(main);
  const CLEANUP_SERVICES steps = cleanup_services_set(CLEANUP_SERVICES{});
  cleanup_services_set(steps);
  for (int i = 1; i <= CLEANUP_STEPS; ++i) ASSERT_TRUE(steps.step[i]) << "step " << i;

  // Step 3: the main context's user modules (its module table, made by a
  // first call).
  udf_ctx(main);
  EXPECT_TRUE(udf_modules_held(main));
  steps.step[3]();
  EXPECT_FALSE(udf_modules_held(main));

  // Step 5: the main context's event context: the start-up's first action
  // level and its idle timer, and its callback.
  EVENT_CTX& ev = main->events;
  ASSERT_EQ(ev.level_count(), 1);
  ev.idle_timer_reset(60000);  // no "IdleTime" here: the start-up started none
  ASSERT_GE(ev.idle_timer(), 0);
  static int callbacks = 0;
  ev.callback_set([](int32_t) { ++callbacks; });
  steps.step[5]();
  EXPECT_EQ(ev.level_count(), 0);
  EXPECT_EQ(ev.idle_timer(), -1);
  ev.callback_run();
  EXPECT_EQ(callbacks, 0);
  EXPECT_TRUE(main->fm_started());

  steps.step[6]();
  EXPECT_EQ(ktf_placeholder_field(), nullptr);
  EXPECT_TRUE(main->fm_started());
  EXPECT_TRUE(flwmtr_on());

  steps.step[11]();  // the main context's data layer, the gateway list with its last user
  EXPECT_FALSE(main->fm_started());
  EXPECT_EQ(fm_users(), 0);
  EXPECT_FALSE(dbms_table_built());
  EXPECT_EQ(startup_state().main_context, main);  // the context itself goes at step 19
  EXPECT_TRUE(flwmtr_on());

  // Step 12 asks the merge library to go; it stays while the main
  // context's merge context lives. Step 2, the printing layer's state,
  // deletes that context, and the library goes with it.
  ASSERT_NE(print_merge_ctx(main), nullptr);
  steps.step[12]();
  EXPECT_TRUE(merge_library_loaded());
  steps.step[2]();
  EXPECT_FALSE(merge_library_loaded());

  EXPECT_EQ(engine_shutdown(), 0);
  EXPECT_FALSE(flwmtr_on());  // step 15
  EXPECT_EQ(gctx_default(), nullptr);
  EXPECT_EQ(fm_users(), 0);
  EXPECT_EQ(ktf_placeholder_field(), nullptr);
  const std::vector<std::string> act = slurp_lines(engine.dir + "/act.log");
  ASSERT_GE(act.size(), 2u);
  EXPECT_NE(act[act.size() - 2].find("Exiting Quarn"), std::string::npos) << act[act.size() - 2];
}

}  // namespace
