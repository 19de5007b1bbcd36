// A PostgreSQL scan whose open or batch fails on the server: outside a
// transaction, the second session's other scans read on to their end and
// the next scan opens; inside a transaction, the transaction goes on, and
// its commit keeps every write made before and after the failed scan.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;  // the kinds of fm_trans

class PgScanFail : public GW_TEST<PG_GW> {
 protected:
  void server(const std::string& sql) { EXPECT_EQ(PG_GW::exec(location, sql), ""); }
  // Rows 1..n (NAME "r" and ID, CITY "c" and ID) written into the table by
  // the server.
  void rows_in(const char* name, int n) {
    server(std::string("INSERT INTO \"") + name + "\" (\"ID\", \"NAME\", \"CITY\") SELECT g, 'r' || g, 'c' || g " +
           "FROM generate_series(1, " + std::to_string(n) + ") AS g");
  }
  static std::string row_of(const SQL_VIEW& v) { return std::to_string(v.id()) + ":" + v.name() + ":" + v.city(); }
  // Reads up to n rows of the open scan into rows: the last status.
  int32_t read(SQL_VIEW& v, int n, ROWS* rows) {
    int32_t r = 0;
    for (int i = 0; i < n && (r = a->fm_exec('F', &v.rec, 1)) == 0; ++i) rows->push_back(row_of(v));
    return r;
  }
  std::string error_text() {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*a, "SALES", text, &native, 0);
    return text;
  }
  // A statement whose DECLARE fails (zero_row 0: its constant division is
  // worked out when the server plans it), or whose scan fails at the row
  // zero_row (in the order the rows were written), which divides by zero:
  // 50 in the first batch, which travels with the DECLARE, 150 in the
  // second.
  static std::unique_ptr<STMT_VIEW> failing(int zero_row, const char* table) {
    const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}};
    const std::string q = std::string("\"") + table + "\"";
    return std::make_unique<STMT_VIEW>(specs, zero_row == 0 ? "SELECT \"ID\", 1 / 0 FROM " + q
                                                            : "SELECT \"ID\", 1000 / (\"ID\" - " +
                                                                  std::to_string(zero_row) + ") FROM " + q);
  }
};

