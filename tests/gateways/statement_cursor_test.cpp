// A statement's rows read as a cursor, on real SQLite files and a
// throw-away PostgreSQL server: every storage kind and NULL in the result
// (against the same rows read through a table cursor), parameters bound
// (quotes and semicolons in a value change nothing), bad SQL, statements
// that are not one query and parameter marks of the text's own refused at
// the table open, the rows read only; the in-memory DBMS and the remote
// road refuse what they cannot run.
#include <type_traits>

#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

template <class G>
class StatementCursor : public GW_TEST<G> {
 protected:
  static constexpr bool pg = std::is_same_v<G, PG_GW>;
  // Every row of the open statement as the fields' texts ("|" between);
  // the scan's last status in *end.
  std::vector<std::string> rows(STMT_VIEW& v, int32_t* end = nullptr) {
    std::vector<std::string> out;
    EXPECT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    int32_t r = 0;
    while ((r = this->a->fm_exec('F', &v.rec, 1)) == 0) {
      std::string line;
      for (int32_t f = 0; f < v.rec.field_count; ++f)
        line += (f ? "|" : "") + (v.def_of(f).attribute == 'N' ? std::to_string(v.num_of(f)) : v.text_of(f));
      out.push_back(line);
    }
    if (end) *end = r;
    this->a->fm_exec('c', &v.rec, 1);
    return out;
  }
  // The customers 1..6, one of them with a quote in its name.
  void customers() {
    SQL_TABLE t("customers");
    SQL_VIEW w(t);
    ASSERT_EQ(this->open_view(*this->a, t, w), 0);
    this->insert_rows(*this->a, w, {{1, "Ann", "Oslo"}, {2, "O'Brien", "Rome"}, {3, "Cy", "Oslo"},
                                    {4, "Di", "Rome"}, {5, "Ed", "Oslo"}, {6, "x' OR '1", "Bonn"}});
    this->close_view(*this->a, t, w);
  }
  static std::vector<FLD_SPEC> customer_specs() {
    return {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 10}, FLD_SPEC{'A', STOR_STRING, 8}};
  }
  int32_t customer_count() { return static_cast<int32_t>(this->raw("customers").size()); }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(StatementCursor, SQL_GATEWAYS, GW_NAMES);

