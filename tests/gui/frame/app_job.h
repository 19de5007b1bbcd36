// What the jobs over a builder-made application share: the control file
// written from a description text, statements on an SQLite file, and the
// sample's orders as SQLite holds them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "job_app.h"

// The control file of the description text, written flat into kvf: "" or
// what went wrong.
inline std::string app_kvf_write(const std::string& description, const std::string& source, const std::string& kvf) {
  APP_BUILT built;
  std::string e = job_app_fill(description, source.c_str(), built);
  if (e.empty()) e = job_control_file_write(built, kvf);
  return e;
}

inline void sqlite_file_exec(const std::string& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// An order of the sample as SQLite holds it.
struct SAMPLE_ORDER {
  int64_t id = 0;
  int64_t cust = 0;
  std::optional<std::string> status;  // null: no status
};

// The sample's orders in the SQLite file, by their id.
inline std::vector<SAMPLE_ORDER> sample_orders_read(const std::string& db_file) {
  std::vector<SAMPLE_ORDER> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT OrderId, CustId, Status FROM orders ORDER BY OrderId", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    SAMPLE_ORDER o;
    o.id = sqlite3_column_int64(st, 0);
    o.cust = sqlite3_column_int64(st, 1);
    if (sqlite3_column_type(st, 2) != SQLITE_NULL) o.status = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    out.push_back(o);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A job in a folder of its own with a copy of the sample's database, some
// of whose orders have no status.
class SAMPLE_JOB : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = std::make_unique<JOB_FOLDER>("quarn_job_");
    ASSERT_FALSE(job_->path.empty());
    dir_ = job_->path;
    sqlite_file_exec(dir_ + "/sample.db", "UPDATE orders SET Status = NULL WHERE OrderId % 7 = 3");
  }
  void TearDown() override { job_.reset(); }
  std::vector<SAMPLE_ORDER> orders() { return sample_orders_read(dir_ + "/sample.db"); }
  std::unique_ptr<JOB_FOLDER> job_;
  std::string dir_;
};
