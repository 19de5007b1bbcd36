// PostgreSQL texts between the engine's code page (Windows-1252) and the
// session: on a UTF-8 database the session runs in UTF-8 and the gateway
// converts, so every text must come out as the server's own WIN1252
// conversion made it. Checked against the server itself: what it stores for
// the code page's bytes (convert_from(..., 'WIN1252')) and what it says on
// a WIN1252 session for a character one side lacks. Every byte of the code
// page bound, updated, in a literal, a statement's parameter, an
// identifier and a key range; the five unassigned bytes refused on each
// road (inside a transaction too, which goes on); rows of characters the
// code page lacks refused at their row by scans, reads again and statement
// rows, also beyond the field's cut; server messages in the code page;
// procedure arguments and results; BLOB bytes as written; a WIN1252 and an
// SQL_ASCII database holding the code page's bytes as before.
#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/db_proc.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/proc_arg.h"
#include "fm/txn/trans.h"
#include "support/blob_table.h"
#include "support/fm_fields.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6;  // the kinds of fm_trans
constexpr unsigned char UNASSIGNED[5] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool unassigned(int b) {
  for (const unsigned char u : UNASSIGNED)
    if (b == u) return true;
  return false;
}

std::string hex_of(const std::string& s) {
  std::string out;
  char h[3];
  for (const unsigned char c : s) {
    std::snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

// A session of its own on a database (client encoding as given).
class RAW {
 public:
  RAW(const std::string& loc, const char* encoding) : c_(PQconnectdb(loc.c_str())) {
    PQclear(PQexec(c_, (std::string("SET client_encoding = '") + encoding + "'").c_str()));
  }
  ~RAW() { PQfinish(c_); }
  RAW(const RAW&) = delete;
  RAW& operator=(const RAW&) = delete;
  // The first column of each row; "ERROR: primary text" when it fails.
  std::vector<std::string> column(const std::string& sql) {
    PGresult* r = PQexec(c_, sql.c_str());
    std::vector<std::string> out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0), static_cast<std::size_t>(PQgetlength(r, i, 0)));
    } else if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      out.push_back(std::string("ERROR: ") + (PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : "?"));
    }
    PQclear(r);
    return out;
  }
  std::string one(const std::string& sql) {
    const std::vector<std::string> v = column(sql);
    return v.empty() ? "" : v[0];
  }

 private:
  PGconn* c_;
};

class PgCodePage : public GW_TEST<PG_GW> {
 protected:
  std::string error_text(const char* database = "SALES") {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*a, database, text, &native, 0);
    return text;
  }
  // What the server says of a text of the code page, sent on a WIN1252
  // session to a UTF-8 database: its refusal, or empty.
  std::string server_refusal_in(const std::string& cp_text) {
    RAW w(location, "WIN1252");
    const std::string got = w.one("SELECT '" + cp_text + "'");
    return got.rfind("ERROR: ", 0) == 0 ? got.substr(7) : std::string();
  }
  // The same of a UTF-8 text read on a WIN1252 session.
  std::string server_refusal_out(const std::string& utf8_text) {
    RAW w(location, "WIN1252");
    const std::string got = w.one("SELECT convert_from(decode('" + hex_of(utf8_text) + "', 'hex'), 'UTF8')");
    return got.rfind("ERROR: ", 0) == 0 ? got.substr(7) : std::string();
  }
  // Rows of (ID, NAME, CITY) written in UTF-8 behind the engine's back.
  void behind(const std::vector<std::tuple<int, std::string, std::string>>& rows) {
    RAW u(location, "UTF8");
    for (const auto& [id, name, city] : rows)
      EXPECT_EQ(u.column("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (" + std::to_string(id) +
                         ", convert_from(decode('" + hex_of(name) + "', 'hex'), 'UTF8'), convert_from(decode('" +
                         hex_of(city) + "', 'hex'), 'UTF8'))"),
                std::vector<std::string>{});
  }
  // Whether every row's NAME holds what the server makes of the code
  // page's bytes of the engine's row with that ID.
  void expect_as_server_converts(const std::vector<std::pair<int, std::string>>& rows) {
    RAW u(location, "UTF8");
    for (const auto& [id, name] : rows)
      EXPECT_EQ(u.one("SELECT \"NAME\" = convert_from(decode('" + hex_of(name) + "', 'hex'), 'WIN1252') FROM \"customers\" WHERE \"ID\" = " +
                      std::to_string(id)),
                "t")
          << id << " " << hex_of(name);
  }
  ROWS read(SQL_VIEW& v, int32_t* end) {
    ROWS out;
    EXPECT_EQ(a->fm_exec('o', &v.rec, 1), 0);
    int32_t r;
    while ((r = a->fm_exec('F', &v.rec, 1)) == 0) out.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
    *end = r;
    a->fm_exec('c', &v.rec, 1);
    return out;
  }
  int32_t sql(const std::string& text, const char* database = "SALES") { return fm_sql_exec(*a, text.c_str(), database); }
};

