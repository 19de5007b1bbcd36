// The formatting front ends, the SNMP notification (to a manager on
// loopback), the gateways' log
// callback, the engine milestones and the log as lower layers reach it
// through base/hooks (installed or not), with the platform trace log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/core/fatal.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/timer_tbl.h"
#include "builtins/http/http_funcs.h"
#include "expr/exp_services.h"
#include "monitor/flwmtr.h"
#include "settings/ini/ini_file.h"
#include "platform/loggw.h"
#include "repository/task/task_load.h"
#include "rt/task/task_inst.h"
#include "support/log_fixture.h"
#include "support/monitor_file.h"

namespace {

namespace fs = std::filesystem;
using Lines = LOG_LINES;

// An SNMP manager on loopback that "SNMPManager" (community "quarn") names
// while it lives: the severity and message of each trap it received.
class SNMP_MANAGER {
 public:
  SNMP_MANAGER() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    set("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "quarn");
  }
  ~SNMP_MANAGER() {
    set("", "");
    ::close(fd_);
  }
  // The traps received: waits up to 2 s for each of the first n, then
  // takes whatever else arrived.
  Lines traps(size_t n) {
    Lines out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, out.size() < n ? 2000 : 50) != 1) break;
      std::string packet(65536, '\0');
      const ssize_t got = ::recv(fd_, packet.data(), packet.size(), 0);
      if (got <= 0) break;
      packet.resize(static_cast<size_t>(got));
      out.push_back(decode(packet));
    }
    return out;
  }
  const std::string& community() const { return community_; }

 private:
  static void set(const std::string& manager, const std::string& community) {
    ini_lock();
    ini_write("QUARN_ENV", SNMP_MANAGER_KEY, manager.c_str(), static_cast<int32_t>(manager.size()), 0);
    ini_write("QUARN_ENV", SNMP_COMMUNITY_KEY, community.c_str(), static_cast<int32_t>(community.size()), 0);
    ini_unlock();
  }
  // The next BER element of s from pos: its tag and value.
  static bool next(const std::string& s, size_t& pos, unsigned char* tag, std::string* value) {
    if (pos + 2 > s.size()) return false;
    *tag = static_cast<unsigned char>(s[pos++]);
    size_t len = static_cast<unsigned char>(s[pos++]);
    if (len & 0x80) {
      const size_t k = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < k && pos < s.size(); ++i) len = (len << 8) | static_cast<unsigned char>(s[pos++]);
    }
    if (pos + len > s.size()) return false;
    *value = s.substr(pos, len);
    pos += len;
    return true;
  }
  // "severity message" of a trap: message, sequence of version, community
  // and the trap PDU, whose fourth element lists the variables (uptime, the
  // trap's OID, the message, the severity).
  std::string decode(const std::string& packet) {
    unsigned char tag = 0;
    std::string msg, version, pdu, v, binds;
    size_t at = 0;
    if (!next(packet, at, &tag, &msg)) return "?";
    at = 0;
    if (!next(msg, at, &tag, &version) || !next(msg, at, &tag, &community_) || !next(msg, at, &tag, &pdu) ||
        tag != 0xA7)
      return "?";
    at = 0;
    for (int i = 0; i < 4; ++i)
      if (!next(pdu, at, &tag, &binds)) return "?";
    std::vector<std::string> values;
    at = 0;
    for (std::string bind; next(binds, at, &tag, &bind);) {
      size_t b = 0;
      std::string name, value;
      next(bind, b, &tag, &name);
      next(bind, b, &tag, &value);
      values.push_back(value);
    }
    if (values.size() != 4 || values[3].size() != 1) return "?";
    return std::to_string(static_cast<int>(values[3][0])) + " " + values[2];
  }

  int fd_ = -1;
  std::string community_;
};

class FrontEnds : public LOG_FIXTURE {
 protected:
  FrontEnds() : act_(dir_ + "/act.log") {}
  void monitor_on(int depth = 1) { file_mode(act_, nullptr, depth); }
  Lines activity() const { return bodies(act_); }

  std::string act_;
};

// Without a constant file, and with one that lacks the front ends' formats
// (it holds another text past them): each line has its built-in format and
// its text.
TEST_F(FrontEnds, EachFrontEndLogsItsCategory) {
  monitor_on();
  const Lines round = {"  >>>> m 1", "  >>>>  INFORMATION >>>> i x", "  >>>>  DEBUG >>>> d y",
                       "  >>>>  ERROR >>>> e 2.5"};
  Lines want;
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "a file lacking the formats" : "no constant file");
    if (file) {
      consts.set(2760, "Opening %s");
      ASSERT_TRUE(consts_load()) << consts.error;
    }
    flwmtr_msg(&ctx_.monitor(), "m %d", 1);
    flwmtr_info(&ctx_.monitor(), "i %s", "x");
    flwmtr_debug(&ctx_.monitor(), "d %c", 'y');
    flwmtr_error(&ctx_.monitor(), "e %.1f", 2.5);
    want.insert(want.end(), round.begin(), round.end());
    EXPECT_EQ(activity(), want);
  }
}

