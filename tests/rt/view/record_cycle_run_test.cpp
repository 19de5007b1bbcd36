// The record cycle of a batch task as the engine runs it: `quarn` as a
// process over a control file made by the application builder, on an
// SQLite file and on a database of a throw-away PostgreSQL server. A first
// program writes the orders in create mode (the engine makes the table),
// the program under test walks them: its handlers are the engine's
// operations (updates of its columns, output of one line a unit to a text
// file), so what ran, in which order and how often is read from the lines
// the run wrote and from the rows it left.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gui/frame/engine_run.h"
#include "gui/frame/job_app.h"
#include "support/test_pg_server.h"

namespace {

// Orders 1 .. n: NAME the customer ("C100" on, n / 50 orders each), CITY
// the month of the order among its customer's, in ID order sorted by
// customer and month.
int per_customer(int n) { return n / 50 ? n / 50 : 1; }
std::string customer_of(int i, int n) { return "C" + std::to_string(100 + (i - 1) / per_customer(n)); }
std::string month_of(int i, int n) {
  const int per = per_customer(n);
  char b[24];
  std::snprintf(b, sizeof b, "2026-%02d", ((i - 1) % per) * 12 / per + 1);
  return b;
}

// The expressions of the fill program giving an order's customer and
// month from its ID (expression text over k, the ID less one).
std::string name_expr(int n) {
  const std::string per = std::to_string(per_customer(n));
  const std::string k = "(Counter(0)-1)";
  return "'C'&Trim(Str(100+(" + k + "-(" + k + " MOD " + per + "))/" + per + ",'3'))";
}
std::string city_expr(int n) {
  const std::string per = std::to_string(per_customer(n));
  const std::string m = "(((Counter(0)-1) MOD " + per + ")*12)";
  return "'2026-'&Right('0'&Trim(Str((" + m + "-(" + m + " MOD " + per + "))/" + per + "+1,'2')),2)";
}

// The data file of the orders and program 2, which writes orders 1 .. n.
std::string orders_file() {
  return R"J({"id": 1, "name": "Orders", "table": "orders",
    "fields": [{"name": "ID", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6},
               {"name": "NAME", "attribute": "A", "picture": "10"},
               {"name": "CITY", "attribute": "A", "picture": "8"}],
    "keys": [{"name": "ById", "unique": true, "segments": ["ID"]}]})J";
}
std::string fill_program(int n) {
  return R"J({"id": 2, "name": "Fill", "kind": "B", "task": {"id": 1, "name": "Fill", "file": 1, "key": 1, "mode": "C",
    "expressions": ["Counter(0)", ")J" +
         name_expr(n) + R"J(", ")J" + city_expr(n) + R"J(", "Counter(0)>)J" + std::to_string(n) + R"J("],
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}],
    "end": 4,
    "handlers": [{"when": "record_suffix", "operations": [
      {"op": "update", "column": "ID", "expr": 1}, {"op": "update", "column": "NAME", "expr": 2},
      {"op": "update", "column": "CITY", "expr": 3}]}]}})J";
}

// An application: the orders file, program 1 calling the fill program
// (when n > 0) and then program 3, the task under test (its JSON); first
// evaluates main_expr when one is given; more_files: more data files.
std::string app_of(int n, const std::string& program3, const std::string& main_expr = "",
                   const std::string& more_files = "") {
  std::string calls = main_expr.empty() ? "" : R"J({"op": "evaluate", "expr": 1}, )J";
  if (n > 0) calls += R"J({"op": "call", "program": 2}, )J";
  calls += R"J({"op": "call", "program": 3})J";
  return R"J({"name": "Cycle", "database": "Sample", "files": [)J" + orders_file() + more_files +
         R"J(], "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", )J" +
         (main_expr.empty() ? "" : "\"expressions\": [\"" + main_expr + "\"], ") +
         R"J("handlers": [{"when": "task_prefix", "operations": [)J" + calls + "]}]}}, " + fill_program(n) + ", " +
         program3 + "]}";
}

// A form of one line showing expression x.
std::string line_form(const std::string& name, int x) {
  return R"J({"name": ")J" + name + R"J(", "area": "detail", "items": [{"expr": )J" + std::to_string(x) +
         R"J(, "x": 0, "y": 0, "width": 70}]})J";
}

