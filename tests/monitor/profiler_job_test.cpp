// The profiler in the engine a user runs: `quarn` runs the sample
// application with "QNPROF" set; its timing report matches the golden file
// once the time cells and the date are masked, every order's subtask has
// its row and its dotted path, the update count is the number of orders
// the database holds, and the module report has a line per table opened.
// Without "QNPROF" no report is written; "QNTLOG" and "QNTCNF" name them.
// A table the run has to make is "New" at the open that made it, on SQLite
// and PostgreSQL.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui/frame/engine_run.h"
#include "support/test_pg_server.h"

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

// The module report's table lines: {file position, "New" cell, open mode
// cell}, in report order.
struct MODULE_LINE {
  int file;
  std::string is_new, open_mode;
};
std::vector<MODULE_LINE> module_lines(const std::string& path) {
  std::vector<MODULE_LINE> out;
  for (const std::string& l : crlf_lines(slurp(path))) {
    const std::vector<std::string> c = cells(l);
    if (c.size() != 8 || c[0] == "  #  ") continue;
    out.push_back({std::stoi(c[3]), c[5], c[7]});
  }
  return out;
}

// What a report says of each table: "New" exactly once, at its first line,
// for the tables in made (by their file position), with a blank open mode;
// never for the others.
void expect_new_only(const std::vector<MODULE_LINE>& lines, const std::set<int>& made) {
  std::set<int> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("report line " + std::to_string(i + 1) + ", file " + std::to_string(lines[i].file));
    const bool first = seen.insert(lines[i].file).second;
    if (first && made.count(lines[i].file)) {
      EXPECT_EQ(lines[i].is_new, "New");
      EXPECT_EQ(lines[i].open_mode, std::string(24, ' '));
    } else {
      EXPECT_EQ(lines[i].is_new, "   ");
      EXPECT_NE(lines[i].open_mode, std::string(24, ' '));
    }
  }
  for (int f : made) EXPECT_TRUE(seen.count(f)) << "file " << f << " opened";
}

// The sample's order lines (file 3) are gone before the run: the first
// order's subtask makes the table again; the orders (2) and customers (1)
// were there.
TEST_F(ProfilerJob, ATableTheRunMakesIsNewAtTheOpenThatMadeIt) {
  const std::string db = dir_ + "/sample.db";
  const char* present = "select count(*) from sqlite_master where type = 'table' and name = 'order_lines'";
  sql_exec(db, "drop table order_lines");
  ASSERT_EQ(sql_int(db, present), 0);
  ASSERT_GT(sql_int(db, "select count(*) from orders"), 0);
  const RUN r = run("QNPROF=1 ");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(sql_int(db, present), 1) << "the run made the table";
  EXPECT_EQ(sql_int(db, "select count(*) from order_lines"), 0);
  const std::vector<MODULE_LINE> lines = module_lines(dir_ + "/QNPROFM.LOG");
  ASSERT_FALSE(lines.empty());
  expect_new_only(lines, {3});
  // A second run finds every table.
  std::filesystem::remove(dir_ + "/QNPROFM.LOG");
  ASSERT_EQ(run("QNPROF=1 ").code, 0);
  expect_new_only(module_lines(dir_ + "/QNPROFM.LOG"), {});
}

std::vector<std::string> pg_tables(const std::string& conninfo) {
  std::vector<std::string> out;
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY 1");
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) out.push_back(PQgetvalue(r, i, 0));
  PQclear(r);
  PQfinish(c);
  return out;
}

bool pg_exec(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(c);
  return ok;
}

// On an empty PostgreSQL database the batch makes the orders (file 2) and
// the invoice report the customers (1); with no orders no subtask opens the
// order lines. A second run makes nothing.
TEST_F(ProfilerJob, OnPostgresqlTheTablesTheRunMakesAreNew) {
  std::string why;
  if (!TEST_PG_SERVER::get().ensure(&why)) GTEST_SKIP() << why;
  const std::string admin = TEST_PG_SERVER::get().conninfo("postgres");
  pg_exec(admin, "DROP DATABASE IF EXISTS prof_new");
  ASSERT_TRUE(pg_exec(admin, "CREATE DATABASE prof_new"));
  const std::string conninfo = TEST_PG_SERVER::get().conninfo("prof_new");
  ASSERT_TRUE(pg_tables(conninfo).empty());
  engine_settings_write(dir_, dir_ + "/sample_orders.kvf", conninfo, "", "", "QNPGSQL");
  const RUN r = run("QNPROF=1 ");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(pg_tables(conninfo), (std::vector<std::string>{"customers", "orders"}));
  expect_new_only(module_lines(dir_ + "/QNPROFM.LOG"), {1, 2});
  std::filesystem::remove(dir_ + "/QNPROFM.LOG");
  ASSERT_EQ(run("QNPROF=1 ").code, 0);
  expect_new_only(module_lines(dir_ + "/QNPROFM.LOG"), {});
}

}  // namespace
