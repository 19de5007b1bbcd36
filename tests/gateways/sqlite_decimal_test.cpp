// Exact decimals on SQLite as other programs see them: the sqlite3 library,
// reading the database file by itself, finds the value the engine holds;
// values plain SQL writes (integer, real, text) read back in the engine as
// that value and sort by it; a decimal wider than a REAL's 15 digits keeps
// its exact digits; a table written when decimals lay as the integer of
// their digits is converted once, with a line saying so.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fm/def/stor_conv.h"
#include "support/sql_gw_fixture.h"

namespace {

class SqliteDecimal : public SQL_GW_FIXTURE {
 protected:
  SqliteDecimal() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }

  // The rows of a query as texts ("NULL" for a NULL), the file opened by
  // the sqlite3 library itself.
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << ": " << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << text;
    sqlite3_free(err);
    sqlite3_close(db);
  }
};

// "prices": ID (key 1), P a Packed Decimal of 7.2 (5 bytes), W one of 9
// whole digits (5 bytes), M money of 14.2 (9 bytes: 16 digits, past a
// REAL's 15); key 2 on (P, ID).
struct PRICE_TABLE {
  TEST_DSRC src{4, 2, 3, 0, 0};
  FM_OPEN_FILE ofr{};
  PRICE_TABLE() {
    const char* names[4] = {"ID", "P", "W", "M"};
    const FLD_SPEC specs[4] = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0, 1}, FLD_SPEC{'N', STOR_PACKED, 5, 7, 2, 1},
                               FLD_SPEC{'N', STOR_PACKED, 5, 9, 0, 1}, FLD_SPEC{'N', STOR_PACKED, 9, 14, 2, 1}};
    sql_def_fill(src, 9, "Prices", "prices", "SALES", specs, names, 4);
    src.unique_first_key();
    src.d.keys[1].first_seg = 1;
    src.d.keys[1].seg_count = 2;
    src.d.keys[1].flags = KEY_ALLOWS_DUPLICATES;
    src.d.segs[1].field = 1;
    src.d.segs[2].field = 0;
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~PRICE_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

struct PRICE_VIEW {
  FM_OPREC rec{};
  int32_t fields[4] = {0, 1, 2, 3};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  PRICE_VIEW(PRICE_TABLE& t, uint8_t key) {
    sql_view_init(rec, &t.ofr, 4, fields, key, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(4, 1);
    rec.changed = changed.data();
  }
  ~PRICE_VIEW() { sql_view_free(rec, &position); }
  void set(int32_t id, const char* p, const char* w, const char* m) {
    const NUM_TYPE n[4] = {num_int(id), num_dec(p), num_dec(w), num_dec(m)};
    for (int f = 0; f < 4; ++f) std::memcpy(values.data() + rec.slots[f].offset, n[f].b, NUM_SIZE);
  }
  NUM_TYPE num(int f) const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[f].offset, NUM_SIZE);
    return n;
  }
};

struct ROW {
  int32_t id;
  const char* p;
  const char* w;
  const char* m;
};

// What the engine reads: per row in the view's key order, the id and the
// three values, each checked against the text expected for it.
void expect_rows(FM_CTX& c, PRICE_VIEW& v, const std::vector<ROW>& want) {
  ASSERT_EQ(c.fm_exec('o', &v.rec, 1), 0);
  std::size_t n = 0;
  while (c.fm_exec('F', &v.rec, 1) == 0) {
    ASSERT_LT(n, want.size());
    const ROW& w = want[n++];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(num_to_long(v.num(0), NUM_PREC_STD), w.id);
    EXPECT_EQ(num_cmp(v.num(1), num_dec(w.p), NUM_PREC_STD), 0) << w.p << " read as " << num_hexs(v.num(1));
    EXPECT_EQ(num_cmp(v.num(2), num_dec(w.w), NUM_PREC_STD), 0) << w.w << " read as " << num_hexs(v.num(2));
    EXPECT_EQ(num_cmp(v.num(3), num_dec(w.m), NUM_PREC_STD), 0) << w.m << " read as " << num_hexs(v.num(3));
  }
  c.fm_exec('c', &v.rec, 1);
  EXPECT_EQ(n, want.size());
}

