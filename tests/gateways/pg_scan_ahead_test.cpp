// PostgreSQL scans outside a transaction ask for their next batch while
// they read the one in hand, on the second session their context's scans
// share: scans read by turns with statements and other scans between them
// give every row of their own in order; a scan closed or released while
// its next batch is asked for leaves the session to the next scan and
// statement, and one whose database closes fails at its next batch; a
// FETCH that fails ahead reports its error at the row that needs it and
// leaves the session's other scans reading; scans of every size around the
// batches read every row.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

// The gateway's batches: the first, the second, and each after that while
// the rows take 100 bytes of a result each (these tables' rows of four
// digits: 512 KiB of them).
constexpr int FIRST_BATCH = 100, BATCH_ROWS = 1000, LONG_BATCH = 5242;

class PgScanAhead : public GW_TEST<PG_GW> {
 protected:
  // A table of the gateway's, its rows (ID 1..n, NAME prefix and ID, CITY
  // one of 97) written by the server.
  struct TABLE {
    SQL_TABLE t;
    SQL_VIEW v;
    ROWS rows;  // as a plain SELECT reads them
    explicit TABLE(const char* name) : t(name), v(t, 0) {}
  };
  std::unique_ptr<TABLE> table(const char* name, int n, const char* prefix) {
    auto out = std::make_unique<TABLE>(name);
    EXPECT_EQ(open_view(*a, out->t, out->v), 0);
    server(std::string("INSERT INTO \"") + name + "\" (\"ID\", \"NAME\", \"CITY\") SELECT g, '" + prefix +
           "' || g, 'c' || (g % 97) FROM generate_series(1, " + std::to_string(n) + ") AS g");
    out->rows = raw(name);
    EXPECT_EQ(out->rows.size(), static_cast<std::size_t>(n));
    return out;
  }
  void server(const std::string& sql) { EXPECT_EQ(PG_GW::exec(location, sql), ""); }
  static std::string row_of(const SQL_VIEW& v) { return std::to_string(v.id()) + ":" + v.name() + ":" + v.city(); }
  // Reads up to n rows of the open scan into rows: the last status.
  int32_t read(FM_CTX& c, SQL_VIEW& v, int n, ROWS* rows) {
    int32_t r = 0;
    for (int i = 0; i < n && (r = c.fm_exec('F', &v.rec, 1)) == 0; ++i) rows->push_back(row_of(v));
    return r;
  }
  // Every row of a scan opened now.
  ROWS all(FM_CTX& c, SQL_VIEW& v) {
    ROWS rows;
    EXPECT_EQ(c.fm_exec('o', &v.rec, 1), 0);
    EXPECT_EQ(read(c, v, 1 << 30, &rows), 60);
    c.fm_exec('c', &v.rec, 1);
    return rows;
  }
  std::string error_text(FM_CTX& c) {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(c, "SALES", text, &native, 0);
    return text;
  }
};

// Two and three scans read by turns (each its own number of rows a turn),
// a committed change of a row between turns and now and then a whole scan
// of a fourth table: each scan gives every row of its table as they were
// when it opened, in order, and ends.
TEST_F(PgScanAhead, ScansReadByTurnsGiveEveryRowOfTheirOwn) {
  struct CASE {
    std::vector<int> steps;  // rows a turn, per scan
  };
  const CASE cases[] = {{{1, 1}}, {{99, 1000}}, {{1, 7, 450}}, {{1000, 1, 101}}};
  auto t1 = table("t1", 2345, "a");
  auto t2 = table("t2", 1234, "b");
  auto t3 = table("t3", 3100, "c");
  auto other = table("t4", 300, "d");
  TABLE* tables[3] = {t1.get(), t2.get(), t3.get()};
  int change = 0;
  for (const CASE& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.steps));
    const std::size_t n = k.steps.size();
    std::vector<ROWS> want(n), got(n);
    std::vector<int32_t> end(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      want[i] = raw(("t" + std::to_string(i + 1)).c_str());
      ASSERT_EQ(a->fm_exec('o', &tables[i]->v.rec, 1), 0);
    }
    for (int turn = 0;; ++turn) {
      bool open = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (end[i] == 0) end[i] = read(*a, tables[i]->v, k.steps[i], &got[i]);
        open = open || end[i] == 0;
      }
      if (!open) break;
      ++change;
      ASSERT_EQ(fm_sql_exec(*a, ("UPDATE \"t" + std::to_string(change % n + 1) + "\" SET \"CITY\" = 'x" +
                                 std::to_string(change % 100) + "' WHERE \"ID\" = " + std::to_string(change % 1200 + 1))
                                    .c_str(),
                            "SALES"),
                0);
      if (turn % 97 == 5) {
        EXPECT_EQ(all(*a, other->v), other->rows) << turn;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(end[i], 60) << i;
      EXPECT_EQ(got[i], want[i]) << i;
      a->fm_exec('c', &tables[i]->v.rec, 1);
    }
  }
  for (TABLE* t : tables) close_view(*a, t->t, t->v);
  close_view(*a, other->t, other->v);
}