struct SQLITE_DB {
  static constexpr const char* name = "Sqlite";
  static bool available(std::string*) { return true; }
  static std::string location(const std::string& dir) { return dir + "/cycle.db"; }
  // An empty database file (the engine makes the tables).
  static void clean(const std::string& dir) {
    sqlite3* db = nullptr;
    sqlite3_open(location(dir).c_str(), &db);
    sqlite3_close(db);
  }
  static std::string gateway() { return "QNSQLITE"; }
  // The rows of a query, one text a row (its values joined with ':').
  static std::vector<std::string> rows(const std::string& loc, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open(loc.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          const unsigned char* t = sqlite3_column_text(s, c);
          row += (c ? ":" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
        }
        out.push_back(row);
      }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

struct PG_DB {
  static constexpr const char* name = "Postgres";
  static bool available(std::string* why) { return TEST_PG_SERVER::get().ensure(why); }
  static std::string location(const std::string&) { return TEST_PG_SERVER::get().conninfo("cycle_run"); }
  static void clean(const std::string&) {
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
    PQclear(PQexec(c, "DROP DATABASE IF EXISTS cycle_run"));
    PQclear(PQexec(c, "CREATE DATABASE cycle_run"));
    PQfinish(c);
  }
  static std::string gateway() { return "QNPGSQL"; }
  static std::vector<std::string> rows(const std::string& loc, const std::string& sql) {
    std::vector<std::string> out;
    PGconn* c = PQconnectdb(loc.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) {
        std::string row;
        for (int k = 0; k < PQnfields(r); ++k) row += (k ? ":" : "") + std::string(PQgetvalue(r, i, k));
        out.push_back(row);
      }
    PQclear(r);
    PQfinish(c);
    return out;
  }
};

template <class D>
class RecordCycleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!D::available(&why)) GTEST_SKIP() << why;
    job_ = std::make_unique<JOB_FOLDER>("quarn_cycle_run_");
    ASSERT_FALSE(job_->path.empty());
    dir = job_->path;
    D::clean(dir);
  }
  // The application built and run; the lines of out.txt (none when the
  // run wrote none).
  std::vector<std::string> run(const std::string& app, const std::string& env = "") {
    APP_BUILT built;
    std::string e = job_app_fill(app, "cycle.json", built);
    if (e.empty()) e = job_control_file_write(built, dir + "/cycle.kvf");
    EXPECT_EQ(e, "");
    if (!e.empty()) return {};
    engine_settings_write(dir, dir + "/cycle.kvf", D::location(dir), env, "", D::gateway());
    std::remove((dir + "/out.txt").c_str());
    result = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' timeout -k 5 300 ");
    EXPECT_EQ(result.code, 0) << result.out;
    std::vector<std::string> lines;
    for (const std::string& l : slurp_lines(dir + "/out.txt"))
      if (!l.empty()) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> rows(const std::string& sql) { return D::rows(D::location(dir), sql); }

  std::unique_ptr<JOB_FOLDER> job_;
  std::string dir;
  RUN result;
};

class DB_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return T::name;
  }
};
using DATABASES = ::testing::Types<SQLITE_DB, PG_DB>;
TYPED_TEST_SUITE(RecordCycleRun, DATABASES, DB_NAMES);

