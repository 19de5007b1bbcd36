// A PostgreSQL scan whose connection went while it was open: the database
// closed under it, its session replaced after the server ended it inside a
// transaction, its second session replaced by a later scan, the session
// ended while the FETCH of its next batch runs. Its next batch fails with
// the lost connection (the rows of the batch in hand are still read), its
// close touches nothing that is gone, and the scans after it read every
// row.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int ROWS_KEPT = 150;  // more than a scan's first batch
constexpr int FIRST_BATCH = 100;
constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;  // the kinds of fm_trans

class PgScanConn : public GW_TEST<PG_GW> {
 protected:
  // The sessions on "sales" but the asker's own.
  std::set<std::string> sessions() {
    std::set<std::string> pids;
    PGconn* c = PQconnectdb(location.c_str());
    PGresult* r = PQexec(c, "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND datname = 'sales'");
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) pids.insert(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return pids;
  }
  // The server ends every session of the engine on "sales".
  void drop_all() {
    PGconn* c = PQconnectdb(location.c_str());
    PQclear(PQexec(c, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                      "AND datname = 'sales'"));
    PQfinish(c);
    for (int i = 0; i < 500 && !sessions().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void fill(SQL_TABLE& t) {
    SQL_VIEW w(t, 0);
    ASSERT_EQ(open_view(*a, t, w), 0);
    for (int i = 1; i <= ROWS_KEPT; ++i) {
      w.set(i, "Kept", "Rome");
      ASSERT_EQ(a->fm_exec('I', &w.rec, 1), 0) << i;
    }
    a->fm_exec('e', &w.rec, 1);
    a->fm_exec('r', &w.rec, 1);
  }
  // Reads on until the scan ends: the rows read and the last status.
  int32_t read_on(SQL_VIEW& v, int* rows) {
    int32_t r = 0;
    while ((r = a->fm_exec('F', &v.rec, 1)) == 0) ++*rows;
    return r;
  }
};

// A table's look-up at an open is the session's own statement: on the
// session that replaces one the server ended, a table dropped meanwhile is
// made again (the look-up asks the new session, not the old one's answer)
// and the open after that finds it.
TEST_F(PgScanConn, ATableIsLookedUpAgainOnTheSessionThatReplacesOne) {
  SQL_TABLE t("looked_up");
  auto open_close = [&] {
    const int32_t r = fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N');
    const int32_t created = t.ofr.created;
    if (r == 0) {
      EXPECT_EQ(fm_datafile_close(*a, &t.ofr), 0);
    }
    return std::make_pair(r, created);
  };
  EXPECT_EQ(open_close(), std::make_pair(0, 1));
  EXPECT_EQ(open_close(), std::make_pair(0, 0));
  drop_all();
  ASSERT_EQ(PG_GW::exec(location, "DROP TABLE \"looked_up\""), "");
  // Outside a transaction the next statement replaces the session.
  EXPECT_EQ(fm_sql_exec(*a, "SELECT 1", "SALES"), 0);
  EXPECT_EQ(open_close(), std::make_pair(0, 1));
  EXPECT_EQ(open_close(), std::make_pair(0, 0));
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  EXPECT_EQ(scan(*a, v).size(), 0u);
  close_view(*a, t, v);
}

// The database closed (its table closed first) while a scan of it is open,
// outside a transaction (on the second session) and inside one (on the
// session itself, held past the commit); the scan is read on and closed, and the database opened
// again reads every row.
TEST_F(PgScanConn, AScanOfAClosedDatabaseFailsAtItsNextBatch) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside a transaction" : "outside");
    const std::string name = inside ? "closed_in" : "closed_out";
    SQL_TABLE t(name.c_str());
    fill(t);
    SQL_VIEW v(t, 0);
    ASSERT_EQ(open_view(*a, t, v), 0);
    if (inside) {
      ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    }
    ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
    if (inside) {
      EXPECT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0);
    }
    ASSERT_EQ(fm_datafile_close(*a, &t.ofr), 0);
    EXPECT_EQ(fm_db_disconnect(*a, "SALES"), 1);
    int rows = 1;
    const int32_t r = read_on(v, &rows);
    EXPECT_NE(r, 60);
    EXPECT_EQ(rows, FIRST_BATCH);
    a->fm_exec('c', &v.rec, 1);
    a->fm_exec('e', &v.rec, 1);
    a->fm_exec('r', &v.rec, 1);
    SQL_VIEW again(t, 0);
    ASSERT_EQ(open_view(*a, t, again), 0);
    EXPECT_EQ(scan(*a, again).size(), static_cast<std::size_t>(ROWS_KEPT));
    close_view(*a, t, again);
  }
}

