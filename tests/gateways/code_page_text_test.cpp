// Texts of the engine's code page (Windows-1252) on the SQL gateways, whose
// databases hold UTF-8 (SQLite's TEXT; PostgreSQL's database, on a UTF-8
// session): bound values and statement literals reach the database as
// characters, rows another program wrote read back as the code page's
// characters (cut to the field after conversion), a key range bounded by a
// non-ASCII text selects in the database's order; on SQLite, malformed
// UTF-8 and characters the code page lacks read as '?'.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text/code_page.h"
#include "fm/cycle/table_ops.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

template <class G>
class CodePageText : public GW_TEST<G> {
 protected:
  // Runs a statement on the database behind the engine's back, its texts
  // in UTF-8.
  void behind(const std::string& sql) {
    if constexpr (std::is_same_v<G, SQLITE_GW>) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(this->location.c_str(), &db), SQLITE_OK);
      char* msg = nullptr;
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
      sqlite3_free(msg);
      sqlite3_close(db);
    } else {
      PGconn* c = PQconnectdb(this->location.c_str());
      PGresult* r = PQexec(c, ("SET client_encoding = 'UTF8'; " + sql).c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
      PQclear(r);
      PQfinish(c);
    }
  }
  // Every row through the engine as "id:name:city".
  ROWS read(SQL_VIEW& v) {
    ROWS out;
    EXPECT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    while (this->a->fm_exec('F', &v.rec, 1) == 0) out.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
    this->a->fm_exec('c', &v.rec, 1);
    return out;
  }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(CodePageText, SQL_GATEWAYS, GW_NAMES);

// UTF-8 of a code-page text, by iconv.
std::string utf8_of(const std::string& cp) {
  std::string out(cp.size() * 3 + 1, '\0');
  const int32_t n = code_page_convert("CP1252", "UTF-8", cp.data(), static_cast<int32_t>(cp.size()), out.data(),
                                      static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Every character of the code page above 127 (but the five it leaves
// unassigned, which PostgreSQL refuses), bound through an insert and an
// update: the database holds their UTF-8 (as iconv makes it) and the
// engine reads the bytes it wrote.
TYPED_TEST(CodePageText, BoundTextsReachTheDatabaseAsCharacters) {
  std::vector<std::string> names;
  std::string run;
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    run.push_back(static_cast<char>(b));
    if (run.size() == 10) names.push_back(std::exchange(run, std::string()));
  }
  names.push_back(run);
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ROWS want_raw, want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    const std::string city = i % 2 ? "K\xF6ln" : "\x80uro";
    this->insert_rows(*this->a, v, {{id, names[i].c_str(), "x"}});
    want.push_back(std::to_string(id) + ":" + names[i] + ":" + city);
    want_raw.push_back(std::to_string(id) + ":" + utf8_of(names[i]) + ":" + utf8_of(city));
  }
  // Each record read and written again with its city: the update binds
  // the texts of the change and of its record's check.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
    ASSERT_EQ(v.id(), static_cast<int32_t>(i) + 1);
    EXPECT_EQ(v.name(), names[i]);
    v.set(v.id(), names[i].c_str(), i % 2 ? "K\xF6ln" : "\x80uro");
    ASSERT_EQ(this->a->fm_exec('U', &v.rec, 1), 0) << i;
  }
  this->a->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(this->raw("customers"), want_raw);
  EXPECT_EQ(this->read(v), want);
  this->close_view(*this->a, t, v);
}

// A direct statement's literals reach the database as characters.
TYPED_TEST(CodePageText, DirectStatementLiteralsAreCharacters) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ASSERT_EQ(fm_sql_exec(*this->a, "INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (7, 'Caf\xE9', '\x80\xAB\xBB')",
                        "SALES"),
            0);
  EXPECT_EQ(this->raw("customers"), ROWS{"7:Caf\xC3\xA9:\xE2\x82\xAC\xC2\xAB\xC2\xBB"});
  EXPECT_EQ(this->read(v), ROWS{"7:Caf\xE9:\x80\xAB\xBB"});
  this->close_view(*this->a, t, v);
}

// A statement's rows read as a cursor: its literal and its bound text
// parameter select by characters, its rows come back in the code page.
TYPED_TEST(CodePageText, StatementRowsAndParametersAreCharacters) {
  SQL_TABLE t("customers");
  SQL_VIEW w(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, w), 0);
  this->close_view(*this->a, t, w);
  // Written in UTF-8 by another program.
  this->behind("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (1, 'Caf\xC3\xA9', 'K\xC3\xB6ln'),"
               " (2, '\xE2\x82\xACuro', 'K\xC3\xB6ln'), (3, 'plain', 'Oslo')");
  const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 10}};
  STMT_VIEW v(specs,
              "SELECT \"ID\", \"NAME\" || '\xBB' FROM \"customers\" WHERE \"CITY\" = 'K\xF6ln' AND \"NAME\" <> \x01 "
              "ORDER BY \"ID\"",
              {stmt_alpha("Caf\xE9")});
  ASSERT_EQ(v.open(*this->a), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.num_of(0), 2);
  EXPECT_EQ(v.text_of(1), "\x80uro\xBB");
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 60);
  this->a->fm_exec('c', &v.rec, 1);
  v.close(*this->a);
}

