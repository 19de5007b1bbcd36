// What the database lacks, on real SQLite files and a throw-away PostgreSQL
// server: a statement over a table that is not there, a column a scan or a
// statement names that the table lacks, a row that fails while it is read.
// Each is the database's error (2) with its own message on one line, never
// "table absent" (61, which the open road takes quietly), never the end of
// the rows (60) before the failure, never the column's name read as a text;
// a scan that failed ends and does not read its rows again.
#include <string>
#include <type_traits>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int32_t DB_ERROR = 2, END = 60;

template <class G>
class MissingObjects : public GW_TEST<G> {
 protected:
  static constexpr bool pg = std::is_same_v<G, PG_GW>;
  std::string error_text() {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*this->a, "SALES", text, &native, 0);
    return text;
  }
  // The customers 1..6.
  void customers() {
    SQL_TABLE t("customers");
    SQL_VIEW w(t);
    ASSERT_EQ(this->open_view(*this->a, t, w), 0);
    this->insert_rows(*this->a, w, {{1, "Ann", "Oslo"}, {2, "Bo", "Rome"}, {3, "Cy", "Oslo"},
                                    {4, "Di", "Rome"}, {5, "Ed", "Oslo"}, {6, "Flo", "Bonn"}});
    this->close_view(*this->a, t, w);
  }
  static std::vector<FLD_SPEC> specs() {
    return {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 10}, FLD_SPEC{'A', STOR_STRING, 8}};
  }
  // The first status of open and fetch that is not 0, with the rows read
  // before it.
  int32_t first_failure(FM_OPREC& rec, int* rows) {
    *rows = 0;
    if (const int32_t r = this->a->fm_exec('o', &rec, 1)) return r;
    int32_t r = 0;
    while ((r = this->a->fm_exec('F', &rec, 1)) == 0) ++*rows;
    return r;
  }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(MissingObjects, SQL_GATEWAYS, GW_NAMES);

// A statement naming a table or a column the database lacks (in its list,
// its condition or its order) is refused at the table open with the
// database's error, one line that names what is missing; nothing is left
// open.
TYPED_TEST(MissingObjects, AStatementOverWhatTheDatabaseLacksIsItsError) {
  this->customers();
  const struct {
    const char* sql;
    const char* named;
  } cases[] = {
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"ghost\"", "ghost"},
      {"SELECT \"ID\", \"NAME\", \"ZIP\" FROM \"customers\"", "ZIP"},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ZIP\" = 'x'", "ZIP"},
      {"SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" ORDER BY \"ZIP\"", "ZIP"},
  };
  const int32_t tables = this->a->open_tables;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    STMT_VIEW v(TestFixture::specs(), c.sql);
    EXPECT_EQ(this->a->fm_exec('p', &v.rec, 1), DB_ERROR);
    const std::string text = this->error_text();
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(v.rec.cursor_index, -1);
    EXPECT_EQ(this->a->open_tables, tables);
  }
  // The context reads on.
  STMT_VIEW v(TestFixture::specs(), "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" < 4");
  ASSERT_EQ(v.open(*this->a), 0);
  int rows = 0;
  EXPECT_EQ(this->first_failure(v.rec, &rows), END);
  EXPECT_EQ(rows, 3);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
}

// A data file whose table lost a column behind the engine's back: its scan
// fails with the database's error naming the column (on SQLite the name
// in double quotes is never read as a text of that name), before any row;
// the rows stay as they were.
TYPED_TEST(MissingObjects, AScanOfATableLackingAColumnFailsWithTheDatabasesError) {
  this->customers();
  // The key on the column goes first (the database would not drop it).
  ASSERT_EQ(fm_sql_exec(*this->a, "DROP INDEX \"customers_k2\"", "SALES"), 0) << this->error_text();
  ASSERT_EQ(fm_sql_exec(*this->a, "ALTER TABLE \"customers\" DROP COLUMN \"CITY\"", "SALES"), 0) << this->error_text();
  SQL_TABLE t("customers");
  SQL_VIEW w(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, w), 0) << this->error_text();
  int rows = 0;
  EXPECT_EQ(this->first_failure(w.rec, &rows), DB_ERROR);
  EXPECT_EQ(rows, 0);
  const std::string text = this->error_text();
  EXPECT_NE(text.find("CITY"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // A failed scan stays ended.
  EXPECT_EQ(this->a->fm_exec('F', &w.rec, 1), END);
  this->a->fm_exec('c', &w.rec, 1);
  this->close_view(*this->a, t, w);
  // The rows are all there.
  STMT_VIEW v({FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}}, "SELECT \"ID\" FROM \"customers\"");
  ASSERT_EQ(v.open(*this->a), 0) << this->error_text();
  EXPECT_EQ(this->first_failure(v.rec, &rows), END);
  EXPECT_EQ(rows, 6);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
}

// A row that fails while it is read (an integer out of range: on SQLite
// only at the smallest integer, so the rows above it come first; on the
// server at every row, so the first batch fails): the fetch gives the
// database's error, and the next fetch ends the scan rather than read its
// rows again from the start.
TYPED_TEST(MissingObjects, ARowThatFailsWhileReadEndsTheScanWithTheError) {
  this->customers();
  const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'N', STOR_FLOAT, 8, 18, 0}};
  STMT_VIEW v(specs, "SELECT \"ID\", abs(-9223372036854775807 - \"ID\") FROM \"customers\" ORDER BY \"ID\" DESC");
  ASSERT_EQ(v.open(*this->a), 0) << this->error_text();
  int rows = 0;
  EXPECT_EQ(this->first_failure(v.rec, &rows), DB_ERROR) << this->error_text();
  EXPECT_EQ(rows, TestFixture::pg ? 0 : 5);
  const std::string text = this->error_text();
  EXPECT_NE(text.find(TestFixture::pg ? "out of range" : "overflow"), std::string::npos) << text;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), END) << i;
  this->a->fm_exec('c', &v.rec, 1);
  // Opened again, the statement runs again and fails the same way.
  EXPECT_EQ(this->first_failure(v.rec, &rows), DB_ERROR);
  EXPECT_EQ(rows, TestFixture::pg ? 0 : 5);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
}

}  // namespace
