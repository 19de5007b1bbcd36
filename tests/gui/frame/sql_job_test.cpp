// A direct-SQL batch task through the engine's run: its statement's rows
// are its records. The task writes one line per record, so the output file
// shows what it read; the expected lines are computed from the rows the
// database holds. The control file is made by the application builder from
// the sample's description with the direct-SQL task as its program 2, over
// SQLite and over a throw-away PostgreSQL server.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "props/model/model.h"
#include "support/test_pg_server.h"

namespace {

using ORDER = SAMPLE_ORDER;

// The line the task writes for an order: its id, its customer and its
// status ("-" for none).
std::string line_of(const ORDER& o) {
  return std::to_string(o.id) + " " + std::to_string(o.cust) + " " + (o.status ? *o.status : std::string("-"));
}

class SqlJob : public SAMPLE_JOB {
 protected:
  // The sample's description with program 2 replaced by the direct-SQL
  // task over database `database` and the main program calling only it;
  // the statement's argument 1 is expression 2 of the task.
  std::string description(const std::string& statement, const std::string& argument,
                          const std::string& database = "Sample") {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Order list", "output_file": "sql.txt",
      "expressions": ["Trim(Str(A,'8'))&' '&Trim(Str(B,'6'))&' '&IF(ISNULL(C),'-',Trim(C))", "0"],
      "columns": [{"name": "Id", "attribute": "N", "picture": "8", "storage": "Signed Integer", "whole": 8},
                  {"name": "Cust", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6},
                  {"name": "Status", "attribute": "A", "picture": "1"}],
      "sql": {"arguments": [{"expr": 2}], "columns": [{"column": "Id"}, {"column": "Cust"}, {"column": "Status"}]},
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 30}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]})J");
    task["expressions"][1] = argument;
    task["sql"]["database"] = database;
    task["sql"]["statement"] = statement;
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  // The control file and the settings: the database "Sample" at `sample`
  // through the gateway module `gateway`.
  void control_file(const std::string& statement, const std::string& argument, const std::string& database = "Sample",
                    const std::string& gateway = "QNSQLITE", const std::string& sample = "") {
    ASSERT_EQ(app_kvf_write(description(statement, argument, database), "sql.json", dir_ + "/sql.kvf"), "");
    engine_settings_write(dir_, dir_ + "/sql.kvf", sample.empty() ? dir_ + "/sample.db" : sample, "", "", gateway);
  }
  // The lines the run wrote, in order.
  std::vector<std::string> written() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(dir_ + "/sql.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  RUN run() {
    std::filesystem::remove(dir_ + "/sql.txt");
    return run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
  }

  // The statement cases over the orders (quoted names: both databases
  // take them), with the orders each should give.
  struct CASE {
    const char* what;
    std::string statement;
    std::string argument;
    bool (*keep)(const ORDER&);
    bool descending;
  };
  static std::vector<CASE> cases() {
    return {
        {"a bound number, NULLs kept",
         "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" WHERE \"CustId\" <= ~1 ORDER BY \"OrderId\"", "6",
         [](const ORDER& o) { return o.cust <= 6; }, false},
        {"a ':' alpha argument cut of its blanks",
         "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" WHERE \"Status\" = :1 ORDER BY \"OrderId\" DESC",
         "'S  '", [](const ORDER& o) { return o.status == "S"; }, true},
        {"a null ':' argument compares with IS NULL",
         "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" WHERE \"Status\" = :1 ORDER BY \"OrderId\"",
         "NULL()", [](const ORDER& o) { return !o.status.has_value(); }, false},
        {"a value holding a quote and a semicolon is a value",
         "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" WHERE \"Status\" <> :1 OR \"Status\" IS NULL "
         "ORDER BY \"OrderId\"",
         "'x''; DELETE FROM orders; --'", [](const ORDER&) { return true; }, false},
    };
  }
  void check_cases() {
    const std::vector<ORDER> rows = orders();
    ASSERT_EQ(rows.size(), 50u);
    for (const CASE& c : cases()) {
      SCOPED_TRACE(c.what);
      control_file(c.statement, c.argument, "Sample", gateway_, database_);
      if (HasFatalFailure()) return;
      std::vector<std::string> want;
      for (const ORDER& o : rows)
        if (c.keep(o)) want.push_back(line_of(o));
      if (c.descending) std::reverse(want.begin(), want.end());
      ASSERT_FALSE(want.empty());
      const RUN r = run();
      ASSERT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(written(), want);
    }
  }
  void check_failures() {
    // A statement the database refuses: the task does not start; the
    // database's error is reported and the run fails; nothing is written.
    control_file("SELECT no_such_column, 1, 2 FROM \"orders\"", "0", "Sample", gateway_, database_);
    RUN r = run();
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("quarn: "), std::string::npos) << r.out;
    EXPECT_TRUE(written().empty());
    // An unknown database: message 45 with its name.
    control_file("SELECT 1, 2, 3", "0", "Nowhere", gateway_, database_);
    r = run();
    EXPECT_NE(r.out.find("Database not found."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Nowhere"), std::string::npos) << r.out;
    EXPECT_TRUE(written().empty());
  }
  // A statement without result columns: task 1 (over order 1) sets its
  // logical column Done, calls the direct-SQL task 2, which stores the
  // statement's success into Done (one level up), and writes one line.
  // Argument 1 holds a quote and a semicolon, argument 2 a customer.
  std::string exec_description(const std::string& statement, bool result = true) {
    nlohmann::json inner = nlohmann::json::parse(R"J({"id": 2, "name": "Mark",
      "expressions": ["'x''; DELETE FROM orders; --'", "7"],
      "sql": {"database": "Sample", "arguments": [{"expr": 1}, {"expr": 2}], "result": "Done"}})J");
    inner["sql"]["statement"] = statement;
    if (!result) inner["sql"].erase("result");
    nlohmann::json outer = nlohmann::json::parse(R"J({"id": 1, "name": "Outer", "output_file": "sql.txt",
      "file": 2, "key": 1, "expressions": ["1=1", "IF(A,'stored','refused')", "1"],
      "columns": [{"name": "Done", "attribute": "B"}, {"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 3, "to": 3}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 2, "x": 0, "y": 0, "width": 30}]}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "update", "column": "Done", "expr": 1},
                                                          {"op": "call", "task": 2}]},
                   {"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]})J");
    outer["tasks"].push_back(inner);
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = outer;
    }
    return d.dump();
  }
  void check_exec(const std::function<std::vector<ORDER>()>& read) {
    const std::vector<ORDER> before = read();
    ASSERT_EQ(before.size(), 50u);
    const std::string value = "x'; DELETE FROM orders; --";
    // An UPDATE: the rows of customer 7 take the value as it is.
    ASSERT_EQ(app_kvf_write(exec_description("UPDATE \"orders\" SET \"Status\" = :1 WHERE \"CustId\" = ~2;"),
                            "sql.json", dir_ + "/sql.kvf"),
              "");
    engine_settings_write(dir_, dir_ + "/sql.kvf", database_.empty() ? dir_ + "/sample.db" : database_, "", "", gateway_);
    RUN r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{"stored"}) << r.out;
    std::vector<ORDER> want = before;
    int changed = 0;
    for (ORDER& o : want)
      if (o.cust == 7) {
        o.status = value;
        ++changed;
      }
    ASSERT_GT(changed, 0);
    std::vector<ORDER> after = read();
    ASSERT_EQ(after.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(after[i].id, want[i].id);
      EXPECT_EQ(after[i].status, want[i].status) << after[i].id;
    }
    // A statement the database refuses, with the result field: nothing
    // changes, the field carries the failure and the task goes on.
    const std::string refused = "UPDATE \"orders\" SET \"NoSuchColumn\" = :1 WHERE \"CustId\" = ~2";
    ASSERT_EQ(app_kvf_write(exec_description(refused), "sql.json", dir_ + "/sql.kvf"), "");
    r = run();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{"refused"}) << r.out;
    after = read();
    ASSERT_EQ(after.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(after[i].status, want[i].status) << after[i].id;
    // Without a result field the failure ends the tasks before the line is
    // written; the database's own text is reported and the run fails.
    ASSERT_EQ(app_kvf_write(exec_description(refused, false), "sql.json", dir_ + "/sql.kvf"), "");
    r = run();
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("quarn: Database error:Sample: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NoSuchColumn"), std::string::npos) << r.out;
    EXPECT_TRUE(written().empty()) << r.out;
    after = read();
    ASSERT_EQ(after.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(after[i].status, want[i].status) << after[i].id;
  }
  // A batch over the orders table itself: each record writes its line
  // (a NULL status as "-") and then stores into Status a NULL for
  // customer 5, "n" where the status is NULL, else the status it has.
  void check_nulls(const std::function<std::vector<ORDER>()>& read) {
    const std::vector<ORDER> before = read();
    ASSERT_EQ(before.size(), 50u);
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Nulls", "file": 2, "key": 1,
      "output_file": "sql.txt",
      "expressions": ["Trim(Str(A,'8'))&' '&Trim(Str(B,'6'))&' '&IF(ISNULL(C),'-',Trim(C))",
                      "IF(B=5,NULL(),IF(ISNULL(C),'n',C))"],
      "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "CustId", "field": "CustId"},
                  {"name": "Status", "field": "Status"}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 30}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"},
                                                            {"op": "update", "column": "Status", "expr": 2}]}]})J");
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    ASSERT_EQ(app_kvf_write(d.dump(), "sql.json", dir_ + "/sql.kvf"), "");
    engine_settings_write(dir_, dir_ + "/sql.kvf", database_.empty() ? dir_ + "/sample.db" : database_, "", "", gateway_);
    std::vector<std::string> want;
    int nulls = 0, fives = 0;
    for (const ORDER& o : before) {
      want.push_back(line_of(o));
      nulls += o.status ? 0 : 1;
      fives += o.cust == 5 && o.status ? 1 : 0;
    }
    ASSERT_GT(nulls, 0);
    ASSERT_GT(fives, 0);
    const RUN r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), want);
    const std::vector<ORDER> after = read();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const ORDER& o = before[i];
      const std::optional<std::string> status =
          o.cust == 5 ? std::nullopt : (o.status ? o.status : std::optional<std::string>("n"));
      EXPECT_EQ(after[i].id, o.id);
      EXPECT_EQ(after[i].status, status) << o.id;
    }
  }
  std::string gateway_ = "QNSQLITE";
  std::string database_;  // empty: the test's SQLite file
};

