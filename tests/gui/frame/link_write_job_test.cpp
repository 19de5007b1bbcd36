// The writes of a task's record through the engine's run: a batch task
// over the sample's orders with a link to the customers, located by a
// customer number that does not exist, whose record suffix stores the
// link's fields; the control file is made by the application builder from
// the sample's description with that task as its program 2, its link's
// kind patched in the task record. The task's values reach the link's
// fields through update operations (an evaluate operation stores a
// logical).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_run.h"
#include "job_app.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"

namespace {

// Orders, each with its customer link located at OrderId + 1000: the
// record suffix stores the link's number and name.
const char* const kTask = R"J({"id": 1, "name": "Orders with new customers", "file": 2, "key": 1,
  "expressions": ["A+1000", "A+1000", "'Created '&Trim(Str(A,'8'))"],
  "links": [{"file": 1, "key": 1, "locate": [1]}],
  "columns": [{"name": "OrderId", "field": "OrderId"},
              {"name": "NewCust", "link": 1, "field": "CustId"},
              {"name": "NewName", "link": 1, "field": "Name"}],
  "handlers": [{"when": "record_suffix", "operations": [
    {"op": "update", "expr": 2, "column": "NewCust"},
    {"op": "update", "expr": 3, "column": "NewName"}]}]})J";

// Orders with their own customer linked: the record suffix renames the
// customer after the order.
const char* const kRename = R"J({"id": 1, "name": "Orders rename customers", "file": 2, "key": 1,
  "expressions": ["B", "'Renamed '&Trim(Str(A,'8'))"],
  "links": [{"file": 1, "key": 1, "locate": [1]}],
  "columns": [{"name": "OrderId", "field": "OrderId"},
              {"name": "CustId", "field": "CustId"},
              {"name": "Cust", "link": 1, "field": "CustId"},
              {"name": "CustName", "link": 1, "field": "Name"}],
  "handlers": [{"when": "record_suffix", "operations": [
    {"op": "update", "expr": 2, "column": "CustName"}]}]})J";

// Orders with a customer link located at OrderId + 1000: the record suffix
// stores the order's total and the link's number and name.
const char* const kTotals = R"J({"id": 1, "name": "Totals and new customers", "file": 2, "key": 1,
  "expressions": ["A+1000", "A+1000", "'Created '&Trim(Str(A,'8'))", "A*7"],
  "links": [{"file": 1, "key": 1, "locate": [1]}],
  "columns": [{"name": "OrderId", "field": "OrderId"},
              {"name": "Total", "field": "Total"},
              {"name": "NewCust", "link": 1, "field": "CustId"},
              {"name": "NewName", "link": 1, "field": "Name"}],
  "handlers": [{"when": "record_suffix", "operations": [
    {"op": "update", "expr": 4, "column": "Total"},
    {"op": "update", "expr": 2, "column": "NewCust"},
    {"op": "update", "expr": 3, "column": "NewName"}]}]})J";

// Orders, each adding itself to its customer through the link: the
// customer's count of orders and its balance (the sum of their totals).
const char* const kTally = R"J({"id": 1, "name": "Orders tally their customers", "file": 2, "key": 1,
  "expressions": ["B", "E+1", "F+C"],
  "links": [{"file": 1, "key": 1, "locate": [1]}],
  "columns": [{"name": "OrderId", "field": "OrderId"},
              {"name": "CustId", "field": "CustId"},
              {"name": "Total", "field": "Total"},
              {"name": "Cust", "link": 1, "field": "CustId"},
              {"name": "Count", "link": 1, "field": "Orders"},
              {"name": "Balance", "link": 1, "field": "Balance"}],
  "handlers": [{"when": "record_suffix", "operations": [
    {"op": "update", "expr": 2, "column": "Count"},
    {"op": "update", "expr": 3, "column": "Balance"}]}]})J";

class LinkWriteJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    tally_columns();
  }
  // The columns of the customers' count and balance, added to the sample's
  // database as the gateway types them.
  void tally_columns() {
    exec("ALTER TABLE customers ADD COLUMN Orders INTEGER NOT NULL DEFAULT 0");
    exec("ALTER TABLE customers ADD COLUMN Balance DECIMAL(13,2) NOT NULL DEFAULT 0");
  }
  // The sample's description with program 2 replaced by the link task and
  // the main program calling only it.
  std::string description(const char* task) {
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    // The customers' count of orders and balance, columns the test adds.
    d["files"][0]["fields"].push_back(nlohmann::json::parse(
        R"({"name": "Orders", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6})"));
    d["files"][0]["fields"].push_back(nlohmann::json::parse(
        R"({"name": "Balance", "attribute": "N", "picture": "N11.2", "whole": 11, "dec": 2, "negative": true,
            "storage": "Packed Decimal"})"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = nlohmann::json::parse(task);
    }
    return d.dump();
  }
  // The control file with the link of program 2's task turned to kind 'W'
  // (the builder writes 'O' links): the task record's link entry patched.
  void control_file(char kind, const char* task = kTask) {
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(description(task), "link.json", built), "");
    bool patched = false;
    for (SECTION_TASK& t : built.tasks) {
      if (t.program_id != 2 || t.task_id != 1) continue;
      TASK_DEF* def = task_def_new();
      def->rec = new TASK_REC();
      DSP_SET forms;
      ASSERT_EQ(task_image_read(def, &forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
      ASSERT_EQ(def->count(TT_LINKS), 1);
      const uint8_t* e = def->entry(TT_LINKS, 0);
      const std::size_t size = static_cast<std::size_t>(task_tab_desc(TT_LINKS).size);
      const std::vector<uint8_t> bytes(e, e + size);
      task_def_delete(def);
      // The entry's bytes, found once in the record.
      std::size_t at = std::string::npos, found = 0;
      for (std::size_t i = 0; i + size <= t.record.size(); ++i)
        if (std::memcmp(t.record.data() + i, bytes.data(), size) == 0) {
          at = i;
          ++found;
        }
      ASSERT_EQ(found, 1u);
      t.record[at + LK_KIND_AT] = static_cast<uint8_t>(kind);
      patched = true;
    }
    ASSERT_TRUE(patched);
    ASSERT_EQ(job_control_file_write(built, dir_ + "/link.kvf"), "");
    engine_settings_write(dir_, dir_ + "/link.kvf", dir_ + "/sample.db");
  }
  // The rows of a query, one line each, columns separated by '|'.
  std::string rows(const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // A statement run on the database outside the engine.
  void exec(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  RUN run() { return run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' "); }
  JOB_FOLDER job_{"quarn_link_"};
  const std::string& dir_ = job_.path;
};

TEST_F(LinkWriteJob, AWOrALinkThatFindsNoRecordCreatesItWithTheStoredFields) {
  const std::string orders = rows("SELECT OrderId + 1000, 'Created ' || OrderId FROM orders ORDER BY OrderId");
  ASSERT_FALSE(orders.empty());
  const std::string customers = rows("SELECT CustId, rtrim(Name) FROM customers ORDER BY CustId");
  for (const char kind : {'W', 'A'}) {
    SCOPED_TRACE(kind);
    std::filesystem::copy_file(QUARN_BUILD_DIR "/data/apps/sample.db", dir_ + "/sample.db",
                               std::filesystem::copy_options::overwrite_existing);
    tally_columns();
    ASSERT_NO_FATAL_FAILURE(control_file(kind));
    const RUN r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // One new customer per order, numbered and named by the task; the old
    // customers as they were.
    EXPECT_EQ(rows("SELECT CustId, rtrim(Name) FROM customers WHERE CustId > 1000 ORDER BY CustId"), orders);
    EXPECT_EQ(rows("SELECT CustId, rtrim(Name) FROM customers WHERE CustId <= 1000 ORDER BY CustId"), customers);
  }
  // A second run of the 'W' link finds them: the link's records are
  // updated, none added.
  ASSERT_NO_FATAL_FAILURE(control_file('W'));
  const RUN again = run();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(rows("SELECT CustId, rtrim(Name) FROM customers WHERE CustId > 1000 ORDER BY CustId"), orders);
}

TEST_F(LinkWriteJob, AWLinkThatFindsItsRecordUpdatesTheStoredColumnsOnly) {
  ASSERT_NO_FATAL_FAILURE(control_file('W', kRename));
  // Each customer ends named after the last of its orders (the link reads
  // the record the earlier orders wrote); the others stay as they were.
  const std::string renamed = rows(
      "SELECT c.CustId, 'Renamed ' || max(o.OrderId), c.City FROM customers c JOIN orders o ON o.CustId = c.CustId "
      "GROUP BY c.CustId ORDER BY c.CustId");
  ASSERT_FALSE(renamed.empty());
  const std::string others = rows(
      "SELECT CustId, rtrim(Name), City FROM customers WHERE CustId NOT IN (SELECT CustId FROM orders) ORDER BY CustId");
  const std::string count = rows("SELECT count(*) FROM customers");
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows("SELECT CustId, rtrim(Name), City FROM customers WHERE CustId IN (SELECT CustId FROM orders) "
                 "ORDER BY CustId"),
            renamed);
  EXPECT_EQ(rows("SELECT CustId, rtrim(Name), City FROM customers WHERE CustId NOT IN (SELECT CustId FROM orders) "
                 "ORDER BY CustId"),
            others);
  EXPECT_EQ(rows("SELECT count(*) FROM customers"), count);
}

TEST_F(LinkWriteJob, AnOLinkWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(control_file('O'));
  const std::string customers = rows("SELECT * FROM customers ORDER BY CustId");
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows("SELECT * FROM customers ORDER BY CustId"), customers);
}

TEST_F(LinkWriteJob, AnALinkWhoseInsertFailsAsADuplicateFailsTheRunAtThatRecord) {
  ASSERT_NO_FATAL_FAILURE(control_file('A', kTotals));
  const RUN first = run();
  ASSERT_EQ(first.code, 0) << first.out;
  const std::string first_total = rows("SELECT Total FROM orders WHERE OrderId = 1");
  ASSERT_NE(first_total, "0\n");
  exec("UPDATE orders SET Total = 0");
  const std::string customers = rows("SELECT * FROM customers ORDER BY CustId");
  // The second run finds each customer it would create already there: the
  // first order's link insert fails as a duplicate. The failure is named on
  // standard error and fails the run; the task stops at that record, so no
  // later order is written. The task names no transaction: the first
  // order's own write, made before its link's, stands.
  const RUN again = run();
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_NE(again.out.find("quarn: "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Customers"), std::string::npos) << again.out;
  EXPECT_EQ(rows("SELECT * FROM customers ORDER BY CustId"), customers);
  EXPECT_EQ(rows("SELECT count(*) FROM orders WHERE OrderId > 1 AND Total <> 0"), "0\n");
  EXPECT_EQ(rows("SELECT Total FROM orders WHERE OrderId = 1"), first_total);
}

// The link reads the customer as the earlier orders of the run wrote it,
// while the scan of the orders runs on: each customer ends with the count
// and the sum of all its orders, computed here over the same database.
TEST_F(LinkWriteJob, AWLinkReadsWhatTheEarlierRecordsOfTheBatchWrote) {
  ASSERT_NO_FATAL_FAILURE(control_file('W', kTally));
  // Totals of their own (an exact decimal of two places), so that the
  // balances differ.
  exec("UPDATE orders SET Total = ((OrderId * 1237) % 99991) / 100.0");
  const std::string expected = rows(
      "SELECT c.CustId, count(o.OrderId), coalesce(sum(o.Total), 0) FROM customers c LEFT JOIN orders o "
      "ON o.CustId = c.CustId GROUP BY c.CustId ORDER BY c.CustId");
  ASSERT_FALSE(expected.empty());
  // Customers with more than one order, so that the case is there.
  ASSERT_NE(rows("SELECT count(*) FROM (SELECT CustId FROM orders GROUP BY CustId HAVING count(*) > 1)"), "0\n");
  ASSERT_EQ(rows("SELECT count(*) FROM orders WHERE Total = 0"), "0\n");
  const RUN r = run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows("SELECT CustId, Orders, Balance FROM customers ORDER BY CustId"), expected);
  // A second run adds the same again.
  const RUN again = run();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(rows("SELECT CustId, 2 * count(o.OrderId), 2 * coalesce(sum(o.Total), 0) FROM customers c LEFT JOIN "
                 "orders o USING (CustId) GROUP BY CustId ORDER BY CustId"),
            rows("SELECT CustId, Orders, Balance FROM customers ORDER BY CustId"));
}

}  // namespace