const std::vector<ROW> kWritten = {
    {1, "30.76", "3076", "-12345678901234.56"},
    {2, "-0.5", "-1", "99999999999999.99"},
    {3, "99999.99", "999999999", "0.01"},
    {4, "0", "0", "0"},
    {5, "-99999.99", "-999999999", "-99999999999999.99"},
    {6, "50", "50", "50"},
    {7, "0.01", "7", "1234567890123.45"},
};

TEST_F(SqliteDecimal, AnotherProgramReadsTheValueTheEngineWrote) {
  PRICE_TABLE t;
  {
    PRICE_VIEW v(t, 0);
    ASSERT_EQ(view_open_on(*a, t, v), 0);
    for (const ROW& r : kWritten) {
      v.set(r.id, r.p, r.w, r.m);
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0) << r.id;
    }
    view_close_on(*a, t, v);
  }
  // The value as sqlite3 prints it: a whole value an integer, the others
  // the shortest text of their REAL, which is the value's own digits.
  const std::vector<std::vector<std::string>> want = {
      {"1", "30.76", "real", "3076"},       {"2", "-0.5", "real", "-1"},      {"3", "99999.99", "real", "999999999"},
      {"4", "0", "integer", "0"},           {"5", "-99999.99", "real", "-999999999"},
      {"6", "50", "integer", "50"},         {"7", "0.01", "real", "7"},
  };
  EXPECT_EQ(query("SELECT ID, P, typeof(P), W FROM prices ORDER BY ID"), want);
  // Plain SQL compares the values the application shows.
  EXPECT_EQ(query("SELECT ID FROM prices WHERE P > 50 ORDER BY ID"), (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_EQ(query("SELECT ID FROM prices WHERE P = 30.76"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(query("SELECT sum(P) FROM prices WHERE ID IN (1, 7)"), (std::vector<std::vector<std::string>>{{"30.77"}}));
  // The column says what it holds.
  EXPECT_EQ(query("SELECT type FROM pragma_table_info('prices') WHERE name = 'P'"),
            (std::vector<std::vector<std::string>>{{"DECIMAL(9,2)"}}));
  // Sixteen digits with decimals keep their exact digits, as the integer
  // of the digits.
  EXPECT_EQ(query("SELECT M, typeof(M) FROM prices WHERE ID = 1"),
            (std::vector<std::vector<std::string>>{{"-1234567890123456", "integer"}}));
  // The engine reads back what it wrote, in the key order of P.
  std::vector<ROW> by_p = kWritten;
  std::sort(by_p.begin(), by_p.end(), [](const ROW& x, const ROW& y) {
    return num_cmp(num_dec(x.p), num_dec(y.p), NUM_PREC_STD) < 0;
  });
  PRICE_VIEW v(t, 1);
  ASSERT_EQ(view_open_on(*a, t, v), 0);
  expect_rows(*a, v, by_p);
  view_close_on(*a, t, v);
}

// Rows written by plain SQL in every form a statement gives a number: the
// engine reads each as its value and orders them by it.
TEST_F(SqliteDecimal, PlainSqlValuesReadBackAsThemselves) {
  PRICE_TABLE t;
  {
    PRICE_VIEW v(t, 0);
    ASSERT_EQ(view_open_on(*a, t, v), 0);
    view_close_on(*a, t, v);
  }
  sql("INSERT INTO prices (ID, P, W, M) VALUES (1, 50, 50, 500000);"
      "INSERT INTO prices (ID, P, W, M) VALUES (2, 1234.56, 12.0, 123456);"
      "INSERT INTO prices (ID, P, W, M) VALUES (3, '12.5', '7', '1');"
      "INSERT INTO prices (ID, P, W, M) VALUES (4, -0.25, -3, -25);"
      "INSERT INTO prices (ID, P, W, M) VALUES (5, ' 99.99 ', '1e3', 0);"
      "INSERT INTO prices (ID, P, W, M) VALUES (6, 0.005, 2.5, 0);");
  // A REAL is rounded to the field's scale; the wide column's cells are the
  // integers of their digits.
  const std::vector<ROW> by_p = {
      {4, "-0.25", "-3", "-0.25"}, {6, "0.01", "2", "0"}, {3, "12.5", "7", "0.01"},
      {1, "50", "50", "5000"},     {5, "99.99", "1000", "0"}, {2, "1234.56", "12", "1234.56"},
  };
  PRICE_VIEW v(t, 1);
  ASSERT_EQ(view_open_on(*a, t, v), 0);
  expect_rows(*a, v, by_p);
  view_close_on(*a, t, v);
}

// The form the gateway wrote before: P declared INTEGER holding 3076 for
// 30.76. The first open converts it and says so; later opens leave the
// values alone.
TEST_F(SqliteDecimal, ATableOfTheIntegerFormIsConvertedOnce) {
  sql("CREATE TABLE prices (\"ID\" INTEGER, \"P\" INTEGER, \"W\" INTEGER, \"M\" INTEGER);"
      "CREATE UNIQUE INDEX prices_k1 ON prices (\"ID\");"
      "CREATE INDEX prices_k2 ON prices (\"P\", \"ID\");"
      "INSERT INTO prices VALUES (1, 3076, 3076, -1234567890123456);"
      "INSERT INTO prices VALUES (2, -50, -1, 9999999999999999);"
      "INSERT INTO prices VALUES (3, 5000, 7, 1);"
      "INSERT INTO prices VALUES (4, NULL, 0, 0);");
  PRICE_TABLE t;
  t.src.d.fields[1].allow_null = 1;
  testing::internal::CaptureStderr();
  {
    PRICE_VIEW v(t, 0);
    ASSERT_EQ(view_open_on(*a, t, v), 0);
    view_close_on(*a, t, v);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("quarn: table prices"), std::string::npos) << said;
  EXPECT_NE(said.find("(P) converted once"), std::string::npos) << said;
  const std::vector<std::vector<std::string>> want = {
      {"1", "30.76", "3076", "-1234567890123456"},
      {"2", "-0.5", "-1", "9999999999999999"},
      {"3", "50", "7", "1"},
      {"4", "NULL", "0", "0"},
  };
  EXPECT_EQ(query("SELECT ID, P, W, M FROM prices ORDER BY ID"), want);
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    PRICE_VIEW v(t, 0);
    ASSERT_EQ(view_open_on(*a, t, v), 0);
    expect_rows(*a, v,
                {{1, "30.76", "3076", "-12345678901234.56"},
                 {2, "-0.5", "-1", "99999999999999.99"},
                 {3, "50", "7", "0.01"},
                 {4, "0", "0", "0"}});
    view_close_on(*a, t, v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(query("SELECT ID, P, W, M FROM prices ORDER BY ID"), want);
  }
  EXPECT_EQ(query("SELECT name FROM qn_decimal_form"), (std::vector<std::vector<std::string>>{{"prices"}}));
}

// A table of the old form that cannot be converted (here a trigger of
// its own refuses every update) is refused, its values left as they were
// and nothing marked converted.
TEST_F(SqliteDecimal, ATableOfTheIntegerFormThatCannotBeConvertedIsRefused) {
  sql("CREATE TABLE prices (\"ID\" INTEGER, \"P\" INTEGER, \"W\" INTEGER, \"M\" INTEGER);"
      "CREATE UNIQUE INDEX prices_k1 ON prices (\"ID\");"
      "CREATE INDEX prices_k2 ON prices (\"P\", \"ID\");"
      "INSERT INTO prices VALUES (1, 3076, 3076, 1);"
      "CREATE TRIGGER frozen BEFORE UPDATE ON prices BEGIN SELECT RAISE(ABORT, 'frozen'); END;");
  PRICE_TABLE t;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PRICE_VIEW v(t, 0);
    const int32_t r = view_open_on(*a, t, v);
    EXPECT_NE(r, 0);
    if (r == 0) view_close_on(*a, t, v);
    EXPECT_EQ(query("SELECT P FROM prices"), (std::vector<std::vector<std::string>>{{"3076"}}));
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name = 'qn_decimal_form'"),
              (std::vector<std::vector<std::string>>{{"0"}}));
  }
}

}  // namespace
