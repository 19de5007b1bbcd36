// The main job: the engine started as a process on a fresh copy of the
// sample application's settings, control file and database. Its main
// program stores every order's total and writes the invoice report; both
// are compared with golden files, a second run gives the same outputs, and
// the errors a new user meets give one line naming the file or setting.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "engine_run.h"
#include "support/test_pg_server.h"

namespace {

class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_job_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    // The build's database may hold the totals of an earlier run.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE orders SET Total = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    settings();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The settings the build writes, with the application's files in the
  // test's folder; `gateway` names the SQLite gateway's module, `start`
  // the application to start.
  void settings(const std::string& gateway = "QNSQLITE", const std::string& start = "1",
                const std::string& database = "") {
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", database.empty() ? dir_ + "/sample.db" : database, "", "",
                          gateway, start);
  }
  RUN run() { return run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' "); }
  // The rows of a query on the test's SQLite database, two integers a line.
  std::string query_lines(const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(st, 0)) + " " + std::to_string(sqlite3_column_int64(st, 1)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // Every order with its total in cents, one line each, in order.
  std::string totals() {
    return query_lines("SELECT OrderId, CAST(round(Total * 100) AS INTEGER) FROM orders ORDER BY OrderId");
  }
  // The sum of each order's lines, computed by SQLite itself.
  std::string line_sums() {
    return query_lines(
        "SELECT o.OrderId, (SELECT CAST(round(COALESCE(SUM(l.Qty * l.Price), 0) * 100) AS INTEGER) "
        "FROM order_lines l "
        "WHERE l.OrderId = o.OrderId) FROM orders o ORDER BY o.OrderId");
  }
  std::string dir_;
};

const std::string GOLDEN = QUARN_SOURCE_DIR "/tests/gui/frame/golden/";

TEST_F(MainJob, TheSampleStoresTheTotalsAndWritesTheInvoiceReport) {
  const std::string before = totals();
  ASSERT_FALSE(before.empty());
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // Each total is the sum of its order's lines, and the golden file says so too.
  const std::string after = totals();
  EXPECT_NE(after, before);
  EXPECT_EQ(after, line_sums());
  EXPECT_EQ(after, slurp(GOLDEN + "sample_totals.txt"));
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
  // The work file of the report is gone.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("invoices.txt.~"), std::string::npos) << e.path();
  // A second run gives the same outputs.
  const RUN again = run();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(totals(), after);
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
}

// A run killed while it writes the report leaves its work file beside the
// report ("<report>.~<pid>-<n>"): the next run of the report removes those
// whose process is gone and leaves those of a live process alone.
TEST_F(MainJob, WorkFilesOfAKilledReportRunAreRemovedByTheNextRun) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string dead = dir_ + "/invoices.txt.~" + std::to_string(child) + "-1";
  const std::string live = dir_ + "/invoices.txt.~" + std::to_string(::getpid()) + "-2";
  const std::string other = dir_ + "/invoices.txt.~old";
  for (const std::string& f : {dead, live, other}) std::ofstream(f) << "a page cut short\n";
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// A database written when exact decimals lay as the integers of their
// digits (the totals and prices declared INTEGER, 30.76 held as 3076): the
// first run converts each such table once, saying so in a line for each,
// and gives the same results as on a database of today's form; the next
// run converts nothing and says nothing.
TEST_F(MainJob, ADatabaseOfTheIntegerFormIsConvertedOnceAndGivesTheSameResults) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    for (const char* sql :
         {"PRAGMA writable_schema = ON",
          "UPDATE sqlite_master SET sql = replace(sql, '\"Total\" DECIMAL(11,2)', '\"Total\" INTEGER') "
          "WHERE name = 'orders'",
          "UPDATE sqlite_master SET sql = replace(sql, '\"Price\" DECIMAL(9,2)', '\"Price\" INTEGER') "
          "WHERE name = 'order_lines'",
          "PRAGMA writable_schema = OFF"})
      ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE order_lines SET Price = CAST(round(Price * 100) AS INTEGER)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(query_lines("SELECT count(*), 0 FROM pragma_table_info('orders') WHERE name = 'Total' AND type = 'INTEGER'"),
            "1 0\n");
  const std::string cents = query_lines("SELECT OrderId * 1000 + LineNo, Price FROM order_lines ORDER BY 1");
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_NE(r.out.find("quarn: table orders of " + dir_ + "/sample.db: exact decimals (Total) converted once"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("quarn: table order_lines of " + dir_ + "/sample.db: exact decimals (Price) converted once"),
            std::string::npos)
      << r.out;
  // Prices now read as their values in any program; the totals are right.
  EXPECT_EQ(query_lines("SELECT OrderId * 1000 + LineNo, CAST(round(Price * 100) AS INTEGER) FROM order_lines "
                        "ORDER BY 1"),
            cents);
  EXPECT_EQ(totals(), line_sums());
  EXPECT_EQ(totals(), slurp(GOLDEN + "sample_totals.txt"));
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
  const RUN again = run();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(totals(), slurp(GOLDEN + "sample_totals.txt"));
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
}

// Another program holds a read transaction on the database (in rollback
// journal mode, as older tools leave it) while the engine starts: the
// engine waits for it up to "RetryOperationTime", then goes on (the file
// in WAL mode from then on) or fails with one line naming the lock and the
// data file, exit code 1. It never hangs (each run is bounded by timeout).
TEST_F(MainJob, AReaderHoldingTheDatabaseAtStartUpIsWaitedForThenTheRunGoesOnOrFails) {
  std::string db = dir_ + "/sample.db";
  auto journal = [&]() {
    sqlite3* h = nullptr;
    std::string mode;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, "PRAGMA journal_mode", -1, &st, nullptr);
      if (st && sqlite3_step(st) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return mode;
  };
  // The builder's data set is in WAL mode.
  EXPECT_EQ(journal(), "wal");
  struct CASE {
    int hold_s, retry_s;
    bool goes_on;
  };
  for (const CASE& c : {CASE{2, 8, true}, CASE{12, 2, false}}) {
    SCOPED_TRACE(c.hold_s);
    TearDown();
    SetUp();
    db = dir_ + "/sample.db";
    {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(h);
    }
    ASSERT_EQ(journal(), "delete");
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", db, "RetryOperationTime = " + std::to_string(c.retry_s) + "\r\n");
    // The reader: a child process with a read transaction open for hold_s
    // seconds; the pipe says when it holds.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      ::close(ready[0]);
      sqlite3* h = nullptr;
      sqlite3_stmt* st = nullptr;
      if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
          sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(h, "SELECT count(*) FROM orders", -1, &st, nullptr) != SQLITE_OK ||
          sqlite3_step(st) != SQLITE_ROW)
        ::_exit(2);
      sqlite3_finalize(st);
      if (::write(ready[1], "r", 1) != 1) ::_exit(2);
      ::sleep(static_cast<unsigned>(c.hold_s));
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' timeout 60 ");
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    ::kill(reader, SIGKILL);
    int status = 0;
    ::waitpid(reader, &status, 0);
    if (c.goes_on) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_GE(s, 1);
      EXPECT_EQ(totals(), line_sums());
      EXPECT_EQ(journal(), "wal");
    } else {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_EQ(r.out.rfind("quarn: ", 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      EXPECT_NE(r.out.find("Orders"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("locked"), std::string::npos) << r.out;
      EXPECT_GE(s, c.retry_s - 1);
      EXPECT_LT(s, 30);
      // Nothing was written.
      EXPECT_EQ(query_lines("SELECT count(*), 0 FROM orders WHERE Total <> 0"), "0 0\n");
    }
  }
}

TEST_F(MainJob, ErrorsANewUserMeetsGiveOneLineAndAFailingExitCode) {
  struct CASE {
    const char* what;
    std::function<void()> make;
    std::string names;  // the setting the line names, or the file in the test's folder ("/...")
    std::string also = "";  // a further text the line holds: what is wrong, the database's own text
  };
  // The control file's first bytes kept, the rest gone.
  auto cut_control_file = [&](bool checked) {
    std::string bytes = slurp(dir_ + "/sample_orders.kvf");
    ASSERT_GT(bytes.size(), 4000u);
    // The earlier form has no checksum or length in its header.
    if (!checked) std::fill(bytes.begin() + 2, bytes.begin() + 12, '\0');
    bytes.resize(bytes.size() * 2 / 3);
    std::ofstream(dir_ + "/sample_orders.kvf", std::ios::binary | std::ios::trunc) << bytes;
  };
  const CASE cases[] = {
      {"no database", [&] { std::filesystem::remove(dir_ + "/sample.db"); }, "/sample.db"},
      {"a damaged control file",
       [&] {
         std::fstream f(dir_ + "/sample_orders.kvf", std::ios::in | std::ios::out | std::ios::binary);
         for (std::streamoff at = 200; at < 12000; at += 97) {
           f.seekp(at);
           f.put('\x5a');
         }
       },
       "/sample_orders.kvf", "is damaged: its bytes do not match its checksum"},
      {"a cut control file", [&] { cut_control_file(true); }, "/sample_orders.kvf", "is damaged: it is cut"},
      {"a cut control file of the earlier form", [&] { cut_control_file(false); }, "/sample_orders.kvf", "damaged"},
      {"a missing gateway module", [&] { settings("QNNOSUCH"); }, "QNDB04"},
      {"an unknown application", [&] { settings("QNSQLITE", "7"); }, "StartApplication = 7", "names no application"},
      {"no application named", [&] { settings("QNSQLITE", ""); }, "\"StartApplication\" is not set"},
      {"an application that is no number", [&] { settings("QNSQLITE", "Sample"); }, "StartApplication = Sample",
       "is not the number of an application"},
      {"application 0", [&] { settings("QNSQLITE", "0"); }, "StartApplication = 0"},
      {"a database file that is no database",
       [&] { std::ofstream(dir_ + "/sample.db", std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); },
       "/sample.db", "file is not a database"},
      // The database's line names DBMS 7, for which no gateway is set.
      {"a database whose DBMS has no gateway",
       [&] {
         std::string ini = slurp(dir_ + "/quarn.ini");
         const std::size_t at = ini.find("Sample = 5,");
         ASSERT_NE(at, std::string::npos);
         ini.replace(at, 11, "Sample = 7,");
         std::ofstream(dir_ + "/quarn.ini", std::ios::binary | std::ios::trunc) << ini;
       },
       "the gateway of DBMS 7 (QNDB06"},
      // The database's own text of the error, after the table's name.
      {"a missing column",
       [&] {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE orders DROP COLUMN Status", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       },
       "the table Orders: no such column"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.make();
    const RUN r = run();
    EXPECT_NE(r.code, 0) << r.out;
    const std::string names = c.names[0] == '/' ? dir_ + c.names : c.names;
    EXPECT_NE(r.out.find(names), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    // One line, beginning with the engine's name.
    EXPECT_EQ(r.out.rfind("quarn: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The error log gets the same line.
    if (r.out.size() > 8) {
      EXPECT_NE(slurp(dir_ + "/qnerror.log").find(r.out.substr(7, r.out.size() - 8)), std::string::npos)
          << slurp(dir_ + "/qnerror.log");
    }
    // No empty database is left behind.
    if (std::string(c.what) == "no database") {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/sample.db"));
    }
  }
}

// The engine started from a folder without the output merge module (before
// the settings are read): the line names the file it looked for, the exit
// code is not 0, nothing runs.
TEST_F(MainJob, AMissingMergeModuleIsNamedWithItsPath) {
  const std::string bin = dir_ + "/bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(QUARN_ENGINE_BINARY, bin + "/quarn");
  const std::string command = "cd '" + dir_ + "' && QNENV='" + dir_ + "/quarn.ini' '" + bin + "/quarn' 2>&1";
  RUN r;
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("output merge dll was not found: " + bin + "/libqnmerge.so"), std::string::npos) << r.out;
  EXPECT_EQ(query_lines("SELECT count(*), 0 FROM orders WHERE Total <> 0"), "0 0\n");
}

// Settings the engine cannot use are refused before anything runs: one
// line naming the setting and its value, exit code 1, the database as it was.
TEST_F(MainJob, AbsurdSettingsAreRefusedInOneLineNamingTheSetting) {
  std::ofstream(dir_ + "/a_file") << "not a folder\n";
  const struct {
    const char* line;
    const char* names;
  } cases[] = {
      {"TaskCacheSize = -5", "TaskCacheSize = -5"},
      {"TaskCacheSize = abc", "TaskCacheSize = abc"},
      {"DataViewCacheLimit = -1", "DataViewCacheLimit = -1"},
      {"RetryOperationTime = -1", "RetryOperationTime = -1"},
      {"XMLDepthLimit = 0", "XMLDepthLimit = 0"},
      {"TempPath = @/a_file", "/a_file"},
  };
  const std::string before = totals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    if (const std::size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, dir_);
    const bool temp = line.rfind("TempPath", 0) == 0;
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db", temp ? "" : line + "\r\n");
    if (temp) {
      // In place of the folder the settings name.
      std::string ini = slurp(dir_ + "/quarn.ini");
      const std::string own = "TempPath = " + dir_ + "\r\n";
      ASSERT_NE(ini.find(own), std::string::npos);
      ini.replace(ini.find(own), own.size(), line + "\r\n");
      std::ofstream(dir_ + "/quarn.ini", std::ios::binary | std::ios::trunc) << ini;
    }
    const RUN r = run();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.rfind("quarn: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << r.out;
    EXPECT_EQ(totals(), before);
  }
}

// The sample's tables in a PostgreSQL database as the gateway makes them,
// filled with the rows of the SQLite copy (exact numbers as decimals).
bool pg_sample_load(const std::string& conninfo, const std::string& sqlite_file, std::string* why) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    *why = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  const char* ddl =
      "DROP SCHEMA public CASCADE; CREATE SCHEMA public;"
      "CREATE TABLE \"customers\" (\"qn_rowid\" BIGSERIAL PRIMARY KEY, \"CustId\" BIGINT, \"Name\" TEXT COLLATE \"C\","
      " \"City\" TEXT COLLATE \"C\", \"Since\" BIGINT);"
      "CREATE TABLE \"orders\" (\"qn_rowid\" BIGSERIAL PRIMARY KEY, \"OrderId\" BIGINT, \"CustId\" BIGINT,"
      " \"OrderDate\" BIGINT, \"Total\" NUMERIC(11, 2), \"Status\" TEXT COLLATE \"C\");"
      "CREATE TABLE \"order_lines\" (\"qn_rowid\" BIGSERIAL PRIMARY KEY, \"OrderId\" BIGINT, \"LineNo\" BIGINT,"
      " \"Item\" TEXT COLLATE \"C\", \"Qty\" BIGINT, \"Price\" NUMERIC(9, 2));";
  PGresult* r = PQexec(c, ddl);
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) *why = PQerrorMessage(c);
  PQclear(r);
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlite_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Each row as the parameters of its insert.
  const struct {
    const char* select;
    const char* insert;
  } tables[] = {
      {"SELECT CustId, Name, City, Since FROM customers",
       "INSERT INTO \"customers\" (\"CustId\", \"Name\", \"City\", \"Since\") VALUES ($1, $2, $3, $4)"},
      {"SELECT OrderId, CustId, OrderDate, printf('%.2f', Total), Status FROM orders",
       "INSERT INTO \"orders\" (\"OrderId\", \"CustId\", \"OrderDate\", \"Total\", \"Status\") VALUES ($1, $2, $3, $4, $5)"},
      {"SELECT OrderId, LineNo, Item, Qty, printf('%.2f', Price) FROM order_lines",
       "INSERT INTO \"order_lines\" (\"OrderId\", \"LineNo\", \"Item\", \"Qty\", \"Price\") VALUES ($1, $2, $3, $4, $5)"},
  };
  for (const auto& t : tables) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, t.select, -1, &st, nullptr);
    while (ok && st && sqlite3_step(st) == SQLITE_ROW) {
      const int n = sqlite3_column_count(st);
      std::vector<std::string> values(static_cast<std::size_t>(n));
      std::vector<const char*> p(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        values[static_cast<std::size_t>(i)] = v ? reinterpret_cast<const char*>(v) : "";
        p[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)].c_str();
      }
      PGresult* ins = PQexecParams(c, t.insert, n, nullptr, p.data(), nullptr, nullptr, 0);
      ok = PQresultStatus(ins) == PGRES_COMMAND_OK;
      if (!ok) *why = PQerrorMessage(c);
      PQclear(ins);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  PQfinish(c);
  return ok;
}

// Every order with its total as the integer of its digits, one line each.
std::string pg_totals(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string out;
  PGresult* r = PQexec(c, "SELECT \"OrderId\", (\"Total\" * 100)::BIGINT FROM \"orders\" ORDER BY \"OrderId\"");
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) out += std::string(PQgetvalue(r, i, 0)) + " " + PQgetvalue(r, i, 1) + "\n";
  PQclear(r);
  PQfinish(c);
  return out;
}

TEST_F(MainJob, TheSameJobOverPostgreSqlGivesTheSameOutputs) {
  std::string why;
  if (!TEST_PG_SERVER::get().ensure(&why)) GTEST_SKIP() << why;
  {
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
    PQclear(PQexec(c, "CREATE DATABASE sample"));
    PQfinish(c);
  }
  const std::string conninfo = TEST_PG_SERVER::get().conninfo("sample");
  ASSERT_TRUE(pg_sample_load(conninfo, dir_ + "/sample.db", &why)) << why;
  // The database line names the PostgreSQL database; DBMS 5 is its gateway.
  settings("QNPGSQL", "1", conninfo);
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(pg_totals(conninfo), slurp(GOLDEN + "sample_totals.txt"));
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
}

}  // namespace
