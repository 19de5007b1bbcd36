// A PostgreSQL scan's first batch, which comes with its DECLARE, and the
// CLOSE of a scan on the second session, which waits for the session's next
// command: a DECLARE, a FETCH sent ahead, a DECLARE that fails, the end of
// the session's transaction with its last scan, the database closed, the
// session ended by the server. Every scan reads every row it should, and
// the session stays usable.
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int FIRST_BATCH = 100;
constexpr int BEGIN = 1, COMMIT = 6;  // the kinds of fm_trans

class PgScanClose : public GW_TEST<PG_GW> {
 protected:
  void server(const std::string& sql) { EXPECT_EQ(PG_GW::exec(location, sql), ""); }
  // Rows 1..n (NAME "r" and ID, CITY "c" and ID) written into the table by
  // the server.
  void rows_in(const std::string& name, int n) {
    if (n > 0)
      server("INSERT INTO \"" + name + "\" (\"ID\", \"NAME\", \"CITY\") SELECT g, 'r' || g, 'c' || g " +
             "FROM generate_series(1, " + std::to_string(n) + ") AS g");
  }
  static std::string row_of(const SQL_VIEW& v) { return std::to_string(v.id()) + ":" + v.name() + ":" + v.city(); }
  // Reads up to n rows of the open scan into rows: the last status.
  int32_t read(SQL_VIEW& v, int n, ROWS* rows) {
    int32_t r = 0;
    for (int i = 0; i < n && (r = a->fm_exec('F', &v.rec, 1)) == 0; ++i) rows->push_back(row_of(v));
    return r;
  }
  // Opens, reads to its end and closes a scan: its rows.
  ROWS whole(SQL_VIEW& v) {
    ROWS rows;
    EXPECT_EQ(a->fm_exec('o', &v.rec, 1), 0) << error_text();
    EXPECT_EQ(read(v, 1 << 30, &rows), 60) << error_text();
    a->fm_exec('c', &v.rec, 1);
    return rows;
  }
  std::string error_text() {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*a, "SALES", text, &native, 0);
    return text;
  }
  // The server ends every session of the engine on "sales".
  void drop_all() {
    const char* others = "pid <> pg_backend_pid() AND datname = 'sales'";
    server(std::string("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE ") + others);
    for (int i = 0; i < 500; ++i) {
      PGconn* c = PQconnectdb(location.c_str());
      PGresult* r = PQexec(c, (std::string("SELECT count(*) FROM pg_stat_activity WHERE ") + others).c_str());
      const bool gone = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "0";
      PQclear(r);
      PQfinish(c);
      if (gone) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// A scan's first batch comes with its open: scans of 0 to 250 rows, outside
// a transaction (on the second session, beside another scan and as its
// only one) and inside one (the transaction's own rows, a run of savepoints
// of changes open), read every row in order and end where the rows do; the
// transaction commits what it wrote before and after.
TEST_F(PgScanClose, AScansFirstBatchComesWithItsOpen) {
  int round = 0;
  for (const int n : {0, 1, FIRST_BATCH - 1, FIRST_BATCH, FIRST_BATCH + 1, 250}) {
    for (const bool inside : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (inside ? " rows inside a transaction" : " rows outside"));
      const std::string name = "first" + std::to_string(round++);
      SQL_TABLE t(name.c_str());
      SQL_VIEW v(t, 0), other(t, 0);
      ASSERT_EQ(open_view(*a, t, v), 0);
      ASSERT_EQ(open_view(*a, t, other), 0);
      ROWS want;
      if (inside) {
        ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
        for (int i = 1; i <= n; ++i) {
          v.set(i, ("r" + std::to_string(i)).c_str(), ("c" + std::to_string(i)).c_str());
          ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0) << i;
        }
      } else {
        rows_in(name, n);
      }
      for (int i = 1; i <= n; ++i) want.push_back(std::to_string(i) + ":r" + std::to_string(i) + ":c" + std::to_string(i));
      // Alone, then beside another scan read past its first row.
      EXPECT_EQ(whole(v), want);
      ROWS beside;
      ASSERT_EQ(a->fm_exec('o', &other.rec, 1), 0) << error_text();
      ASSERT_EQ(read(other, 2, &beside), n >= 2 ? 0 : 60);
      EXPECT_EQ(whole(v), want);
      EXPECT_EQ(read(other, 1 << 30, &beside), 60) << error_text();
      EXPECT_EQ(beside, want);
      a->fm_exec('c', &other.rec, 1);
      if (inside) {
        insert_rows(*a, v, {{1000, "Last", "Oslo"}});
        EXPECT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
        want.push_back("1000:Last:Oslo");
      }
      EXPECT_EQ(raw(name.c_str()), want);
      close_view(*a, t, other);
      close_view(*a, t, v);
    }
  }
}