// Rows another program wrote in UTF-8 read as the code page's characters,
// converted first and then cut to the field's length (NAME holds 10).
TYPED_TEST(CodePageText, RowsOfAnotherProgramReadAsCharacters) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  const std::string e12 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  this->behind("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES "
               "(1, 'Stra\xC3\x9F" "e', '\xC3\x85rhus'), (2, '" + e12 + "', '\xE2\x82\xAC\xE2\x80\x9Cq\xE2\x80\x9D'),"
               " (3, 'na\xC3\xAFve \xC5\x93', 'Z\xC3\xBCrich')");
  EXPECT_EQ(this->read(v), (ROWS{"1:Stra\xDF" "e:\xC5rhus", "2:" + std::string(10, '\xE9') + ":\x80\x93q\x94",
                                 "3:na\xEFve \x9C:Z\xFCrich"}));
  this->close_view(*this->a, t, v);
}

// A key range on CITY bounded by non-ASCII texts selects in the database's
// order, the order of the characters (UTF-8 bytes; PostgreSQL's
// COLLATE "C" on a UTF-8 database), not of the code page's bytes: '\x80'
// ('€', U+20AC) sorts after '\xE9' ('é', U+00E9).
TYPED_TEST(CodePageText, KeyRangeWithNonAsciiBoundsSelectsInCharacterOrder) {
  SQL_TABLE t("customers");
  {
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v,
                      {{1, "a", "\xC5rhus"}, {2, "b", "K\xF6ln"}, {3, "c", "\xE9lan"}, {4, "d", "\x80uro"}, {5, "e", "Oslo"},
                       {6, "f", "\xC5rhus2"}});
    this->close_view(*this->a, t, v);
  }
  auto pad = [](std::string s) {
    s.resize(8, ' ');
    return s;
  };
  struct CASE {
    const char* what;
    const char* low;
    const char* high;
    std::vector<int32_t> ids;
  } cases[] = {
      {"every row", nullptr, nullptr, {2, 5, 1, 6, 3, 4}},
      {"\xC5 to \xFF", "\xC5", "\xFF", {1, 6, 3}},
      {"from \xC5rhus2", "\xC5rhus2", nullptr, {6, 3, 4}},
      {"from \x80", "\x80", nullptr, {4}},
      {"up to \xE9lan", nullptr, "\xE9lan", {2, 5, 1, 6, 3}},
      {"K\xF6ln to K\xF6ln", "K\xF6ln", "K\xF6ln", {2}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SQL_VIEW v(t, 1);  // CITY, ID
    const std::string low = c.low ? pad(c.low) : std::string(), high = c.high ? pad(c.high) : std::string();
    v.push_seg(2, c.low ? low.data() : nullptr, c.high ? high.data() : nullptr);
    v.bounds_done();
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    EXPECT_EQ(this->scan(*this->a, v), c.ids);
    this->close_view(*this->a, t, v);
  }
}

// SQLite holds any bytes in a TEXT column: malformed UTF-8 reads as one '?'
// per malformed part, a character the code page lacks as '?', and each
// read gives the same (PostgreSQL refuses both on the way in or out).
TYPED_TEST(CodePageText, MalformedOrForeignTextReadsAsQuestionMarks) {
  if constexpr (!std::is_same_v<TypeParam, SQLITE_GW>) {
    GTEST_SKIP() << "PostgreSQL holds no malformed UTF-8";
  } else {
    SQL_TABLE t("customers");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->behind("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES "
                 "(1, CAST(X'61C362' AS TEXT), CAST(X'E282' AS TEXT)), (2, '\xE6\x97\xA5\xE6\x9C\xAC!', CAST(X'C0AF80FF' AS TEXT)),"
                 " (3, CAST(X'EDA080' AS TEXT) || 'x', '\xF0\x9F\x98\x80' || CAST(X'C9' AS TEXT))");
    const ROWS want{"1:a?b:?", "2:?" "?!:????", "3:???x:??"};
    EXPECT_EQ(this->read(v), want);
    EXPECT_EQ(this->read(v), want);
    this->close_view(*this->a, t, v);
  }
}

}  // namespace