// Program 3 over the orders in ID order, grouped by customer (outer) and
// month (inner): the record suffix counts its order into the month (D the
// records, E the sum of their IDs); the month's suffix writes its line and
// adds into the customer (F, G); the customer's writes its line; the task
// suffix writes the records the task counted.
// extra: more task members; its expression 9 is "A=5".
std::string totals_program(const std::string& extra = "") {
  return R"J({"id": 3, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals", "file": 1, "key": 1,
    "open": "R", "output_file": "out.txt", )J" +
         extra + R"J(
    "expressions": ["D+1", "E+A", "F+D", "G+E", "0",
      "'M '&Trim(B)&' '&Trim(C)&' '&Trim(Str(D,'6'))&' '&Trim(Str(E,'12'))",
      "'C '&Trim(B)&' '&Trim(Str(F,'6'))&' '&Trim(Str(G,'12'))", "'N '&Trim(Str(Counter(0),'8'))", "A=5"],
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"},
      {"name": "MC", "attribute": "N", "picture": "6", "whole": 6},
      {"name": "MT", "attribute": "N", "picture": "12", "whole": 12},
      {"name": "CC", "attribute": "N", "picture": "6", "whole": 6},
      {"name": "CT", "attribute": "N", "picture": "12", "whole": 12}],
    "forms": [)J" +
         line_form("Month", 6) + ", " + line_form("Customer", 7) + ", " + line_form("Count", 8) + R"J(],
    "handlers": [
      {"when": "record_suffix", "operations": [{"op": "update", "column": "MC", "expr": 1},
                                               {"op": "update", "column": "MT", "expr": 2}]},
      {"when": "group_suffix", "column": "NAME", "operations": [{"op": "output", "form": "Customer"},
        {"op": "update", "column": "CC", "expr": 5}, {"op": "update", "column": "CT", "expr": 5}]},
      {"when": "group_suffix", "column": "CITY", "operations": [{"op": "output", "form": "Month"},
        {"op": "update", "column": "CC", "expr": 3}, {"op": "update", "column": "CT", "expr": 4},
        {"op": "update", "column": "MC", "expr": 5}, {"op": "update", "column": "MT", "expr": 5}]},
      {"when": "task_suffix", "operations": [{"op": "output", "form": "Count"}]}]}})J";
}

// The lines the groups must write, computed from the rows themselves.
std::vector<std::string> expected_lines(int n) {
  std::vector<std::string> lines;
  std::string cust, month;
  int64_t mt = 0, ct = 0;
  int32_t mc = 0, cc = 0;
  auto month_end = [&] {
    lines.push_back("M " + cust + " " + month + " " + std::to_string(mc) + " " + std::to_string(mt));
    ct += mt;
    cc += mc;
    mt = mc = 0;
  };
  auto cust_end = [&] {
    lines.push_back("C " + cust + " " + std::to_string(cc) + " " + std::to_string(ct));
    ct = cc = 0;
  };
  for (int i = 1; i <= n; ++i) {
    const std::string c = customer_of(i, n), m = month_of(i, n);
    if (i > 1 && (c != cust || m != month)) month_end();
    if (i > 1 && c != cust) cust_end();
    cust = c;
    month = m;
    mt += i;
    ++mc;
  }
  if (n > 0) {
    month_end();
    cust_end();
  }
  return lines;
}

TYPED_TEST(RecordCycleRun, TenThousandOrdersInTwoGroupsWriteTheGoldenLines) {
  std::vector<std::string> lines = this->run(app_of(10000, totals_program()));
  ASSERT_FALSE(lines.empty());
  // The task counted every record once.
  EXPECT_EQ(lines.back(), "N 10000");
  lines.pop_back();
  EXPECT_EQ(lines, expected_lines(10000));
  // The golden file holds the same lines.
  std::ifstream golden(std::string(QUARN_TEST_SRC_DIR) + "/golden/order_groups.txt");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> want;
  for (std::string l; std::getline(golden, l);) want.push_back(l);
  EXPECT_EQ(lines, want);
  // The orders as the fill program wrote them.
  const std::vector<std::string> some = this->rows("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"orders\" WHERE \"ID\" IN (1, 200, 201, 10000) ORDER BY \"ID\"");
  EXPECT_EQ(some, (std::vector<std::string>{"1:" + customer_of(1, 10000) + ":" + month_of(1, 10000),
                                            "200:" + customer_of(200, 10000) + ":" + month_of(200, 10000),
                                            "201:" + customer_of(201, 10000) + ":" + month_of(201, 10000),
                                            "10000:" + customer_of(10000, 10000) + ":" + month_of(10000, 10000)}));
}