// One row of every kind of value and one of NULLs, read by a statement and
// by a table cursor over the same fields: the same bytes, the statement's
// NULL flags set on the NULL row only, the BLOB's data whole.
TYPED_TEST(StatementCursor, EveryKindOfValueAndNullReadAsATableCursorReadsThem) {
  const std::vector<FLD_SPEC> specs = {
      FLD_SPEC{'A', STOR_STRING, 10},        FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0, 1},
      FLD_SPEC{'N', STOR_FLOAT, 8, 9, 4, 1}, FLD_SPEC{'D', STOR_INT_DATE, 4},
      FLD_SPEC{'T', STOR_INT_TIME, 4},       FLD_SPEC{'B', STOR_INT_LOGICAL, 2},
      FLD_SPEC{'N', STOR_PACKED, 5, 7, 2, 1}, FLD_SPEC{'O', STOR_BLOB, static_cast<int32_t>(sizeof(BLOB_TYPE))}};
  const char* names[8] = {"NAME", "QTY", "PRICE", "DAY", "AT", "OK", "AMOUNT", "DATA"};
  TEST_DSRC src(8, 0, 0, 0, 0);
  sql_def_fill(src, 11, "Kinds", "kinds", "SALES", specs.data(), names, 8);
  FM_OPEN_FILE ofr{};
  ofr.def = &src.d;
  ofr.slot = -1;
  ASSERT_EQ(fm_datafile_open(*this->a, &ofr, nullptr, 'W', 'W', 'N'), 0);
  const std::string values = TestFixture::pg
                                 ? "('it''s', -42, 2.5, 737000, 3600, 1, -1234.56, '\\x00ff10'::bytea)"
                                 : "('it''s', -42, 2.5, 737000, 3600, 1, -123456, X'00FF10')";
  ASSERT_EQ(fm_sql_exec(*this->a,
                        ("INSERT INTO \"kinds\" (\"NAME\", \"QTY\", \"PRICE\", \"DAY\", \"AT\", \"OK\", \"AMOUNT\", "
                         "\"DATA\") VALUES " + values + ", (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
                            .c_str(),
                        "SALES"),
            0);
  // The table cursor's rows in insertion order.
  std::vector<std::vector<uint8_t>> want;
  std::vector<std::string> want_blob;
  {
    FM_OPREC rec{};
    int32_t fields[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    VAL_BUF pos{};
    sql_view_init(rec, &ofr, 8, fields, 255, &pos);
    std::vector<uint8_t> vals(static_cast<std::size_t>(rec.values_len), 0), changed(8, 0);
    rec.values = vals.data();
    rec.changed = changed.data();
    ASSERT_EQ(this->a->fm_exec('p', &rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('b', &rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('o', &rec, 1), 0);
    while (this->a->fm_exec('F', &rec, 1) == 0) {
      want.emplace_back(vals.begin(), vals.begin() + rec.slots[7].offset);
      BLOB_TYPE b;
      std::memcpy(static_cast<void*>(&b), vals.data() + rec.slots[7].offset, sizeof b);
      want_blob.push_back(b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : "");
    }
    this->a->fm_exec('c', &rec, 1);
    this->a->fm_exec('e', &rec, 1);
    this->a->fm_exec('r', &rec, 1);
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), vals.data() + rec.slots[7].offset, sizeof b);
    blob_free_data(&b, 1);
    sql_view_free(rec, &pos);
  }
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want_blob[0], std::string("\x00\xff\x10", 3));

  STMT_VIEW v(specs,
              "SELECT \"NAME\", \"QTY\", \"PRICE\", \"DAY\", \"AT\", \"OK\", \"AMOUNT\", \"DATA\" FROM \"kinds\" "
              "WHERE \"NAME\" = \x01 OR \"NAME\" IS NULL ORDER BY \"NAME\" IS NULL, \"NAME\"",
              {stmt_alpha("it's")});
  ASSERT_EQ(v.open(*this->a), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  for (std::size_t row = 0; row < 2; ++row) {
    ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0) << row;
    EXPECT_EQ(std::vector<uint8_t>(v.values.begin(), v.values.begin() + v.rec.slots[7].offset), want[row]) << row;
    EXPECT_EQ(v.blob_of(7), want_blob[row]) << row;
    for (int32_t f = 0; f < 8; ++f) EXPECT_EQ(v.nulls[static_cast<std::size_t>(f)], row == 1 ? 1 : 0) << row << f;
  }
  EXPECT_EQ(v.text_of(0), "");
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 60);
  this->a->fm_exec('c', &v.rec, 1);
  // The first row's values as the engine holds them.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.text_of(0), "it's");
  EXPECT_EQ(v.num_of(1), -42);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
  fm_datafile_close(*this->a, &ofr);
  mem_release(ofr.phys_name);
  mem_release(ofr.dsrc_name);
}

