// The formatting front ends, the SNMP notification, the gateways' log
// callback, the engine milestones and the log as lower layers reach it
// through base/hooks (installed or not), with the platform trace log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "monitor/flwmtr.h"
#include "platform/loggw.h"
#include "support/log_fixture.h"

namespace {

namespace fs = std::filesystem;
using Lines = LOG_LINES;

class FrontEnds : public LOG_FIXTURE {
 protected:
  FrontEnds() : act_(dir_ + "/act.log") {}
  void monitor_on(int depth = 1) { file_mode(act_, nullptr, depth); }
  Lines activity() const { return bodies(act_); }

  std::string act_;
};

TEST_F(FrontEnds, EachFrontEndLogsItsCategory) {
  monitor_on();
  flwmtr_msg(&ctx_.monitor, "m %d", 1);
  flwmtr_info(&ctx_.monitor, "i %s", "x");
  flwmtr_debug(&ctx_.monitor, "d %c", 'y');
  flwmtr_error(&ctx_.monitor, "e %.1f", 2.5);
  EXPECT_EQ(activity(), (Lines{"  >>>> m 1", "  >>>>  INFORMATION >>>> i x", "  >>>>  DEBUG >>>> d y",
                               "  >>>>  ERROR >>>> e 2.5"}));
}

// The front end keeps 9995 characters; the event text around them is cut
// at 9999.
TEST_F(FrontEnds, TextsAreCutAt9995AndLinesAt9999Characters) {
  monitor_on();
  const std::string big(12000, 'q');
  flwmtr_debug(&ctx_.monitor, "%.9000s", big.c_str());
  flwmtr_debug(&ctx_.monitor, "%s", big.c_str());
  ctx_.monitor.task_depth = 0;
  flwmtr_state().local_flags[FLWMTR_FLAG_DEBUG] = 0;
  flwmtr_info(&ctx_.monitor, "%s", big.c_str());
  const Lines got = activity();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0] == "  >>>>  DEBUG >>>> " + std::string(9000, 'q')) << got[0].size();
  EXPECT_TRUE(got[1] == "  >>>>  DEBUG >>>> " + std::string(9999 - 17, 'q')) << got[1].size();
  EXPECT_TRUE(got[2] == ">>>>  INFORMATION >>>> " + std::string(9999 - 23, 'q')) << got[2].size();
  flwmtr_error(&ctx_.monitor, "%s", big.c_str());
  ASSERT_EQ(fake_.snmp.size(), 1u);
  EXPECT_TRUE(fake_.snmp[0] == "1 " + std::string(9995, 'q')) << fake_.snmp[0].size();
}

TEST_F(FrontEnds, ErrorsNameTheProgramPathAndGoToSnmpWithoutIt) {
  monitor_on();
  ctx_.tree_flag = 1;
  ctx_.path = "Main.Orders.Lines";
  flwmtr_error(&ctx_.monitor, "no %s", "room");
  EXPECT_EQ(activity(), Lines{"  >>>>  ERROR >>>> no room, program : Main.Orders.Lines"});
  EXPECT_EQ(fake_.snmp, Lines{"1 no room"});
}

TEST_F(FrontEnds, AMissingSnmpModuleIsReportedOnce) {
  monitor_on();
  fake_.snmp_answer = 2;
  flwmtr_error(&ctx_.monitor, "first");
  flwmtr_error(&ctx_.monitor, "second");
  EXPECT_EQ(activity(), (Lines{"  >>>>  ERROR >>>> first", "  >>>>  ERROR >>>> SNMP: Module wsnmp32.dll not found.",
                               "  >>>>  ERROR >>>> second"}));
  EXPECT_EQ(flwmtr_snmp_notify("x", 1, nullptr), 0);
  fake_.snmp_answer = 0;
  EXPECT_EQ(flwmtr_snmp_notify("x", 1, nullptr), 1);
  fake_.snmp_answer = 5;
  EXPECT_EQ(flwmtr_snmp_notify("x", 1, nullptr), 0);
}