TEST_F(SqlJob, ATableColumnThatIsNullReadsAndWritesAsNull) {
  check_nulls([this] { return orders(); });
}

TEST_F(SqlJob, ABatchReadsTheRowsOfItsStatement) { check_cases(); }

TEST_F(SqlJob, AFailingStatementStartsNoTask) { check_failures(); }

TEST_F(SqlJob, AStatementWithoutRowsStoresItsSuccess) {
  check_exec([this] { return orders(); });
}

// The argument is a field of the task above: the direct-SQL task is a
// sub-task of a task that sets its column and calls it twice (the second
// start takes the registration the first gave back).
TEST_F(SqlJob, AnArgumentFromTheTaskAboveAndTwoStarts) {
  nlohmann::json d = nlohmann::json::parse(description(
      "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" WHERE \"CustId\" = ~1 ORDER BY \"OrderId\"", "0"));
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] != 2) continue;
    nlohmann::json inner = p["task"];
    inner["id"] = 2;
    inner["sql"]["arguments"] = nlohmann::json::parse(R"([{"column": "Cust"}])");
    inner["columns"][1]["name"] = "RowCust";
    inner["sql"]["columns"][1]["column"] = "RowCust";
    // The columns of the task above come first (A).
    inner["expressions"][0] = "Trim(Str(B,'8'))&' '&Trim(Str(C,'6'))&' '&IF(ISNULL(D),'-',Trim(D))";
    p["task"] = nlohmann::json::parse(R"J({"id": 1, "name": "Outer", "expressions": ["4", "1=1"], "end": 2,
      "columns": [{"name": "Cust", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "update", "column": "Cust", "expr": 1},
                                                          {"op": "call", "task": 2}, {"op": "call", "task": 2}]}]})J");
    p["task"]["tasks"].push_back(inner);
  }
  ASSERT_EQ(app_kvf_write(d.dump(), "sql.json", dir_ + "/sql.kvf"), "");
  engine_settings_write(dir_, dir_ + "/sql.kvf", dir_ + "/sample.db");
  std::vector<std::string> want;
  for (const ORDER& o : orders())
    if (o.cust == 4) want.push_back(line_of(o));
  ASSERT_FALSE(want.empty());
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(written(), want);
}