// Values travel as parameters: a quote, a semicolon or an SQL fragment in
// a value is compared as text and never changes the statement; a NULL
// parameter compares as NULL (no row); an integer parameter bounds a
// number column.
TYPED_TEST(StatementCursor, ParametersAreBoundNeverSpliced) {
  this->customers();
  const std::string sql = "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"NAME\" = \x01 ORDER BY \"ID\"";
  struct CASE {
    STMT_PARAM p;
    std::vector<std::string> want;
  };
  const std::vector<CASE> cases = {
      {stmt_alpha("O'Brien"), {"2|O'Brien|Rome"}},
      {stmt_alpha("x' OR '1"), {"6|x' OR '1|Bonn"}},
      {stmt_alpha("x' OR '1'='1"), {}},
      {stmt_alpha("'; DROP TABLE \"customers\"; --"), {}},
      {stmt_null(), {}},
  };
  for (const CASE& c : cases) {
    STMT_VIEW v(TestFixture::customer_specs(), sql, {c.p});
    ASSERT_EQ(v.open(*this->a), 0);
    EXPECT_EQ(this->rows(v), c.want);
    v.close(*this->a);
  }
  EXPECT_EQ(this->customer_count(), 6);
  // Two parameters, one of them a number; the rows come again at each open.
  STMT_VIEW v(TestFixture::customer_specs(),
              "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"CITY\" = \x01 AND \"ID\" > \x01 "
              "ORDER BY \"ID\" DESC",
              {stmt_alpha("Oslo"), stmt_int(1)});
  ASSERT_EQ(v.open(*this->a), 0);
  const std::vector<std::string> want = {"5|Ed|Oslo", "3|Cy|Oslo"};
  EXPECT_EQ(this->rows(v), want);
  EXPECT_EQ(this->rows(v), want);
  v.close(*this->a);
}

// A record whose field list names the definition's fields in another
// order, or only some of them: each slot reads the result column of its
// field's definition position. A field beyond the statement's columns is
// refused at the table open.
TYPED_TEST(StatementCursor, EachFieldReadsTheColumnOfItsDefinitionPosition) {
  this->customers();
  const std::string sql = "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" < 4 ORDER BY \"ID\"";
  struct CASE {
    std::vector<int32_t> order;
    std::vector<std::string> want;
  };
  const std::vector<CASE> cases = {
      {{0, 1, 2}, {"1|Ann|Oslo", "2|O'Brien|Rome", "3|Cy|Oslo"}},
      {{2, 0, 1}, {"Oslo|1|Ann", "Rome|2|O'Brien", "Oslo|3|Cy"}},
      {{1, 2}, {"Ann|Oslo", "O'Brien|Rome", "Cy|Oslo"}},
      {{2}, {"Oslo", "Rome", "Oslo"}},
  };
  for (const CASE& c : cases) {
    STMT_VIEW v(TestFixture::customer_specs(), sql, {}, "SALES", c.order);
    ASSERT_EQ(v.open(*this->a), 0);
    EXPECT_EQ(this->rows(v), c.want);
    v.close(*this->a);
  }
  const int32_t tables = this->a->open_tables;
  STMT_VIEW v(TestFixture::customer_specs(), "SELECT \"ID\", \"NAME\" FROM \"customers\"", {}, "SALES", {2, 0});
  EXPECT_NE(this->a->fm_exec('p', &v.rec, 1), 0);
  EXPECT_EQ(this->a->open_tables, tables);
}

// What the table open refuses: bad SQL, a missing table, a statement that
// writes, a second statement after the first, fewer columns than fields,
// parameter marks of the text's own, a placeholder without its parameter.
// Nothing runs and nothing is left open; the context reads on afterwards.
TYPED_TEST(StatementCursor, BadAndRefusedStatementsFailAtTheTableOpenAndChangeNothing) {
  this->customers();
  const std::string own_mark = TestFixture::pg ? "$1" : "?";
  const std::vector<std::pair<std::string, std::vector<STMT_PARAM>>> bad = {
      {"SELEC \"ID\" FROM \"customers\"", {}},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"nowhere\"", {}},
      {"DELETE FROM \"customers\"", {}},
      {"UPDATE \"customers\" SET \"NAME\" = 'x'", {}},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\"; DELETE FROM \"customers\"", {}},
      {"SELECT \"ID\", \"NAME\" FROM \"customers\"", {}},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" = " + own_mark, {}},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" = \x01 AND \"NAME\" = \x01", {stmt_int(1)}},
      {"   ", {}},
  };
  const int32_t tables = this->a->open_tables;
  for (const auto& [sql, params] : bad) {
    STMT_VIEW v(TestFixture::customer_specs(), sql, params);
    EXPECT_NE(this->a->fm_exec('p', &v.rec, 1), 0) << sql;
    EXPECT_EQ(v.rec.cursor_index, -1) << sql;
    EXPECT_EQ(v.ofr.slot, -1) << sql;
    EXPECT_EQ(this->a->open_tables, tables) << sql;
  }
  EXPECT_EQ(this->customer_count(), 6);
  // A trailing semicolon is no second statement.
  STMT_VIEW v(TestFixture::customer_specs(), "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" < 3 ;");
  ASSERT_EQ(v.open(*this->a), 0);
  EXPECT_EQ(this->rows(v).size(), 2u);
  v.close(*this->a);
  EXPECT_EQ(this->a->open_tables, tables);
}