// The code page's characters in runs of ten (NAME holds ten).
std::vector<std::string> code_page_runs() {
  std::vector<std::string> out;
  std::string run;
  for (int b = 1; b <= 0xFF; ++b) {
    if (unassigned(b) || b == '\'') continue;
    run.push_back(static_cast<char>(b));
    if (run.size() == 10) out.push_back(std::exchange(run, std::string()));
  }
  out.push_back(run);
  return out;
}

// Every character of the code page, bound by inserts and updates and
// written in direct statements' literals (quotes among them), reaches the
// database as the server's own conversion makes it and reads back as the
// bytes written; a statement's bound parameter and a key range select by
// them.
TEST_F(PgCodePage, EveryCharacterTravelsAsTheServerConvertsIt) {
  RAW u(location, "UTF8");
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  const std::vector<std::string> runs = code_page_runs();
  std::vector<std::pair<int, std::string>> stored;
  ROWS want;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    insert_rows(*a, v, {{id, "x", "\x80"}});
    stored.emplace_back(id, runs[i]);
    want.push_back(std::to_string(id) + ":" + runs[i] + ":\xC0\xFF\x9F");
  }
  // Each record updated with its run.
  ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
    v.set(v.id(), runs[i].c_str(), "\xC0\xFF\x9F");
    ASSERT_EQ(a->fm_exec('U', &v.rec, 1), 0) << i << " " << error_text();
  }
  a->fm_exec('c', &v.rec, 1);
  // Literals of direct statements, the quote doubled.
  const std::string quoted = "O''Br\xEF" "en \x80\x9F";
  ASSERT_EQ(sql("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (100, '" + quoted + "', '\xC0\xFF\x9F')"), 0)
      << error_text();
  stored.emplace_back(100, "O'Br\xEF" "en \x80\x9F");
  want.push_back("100:O'Br\xEF" "en \x80\x9F:\xC0\xFF\x9F");
  expect_as_server_converts(stored);
  EXPECT_EQ(u.one("SELECT count(*) FROM \"customers\" WHERE \"CITY\" = convert_from('\\xc0ff9f'::bytea, 'WIN1252')"),
            std::to_string(stored.size()));
  int32_t end = 0;
  EXPECT_EQ(read(v, &end), want);
  EXPECT_EQ(end, 60);
  close_view(*a, t, v);
  // A statement's bound parameter and literal select by characters.
  const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 12}};
  STMT_VIEW s(specs, "SELECT \"ID\", \"NAME\" || '\xAB' FROM \"customers\" WHERE \"NAME\" = \x01 AND \"CITY\" = '\xC0\xFF\x9F'",
              {stmt_alpha(runs[13].c_str())});
  ASSERT_EQ(s.open(*a), 0);
  ASSERT_EQ(a->fm_exec('o', &s.rec, 1), 0) << error_text();
  ASSERT_EQ(a->fm_exec('F', &s.rec, 1), 0) << error_text();
  EXPECT_EQ(s.num_of(0), 14);
  EXPECT_EQ(s.text_of(1), runs[13] + "\xAB");
  EXPECT_EQ(a->fm_exec('F', &s.rec, 1), 60);
  a->fm_exec('c', &s.rec, 1);
  s.close(*a);
  // Into a zero-terminated text too.
  const std::vector<FLD_SPEC> zspecs = {FLD_SPEC{'A', STOR_ZSTRING, 12}};
  STMT_VIEW z(zspecs, "SELECT \"NAME\" FROM \"customers\" WHERE \"ID\" = 100", {});
  ASSERT_EQ(z.open(*a), 0);
  ASSERT_EQ(a->fm_exec('o', &z.rec, 1), 0) << error_text();
  ASSERT_EQ(a->fm_exec('F', &z.rec, 1), 0) << error_text();
  EXPECT_EQ(z.text_of(0), "O'Br\xEF" "en \x80\x9F");
  a->fm_exec('c', &z.rec, 1);
  z.close(*a);
  // A key range on CITY, ID bounded by the city.
  SQL_VIEW k(t, 1);
  const std::string city = "\xC0\xFF\x9F     ";
  k.push_seg(2, city.data(), city.data());
  k.bounds_done();
  ASSERT_EQ(open_view(*a, t, k), 0);
  EXPECT_EQ(scan(*a, k).size(), stored.size());
  close_view(*a, t, k);
}