// The front end keeps 9995 characters; the event text around them is cut
// at 9999.
TEST_F(FrontEnds, TextsAreCutAt9995AndLinesAt9999Characters) {
  monitor_on();
  const std::string big(12000, 'q');
  flwmtr_debug(&ctx_.monitor(), "%.9000s", big.c_str());
  flwmtr_debug(&ctx_.monitor(), "%s", big.c_str());
  ctx_.monitor().task_depth = 0;
  flwmtr_state().local_flags[FLWMTR_FLAG_DEBUG] = 0;
  flwmtr_info(&ctx_.monitor(), "%s", big.c_str());
  const Lines got = activity();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0] == "  >>>>  DEBUG >>>> " + std::string(9000, 'q')) << got[0].size();
  EXPECT_TRUE(got[1] == "  >>>>  DEBUG >>>> " + std::string(9999 - 17, 'q')) << got[1].size();
  EXPECT_TRUE(got[2] == ">>>>  INFORMATION >>>> " + std::string(9999 - 23, 'q')) << got[2].size();
  SNMP_MANAGER manager;
  flwmtr_error(&ctx_.monitor(), "%s", big.c_str());
  const Lines traps = manager.traps(1);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_TRUE(traps[0] == "1 " + std::string(9995, 'q')) << traps[0].size();
}

TEST_F(FrontEnds, ErrorsNameTheProgramPathAndGoToSnmpWithoutIt) {
  SNMP_MANAGER manager;
  monitor_on();
  flwmtr_error(&ctx_.monitor(), "no %s", "task");  // no task runs: no path
  ctx_.task_named("Main", 'B', 'M');
  ctx_.task_named("Orders", 'B', 'M');
  ctx_.task_named("Lines", 'O', 'M');
  flwmtr_error(&ctx_.monitor(), "no %s", "room");
  EXPECT_EQ(activity(), (Lines{"  >>>>  ERROR >>>> no task", "  >>>>  ERROR >>>> no room, program : Main.Orders.Lines"}));
  EXPECT_EQ(manager.traps(2), (Lines{"1 no task", "1 no room"}));
}

// The notification answers whether a trap went to the manager the settings
// name; without one nothing is sent and nothing more is logged.
TEST_F(FrontEnds, TheSnmpNotificationGoesToTheManagerOfTheSettings) {
  monitor_on();
  EXPECT_EQ(flwmtr_snmp_notify("x", 1, nullptr), 0);
  flwmtr_error(&ctx_.monitor(), "first");
  EXPECT_EQ(activity(), Lines{"  >>>>  ERROR >>>> first"});
  SNMP_MANAGER manager;
  EXPECT_EQ(flwmtr_snmp_notify("disk full   ", 2, nullptr), 1);
  EXPECT_EQ(flwmtr_snmp_notify("", 3, ctx_.gctx()), 1);
  EXPECT_EQ(manager.traps(2), (Lines{"2 disk full", "3 "}));
  EXPECT_EQ(manager.community(), "quarn");
}

TEST_F(FrontEnds, MessagesAndDebugTextsAreNotFormattedWithEverythingOff) {
  // With both switches off only errors and information texts go further.
  ctx_.monitor2file(act_.c_str());
  flwmtr_log_names_init();
  flwmtr_msg(&ctx_.monitor(), "m");
  flwmtr_debug(&ctx_.monitor(), "d");
  flwmtr_info(&ctx_.monitor(), "i");
  EXPECT_EQ(activity(), Lines{">>>>  INFORMATION >>>> i"});
}