// Program 3 tracing its units: each writes one line naming it ("TP", "TS",
// "RP id", "RS id", "OPc"/"OSc" the customer's group prefix and suffix,
// "OPm"/"OSm" the month's, with the buffers' customer/month); P counts the
// passes begun (the task prefix raises it). extra: more task members;
// exprs: more expressions (numbered from 10).
struct TRACE {
  bool groups = false;
  std::string extra;
  std::vector<std::string> exprs;
};
std::string trace_program(const TRACE& t) {
  std::string exprs = R"J("'TP'", "'TS'", "'RP '&Trim(Str(A,'6'))", "'RS '&Trim(Str(A,'6'))",
      "'OPc '&Trim(B)&'/'&Trim(C)", "'OPm '&Trim(B)&'/'&Trim(C)", "'OSc '&Trim(B)&'/'&Trim(C)",
      "'OSm '&Trim(B)&'/'&Trim(C)", "D+1")J";
  for (const std::string& x : t.exprs) exprs += ", \"" + x + "\"";
  std::string forms;
  const char* const names[] = {"TP", "TS", "RP", "RS", "OPc", "OPm", "OSc", "OSm"};
  for (int i = 0; i < 8; ++i) forms += (i ? ", " : "") + line_form(names[i], i + 1);
  auto out = [](const char* form) { return std::string(R"J({"op": "output", "form": ")J") + form + "\"}"; };
  std::string handlers = R"J({"when": "task_prefix", "operations": [{"op": "update", "column": "P", "expr": 9}, )J" +
                         out("TP") + "]}";
  if (t.groups)
    handlers += R"J(, {"when": "group_prefix", "column": "NAME", "operations": [)J" + out("OPc") +
                R"J(]}, {"when": "group_suffix", "column": "NAME", "operations": [)J" + out("OSc") +
                R"J(]}, {"when": "group_prefix", "column": "CITY", "operations": [)J" + out("OPm") +
                R"J(]}, {"when": "group_suffix", "column": "CITY", "operations": [)J" + out("OSm") + "]}";
  handlers += R"J(, {"when": "record_prefix", "operations": [)J" + out("RP") +
              R"J(]}, {"when": "record_suffix", "operations": [)J" + out("RS") +
              R"J(]}, {"when": "task_suffix", "operations": [)J" + out("TS") + "]}";
  return R"J({"id": 3, "name": "Trace", "kind": "B", "task": {"id": 1, "name": "Trace", "file": 1, "key": 1,
    "output_file": "out.txt", )J" +
         t.extra + R"J("expressions": [)J" + exprs + R"J(],
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"},
      {"name": "P", "attribute": "N", "picture": "4", "whole": 4}],
    "forms": [)J" +
         forms + R"J(], "handlers": [)J" + handlers + "]}}";
}

// The trace lines of a pass over orders 1 .. n without groups.
std::vector<std::string> plain_pass(int n) {
  std::vector<std::string> want{"TP"};
  for (int i = 1; i <= n; ++i) {
    want.push_back("RP " + std::to_string(i));
    want.push_back("RS " + std::to_string(i));
  }
  want.push_back("TS");
  return want;
}

TYPED_TEST(RecordCycleRun, SuffixesRunInnermostFirstWithThePreviousRecordThenPrefixesOutermostFirst) {
  TRACE t;
  t.groups = true;
  const std::vector<std::string> log = this->run(app_of(100, trace_program(t)));  // two orders a customer, one a month
  ASSERT_GE(log.size(), 14u);
  // Task prefix, the prefixes of both groups outermost first, the first
  // record's prefix and suffix.
  EXPECT_EQ(log[0], "TP");
  EXPECT_EQ(log[1], "OPc C100/2026-01");
  EXPECT_EQ(log[2], "OPm C100/2026-01");
  EXPECT_EQ(log[3], "RP 1");
  EXPECT_EQ(log[4], "RS 1");
  // Order 2 is the same customer and month 7: only the month group breaks,
  // its suffix with order 1 in the buffers, its prefix with order 2.
  EXPECT_EQ(log[5], "OSm C100/2026-01");
  EXPECT_EQ(log[6], "OPm C100/2026-07");
  EXPECT_EQ(log[7], "RP 2");
  EXPECT_EQ(log[8], "RS 2");
  // Order 3 is the next customer: both suffixes with order 2 in the
  // buffers (innermost first), then both prefixes with order 3.
  EXPECT_EQ(log[9], "OSm C100/2026-07");
  EXPECT_EQ(log[10], "OSc C100/2026-07");
  EXPECT_EQ(log[11], "OPc C101/2026-01");
  EXPECT_EQ(log[12], "OPm C101/2026-01");
  EXPECT_EQ(log[13], "RP 3");
  // The last record's suffix, then every group suffix, then the task
  // suffix; each order's units ran once.
  EXPECT_EQ(log[log.size() - 1], "TS");
  EXPECT_EQ(log[log.size() - 2], "OSc C149/2026-07");
  EXPECT_EQ(log[log.size() - 3], "OSm C149/2026-07");
  EXPECT_EQ(log[log.size() - 4], "RS 100");
  EXPECT_EQ(log.size(), 1u + 200u + 4u * 50u + 2u * 50u + 1u);
}