// Inside a transaction the server ends the session; a statement replaces
// it. The scan the transaction had open is gone with the old session.
TEST_F(PgScanConn, AScanOfAReplacedSessionFailsAtItsNextBatch) {
  SQL_TABLE t("replaced");
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
  drop_all();
  // The transaction went with the session: the statement fails, and its
  // rollback replaces the session.
  EXPECT_NE(fm_sql_exec(*a, "SELECT 1", "SALES"), 0);
  EXPECT_EQ(fm_trans(*a, ROLLBACK, 'W', 0), 0);
  int rows = 1;
  const int32_t r = read_on(v, &rows);
  EXPECT_NE(r, 60);
  EXPECT_EQ(rows, FIRST_BATCH);
  a->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(scan(*a, v).size(), static_cast<std::size_t>(ROWS_KEPT));
  close_view(*a, t, v);
}

// Outside a transaction the scans live on the second session; the server
// ends it, and the next scan replaces it. The older scan fails at its next
// batch, and its close leaves the new session's scan reading.
TEST_F(PgScanConn, AScanOfAReplacedSecondSessionFailsAndItsCloseLeavesTheNewOne) {
  SQL_TABLE t("second");
  fill(t);
  SQL_VIEW old(t, 0), fresh(t, 0);
  ASSERT_EQ(open_view(*a, t, old), 0);
  ASSERT_EQ(open_view(*a, t, fresh), 0);
  ASSERT_EQ(a->fm_exec('o', &old.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &old.rec, 1), 0);
  drop_all();
  ASSERT_EQ(a->fm_exec('o', &fresh.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &fresh.rec, 1), 0);
  int rows = 1;
  const int32_t r = read_on(old, &rows);
  EXPECT_NE(r, 60);
  EXPECT_EQ(rows, FIRST_BATCH);
  a->fm_exec('c', &old.rec, 1);
  int fresh_rows = 1;
  EXPECT_EQ(read_on(fresh, &fresh_rows), 60);
  EXPECT_EQ(fresh_rows, ROWS_KEPT);
  a->fm_exec('c', &fresh.rec, 1);
  EXPECT_EQ(scan(*a, old).size(), static_cast<std::size_t>(ROWS_KEPT));
  a->fm_exec('e', &fresh.rec, 1);
  a->fm_exec('r', &fresh.rec, 1);
  close_view(*a, t, old);
}

// The server ends the sessions while the FETCH of a scan's next batch runs
// (a statement whose rows after its first batch take the server a while),
// found by the scan's own next batch or first by another scan's open, which
// replaces the second session: the scan gives its first batch and then
// fails with the lost connection; the other scan and the one after read
// every row.
TEST_F(PgScanConn, AScanWhoseNextBatchRunsWhenTheSessionEndsFailsAtThatBatch) {
  for (const bool other_first : {false, true}) {
    SCOPED_TRACE(other_first ? "found by another scan" : "found by its next batch");
    const std::string name = other_first ? "ended_other" : "ended_own";
    SQL_TABLE t(name.c_str());
    fill(t);
    SQL_VIEW v(t, 0);
    ASSERT_EQ(open_view(*a, t, v), 0);
    STMT_VIEW s({FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 10}, FLD_SPEC{'A', STOR_STRING, 8}},
                "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"" + name +
                    "\" WHERE \"ID\" <= 100 OR pg_sleep(0.05)::text = ''");
    ASSERT_EQ(s.open(*a), 0);
    ASSERT_EQ(a->fm_exec('o', &s.rec, 1), 0);
    int rows = 0;
    int32_t r = 0;
    // The second row asks for the next batch.
    for (; rows < 2 && (r = a->fm_exec('F', &s.rec, 1)) == 0; ++rows) {
    }
    ASSERT_EQ(rows, 2);
    drop_all();
    if (other_first) {
      EXPECT_EQ(scan(*a, v).size(), static_cast<std::size_t>(ROWS_KEPT));
    }
    while ((r = a->fm_exec('F', &s.rec, 1)) == 0) ++rows;
    EXPECT_EQ(rows, FIRST_BATCH);
    EXPECT_NE(r, 60);
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*a, "SALES", text, &native, 0);
    EXPECT_NE(std::string(text).find("connection to the database was lost"), std::string::npos) << text;
    a->fm_exec('c', &s.rec, 1);
    s.close(*a);
    EXPECT_EQ(scan(*a, v).size(), static_cast<std::size_t>(ROWS_KEPT));
    close_view(*a, t, v);
  }
}

}  // namespace
