// The SQLite gateway waits on a locked database file as long as the
// lock-wait setting (RetryOperationTime) says, and then answers 1.
#include <sqlite3.h>

#include <chrono>

#include "fm/ctx/dbms_start.h"
#include "support/sql_gw_fixture.h"

namespace {

class SqliteBusy : public SQL_GW_FIXTURE {
 protected:
  SqliteBusy() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
};

TEST_F(SqliteBusy, InitOptionIsTheLockWaitInMilliseconds) {
  env_.rec.k.retry_operation_time = 7;
  EXPECT_EQ(dbms_init_option(), 7000);
  env_.rec.k.retry_operation_time = 0;
  EXPECT_EQ(dbms_init_option(), 0);
}

TEST_F(SqliteBusy, LockedDatabaseWaitsTheSettingThenAnswersLocked) {
  env_.rec.k.retry_operation_time = 1;
  ASSERT_EQ(dbms_start(*a, SQL_DBMS), 0);
  DB_GATEWAY* g = dbms_object(*a, SQL_DBMS);
  ASSERT_NE(g, nullptr);
  // Another connection holds the write lock of the file.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t (x INTEGER); BEGIN IMMEDIATE", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  DB_DEF db{};
  db.location = location.data();
  char sql[] = "INSERT INTO t VALUES (1)";
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = gw_slots_a(g)->sql_exec(g, sql, reinterpret_cast<DSRC_DEF*>(&db));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r, 1);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 4500);  // not the gateway's 5 s default
  // Once the lock is gone the statement goes through.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_EQ(gw_slots_a(g)->sql_exec(g, sql, reinterpret_cast<DSRC_DEF*>(&db)), 0);
  sqlite3_close(other);
}

}  // namespace
