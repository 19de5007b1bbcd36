// The profiler in the engine a user runs: `quarn` runs the sample
// application with "QNPROF" set; its timing report matches the golden file
// once the time cells and the date are masked, every order's subtask has
// its row and its dotted path, the update count is the number of orders
// the database holds, and the module report has a line per table opened.
// Without "QNPROF" no report is written; "QNTLOG" and "QNTCNF" name them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/frame/engine_run.h"

namespace {

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(line[i]);
    }
  }
  return out;
}

// The report with its date and every time cell masked (a cell is blank
// when its time is 0 ms, so both forms mask alike).
std::string masked(const std::string& report) {
  std::string out;
  for (const std::string& l : crlf_lines(report)) {
    if (l.rfind("Debug Information created at ", 0) == 0) {
      out += "Debug Information created at <when>\n";
      continue;
    }
    std::vector<std::string> c = cells(l);
    if (c.size() == 18 && c[0] != "  #  " && c[0] != "     ") {
      for (size_t k : {6, 8, 10, 11, 12, 13, 15, 17}) c[k] = "<time>";
      std::string m = "|";
      for (const std::string& x : c) m += x + "|";
      out += m + "\n";
      continue;
    }
    out += l + "\n";
  }
  return out;
}

void sql_exec(const std::string& db, const char* statement) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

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

class ProfilerJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_prof_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RUN run(const std::string& env) { return run_engine(dir_, "", env + "QNENV='" + dir_ + "/quarn.ini' "); }
  std::string dir_;
};

TEST_F(ProfilerJob, TheSamplesTimingReportMatchesTheGolden) {
  // Every order's total is wrong before the run: the batch rewrites each.
  sql_exec(dir_ + "/sample.db", "update orders set Total = -1");
  const RUN r = run("QNPROF=1 ");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string timing = slurp(dir_ + "/QNPROFT.LOG");
  ASSERT_FALSE(timing.empty());
  EXPECT_EQ(timing.find("Context"), std::string::npos) << "the main context has no context header";
  const std::string golden_path = QUARN_SOURCE_DIR "/tests/monitor/profiler_sample.golden";
  if (std::getenv("QUARN_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << masked(timing);
  EXPECT_EQ(masked(timing), slurp(golden_path));

  // Independently of the report: one subtask row pair per order, and the
  // batch's update count is the number of orders (each total changed).
  const int64_t orders = sql_int(dir_ + "/sample.db", "select count(*) from orders");
  ASSERT_GT(orders, 0);
  int64_t subtask_starts = 0;
  std::string batch_updates;
  for (const std::string& l : crlf_lines(timing)) {
    const std::vector<std::string> c = cells(l);
    if (c.size() != 18) continue;
    if (c[1].rfind("2.1 ", 0) == 0 && c[4].rfind("Start", 0) == 0) ++subtask_starts;
    if (c[0] == "    2") batch_updates = c[14];
  }
  EXPECT_EQ(subtask_starts, orders);
  EXPECT_EQ(std::stoll(batch_updates), orders);

  // The module report: the batch's table and each order's subtask's, the
  // invoice report's two and each shipped order's invoice lines' one.
  const int64_t shipped = sql_int(dir_ + "/sample.db", "select count(*) from orders where Status = 'S'");
  int64_t module_rows = 0;
  for (const std::string& l : crlf_lines(slurp(dir_ + "/QNPROFM.LOG")))
    if (cells(l).size() == 8 && cells(l)[0] != "  #  ") ++module_rows;
  EXPECT_EQ(module_rows, 1 + orders + 2 + shipped);
}

TEST_F(ProfilerJob, NoReportWithoutTheSwitchAndNamedReportsWithTheirNames) {
  RUN r = run("");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/QNPROFT.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/QNPROFM.LOG"));
  r = run("QNPROF=1 QNTLOG=timing.txt QNTCNF=modules.txt ");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/QNPROFT.LOG"));
  EXPECT_NE(slurp(dir_ + "/timing.txt").find("Debug Information created at "), std::string::npos);
  EXPECT_NE(slurp(dir_ + "/modules.txt").find("|Table Component Name|"), std::string::npos);
  // A second run appends: two date lines.
  r = run("QNPROF=1 QNTLOG=timing.txt QNTCNF=modules.txt ");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string twice = slurp(dir_ + "/timing.txt");
  EXPECT_NE(twice.find("Debug Information created at ", twice.find("Debug Information created at ") + 1),
            std::string::npos);
}

TEST_F(ProfilerJob, AReportNameThatIsALinkIsNotFollowed) {
  const std::string target = dir_ + "/elsewhere.txt";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_symlink(target, dir_ + "/QNPROFT.LOG");
  const RUN r = run("QNPROF=1 ");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(slurp(target), "keep\n");
}

}  // namespace