// Outside a transaction, a scan opened while two others are open on the
// second session (each read past its first row, so that its next batch is
// asked for) fails at its DECLARE or at the first FETCH sent with it: a
// statement whose plan divides by zero, one whose 50th row does, a table
// dropped behind the engine's back. The others read every row of theirs to
// the end, and a scan opened next reads every row.
TEST_F(PgScanFail, AFailedOpenOnTheSecondSessionLeavesItsOtherScansReading) {
  enum CASE { PLAN_FAILS, FIRST_BATCH_FAILS, TABLE_DROPPED };
  int round = 0;
  for (const CASE k : {PLAN_FAILS, FIRST_BATCH_FAILS, TABLE_DROPPED}) {
    SCOPED_TRACE(k);
    const std::string tag = std::to_string(round++);
    const std::string n1 = "one" + tag, n2 = "two" + tag, gone = "gone" + tag;
    SQL_TABLE t1(n1.c_str()), t2(n2.c_str()), tg(gone.c_str());
    SQL_VIEW v1(t1, 0), v2(t2, 0), vg(tg, 0);
    ASSERT_EQ(open_view(*a, t1, v1), 0);
    ASSERT_EQ(open_view(*a, t2, v2), 0);
    ASSERT_EQ(open_view(*a, tg, vg), 0);
    rows_in(n1.c_str(), 2345);
    rows_in(n2.c_str(), 1500);
    const ROWS want1 = raw(n1.c_str()), want2 = raw(n2.c_str());
    ASSERT_EQ(a->fm_exec('o', &v1.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('o', &v2.rec, 1), 0);
    ROWS got1, got2;
    ASSERT_EQ(read(v1, 5, &got1), 0);
    ASSERT_EQ(read(v2, 3, &got2), 0);
    std::unique_ptr<STMT_VIEW> s;
    if (k != TABLE_DROPPED) {
      s = failing(k == PLAN_FAILS ? 0 : 50, n1.c_str());
      ASSERT_EQ(s->open(*a), 0);
      EXPECT_NE(a->fm_exec('o', &s->rec, 1), 0);
      EXPECT_NE(error_text().find("division by zero"), std::string::npos) << error_text();
      a->fm_exec('c', &s->rec, 1);
    } else {
      server("DROP TABLE \"" + gone + "\"");
      EXPECT_NE(a->fm_exec('o', &vg.rec, 1), 0);
      EXPECT_NE(error_text().find("does not exist"), std::string::npos) << error_text();
      a->fm_exec('c', &vg.rec, 1);
    }
    EXPECT_EQ(read(v1, 1 << 30, &got1), 60) << error_text();
    EXPECT_EQ(read(v2, 1 << 30, &got2), 60) << error_text();
    EXPECT_EQ(got1, want1);
    EXPECT_EQ(got2, want2);
    a->fm_exec('c', &v1.rec, 1);
    a->fm_exec('c', &v2.rec, 1);
    ROWS again;
    ASSERT_EQ(a->fm_exec('o', &v2.rec, 1), 0);
    EXPECT_EQ(read(v2, 1 << 30, &again), 60);
    EXPECT_EQ(again, want2);
    a->fm_exec('c', &v2.rec, 1);
    if (s) s->close(*a);
    close_view(*a, t1, v1);
    close_view(*a, t2, v2);
    close_view(*a, tg, vg);
  }
}

// Inside a transaction: writes (a run of savepoints of changes open), a
// scan that fails at its DECLARE, at the first FETCH sent with it or at its
// second batch, more writes, a scan that reads, then the commit: every
// write is kept.
TEST_F(PgScanFail, AFailedScanInsideATransactionKeepsItsWrites) {
  struct CASE {
    const char* what;
    int zero_row;  // failing()
    int rows;      // the rows read before the failure
  };
  int round = 0;
  for (const CASE& k : {CASE{"fails at its open", 0, 0}, CASE{"fails at its first batch", 50, 0},
                        CASE{"fails at its second batch", 150, 100}}) {
    SCOPED_TRACE(k.what);
    const std::string tag = std::to_string(round++);
    const std::string src = "src" + tag, dst = "dst" + tag;
    SQL_TABLE ts(src.c_str()), td(dst.c_str());
    SQL_VIEW vs(ts, 0), vd(td, 0);
    ASSERT_EQ(open_view(*a, ts, vs), 0);
    ASSERT_EQ(open_view(*a, td, vd), 0);
    rows_in(src.c_str(), 300);
    std::unique_ptr<STMT_VIEW> s = failing(k.zero_row, src.c_str());
    ASSERT_EQ(s->open(*a), 0);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    insert_rows(*a, vd, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cy", "Bonn"}});
    int32_t r = a->fm_exec('o', &s->rec, 1);
    int rows = 0;
    while (r == 0 && (r = a->fm_exec('F', &s->rec, 1)) == 0) ++rows;
    EXPECT_NE(r, 0);
    EXPECT_NE(r, 60);
    EXPECT_EQ(rows, k.rows);
    EXPECT_NE(error_text().find("division by zero"), std::string::npos) << error_text();
    a->fm_exec('c', &s->rec, 1);
    insert_rows(*a, vd, {{4, "Dan", "Lima"}});
    ROWS read_back;
    ASSERT_EQ(a->fm_exec('o', &vd.rec, 1), 0) << error_text();
    EXPECT_EQ(read(vd, 1 << 30, &read_back), 60) << error_text();
    EXPECT_EQ(read_back, (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cy:Bonn", "4:Dan:Lima"}));
    a->fm_exec('c', &vd.rec, 1);
    insert_rows(*a, vd, {{5, "Eve", "Kiev"}});
    const int32_t commit = fm_trans(*a, COMMIT, 'W', 0);
    EXPECT_EQ(commit, 0) << error_text();
    if (commit != 0) fm_trans(*a, ROLLBACK, 'W', 0);
    EXPECT_EQ(raw(dst.c_str()),
              (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cy:Bonn", "4:Dan:Lima", "5:Eve:Kiev"}));
    s->close(*a);
    close_view(*a, ts, vs);
    close_view(*a, td, vd);
  }
}

}  // namespace