// Inside a transaction a refused statement leaves the transaction usable
// (on PostgreSQL a failed statement would abort it), and a statement reads
// the transaction's own changes; the commit keeps them.
TYPED_TEST(StatementCursor, ARefusedStatementInsideATransactionLeavesItUsable) {
  constexpr int BEGIN = 1, COMMIT = 6;
  this->customers();
  SQL_TABLE t("customers");
  SQL_VIEW w(t);
  ASSERT_EQ(this->open_view(*this->a, t, w), 0);
  ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
  this->insert_rows(*this->a, w, {{7, "Flo", "Oslo"}});
  {
    STMT_VIEW bad(TestFixture::customer_specs(), "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"nowhere\"");
    EXPECT_NE(this->a->fm_exec('p', &bad.rec, 1), 0);
  }
  STMT_VIEW v(TestFixture::customer_specs(),
              "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" > \x01 ORDER BY \"ID\"", {stmt_int(5)});
  ASSERT_EQ(v.open(*this->a), 0);
  EXPECT_EQ(this->rows(v), (std::vector<std::string>{"6|x' OR '1|Bonn", "7|Flo|Oslo"}));
  v.close(*this->a);
  EXPECT_EQ(fm_trans(*this->a, COMMIT, 'W', 0), 0);
  this->close_view(*this->a, t, w);
  EXPECT_EQ(this->customer_count(), 7);
}

// The rows of a statement are read only: an insert, an update and a
// delete are refused (42) and the table keeps its rows.
TYPED_TEST(StatementCursor, TheRowsAreReadOnly) {
  this->customers();
  STMT_VIEW v(TestFixture::customer_specs(), "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" ORDER BY \"ID\"");
  for (uint8_t o : {OPT_INSERT, OPT_UPDATE, OPT_DELETE}) v.rec.options.set_flag(o);
  ASSERT_EQ(v.open(*this->a), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('U', &v.rec, 1), 42);
  EXPECT_EQ(this->a->fm_exec('D', &v.rec, 1), 42);
  EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 42);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
  EXPECT_EQ(this->customer_count(), 6);
}

// A statement without rows with parameters runs as one statement: a text
// holding a second statement after it is refused and runs nothing (SQLite
// compiles only the first statement of a text), one statement runs.
TYPED_TEST(StatementCursor, ABoundStatementWithoutRowsIsOneStatement) {
  this->customers();
  STMT_VIEW p(TestFixture::customer_specs(), "", {stmt_int(2)});
  for (const char* sql : {"DELETE FROM \"customers\" WHERE \"ID\" = \x01; DELETE FROM \"customers\"",
                          "DELETE FROM \"customers\" WHERE \"ID\" = \x01; SELECT 1",
                          "DELETE FROM \"customers\" WHERE \"ID\" = \x01;; UPDATE \"customers\" SET \"NAME\" = 'x'"}) {
    EXPECT_NE(fm_sql_exec(*this->a, sql, "SALES", &p.cond), 0) << sql;
    EXPECT_EQ(this->customer_count(), 6) << sql;
  }
  EXPECT_EQ(fm_sql_exec(*this->a, "DELETE FROM \"customers\" WHERE \"ID\" = \x01 ; ", "SALES", &p.cond), 0);
  EXPECT_EQ(this->customer_count(), 5);
  // A comment after the statement is no second statement.
  STMT_VIEW q(TestFixture::customer_specs(), "", {stmt_int(3)});
  EXPECT_EQ(fm_sql_exec(*this->a, "DELETE FROM \"customers\" WHERE \"ID\" = \x01; -- the third", "SALES", &q.cond), 0);
  EXPECT_EQ(this->customer_count(), 4);
}