// Identifiers of a direct statement are characters too.
TEST_F(PgCodePage, IdentifiersAreCharacters) {
  ASSERT_EQ(sql("CREATE TABLE \"Stra\xDF" "e\" (\"Gr\xF6\xDF" "e\" text)"), 0) << error_text();
  ASSERT_EQ(sql("INSERT INTO \"Stra\xDF" "e\" (\"Gr\xF6\xDF" "e\") VALUES ('\x80')"), 0) << error_text();
  RAW u(location, "UTF8");
  EXPECT_EQ(u.one("SELECT \"Gr\xC3\xB6\xC3\x9F" "e\" FROM \"Stra\xC3\x9F" "e\""), "\xE2\x82\xAC");
}

// The five bytes the code page leaves unassigned have no character: each
// road to the server refuses them with the server's own message, writes
// nothing, and leaves a transaction usable.
TEST_F(PgCodePage, UnassignedBytesAreRefusedOnTheWayIn) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  insert_rows(*a, v, {{1, "one", "Bonn"}});
  RAW u(location, "UTF8");
  int id = 10;
  for (const unsigned char b : UNASSIGNED) {
    const std::string bad = std::string("ab") + static_cast<char>(b);
    const std::string why = server_refusal_in(bad);
    ASSERT_FALSE(why.empty());
    SCOPED_TRACE(why);
    for (const bool inside : {false, true}) {
      if (inside) {
        ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
      }
      // A bound insert.
      v.set(++id, bad.c_str(), "x");
      EXPECT_NE(a->fm_exec('I', &v.rec, 1), 0);
      EXPECT_EQ(error_text(), why);
      // A bound update.
      ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
      ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
      v.set(1, "one", bad.c_str());
      EXPECT_NE(a->fm_exec('U', &v.rec, 1), 0);
      EXPECT_EQ(error_text(), why);
      a->fm_exec('c', &v.rec, 1);
      // A literal of a direct statement.
      EXPECT_NE(sql("UPDATE \"customers\" SET \"CITY\" = '" + bad + "'"), 0);
      EXPECT_EQ(error_text(), why);
      // A statement's bound parameter.
      {
        const std::vector<FLD_SPEC> specs = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}};
        STMT_VIEW s(specs, "SELECT \"ID\" FROM \"customers\" WHERE \"NAME\" = \x01", {stmt_alpha(bad.c_str())});
        ASSERT_EQ(s.open(*a), 0);
        EXPECT_NE(a->fm_exec('o', &s.rec, 1), 0);
        EXPECT_EQ(error_text(), why);
        a->fm_exec('c', &s.rec, 1);
        s.close(*a);
      }
      // A key range's bound.
      {
        SQL_TABLE t2("customers");
        SQL_VIEW k(t2, 1);
        const std::string city = bad + "     ";
        k.push_seg(2, city.data(), nullptr);
        k.bounds_done();
        ASSERT_EQ(open_view(*a, t2, k), 0);
        EXPECT_NE(a->fm_exec('o', &k.rec, 1), 0);
        EXPECT_EQ(error_text(), why);
        a->fm_exec('c', &k.rec, 1);
        close_view(*a, t2, k);
      }
      // The transaction goes on: a write after the refusals commits.
      v.set(++id, "kept", "ok");
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0) << error_text();
      if (inside) {
        ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
      }
      EXPECT_EQ(u.one("SELECT count(*) FROM \"customers\" WHERE \"ID\" = " + std::to_string(id)), "1");
    }
  }
  EXPECT_EQ(u.column("SELECT \"CITY\" FROM \"customers\" WHERE \"ID\" = 1"), std::vector<std::string>{"Bonn"});
  EXPECT_EQ(u.one("SELECT count(*) FROM \"customers\""), "11");
  close_view(*a, t, v);
}