TEST_F(FrontEnds, MessagesAndDebugTextsAreNotFormattedWithEverythingOff) {
  // With both switches off only errors and information texts go further.
  ctx_.monitor2file(act_.c_str());
  flwmtr_log_names_init();
  flwmtr_msg(&ctx_.monitor, "m");
  flwmtr_debug(&ctx_.monitor, "d");
  flwmtr_info(&ctx_.monitor, "i");
  EXPECT_EQ(activity(), Lines{">>>>  INFORMATION >>>> i"});
}

TEST_F(FrontEnds, GatewayLogLinesGoToTheContextTheirIdNames) {
  FAKE_MONITOR_CTX other(4);
  other.monitor2file(act_.c_str());
  fake_.main = &other;
  char text[] = "SELECT 1\r\nFROM t";
  uint64_t bits;
  const double main_id = -1.0;
  std::memcpy(&bits, &main_id, sizeof bits);
  const int low = static_cast<int>(bits & 0xFFFFFFFFu), high = static_cast<int>(bits >> 32);
  EXPECT_EQ(flwmtr_gateway_log(text, low, high, 0, 0), 0);  // both switches off
  monitor_on();
  other.monitor.task_depth = 3;
  EXPECT_EQ(flwmtr_gateway_log(text, low, high, 0, 0), 1);  // the main context
  EXPECT_EQ(flwmtr_gateway_log(text, 5, 6, 0, 0), 1);       // the calling thread's
  EXPECT_STREQ(text, "SELECT 1  FROM t");
  EXPECT_EQ(activity(), (Lines{"      SELECT 1  FROM t", "  SELECT 1  FROM t"}));
  EXPECT_EQ(flwmtr_gateway_log(text, 0, 0, 1, 3), 1);
  EXPECT_EQ(fake_.snmp, Lines{"3 SELECT 1  FROM t"});
  EXPECT_EQ(flwmtr_gateway_log(text, 0, 0, 2, 3), 0);
}

TEST_F(FrontEnds, MilestoneLines) {
  monitor_on(0);
  flwmtr_engine_log(ctx_.gctx(), 30, "QUARN.INI", 0);
  flwmtr_engine_log(ctx_.gctx(), 60, "ctl.ktf", 0);
  flwmtr_engine_log(ctx_.gctx(), 80, "ignored", 0);
  flwmtr_engine_log(ctx_.gctx(), 90, "ignored", 0);
  flwmtr_engine_log(ctx_.gctx(), 140, "ignored", 0);
  flwmtr_engine_log(ctx_.gctx(), 141, "Parts", 0);
  flwmtr_engine_log(ctx_.gctx(), 142, "Parts", 0);
  flwmtr_engine_log(ctx_.gctx(), 77, "none", 0);
  flwmtr_engine_log(ctx_.gctx(), 999, nullptr, 0);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(activity(), (Lines{">>>> The INIfile (QUARN.INI) was successfully opened.",
                               ">>>> Attempting to open the CTLfile : ctl.ktf",
                               ">>>> The CTLfile was successfully opened.",
                               ">>>> The CTLfile could not be opened.",
                               ">>>> Invalid USER/PASSWORD : Execution of application will be terminated. ",
                               "",
                               ">>>> Starts Loading Component : Parts",
                               ">>>> Ends Loading Component : Parts",
                               ">>>> Process " + pid + " Exiting Quarn",
                               ">>>> ------------------------------------------"}));
}

TEST_F(FrontEnds, MilestoneTextsFromTheConstantFile) {
  monitor_on(0);
  fake_.const_open = true;
  fake_.texts[2721] = ">>>> %s";
  fake_.texts[2760] = "Opening %s";
  fake_.texts[2762] = "Opened";
  fake_.texts[2761] = "Bad %d";  // takes other arguments: the built-in text serves
  flwmtr_engine_log(ctx_.gctx(), 60, "ctl.ktf", 0);
  flwmtr_engine_log(ctx_.gctx(), 80, nullptr, 0);
  flwmtr_engine_log(ctx_.gctx(), 90, nullptr, 0);
  EXPECT_EQ(activity(), (Lines{">>>> Opening ctl.ktf", ">>>> Opened", ">>>> The CTLfile could not be opened."}));
}