// The end condition (the order's ID is 5) weighed before each record ('B')
// ends the pass before order 5 runs; weighed after each ('A'), after it;
// the group suffixes still run with the last record run in the buffers.
TYPED_TEST(RecordCycleRun, TheEndConditionEndsThePassBeforeOrAfterItsRecord) {
  struct CASE {
    char when;
    int32_t last;  // the last order whose record units run
  };
  for (const CASE c : {CASE{'B', 4}, CASE{'A', 5}}) {
    SCOPED_TRACE(std::string(1, c.when));
    TRACE t;
    t.groups = true;
    t.extra = R"J("end": 10, "end_when": ")J" + std::string(1, c.when) + "\", ";
    t.exprs = {"A=5"};
    this->rows("DELETE FROM \"orders\"");
    const std::vector<std::string> log = this->run(app_of(100, trace_program(t)));
    std::vector<std::string> records;
    for (const std::string& l : log)
      if (l.rfind("RS", 0) == 0) records.push_back(l);
    std::vector<std::string> want;
    for (int i = 1; i <= c.last; ++i) want.push_back("RS " + std::to_string(i));
    EXPECT_EQ(records, want);
    // Order 4 is customer C101's second; order 5 starts C102.
    const std::string last = c.last == 4 ? "C101/2026-07" : "C102/2026-01";
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "OSm " + last);
    EXPECT_EQ(log[log.size() - 2], "OSc " + last);
    EXPECT_EQ(log.back(), "TS");
    // The last customer's line counts the records run: C101's orders 3
    // and 4, or C102's order 5.
    this->rows("DELETE FROM \"orders\"");
    const std::vector<std::string> totals =
        this->run(app_of(100, totals_program(R"J("end": 9, "end_when": ")J" + std::string(1, c.when) + "\", ")));
    ASSERT_GE(totals.size(), 2u);
    EXPECT_EQ(totals[totals.size() - 2], c.last == 4 ? "C C101 2 7" : "C C102 1 5");
    // The record counter rises at the start of every turn, before the
    // check before the record: order 5's turn counts in both cases.
    EXPECT_EQ(totals.back(), "N 5");
  }
}

// A block size leaves the records and their units as they are (the page
// breaks and blank forms it asks of the printing layer:
// record_cycle_output_test.cpp).
TYPED_TEST(RecordCycleRun, BlockOfThreeRunsEveryRecord) {
  for (const int rows : {7, 6, 0}) {
    SCOPED_TRACE(rows);
    this->rows("DELETE FROM \"orders\"");
    TRACE t;
    t.extra = R"J("block_size": 3, )J";
    EXPECT_EQ(this->run(app_of(rows, trace_program(t))), plain_pass(rows));
  }
}

// The repeat condition (fewer than 3 passes begun, weighed before the first
// pass and after each) runs passes while it holds; in background mode
// nobody is asked the mode. Without one, one pass runs.
TYPED_TEST(RecordCycleRun, TheRepeatConditionRunsPassesWhileItHolds) {
  TRACE t;
  t.extra = R"J("repeat": 10, )J";
  // The passes begun, counted by the task prefix in a parameter of the
  // context (the task's own columns start each pass from their defaults).
  t.exprs = {"Val(GetParam('PASSES'),'3')<3", "SetParam('PASSES',Str(Val(GetParam('PASSES'),'3')+1,'3'))"};
  std::string program = trace_program(t);
  // Each pass opens the output again: appended to, it keeps every pass.
  const std::string file = R"J("output_file": "out.txt", )J";
  ASSERT_NE(program.find(file), std::string::npos);
  program.replace(program.find(file), file.size(), R"J("io_files": [{"name": "out.txt", "access": "A"}], )J");
  const std::string prefix = R"J({"when": "task_prefix", "operations": [)J";
  const std::size_t at = program.find(prefix);
  ASSERT_NE(at, std::string::npos);
  program.insert(at + prefix.size(), R"J({"op": "evaluate", "expr": 11}, )J");
  const std::vector<std::string> log = this->run(app_of(3, program, "SetParam('PASSES','0')"));
  std::vector<std::string> want;
  for (int pass = 0; pass < 3; ++pass)
    for (const std::string& l : plain_pass(3)) want.push_back(l);
  EXPECT_EQ(log, want);
  EXPECT_EQ(this->result.out, "");
  EXPECT_EQ(this->run(app_of(0, trace_program(TRACE{}))), plain_pass(3));
}

