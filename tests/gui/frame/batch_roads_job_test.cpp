// Roads of a batch task in a run of the engine, through the sample's
// order-totals program replaced by a task over the orders whose record
// suffix stores a total computed from the order's number: the task's end
// condition (the order's number reaches 5), evaluated before each record
// ('B') or after it ('A'). The rows written are checked against the rows
// the test picks itself from the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_run.h"
#include "job_app.h"

namespace {

// Orders in key order; the record suffix stores OrderId * 100 as the total.
std::string task_json(char when) {
  return std::string(R"J({"id": 1, "name": "Orders up to five", "file": 2, "key": 1,
    "expressions": ["A>=5", "A*100"], "end": 1, "end_when": ")J") +
         when + R"J(",
    "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "Total", "field": "Total"}],
    "handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "Total", "expr": 2}]}]})J";
}

struct ORDER {
  int64_t id = 0;
  std::string total;  // as stored
  double value = 0;   // the stored number
};

class BatchRoadsJob : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void app(char when) {
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = nlohmann::json::parse(task_json(when));
    }
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(d.dump(), "end.json", built), "");
    ASSERT_EQ(job_control_file_write(built, dir_ + "/end.kvf"), "");
    std::filesystem::copy_file(QUARN_BUILD_DIR "/data/apps/sample.db", dir_ + "/sample.db",
                               std::filesystem::copy_options::overwrite_existing);
    engine_settings_write(dir_, dir_ + "/end.kvf", dir_ + "/sample.db");
  }
  std::vector<ORDER> orders() {
    std::vector<ORDER> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT OrderId, Total FROM orders ORDER BY OrderId", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      ORDER o;
      o.id = sqlite3_column_int64(st, 0);
      o.value = sqlite3_column_double(st, 1);
      const unsigned char* t = sqlite3_column_text(st, 1);
      o.total = t ? reinterpret_cast<const char*>(t) : "";
      out.push_back(o);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  JOB_FOLDER job_{"quarn_batch_"};
  const std::string& dir_ = job_.path;
};

TEST_F(BatchRoadsJob, TheEndConditionStopsTheBatchBeforeOrAfterTheRecordThatMeetsIt) {
  for (const char when : {'B', 'A'}) {
    SCOPED_TRACE(when);
    ASSERT_NO_FATAL_FAILURE(app(when));
    const std::vector<ORDER> before = orders();
    ASSERT_GT(before.size(), 6u);
    // The first order in key order that meets the condition: evaluated
    // before it, the batch writes the orders above it; after it, that one
    // too.
    std::size_t first = 0;
    while (first < before.size() && before[first].id < 5) ++first;
    ASSERT_LT(first, before.size());
    const std::size_t written = when == 'B' ? first : first + 1;
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<ORDER> after = orders();
    ASSERT_EQ(after.size(), before.size());
    // The written totals: OrderId * 100, as other programs read them.
    ASSERT_GT(written, 0u);
    const double scale = 1;
    for (std::size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(after[i].id);
      EXPECT_EQ(after[i].id, before[i].id);
      if (i < written)
        EXPECT_EQ(after[i].value, static_cast<double>(after[i].id * 100) * scale);
      else
        EXPECT_EQ(after[i].total, before[i].total);
    }
  }
}

}  // namespace