// The sample's orders in a PostgreSQL database as the gateway makes them.
bool pg_orders_load(const std::string& conninfo, const std::vector<ORDER>& rows, std::string* why) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    *why = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  PGresult* r = PQexec(c,
                       "DROP SCHEMA public CASCADE; CREATE SCHEMA public;"
                       "CREATE TABLE \"orders\" (\"qn_rowid\" BIGSERIAL PRIMARY KEY, \"OrderId\" BIGINT, \"CustId\" BIGINT,"
                       " \"OrderDate\" BIGINT, \"Total\" NUMERIC(11, 2), \"Status\" TEXT COLLATE \"C\");");
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) *why = PQerrorMessage(c);
  PQclear(r);
  for (const ORDER& o : rows) {
    if (!ok) break;
    const std::string id = std::to_string(o.id), cust = std::to_string(o.cust);
    const char* p[3] = {id.c_str(), cust.c_str(), o.status ? o.status->c_str() : nullptr};
    PGresult* ins = PQexecParams(c, "INSERT INTO \"orders\" (\"OrderId\", \"CustId\", \"Status\") VALUES ($1, $2, $3)", 3,
                                 nullptr, p, nullptr, nullptr, 0);
    ok = PQresultStatus(ins) == PGRES_COMMAND_OK;
    if (!ok) *why = PQerrorMessage(c);
    PQclear(ins);
  }
  PQfinish(c);
  return ok;
}