// A delete condition (the order's ID is 2): its record passes the suffix a
// second time (deleting) and is deleted; the others stay.
TYPED_TEST(RecordCycleRun, ADeleteConditionRunsTheSuffixAgainAndDeletesTheRecord) {
  TRACE t;
  t.extra = R"J("delete": 10, )J";
  t.exprs = {"A=2"};
  EXPECT_EQ(this->run(app_of(3, trace_program(t))),
            (std::vector<std::string>{"TP", "RP 1", "RS 1", "RP 2", "RS 2", "RS 2", "RP 3", "RS 3", "TS"}));
  EXPECT_EQ(this->rows("SELECT \"ID\" FROM \"orders\" ORDER BY \"ID\""), (std::vector<std::string>{"1", "3"}));
}

// The suffixes run with the previous record in the buffers and may change
// them; the look-ahead record the next prefixes see is the one read, and an
// outer suffix sees what the inner one stored.
TYPED_TEST(RecordCycleRun, ASuffixChangingTheBuffersLeavesTheLookAheadRecordAsRead) {
  TRACE t;
  t.groups = true;
  t.exprs = {"'ZZZZZZZ'"};
  std::string program = trace_program(t);
  // The month's suffix stores into the month after its line.
  const std::string suffix = R"J("column": "CITY", "operations": [{"op": "output", "form": "OSm"})J";
  const std::size_t at = program.find(suffix);
  ASSERT_NE(at, std::string::npos);
  program.insert(at + suffix.size(), R"J(, {"op": "update", "column": "CITY", "expr": 10})J");
  const std::vector<std::string> log = this->run(app_of(100, program));
  ASSERT_GE(log.size(), 14u);
  EXPECT_EQ(log[5], "OSm C100/2026-01");
  EXPECT_EQ(log[6], "OPm C100/2026-07");
  EXPECT_EQ(log[9], "OSm C100/2026-07");
  EXPECT_EQ(log[10], "OSc C100/ZZZZZZZ");
  EXPECT_EQ(log[11], "OPc C101/2026-01");
  EXPECT_EQ(log[12], "OPm C101/2026-01");
  EXPECT_EQ(log[log.size() - 2], "OSc C149/ZZZZZZZ");
}

// A task without a main data source fetches nothing: each turn is a
// record, until its end condition (five records counted, weighed after
// each) ends the pass.
TYPED_TEST(RecordCycleRun, WithoutAMainSourceTheLoopWalksRecordsUntilItsEndCondition) {
  const std::string program = R"J({"id": 3, "name": "Walk", "kind": "B", "task": {"id": 1, "name": "Walk",
    "output_file": "out.txt", "end": 2, "end_when": "A",
    "expressions": ["A+1", "A>=5", "'RP'", "'RS '&Trim(Str(A,'4'))", "'TP'", "'TS '&Trim(Str(Counter(0),'4'))"],
    "columns": [{"name": "N", "attribute": "N", "picture": "4", "whole": 4}],
    "forms": [)J" + line_form("RP", 3) +
                              ", " + line_form("RS", 4) + ", " + line_form("TP", 5) + ", " + line_form("TS", 6) +
                              R"J(],
    "handlers": [{"when": "task_prefix", "operations": [{"op": "output", "form": "TP"}]},
      {"when": "record_prefix", "operations": [{"op": "output", "form": "RP"}]},
      {"when": "record_suffix", "operations": [{"op": "update", "column": "N", "expr": 1}, {"op": "output", "form": "RS"}]},
      {"when": "task_suffix", "operations": [{"op": "output", "form": "TS"}]}]}})J";
  std::vector<std::string> want{"TP"};
  for (int i = 1; i <= 5; ++i) {
    want.push_back("RP");
    want.push_back("RS " + std::to_string(i));
  }
  want.push_back("TS 5");
  EXPECT_EQ(this->run(app_of(0, program)), want);
}

