// The flow monitor as the data layer sees it: its "LogMSG" flag decides
// whether a DBMS that reports an active log file keeps it, and a fatal DBMS
// error closes the monitor before the engine ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_monitor.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "support/fm_ctx_fixture.h"
#include "support/fm_owner_ctx.h"

namespace {

class MonitorDbms : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    saved_ = fm_monitor_services_set(FM_MONITOR_SERVICES{});
    monitor_install();
    flwmtr_state_reset();
  }
  void TearDown() override {
    flwmtr_switch_on = 0;
    flwmtr_state_reset();
    fm_monitor_services_set(saved_);
    FM_CTX_FIXTURE::TearDown();
  }
  static void logmsg(int on) { flwmtr_state().local_flags[FLWMTR_FLAG_LOG] = on; }
  FM_MONITOR_SERVICES saved_;
};

}  // namespace

TEST_F(MonitorDbms, InstallsTheDataLayersEntries) {
  const FM_MONITOR_SERVICES& m = fm_monitor_services();
  ASSERT_NE(m.dbms_log, nullptr);
  ASSERT_NE(m.close, nullptr);
  logmsg(0);
  EXPECT_FALSE(m.dbms_log());
  EXPECT_FALSE(flwmtr_logmsg_on());
  logmsg(1);
  EXPECT_TRUE(m.dbms_log());
  EXPECT_TRUE(flwmtr_logmsg_on());
}

// An active log file while the monitor runs: with "LogMSG" off the gateway's
// own log goes off and nothing is shown; with it on the log stays and the
// status line says so for a second (a wait on the timers of the context
// the data layer's belongs to). Without the monitor running the flag is
// not asked.
TEST_F(MonitorDbms, LogMsgDecidesTheGatewaysActiveLog) {
  struct CASE {
    int monitor, logmsg;
    bool log_off;
    std::vector<std::string> lines;
    uint32_t wait_ms;
  } cases[] = {
      {1, 0, true, {}, 0},
      {1, 1, false, {"status: Log file is active for DBMS : TESTDB0005"}, 1000},
      {0, 0, false, {"status: Log file is active for DBMS : TESTDB0005"}, 1000},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "monitor " << c.monitor << " LogMSG " << c.logmsg);
    ctx->fm_term();
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    FM_OWNER_CTX owner(ctx.get(), {});
    gw->entry.started = 0;
    gw->log.clear();
    messages_.lines.clear();
    gw->answers["init"] = {36};
    flwmtr_switch_on = c.monitor;
    logmsg(c.logmsg);
    const uint32_t before = owner.now();
    EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
    const uint32_t waited = owner.now() - before;
    flwmtr_switch_on = 0;
    const std::string calls = gw->joined();
    EXPECT_EQ(calls.rfind("init 4 600000\n", 0), 0u) << calls;
    EXPECT_EQ(calls.find("log mode 0") != std::string::npos, c.log_off) << calls;
    EXPECT_EQ(messages_.lines, c.lines);
    EXPECT_GE(waited, c.wait_ms);
    EXPECT_LT(waited, c.wait_ms + 100);
    EXPECT_TRUE(owner.shown.lines.empty());
    EXPECT_EQ(gw->entry.started, 1);
  }
}

// A fatal DBMS error (a message number given) stops the running monitor,
// then the engine ends with exit code 100.
TEST_F(MonitorDbms, FatalDbmsErrorClosesTheMonitorFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The window layer's end of the monitor (not built) reports on stderr.
        MONITOR_SERVICES s = monitor_services();
        s.window_stop = [] { std::fprintf(stderr, "monitor stopped\n"); };
        monitor_services_set(s);
        flwmtr_main()->start(1);
        fm_error_dialog(*ctx, nullptr, 5);
      },
      ::testing::ExitedWithCode(100), "monitor stopped");
  // An informing dialog (no message number) leaves the monitor running.
  MONITOR_SERVICES s = monitor_services();
  const MONITOR_SERVICES before = s;
  static int stops = 0;
  stops = 0;
  s.window_stop = [] { ++stops; };
  monitor_services_set(s);
  flwmtr_main()->start(1);
  fm_error_dialog(*ctx, nullptr, 0);
  EXPECT_EQ(stops, 0);
  flwmtr_main()->stop();
  EXPECT_EQ(stops, 1);
  monitor_services_set(before);
}