TEST_F(FrontEnds, GatewayLogLinesGoToTheContextTheirIdNames) {
  LOG_CTX other(4);  // the calling thread's; ctx_ is the main context
  other.monitor2file(act_.c_str());
  other.use();
  char text[] = "SELECT 1\r\nFROM t";
  uint64_t bits;
  const double main_id = -1.0;
  std::memcpy(&bits, &main_id, sizeof bits);
  const int low = static_cast<int>(bits & 0xFFFFFFFFu), high = static_cast<int>(bits >> 32);
  EXPECT_EQ(flwmtr_gateway_log(text, low, high, 0, 0), 0);  // both switches off
  monitor_on();
  other.monitor().task_depth = 3;
  EXPECT_EQ(flwmtr_gateway_log(text, low, high, 0, 0), 1);  // the main context
  EXPECT_EQ(flwmtr_gateway_log(text, 5, 6, 0, 0), 1);       // the calling thread's
  EXPECT_STREQ(text, "SELECT 1  FROM t");
  EXPECT_EQ(activity(), (Lines{"  SELECT 1  FROM t", "      SELECT 1  FROM t"}));
  EXPECT_EQ(flwmtr_gateway_log(text, 0, 0, 1, 3), 0);  // no manager
  SNMP_MANAGER manager;
  EXPECT_EQ(flwmtr_gateway_log(text, 0, 0, 1, 3), 1);
  EXPECT_EQ(manager.traps(1), Lines{"3 SELECT 1  FROM t"});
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
  consts.set(2721, ">>>> %s").set(2760, "Opening %s").set(2762, "Opened");
  consts.set(2761, "Bad %d");  // takes other arguments: the built-in text serves
  ASSERT_TRUE(consts_load()) << consts.error;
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

// The lines the layers below send through the tables they declare for the
// monitor, each on the log of its own context: the fatal exit's and the
// timers' errors (with the task path), the task loader's and the task
// instances' debug texts (the loader's indented by the task level, the
// instances' only while the monitor is on; two tasks open: the loader's
// line two steps in).
TEST_F(FrontEnds, TheLowerLayersLinesReachTheirContextsLog) {
  monitor_on();
  ctx_.task_named("Main", 'B', 'M');
  ctx_.task_named("Orders", 'B', 'M');
  fatal_log_services().error_log(ctx_.gctx(), "ABNORMAL TERMINATION: disk full");
  timer_log_services().error_log(ctx_.gctx(), "Cannot start timer #3 in task Orders");
  ASSERT_TRUE(task_inst_tracing());
  task_inst_trace(ctx_.gctx(), "open items (R,W)");
  task_trace(ctx_.gctx()->apps.stack, nullptr, "TASK: Resident ini", false);
  EXPECT_EQ(activity(), (Lines{"  >>>>  ERROR >>>> ABNORMAL TERMINATION: disk full, program : Main.Orders",
                               "  >>>>  ERROR >>>> Cannot start timer #3 in task Orders, program : Main.Orders",
                               "  >>>>  DEBUG >>>> open items (R,W)", "  >>>>  DEBUG >>>>      TASK: Resident ini"}));
  ctx_.monitor().stop();
  // The monitor off: the task instances build no line.
  EXPECT_FALSE(task_inst_tracing());
  task_inst_trace(ctx_.gctx(), "closed task 1");
  EXPECT_EQ(activity().size(), 4u);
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
  flwmtr_switch_on.store(0);
  loggw_set_sink(old);
  log_services_set(previous);
  EXPECT_EQ(lines, (Lines{"error: disk 3", "note", "error: evt"}));
}

// With both switches off an ordinary event never reaches the log: no line
// is written and a task's start does not count in the task depth, though
// the file is named and every filter passes; an information text is logged
// regardless. The remote monitor's switch alone lets the events in: a
// task's start counts, and only the local monitor writes the file.
TEST(LogHooks, OrdinaryEventsStopAtTheSwitches) {
  GCTX main(GCTX_DEFAULT_ID);
  MONITOR_FILE log(main.env);
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flwmtr_state().local_flags[i] = 1;
  flwmtr_switch_on.store(0);
  const int depth = log.monitor().task_depth;
  flwmtr_event(nullptr, flwmtr_word(11, 1), nullptr);
  flwmtr_event(nullptr, flwmtr_word(1, FLWMTR_START), nullptr);
  flwmtr_msg(nullptr, "plain");
  flwmtr_debug(nullptr, "debug");
  char note[] = "note";
  flwmtr_event(nullptr, flwmtr_word(FLWMTR_INFO, 0), note);
  EXPECT_EQ(log.monitor().task_depth, depth);
  EXPECT_EQ(log.texts(), Lines{">>>>  INFORMATION >>>> note"});
  flwmtr_switch_remote.store(1);
  flwmtr_event(nullptr, flwmtr_word(1, FLWMTR_START), nullptr);
  flwmtr_event(nullptr, flwmtr_word(11, 1), nullptr);
  flwmtr_switch_remote.store(0);
  EXPECT_EQ(log.monitor().task_depth, depth + 1);
  EXPECT_EQ(log.texts(), Lines{">>>>  INFORMATION >>>> note"});
}

TEST(LogHooks, EventWordHelpers) {
  EXPECT_EQ(flwmtr_word(20, FLWMTR_END | FLWMTR_PROPAGATED), (20 << 16) | 6);
  EXPECT_EQ(flwmtr_code(flwmtr_word(103, 1)), 103);
  EXPECT_EQ(flwmtr_code(flwmtr_word(-1, FLWMTR_CLIENT)), -1);
}

}  // namespace