// After a break the look-ahead record is read again only when a write may
// have touched its table while the suffixes ran: a statement of the
// engine's (which may write anything; a direct-SQL sub-task of the first
// month suffix changes order 2's month) makes the prefixes see the new
// values; a record write on another table (the second suffix's sub-task
// writes a note) does not, and a change made behind the engine's back then
// (order 3's month, by a program the suffix starts and waits for) is not
// read.
TYPED_TEST(RecordCycleRun, TheLookAheadRecordIsReadAgainOnlyWhenAWriteMayHaveTouchedIt) {
  TRACE t;
  t.groups = true;
  t.exprs = {"E+1", "E=1", "E=2"};
  std::string program = trace_program(t);
  auto insert_after = [&program](const std::string& at, const std::string& text) {
    const std::size_t i = program.find(at);
    ASSERT_NE(i, std::string::npos) << at;
    program.insert(i + at.size(), text);
  };
  // Column E counts the month suffixes.
  insert_after(R"J({"name": "P", "attribute": "N", "picture": "4", "whole": 4})J",
               R"J(, {"name": "S", "attribute": "N", "picture": "4", "whole": 4})J");
  const std::string script = this->dir + "/behind.sh";
  std::ofstream(script) << (std::is_same_v<TypeParam, SQLITE_DB>
                                ? "sqlite3 -cmd '.timeout 5000' '" + TypeParam::location(this->dir) + "'"
                                : "psql -q '" + TypeParam::location(this->dir) + "' -c") +
                               " 'UPDATE \"orders\" SET \"CITY\" = '\\''2026-09'\\'' WHERE \"ID\" = 3'\n";
  insert_after(R"J("column": "CITY", "operations": [{"op": "output", "form": "OSm"})J",
               R"J(, {"op": "update", "column": "S", "expr": 10}, {"op": "call", "task": 2, "cond": 11},
      {"op": "call", "task": 3, "cond": 12}, {"op": "command", "text": "/bin/sh )J" + script +
                   R"J(", "wait": true, "cond": 12})J");
  const std::string subtasks = R"J(, "tasks": [
      {"id": 2, "name": "Statement",
       "sql": {"database": "Sample", "statement": "UPDATE \"orders\" SET \"CITY\" = '2026-11' WHERE \"ID\" = 2"}},
      {"id": 3, "name": "Note", "file": 2, "mode": "C", "expressions": ["Counter(0)>1", "1", "'note'"], "end": 1,
       "columns": [{"name": "NID", "field": "NID"}, {"name": "TXT", "field": "TXT"}],
       "handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "NID", "expr": 2},
                                                             {"op": "update", "column": "TXT", "expr": 3}]}]}])J";
  ASSERT_EQ(program.substr(program.size() - 2), "}}");
  program.insert(program.size() - 2, subtasks);
  const std::string notes = R"J(, {"id": 2, "name": "Notes", "table": "notes",
    "fields": [{"name": "NID", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6},
               {"name": "TXT", "attribute": "A", "picture": "10"}],
    "keys": [{"name": "ById", "unique": true, "segments": ["NID"]}]})J";
  // The notes table made first (by a run that opens it and ends before its
  // first record): on SQLite a table made while the batch reads the orders
  // is refused as locked.
  EXPECT_EQ(this->run(app_of(0, R"J({"id": 3, "name": "Make", "kind": "B", "task": {"id": 1, "name": "Make",
      "file": 2, "mode": "C", "expressions": ["1=1"], "end": 1}})J",
                             "", notes)),
            std::vector<std::string>{});
  const std::vector<std::string> log = this->run(app_of(100, program, "", notes));
  ASSERT_GE(log.size(), 13u);
  EXPECT_EQ(log[5], "OSm C100/2026-01");
  EXPECT_EQ(log[6], "OPm C100/2026-11");  // read again
  EXPECT_EQ(log[9], "OSm C100/2026-11");
  EXPECT_EQ(log[10], "OSc C100/2026-11");
  EXPECT_EQ(log[11], "OPc C101/2026-01");  // not read again
  EXPECT_EQ(log[12], "OPm C101/2026-01");
  // Both writes were made.
  EXPECT_EQ(this->rows("SELECT \"ID\", \"CITY\" FROM \"orders\" WHERE \"ID\" IN (2, 3) ORDER BY \"ID\""),
            (std::vector<std::string>{"2:2026-11", "3:2026-09"}));
  EXPECT_EQ(this->rows("SELECT \"NID\", \"TXT\" FROM \"notes\""), std::vector<std::string>{"1:note"});
}

}  // namespace