TEST_F(FrontEnds, StartUpMilestoneNamesProcessAndFolder) {
  monitor_on(0);
  const std::string pid = std::to_string(::getpid());
  flwmtr_engine_log(ctx_.gctx(), 10, nullptr, 0);
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(activity(), (Lines{">>>> ProcessID is " + pid, ">>>> The current working directory is " + cwd}));
  // Without a readable working directory only the process line is written.
  const fs::path gone = dir_ + "/gone";
  fs::create_directory(gone);
  const fs::path back = fs::current_path();
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  flwmtr_engine_log(ctx_.gctx(), 10, nullptr, 0);
  ASSERT_EQ(::chdir(back.c_str()), 0);
  EXPECT_EQ(activity().size(), 3u);
  EXPECT_EQ(activity().back(), ">>>> ProcessID is " + pid);
}

TEST_F(FrontEnds, NoMilestoneWithTheMonitorOff) {
  ctx_.monitor2file(act_.c_str());
  flwmtr_log_names_init();
  for (int code : {10, 30, 60, 80, 90, 140, 141, 142, 999}) flwmtr_engine_log(ctx_.gctx(), code, "x", 0);
  EXPECT_FALSE(fs::exists(act_));
}

TEST_F(FrontEnds, TraceLogLinesReachTheActivityLog) {
  monitor_on();
  loggw_put(LOGGW_DEFAULT, 0.0, "security: %s", "rights not loaded");
  EXPECT_EQ(activity(), Lines{"  >>>> security: rights not loaded"});
}

// Nothing installed: errors and information texts still reach the platform
// trace log; everything else is dropped.
TEST(LogHooks, WithoutTheLogErrorsReachTheTraceLog) {
  const LOG_SERVICES previous = log_services_set(LOG_SERVICES{});
  Lines lines;
  loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& l) { lines.push_back(l); });
  flwmtr_switch_on.store(1);
  flwmtr_error(nullptr, "disk %d", 3);
  flwmtr_info(nullptr, "note");
  flwmtr_msg(nullptr, "plain");
  flwmtr_debug(nullptr, "debug");
  char text[] = "evt";
  flwmtr_event(nullptr, flwmtr_word(FLWMTR_ERROR, 0), text);
  flwmtr_event(nullptr, flwmtr_word(11, 1), nullptr);
  EXPECT_EQ(flwmtr_engine_log(nullptr, 10, nullptr, 0), 0);
  EXPECT_EQ(flwmtr_gateway_log(text, 0, 0, 0, 0), 0);
  flwmtr_switch_on.store(0);
  loggw_set_sink(old);
  log_services_set(previous);
  EXPECT_EQ(lines, (Lines{"error: disk 3", "note", "error: evt"}));
}

// With both switches off an ordinary event never reaches the log.
TEST(LogHooks, OrdinaryEventsStopAtTheSwitches) {
  static int calls = 0;
  LOG_SERVICES counting;
  counting.event = [](FLWMTR*, int, void*) { ++calls; };
  const LOG_SERVICES previous = log_services_set(counting);
  flwmtr_event(nullptr, flwmtr_word(11, 1), nullptr);
  flwmtr_event(nullptr, flwmtr_word(FLWMTR_INFO, 0), nullptr);
  EXPECT_EQ(calls, 1);
  flwmtr_switch_remote.store(1);
  flwmtr_event(nullptr, flwmtr_word(11, 1), nullptr);
  flwmtr_switch_remote.store(0);
  EXPECT_EQ(calls, 2);
  log_services_set(previous);
}

TEST(LogHooks, EventWordHelpers) {
  EXPECT_EQ(flwmtr_word(20, FLWMTR_END | FLWMTR_PROPAGATED), (20 << 16) | 6);
  EXPECT_EQ(flwmtr_code(flwmtr_word(103, 1)), 103);
  EXPECT_EQ(flwmtr_code(flwmtr_word(-1, FLWMTR_CLIENT)), -1);
}

}  // namespace