// Characters the code page lacks (a C1 control, a letter beyond Latin-1,
// CJK, one beyond the 16-bit plane, one past the field's cut) refuse their
// row with the server's own message: a scan reads the rows before it, then
// fails and ends; a read again and a statement's rows fail the same.
TEST_F(PgCodePage, CharactersTheCodePageLacksAreRefusedOnTheWayOut) {
  SQL_TABLE t("customers");
  {
    SQL_VIEW v(t, 0);
    ASSERT_EQ(open_view(*a, t, v), 0);
    close_view(*a, t, v);
  }
  const char* lacking[] = {"\xC2\x81", "\xC4\x80", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
  for (const char* ch : lacking) {
    SCOPED_TRACE(hex_of(ch));
    const std::string why = server_refusal_out(ch);
    ASSERT_FALSE(why.empty());
    // In NAME's first ten characters, then past them.
    for (const std::string& name : {std::string("ab") + ch, std::string("abcdefghijkl") + ch}) {
      RAW(location, "UTF8").column("DELETE FROM \"customers\"");
      behind({{1, "Caf\xC3\xA9", "K\xC3\xB6ln"}, {2, name, "Oslo"}, {3, "plain", "Rome"}});
      SQL_VIEW v(t, 0);
      ASSERT_EQ(open_view(*a, t, v), 0);
      int32_t end = 0;
      EXPECT_EQ(read(v, &end), ROWS{"1:Caf\xE9:K\xF6ln"});
      EXPECT_NE(end, 0);
      EXPECT_NE(end, 60);
      EXPECT_EQ(error_text(), why);
      // The scan ended with the failure.
      ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
      ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
      EXPECT_NE(a->fm_exec('F', &v.rec, 1), 0);
      EXPECT_EQ(a->fm_exec('F', &v.rec, 1), 60);
      a->fm_exec('c', &v.rec, 1);
      close_view(*a, t, v);
      // The row read by a statement, and read again at its position.
      const std::vector<FLD_SPEC> specs = {FLD_SPEC{'A', STOR_STRING, 10}};
      STMT_VIEW s(specs, "SELECT \"NAME\" FROM \"customers\" WHERE \"ID\" = 2", {});
      ASSERT_EQ(s.open(*a), 0);
      ASSERT_EQ(a->fm_exec('o', &s.rec, 1), 0);
      EXPECT_NE(a->fm_exec('F', &s.rec, 1), 0);
      EXPECT_EQ(error_text(), why);
      a->fm_exec('c', &s.rec, 1);
      s.close(*a);
      SQL_VIEW w(t, 0);
      ASSERT_EQ(open_view(*a, t, w), 0);
      ASSERT_EQ(a->fm_exec('o', &w.rec, 1), 0);
      ASSERT_EQ(a->fm_exec('F', &w.rec, 1), 0);
      // Row 1 read again after another program gave it the character.
      RAW(location, "UTF8").column("UPDATE \"customers\" SET \"CITY\" = convert_from(decode('" + hex_of(ch) +
                                   "', 'hex'), 'UTF8') WHERE \"ID\" = 1");
      EXPECT_NE(a->fm_exec('G', &w.rec, 1), 0);
      EXPECT_EQ(error_text(), why);
      a->fm_exec('c', &w.rec, 1);
      close_view(*a, t, w);
    }
  }
}

// The server's messages come in the code page: a character it holds as
// its byte, one it lacks as '?'.
TEST_F(PgCodePage, ServerMessagesAreInTheCodePage) {
  EXPECT_NE(sql("SELECT \"Caf\xE9\x80\""), 0);
  EXPECT_EQ(error_text(), "column \"Caf\xE9\x80\" does not exist");
  EXPECT_EQ(RAW(location, "WIN1252").one("SELECT \"Caf\xE9\x80\""), "ERROR: " + error_text());
  EXPECT_NE(sql("SELECT convert_from('\\xe697a5'::bytea, 'UTF8')::int"), 0);
  EXPECT_EQ(error_text(), "invalid input syntax for type integer: \"?\"");
}

// A procedure's text arguments and results are characters; a result the
// code page cannot hold fails the call with the server's message, and a
// transaction goes on.
TEST_F(PgCodePage, ProcedureTextsAreCharacters) {
  {
    RAW u(location, "UTF8");
    ASSERT_EQ(u.column("CREATE FUNCTION echo(INOUT s text) LANGUAGE sql AS $$ SELECT s || chr(233) || chr(8364) $$"),
              std::vector<std::string>{});
    ASSERT_EQ(u.column("CREATE FUNCTION far(INOUT s text) LANGUAGE sql AS $$ SELECT s || chr(26085) $$"),
              std::vector<std::string>{});
  }
  TEST_FIELD f(FLD_SPEC{'A', STOR_STRING, 12});
  auto call = [&](const char* name, std::string* text) {
    std::string value = *text;
    value.resize(12, ' ');
    FM_PROC_ARG arg{value.data(), &f.f};
    const int32_t r = fm_db_proc_call(*a, name, 0, 2, 1, &arg);
    *text = value;
    while (!text->empty() && text->back() == ' ') text->pop_back();
    return r;
  };
  std::string s = "Caf\xE9";
  ASSERT_EQ(call("SALES.echo", &s), 0) << error_text();
  EXPECT_EQ(s, "Caf\xE9\xE9\x80");
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  s = "x";
  EXPECT_NE(call("SALES.far", &s), 0);
  EXPECT_EQ(error_text(), server_refusal_out("\xE6\x97\xA5"));
  EXPECT_EQ(s, "x");
  s = "\x80";
  ASSERT_EQ(call("SALES.echo", &s), 0) << error_text();
  EXPECT_EQ(s, "\x80\xE9\x80");
  ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
  s = std::string("\x81");
  EXPECT_NE(call("SALES.echo", &s), 0);
  EXPECT_EQ(error_text(), server_refusal_in("\x81"));
}

// BLOB data is bytes: every byte as written, in the column and read back.
TEST_F(PgCodePage, BlobBytesStayAsWritten) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  BLOB_TABLE t("docs");
  BLOB_VIEW v(t);
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(a->fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('b', &v.rec, 1), 0);
  v.set(1, all);
  ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0) << error_text();
  EXPECT_EQ(RAW(location, "UTF8").one("SELECT encode(\"DATA\", 'hex') FROM \"docs\""), hex_of(all));
  ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.data(), all);
  a->fm_exec('c', &v.rec, 1);
  a->fm_exec('e', &v.rec, 1);
  a->fm_exec('r', &v.rec, 1);
  fm_datafile_close(*a, &t.ofr);
}