// A scan ended while the FETCH of its next batch runs (after its second
// row, at the end of its first batch, after the second row of its second
// batch, at the end of that) by its close, or by the release of its cursor
// and the table's close: the next scan reads every row, a statement runs,
// and the table scanned again gives every row.
TEST_F(PgScanAhead, AScanEndedWithItsNextBatchAskedForLeavesTheSessionToTheNext) {
  const int reads[] = {2, FIRST_BATCH, FIRST_BATCH + 2, FIRST_BATCH + BATCH_ROWS};
  for (const bool release : {false, true})
    for (const int n : reads) {
      SCOPED_TRACE(::testing::Message() << (release ? "released" : "closed") << " after " << n);
      const std::string tag = std::to_string(release) + "_" + std::to_string(n);
      const std::string first_name = "first_" + tag, next_name = "next_" + tag;
      auto first = table(first_name.c_str(), 2500, "f");
      auto next = table(next_name.c_str(), 1500, "n");
      ASSERT_EQ(a->fm_exec('o', &first->v.rec, 1), 0);
      ROWS rows;
      ASSERT_EQ(read(*a, first->v, n, &rows), 0);
      if (release)
        close_view(*a, first->t, first->v);
      else
        a->fm_exec('c', &first->v.rec, 1);
      EXPECT_EQ(all(*a, next->v), next->rows);
      EXPECT_EQ(fm_sql_exec(*a, ("UPDATE \"" + next_name + "\" SET \"CITY\" = 'y'").c_str(), "SALES"), 0);
      if (release) {
        ASSERT_EQ(open_view(*a, first->t, first->v), 0);
      }
      EXPECT_EQ(all(*a, first->v), first->rows);
      close_view(*a, first->t, first->v);
      close_view(*a, next->t, next->v);
    }
}

// The database closed (its table first) while the FETCH of a scan's next
// batch runs: the scan gives the rest of its batch in hand and then fails,
// its close touches nothing that is gone, and the database opened again
// reads every row.
TEST_F(PgScanAhead, AScanWhoseDatabaseClosesWithItsNextBatchAskedForFailsAtIt) {
  auto t = table("t", 1500, "a");
  ASSERT_EQ(a->fm_exec('o', &t->v.rec, 1), 0);
  ROWS rows;
  ASSERT_EQ(read(*a, t->v, 2, &rows), 0);
  ASSERT_EQ(fm_datafile_close(*a, &t->t.ofr), 0);
  EXPECT_EQ(fm_db_disconnect(*a, "SALES"), 1);
  const int32_t r = read(*a, t->v, 1 << 30, &rows);
  EXPECT_NE(r, 60);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(FIRST_BATCH));
  EXPECT_NE(error_text(*a).find("connection to the database was lost"), std::string::npos) << error_text(*a);
  a->fm_exec('c', &t->v.rec, 1);
  close_view(*a, t->t, t->v);
  ASSERT_EQ(open_view(*a, t->t, t->v), 0);
  EXPECT_EQ(all(*a, t->v), t->rows);
  close_view(*a, t->t, t->v);
}

