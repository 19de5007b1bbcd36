// The activity log of the engine a user runs: `quarn` runs the sample
// application with "LoadMonitor" on, its activity log in a file and the
// task, flow and view flags on in the monitor's settings file. The log,
// its times, process id and folders masked, matches the golden file; the
// data layer's cursor lines and the task lines count the tasks that open
// the orders' lines: one per order and one more per shipped order (its
// invoice), by SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gui/frame/engine_run.h"

namespace {

int64_t sql_int(const std::string& db, const char* query) {
  sqlite3* h = nullptr;
  int64_t v = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, query, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return v;
}

// The line after its date and time ("DD/MM/YYYY HH:MM:SS.mmm"), the run's
// folder and process id masked.
std::string masked(std::string line, const std::string& dir) {
  static const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})");
  line = std::regex_replace(line, stamp, "<date> <time>");
  for (size_t at; (at = line.find(dir)) != std::string::npos;) line.replace(at, dir.size(), "<dir>");
  static const std::regex pid(R"((ProcessID is |Process )\d+)");
  return std::regex_replace(line, pid, "$1<pid>");
}

class ActivityJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_activity_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db",
                          "LoadMonitor = Y\r\nMonitor2File = " + dir_ + "/act.log\r\n");
    std::ofstream(dir_ + "/qnflwmtr.ini", std::ios::binary)
        << "[DefaultFlowMonitorApp]\r\nBeginMSG = Y\r\nEndMSG = Y\r\nTaskMSG = Y\r\nFlowMSG = Y\r\n"
           "ViewMSG = Y\r\n";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(ActivityJob, TheSamplesActivityLogMatchesTheGolden) {
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<std::string> lines = slurp_lines(dir_ + "/act.log");
  ASSERT_FALSE(lines.empty());
  std::string log;
  for (const std::string& l : lines) {
    // The users file is made beside the engine at its first run only.
    if (l.find("security file: ") != std::string::npos) continue;
    log += masked(l, dir_) + "\n";
  }
  const std::string golden_path = QUARN_SOURCE_DIR "/tests/monitor/activity_sample.golden";
  if (std::getenv("QUARN_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << log;
  EXPECT_EQ(log, slurp(golden_path));

  // Independently of the golden: every line has its date and time, and
  // the main cursor over the order lines is prepared and released once per
  // order and once more per shipped order.
  const int64_t orders = sql_int(dir_ + "/sample.db", "select count(*) from orders");
  const int64_t shipped = sql_int(dir_ + "/sample.db", "select count(*) from orders where Status = 'S'");
  ASSERT_GT(orders, 0);
  ASSERT_GT(shipped, 0);
  int64_t prepared = 0, released = 0;
  for (const std::string& l : lines) {
    EXPECT_EQ(masked(l, dir_).rfind("<date> <time> ", 0), 0u) << l;
    if (l.find("Preparing main crsr , db - 3") != std::string::npos) ++prepared;
    if (l.find("Releasing main crsr , db - 3") != std::string::npos) ++released;
  }
  EXPECT_EQ(prepared, orders + shipped);
  EXPECT_EQ(released, orders + shipped);

  // Every task the run starts logs its load and its close: the main
  // program, the totals batch with one lines task per order, the invoice
  // report with one lines task per shipped order.
  int64_t loads = 0, load_ends = 0, closes = 0, close_ends = 0, lines_tasks = 0, invoice_lines_tasks = 0;
  for (const std::string& l : lines) {
    if (l.find(">>Starts load ") != std::string::npos) ++loads;
    if (l.find("Ends Load Task") != std::string::npos) ++load_ends;
    if (l.find("Starts Closing ") != std::string::npos) ++closes;
    if (l.find("<<Ends Close Task") != std::string::npos) ++close_ends;
    if (l.find("Task - 'Lines of the order' in ") != std::string::npos) ++lines_tasks;
    if (l.find("Task - 'Invoice lines' in ") != std::string::npos) ++invoice_lines_tasks;
  }
  EXPECT_EQ(lines_tasks, orders);
  EXPECT_EQ(invoice_lines_tasks, shipped);
  EXPECT_EQ(loads, 3 + orders + shipped);
  EXPECT_EQ(load_ends, loads);
  EXPECT_EQ(closes, loads);
  EXPECT_EQ(close_ends, loads);
}

}  // namespace