// A database of another encoding keeps the session in the code page: a
// WIN1252 database holds the engine's bytes themselves (the unassigned
// ones too), an SQL_ASCII one the same bytes unconverted.
TEST_F(PgCodePage, OtherDatabaseEncodingsHoldTheCodePagesBytes) {
  for (const char* encoding : {"WIN1252", "SQL_ASCII"}) {
    SCOPED_TRACE(encoding);
    const std::string db = std::string("legacy_") + (encoding[0] == 'W' ? "win" : "ascii");
    RAW(TEST_PG_SERVER::get().conninfo("postgres"), "UTF8")
        .column("CREATE DATABASE " + db + " ENCODING '" + encoding + "' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
    const std::string loc = TEST_PG_SERVER::get().conninfo(db);
    RAW(loc, "UTF8").column("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    env_.rec.set_database_line("LEGACY", ("5,,,,," + loc).c_str());
    SQL_TABLE t("customers", "LEGACY");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(open_view(*a, t, v), 0);
    std::vector<std::string> runs = code_page_runs();
    runs.push_back("\x81\x8D\x8F\x90\x9D");
    ROWS want;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      insert_rows(*a, v, {{id, runs[i].c_str(), "\x80"}});
      want.push_back(std::to_string(id) + ":" + runs[i] + ":\x80");
    }
    int32_t end = 0;
    EXPECT_EQ(read(v, &end), want);
    // The database holds the bytes themselves.
    RAW raw(loc, encoding);
    for (std::size_t i = 0; i < runs.size(); ++i)
      EXPECT_EQ(raw.one("SELECT \"NAME\" FROM \"customers\" WHERE \"ID\" = " + std::to_string(i + 1)), runs[i]);
    close_view(*a, t, v);
    fm_db_disconnect(*a, "LEGACY");
  }
}

}  // namespace
