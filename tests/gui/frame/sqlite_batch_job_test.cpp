// A long batch on SQLite through the engine's run: the sample's
// description with 20,000 orders, its data set and control file made by
// the application builder, and a batch that writes every order's total.
// The scan of the orders runs while each record's write commits: the WAL
// file stays bounded (checkpoints pass the scan), each order is written
// once with the value the task computes, and no fsync follows each write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_builder/app_data.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "engine_run.h"
#include "job_app.h"

namespace {

constexpr int64_t kOrders = 20000;

// Each order's total becomes three times its number.
const char* const kTask = R"J({"id": 1, "name": "Orders", "file": 2, "key": 1, "expressions": ["A*3"],
  "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "Total", "field": "Total"}],
  "handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "Total", "expr": 1}]}]})J";

class SqliteBatchJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& f : d["files"])
      if (f["name"] == "Orders") f["rows"] = kOrders;
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = nlohmann::json::parse(kTask);
    }
    APP_DESC desc;
    ASSERT_EQ(app_desc_parse(d.dump(), "long.json", desc), "");
    ASSERT_EQ(app_compile_exprs(desc), "");
    std::filesystem::remove(dir_ + "/sample.db");
    ASSERT_EQ(app_data_write_sqlite(desc, app_data_generate(desc), dir_ + "/sample.db"), "");
    APP_BUILT built;
    ASSERT_EQ(app_fill(desc, built), "");
    ASSERT_EQ(job_control_file_write(built, dir_ + "/long.kvf"), "");
    engine_settings_write(dir_, dir_ + "/long.kvf", dir_ + "/sample.db");
  }
  int64_t count(const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return n;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  JOB_FOLDER job_{"quarn_long_"};
  const std::string& dir_ = job_.path;
};

TEST_F(SqliteBatchJob, ALongBatchKeepsTheWalBoundedAndWritesEveryOrderOnce) {
  ASSERT_EQ(count("SELECT count(*) FROM orders"), kOrders);
  // Every write commits alone: unchecked, the WAL would hold one frame a
  // write at least (20,000 pages of 4 KiB and more).
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{0};
  std::thread watch([&] {
    const std::string wal = dir_ + "/sample.db-wal";
    while (!done) {
      struct stat st {};
      if (::stat(wal.c_str(), &st) == 0) peak = std::max<int64_t>(peak, st.st_size);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' timeout -s KILL 600 ");
  done = true;
  watch.join();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // The total (an exact decimal of two places) of each order, as other
  // programs read it.
  EXPECT_EQ(count("SELECT count(*) FROM orders WHERE Total = OrderId * 3"), kOrders);
  RecordProperty("wal_peak_bytes", std::to_string(peak.load()));
  EXPECT_GT(peak.load(), 0);
  EXPECT_LT(peak.load(), int64_t{40} << 20) << "the WAL grew to " << peak.load() << " bytes";
}

}  // namespace