// A scan closed on the second session while another reads on there: its
// CLOSE waits for the session's next command, whichever that is. The scan
// that reads on, every scan opened after and the session's next
// transaction read every row (a CLOSE sent twice, or on a session that no
// longer has the cursor, would fail the command it travels with).
TEST_F(PgScanClose, AWaitingCloseTravelsWithTheSessionsNextCommand) {
  enum NEXT { DECLARE, FETCH_AHEAD, DECLARE_FAILS, LAST_SCAN_ENDS, DATABASE_CLOSED };
  int round = 0;
  for (const NEXT next : {DECLARE, FETCH_AHEAD, DECLARE_FAILS, LAST_SCAN_ENDS, DATABASE_CLOSED}) {
    SCOPED_TRACE(next);
    const std::string tag = std::to_string(round++);
    const std::string outer = "outer" + tag, inner = "inner" + tag;
    SQL_TABLE to(outer.c_str()), ti(inner.c_str());
    SQL_VIEW o(to, 0), i1(ti, 0), i2(ti, 0);
    ASSERT_EQ(open_view(*a, to, o), 0);
    ASSERT_EQ(open_view(*a, ti, i1), 0);
    ASSERT_EQ(open_view(*a, ti, i2), 0);
    rows_in(outer, 2345);
    rows_in(inner, 3);
    const ROWS want_outer = raw(outer.c_str()), want_inner = raw(inner.c_str());
    ASSERT_EQ(a->fm_exec('o', &o.rec, 1), 0);
    ROWS got;
    // The first row only: no batch is asked for ahead yet.
    ASSERT_EQ(read(o, 1, &got), 0);
    // Three scans opened and closed in turn: each CLOSE waits, and goes
    // with the next one's open.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(whole(i1), want_inner) << k;
    std::unique_ptr<STMT_VIEW> s;
    switch (next) {
      case DECLARE: EXPECT_EQ(whole(i2), want_inner); break;
      case FETCH_AHEAD: break;  // the next row read asks for the next batch
      case DECLARE_FAILS:
        s = std::make_unique<STMT_VIEW>(std::vector<FLD_SPEC>{FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}},
                                        "SELECT 1 / 0 FROM \"" + inner + "\"");
        ASSERT_EQ(s->open(*a), 0);
        EXPECT_NE(a->fm_exec('o', &s->rec, 1), 0);
        EXPECT_NE(error_text().find("division by zero"), std::string::npos) << error_text();
        a->fm_exec('c', &s->rec, 1);
        s->close(*a);
        EXPECT_EQ(whole(i2), want_inner);
        break;
      case LAST_SCAN_ENDS:
        a->fm_exec('c', &o.rec, 1);
        EXPECT_EQ(whole(i2), want_inner);
        EXPECT_EQ(whole(o), want_outer);
        break;
      case DATABASE_CLOSED:
        a->fm_exec('c', &o.rec, 1);
        close_view(*a, to, o);
        close_view(*a, ti, i1);
        close_view(*a, ti, i2);
        EXPECT_EQ(fm_db_disconnect(*a, "SALES"), 1);
        ASSERT_EQ(open_view(*a, to, o), 0);
        ASSERT_EQ(open_view(*a, ti, i1), 0);
        ASSERT_EQ(open_view(*a, ti, i2), 0);
        EXPECT_EQ(whole(i1), want_inner);
        EXPECT_EQ(whole(o), want_outer);
        break;
    }
    if (next != LAST_SCAN_ENDS && next != DATABASE_CLOSED) {
      EXPECT_EQ(read(o, 1 << 30, &got), 60) << error_text();
      EXPECT_EQ(got, want_outer);
      a->fm_exec('c', &o.rec, 1);
    }
    // The session's next transaction.
    EXPECT_EQ(whole(i1), want_inner);
    EXPECT_EQ(whole(o), want_outer);
    close_view(*a, to, o);
    close_view(*a, ti, i1);
    close_view(*a, ti, i2);
  }
}

// The server ends the sessions while a closed scan's CLOSE waits on the
// second session: the next scan's open (which replaces the session, the
// waiting CLOSE gone with the old one) or the other scan's next batch
// (which fails with the lost connection) finds it. The scans after read
// every row.
TEST_F(PgScanClose, ASessionEndedWithACloseWaitingIsReplaced) {
  int round = 0;
  for (const bool open_first : {true, false}) {
    SCOPED_TRACE(open_first ? "found by a scan's open" : "found by the other scan's next batch");
    const std::string tag = std::to_string(round++);
    const std::string outer = "lost_outer" + tag, inner = "lost_inner" + tag;
    SQL_TABLE to(outer.c_str()), ti(inner.c_str());
    SQL_VIEW o(to, 0), i(ti, 0);
    ASSERT_EQ(open_view(*a, to, o), 0);
    ASSERT_EQ(open_view(*a, ti, i), 0);
    rows_in(outer, 150);
    rows_in(inner, 3);
    const ROWS want_outer = raw(outer.c_str()), want_inner = raw(inner.c_str());
    ASSERT_EQ(a->fm_exec('o', &o.rec, 1), 0);
    ROWS got;
    ASSERT_EQ(read(o, 1, &got), 0);
    EXPECT_EQ(whole(i), want_inner);
    drop_all();
    if (open_first) {
      EXPECT_EQ(whole(i), want_inner);
    }
    // The rows of the batch in hand are read, then the next one fails.
    const int32_t r = read(o, 1 << 30, &got);
    EXPECT_NE(r, 0);
    EXPECT_NE(r, 60);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(FIRST_BATCH));
    a->fm_exec('c', &o.rec, 1);
    EXPECT_EQ(whole(i), want_inner);
    EXPECT_EQ(whole(o), want_outer);
    close_view(*a, to, o);
    close_view(*a, ti, i);
  }
}

}  // namespace
