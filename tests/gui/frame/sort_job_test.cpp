// The sort of a batch task through the engine's run: a batch over the
// sample's orders whose definition carries a sort writes one line per
// record, so the output file shows the order it read them in. A sort on
// columns of the main file runs as a temporary key of the orders (SQLite
// orders by any columns); a sort on a virtual column through a table in
// "TempDatabase", which is gone when the task ends. The expected orders
// are computed apart from the rows SQLite holds. The control file is made
// by the application builder from the sample's description with the
// sorted task as its program 2.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "props/model/model.h"

namespace {

using ORDER = SAMPLE_ORDER;

// The virtual column of an order.
int64_t spread(const ORDER& o) { return (o.id * 7) % 11; }

// A sort segment of the test: the column and its direction.
struct SEG {
  const char* column;
  bool desc;
};

class SortJob : public SAMPLE_JOB {
 protected:
  // The temporary database beside the sample's.
  void SetUp() override {
    SAMPLE_JOB::SetUp();
    sqlite_file_exec(dir_ + "/temp.db", "CREATE TABLE keep (x INTEGER)");
  }
  // The tables of the temporary database.
  std::vector<std::string> temp_tables() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ + "/temp.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // The orders in the order of the segments; ties keep the order of the
  // task's key (OrderId); a null status sorts below every value.
  static std::vector<int64_t> expected(std::vector<ORDER> rows, const std::vector<SEG>& segs, bool only_shipped) {
    if (only_shipped)
      rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ORDER& o) { return o.status != "Z"; }), rows.end());
    std::stable_sort(rows.begin(), rows.end(), [&](const ORDER& a, const ORDER& b) {
      for (const SEG& s : segs) {
        int c = 0;
        const std::string col = s.column;
        if (col == "CustId") c = a.cust < b.cust ? -1 : a.cust > b.cust;
        if (col == "Spread") c = spread(a) < spread(b) ? -1 : spread(a) > spread(b);
        if (col == "Status") {
          const std::string x = a.status.value_or(""), y = b.status.value_or("");
          c = a.status.has_value() != b.status.has_value() ? (a.status.has_value() ? 1 : -1) : x.compare(y);
        }
        if (c != 0) return s.desc ? c > 0 : c < 0;
      }
      return false;
    });
    std::vector<int64_t> ids;
    for (const ORDER& o : rows) ids.push_back(o.id);
    return ids;
  }
  // The sample's description with program 2 replaced by the sorted task
  // and the main program calling only it; empty: a range that holds no
  // order.
  std::string description(const std::vector<SEG>& segs, bool empty) {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Sorted orders", "file": 2, "key": 1,
      "open": "R", "output_file": "sorted.txt",
      "expressions": ["Trim(Str(A,'8'))", "(A*7) MOD 11", "'Z'"],
      "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "CustId", "field": "CustId"},
                  {"name": "Status", "field": "Status"},
                  {"name": "Spread", "attribute": "N", "picture": "6", "storage": "Signed Integer", "whole": 6,
                   "init": 2}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 10}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]})J");
    for (const SEG& s : segs) task["sort"].push_back({{"column", s.column}, {"descending", s.desc}});
    if (empty) task["ranges"] = nlohmann::json::parse(R"([{"column": "Status", "from": 3, "to": 3}])");
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  void control_file(const std::vector<SEG>& segs, bool empty, const std::string& temp_database) {
    ASSERT_EQ(app_kvf_write(description(segs, empty), "sort.json", dir_ + "/sort.kvf"), "");
    engine_settings_write(dir_, dir_ + "/sort.kvf", dir_ + "/sample.db", "TempDatabase = " + temp_database + "\r\n",
                          "Temp = 5, , , , , " + dir_ + "/temp.db\r\nBroken = 5, , , , , " + dir_ +
                              "/no/such/folder/temp.db\r\n");
  }
  // The ids the run wrote, in order.
  std::vector<int64_t> written() {
    std::vector<int64_t> ids;
    std::istringstream in(slurp(dir_ + "/sorted.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      ids.push_back(std::stoll(line));
    }
    return ids;
  }
  RUN run() { return run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' "); }
};

TEST_F(SortJob, ABatchReadsItsRecordsInTheOrderOfItsSort) {
  struct CASE {
    const char* what;
    std::vector<SEG> segs;
  };
  const CASE cases[] = {
      // Columns of the orders: a temporary key.
      {"customer descending", {{"CustId", true}}},
      {"status with nulls, then customer descending", {{"Status", false}, {"CustId", true}}},
      {"status descending (nulls last), customer", {{"Status", true}, {"CustId", false}}},
      // A virtual column: a table sort.
      {"virtual column with ties", {{"Spread", false}}},
      {"virtual descending, then status with nulls", {{"Spread", true}, {"Status", false}}},
      {"status, then virtual descending", {{"Status", false}, {"Spread", true}}},
  };
  const std::vector<ORDER> rows = orders();
  ASSERT_EQ(rows.size(), 50u);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    control_file(c.segs, false, "Temp");
    const std::vector<int64_t> want = expected(rows, c.segs, false);
    const RUN r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), want);
    // Nothing is left in the temporary database.
    EXPECT_EQ(temp_tables(), std::vector<std::string>{"keep"});
  }
}

TEST_F(SortJob, AnEmptyViewSortsToNothing) {
  for (const std::vector<SEG>& segs : {std::vector<SEG>{{"CustId", true}}, std::vector<SEG>{{"Spread", false}}}) {
    SCOPED_TRACE(segs[0].column);
    control_file(segs, true, "Temp");
    const RUN r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(temp_tables(), std::vector<std::string>{"keep"});
  }
}

// A table sort that cannot make its table: a temporary database that is
// not in the settings, or one whose file cannot be made. The task reads
// nothing, says why, and leaves no table behind.
TEST_F(SortJob, ASortWithoutATableLeavesNothingBehind) {
  for (const char* temp : {"Nowhere", "Broken"}) {
    SCOPED_TRACE(temp);
    control_file({{"Spread", false}}, false, temp);
    std::filesystem::remove(dir_ + "/sorted.txt");
    const RUN r = run();
    EXPECT_EQ(r.out, "quarn: The temporary table cannot be created.\n");
    EXPECT_TRUE(written().empty()) << r.out;
    EXPECT_EQ(temp_tables(), std::vector<std::string>{"keep"});
    // The orders are as they were.
    EXPECT_EQ(orders().size(), 50u);
  }
}

}  // namespace