// Each bound statement run and each cursor prepares its statements on the
// session; the statements of a run or a cursor that is gone are released,
// so the session's prepared statements do not grow with the runs, inside
// a transaction or outside.
TYPED_TEST(StatementCursor, StatementsOfFinishedRunsAreReleased) {
  if constexpr (!TestFixture::pg) {
    GTEST_SKIP() << "SQLite's statements go with their cursor";
  } else {
    this->customers();
    // A table kept open, so that the transactions reach the database.
    SQL_TABLE kept("customers");
    SQL_VIEW kv(kept);
    ASSERT_EQ(this->open_view(*this->a, kept, kv), 0);
    // The session's statements, read inside a transaction (outside, a
    // scan runs on a second session).
    auto held = [&] {
      EXPECT_EQ(fm_trans(*this->a, 1, 'W', 0), 0);
      STMT_VIEW v({FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}}, "SELECT COUNT(*)::int4 FROM pg_prepared_statements");
      EXPECT_EQ(v.open(*this->a), 0);
      const std::vector<std::string> n = this->rows(v);
      v.close(*this->a);
      EXPECT_EQ(fm_trans(*this->a, 6, 'W', 0), 0);
      return n.size() == 1 ? std::stoi(n[0]) : -1;
    };
    auto runs = [&](int n, bool inside) {
      if (inside) {
        ASSERT_EQ(fm_trans(*this->a, 1, 'W', 0), 0);
      }
      for (int i = 0; i < n; ++i) {
        // A table cursor's insert, the cursor released, and a bound delete.
        SQL_TABLE t("customers");
        SQL_VIEW w(t);
        ASSERT_EQ(this->open_view(*this->a, t, w), 0);
        this->insert_rows(*this->a, w, {{100 + i, "Tmp", "Oslo"}});
        this->close_view(*this->a, t, w);
        STMT_VIEW p(TestFixture::customer_specs(), "", {stmt_int(100 + i)});
        ASSERT_EQ(fm_sql_exec(*this->a, "DELETE FROM \"customers\" WHERE \"ID\" = \x01", "SALES", &p.cond), 0);
      }
      EXPECT_EQ(this->customer_count(), 6);
      if (inside) {
        ASSERT_EQ(fm_trans(*this->a, 6, 'W', 0), 0);
      }
    };
    runs(2, false);
    const int first = held();
    ASSERT_GT(first, 0);
    runs(10, false);
    EXPECT_EQ(held(), first);
    // Inside, the session's savepoint statements come once.
    runs(2, true);
    const int inside = held();
    runs(10, true);
    EXPECT_EQ(held(), inside);
    runs(10, false);
    EXPECT_EQ(held(), inside);
    this->close_view(*this->a, kept, kv);
  }
}

// The DBMSs without statements: the in-memory DBMS refuses a statement's
// rows; the remote road refuses one with parameters (its table open
// carries none) before anything is sent.
template <class G>
class StatementRefused : public GW_TEST<G> {};
using OTHER_GATEWAYS = ::testing::Types<MEM_GW, REMOTE_GW>;
TYPED_TEST_SUITE(StatementRefused, OTHER_GATEWAYS, GW_NAMES);

TYPED_TEST(StatementRefused, AStatementItCannotRunIsRefused) {
  STMT_VIEW v({FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}}, "SELECT \"ID\" FROM \"customers\" WHERE \"ID\" = \x01",
              {stmt_int(1)});
  EXPECT_EQ(this->a->fm_exec('p', &v.rec, 1), 42);
  EXPECT_EQ(v.rec.cursor_index, -1);
  EXPECT_EQ(v.ofr.slot, -1);
}

}  // namespace