// The orders of the PostgreSQL database, by their id.
std::vector<ORDER> pg_orders_read(const std::string& conninfo) {
  std::vector<ORDER> out;
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, "SELECT \"OrderId\", \"CustId\", \"Status\" FROM \"orders\" ORDER BY \"OrderId\"");
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
    ORDER o;
    o.id = std::stoll(PQgetvalue(r, i, 0));
    o.cust = std::stoll(PQgetvalue(r, i, 1));
    if (!PQgetisnull(r, i, 2)) o.status = PQgetvalue(r, i, 2);
    out.push_back(o);
  }
  PQclear(r);
  PQfinish(c);
  return out;
}

class SqlJobPg : public SqlJob {
 protected:
  void SetUp() override {
    SqlJob::SetUp();
    std::string why;
    if (!TEST_PG_SERVER::get().ensure(&why)) GTEST_SKIP() << why;
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
    PQclear(PQexec(c, "CREATE DATABASE sqljob"));
    PQfinish(c);
    database_ = TEST_PG_SERVER::get().conninfo("sqljob");
    gateway_ = "QNPGSQL";
    ASSERT_TRUE(pg_orders_load(database_, orders(), &why)) << why;
  }
};

TEST_F(SqlJobPg, ABatchReadsTheRowsOfItsStatement) { check_cases(); }

TEST_F(SqlJobPg, AFailingStatementStartsNoTask) { check_failures(); }

TEST_F(SqlJobPg, AStatementWithoutRowsStoresItsSuccess) {
  check_exec([this] { return pg_orders_read(database_); });
}

TEST_F(SqlJobPg, ATableColumnThatIsNullReadsAndWritesAsNull) {
  check_nulls([this] { return pg_orders_read(database_); });
}

}  // namespace