// A statement whose row 1500 divides by zero (its rows in the order they
// were written; the row in the third batch, asked for while the second is
// read): read alone, its scan gives the 1,100 rows
// before that batch and then the server's error; read by turns with a
// table's scan on the same session, the same, and the other scan reads
// every row; closed before it reaches that batch, the other scan reads on
// to its end.
TEST_F(PgScanAhead, AFetchFailingAheadReportsAtTheRowThatNeedsIt) {
  enum CASE { ALONE, BY_TURNS, CLOSED_BEFORE };
  auto t = table("t", 2000, "a");
  auto other = table("other", 2200, "o");
  const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0},
                                       FLD_SPEC{'A', STOR_STRING, 8}};
  for (const CASE k : {ALONE, BY_TURNS, CLOSED_BEFORE}) {
    SCOPED_TRACE(k);
    STMT_VIEW s(specs, "SELECT \"ID\", 1000 / (\"ID\" - 1500), \"CITY\" FROM \"t\"");
    ASSERT_EQ(s.open(*a), 0);
    ASSERT_EQ(a->fm_exec('o', &s.rec, 1), 0);
    if (k != ALONE) {
      ASSERT_EQ(a->fm_exec('o', &other->v.rec, 1), 0);
    }
    const int stop = k == CLOSED_BEFORE ? 1050 : 1 << 30;
    int rows = 0;
    int32_t r = 0;
    ROWS others;
    int32_t other_end = k == ALONE ? 60 : 0;
    while (rows < stop && (r = a->fm_exec('F', &s.rec, 1)) == 0) {
      ++rows;
      ASSERT_EQ(s.num_of(0), rows);
      if (other_end == 0) other_end = read(*a, other->v, 1, &others);
    }
    if (k == CLOSED_BEFORE) {
      EXPECT_EQ(rows, 1050);
      a->fm_exec('c', &s.rec, 1);
    } else {
      EXPECT_EQ(rows, FIRST_BATCH + BATCH_ROWS);
      EXPECT_NE(r, 0);
      EXPECT_NE(r, 60);
      const std::string text = error_text(*a);
      EXPECT_NE(text.find("division by zero"), std::string::npos) << text;
      a->fm_exec('c', &s.rec, 1);
    }
    if (other_end == 0) other_end = read(*a, other->v, 1 << 30, &others);
    if (k != ALONE) {
      EXPECT_EQ(other_end, 60);
      EXPECT_EQ(others, other->rows);
      a->fm_exec('c', &other->v.rec, 1);
    }
    s.close(*a);
  }
  EXPECT_EQ(all(*a, t->v), t->rows);
  close_view(*a, t->t, t->v);
  close_view(*a, other->t, other->v);
}

// Tables of every size around the batches (smaller than the first one
// included), each read while a scan of a larger table is open on the same
// session: every row, in order, then the end.
TEST_F(PgScanAhead, ScansOfEverySizeAroundTheBatchesReadEveryRow) {
  auto big = table("big", 2500, "b");
  ASSERT_EQ(a->fm_exec('o', &big->v.rec, 1), 0);
  ROWS big_rows;
  int32_t big_end = 0;
  const int sizes[] = {0,
                       1,
                       2,
                       99,
                       FIRST_BATCH,
                       FIRST_BATCH + 1,
                       FIRST_BATCH + BATCH_ROWS,
                       FIRST_BATCH + BATCH_ROWS + 1,
                       FIRST_BATCH + BATCH_ROWS + LONG_BATCH - 1,
                       FIRST_BATCH + BATCH_ROWS + LONG_BATCH,
                       FIRST_BATCH + BATCH_ROWS + LONG_BATCH + 1,
                       FIRST_BATCH + BATCH_ROWS + 2 * LONG_BATCH + 1};
  for (const int n : sizes) {
    SCOPED_TRACE(n);
    const std::string name = "s" + std::to_string(n);
    auto t = table(name.c_str(), n, "s");
    ASSERT_EQ(a->fm_exec('o', &t->v.rec, 1), 0);
    ROWS rows;
    int32_t r = 0;
    while ((r = read(*a, t->v, 1, &rows)) == 0)
      if (big_end == 0) big_end = read(*a, big->v, 3, &big_rows);
    EXPECT_EQ(r, 60);
    EXPECT_EQ(rows, t->rows);
    EXPECT_EQ(a->fm_exec('F', &t->v.rec, 1), 60);
    a->fm_exec('c', &t->v.rec, 1);
    close_view(*a, t->t, t->v);
  }
  if (big_end == 0) big_end = read(*a, big->v, 1 << 30, &big_rows);
  EXPECT_EQ(big_end, 60);
  EXPECT_EQ(big_rows, big->rows);
  a->fm_exec('c', &big->v.rec, 1);
  close_view(*a, big->t, big->v);
}

}  // namespace
