// A batch that meets a row another program holds on PostgreSQL: the
// engine waits up to "RetryOperationTime" and goes on when the holder lets
// go (exit 0, nothing said, every row written once), or fails after the
// time-out with one line naming the lock and exit 1. The holder is a plain
// libpq session with the row locked FOR UPDATE; the rows are read back by
// SQL over the same database.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "app_job.h"
#include "engine_run.h"
#include "support/test_pg_server.h"

namespace {

constexpr int ORDERS = 40;
constexpr int HELD = 17;  // the order the holder locks

std::string cents_of(int id) { return std::to_string(1000 + id * 37); }

bool pg_ok(PGconn* c, const std::string& sql, std::string* why) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  if (!ok && why) *why = PQerrorMessage(c);
  PQclear(r);
  return ok;
}

class PgLockJob : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = std::make_unique<JOB_FOLDER>("quarn_pglock_");
    ASSERT_FALSE(job_->path.empty());
    dir_ = job_->path;
    std::string why;
    if (!TEST_PG_SERVER::get().ensure(&why)) GTEST_SKIP() << why;
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
    PQclear(PQexec(c, "DROP DATABASE IF EXISTS pglockjob"));
    PQclear(PQexec(c, "CREATE DATABASE pglockjob"));
    PQfinish(c);
    database_ = TEST_PG_SERVER::get().conninfo("pglockjob");
    c = PQconnectdb(database_.c_str());
    std::string sql =
        "CREATE TABLE \"orders\" (\"qn_rowid\" BIGSERIAL PRIMARY KEY, \"OrderId\" BIGINT, \"Customer\" TEXT COLLATE \"C\","
        " \"Cents\" BIGINT); INSERT INTO \"orders\" (\"OrderId\", \"Customer\", \"Cents\") VALUES ";
    for (int i = 1; i <= ORDERS; ++i)
      sql += std::string(i > 1 ? ", " : "") + "(" + std::to_string(i) + ", 'Customer " + std::to_string(i) + "', " +
             cents_of(i) + ")";
    ASSERT_TRUE(pg_ok(c, sql, &why)) << why;
    PQfinish(c);
    ASSERT_EQ(app_kvf_write(slurp(QUARN_SOURCE_DIR "/tests/apps/trans_lost_update/app.json"), "app.json",
                            dir_ + "/app.kvf"),
              "");
  }
  void TearDown() override { job_.reset(); }

  void settings(int retry_seconds) {
    engine_settings_write(dir_, dir_ + "/app.kvf", database_,
                          "MultiUser = Y\r\nRetryOperationTime = " + std::to_string(retry_seconds) + "\r\n", "",
                          "QNPGSQL");
  }
  std::map<int, std::string> cents() {
    std::map<int, std::string> out;
    PGconn* c = PQconnectdb(database_.c_str());
    PGresult* r = PQexec(c, "SELECT \"OrderId\", \"Cents\" FROM \"orders\" ORDER BY \"OrderId\"");
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i)
      out[std::stoi(PQgetvalue(r, i, 0))] = PQgetvalue(r, i, 1);
    PQclear(r);
    PQfinish(c);
    return out;
  }
  // A session holding order HELD locked in an open transaction.
  PGconn* holder() {
    PGconn* c = PQconnectdb(database_.c_str());
    std::string why;
    EXPECT_TRUE(pg_ok(c, "BEGIN; SELECT 1 FROM \"orders\" WHERE \"OrderId\" = " + std::to_string(HELD) + " FOR UPDATE",
                      &why))
        << why;
    return c;
  }
  RUN run(double* seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' timeout -k 5 120 ");
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }

  std::unique_ptr<JOB_FOLDER> job_;
  std::string dir_, database_;
};

TEST_F(PgLockJob, AHolderThatLetsGoWithinTheRetryTimeIsWaitedFor) {
  settings(30);
  PGconn* h = holder();
  std::thread release([h] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PQclear(PQexec(h, "COMMIT"));
  });
  double seconds = 0;
  const RUN r = run(&seconds);
  release.join();
  PQfinish(h);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_GE(seconds, 2.5);
  const std::map<int, std::string> after = cents();
  ASSERT_EQ(after.size(), static_cast<std::size_t>(ORDERS));
  for (int i = 1; i <= ORDERS; ++i) EXPECT_EQ(after.at(i), std::to_string(std::stoll(cents_of(i)) + 1)) << "order " << i;
}

TEST_F(PgLockJob, AHolderThatKeepsTheRowFailsTheRunAfterTheRetryTimeWithOneLine) {
  settings(2);
  PGconn* h = holder();
  double seconds = 0;
  const RUN r = run(&seconds);
  PQclear(PQexec(h, "ROLLBACK"));
  PQfinish(h);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out.rfind("quarn: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Locked by another user"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RetryOperationTime"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Orders"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 30.0);
  // The run's transaction was given up whole: nothing it changed stays.
  const std::map<int, std::string> after = cents();
  ASSERT_EQ(after.size(), static_cast<std::size_t>(ORDERS));
  for (int i = 1; i <= ORDERS; ++i) EXPECT_EQ(after.at(i), cents_of(i)) << "order " << i;
}

}  // namespace
