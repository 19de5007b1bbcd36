// A table changed between two opens of its data file in one context, on
// real SQLite files and a throw-away PostgreSQL server: dropped (through the
// context, by a direct statement, by another program), altered or made
// again by another context. Each next open sees the table
// as it now is: one that is gone is made again (the open record says so)
// and empty, one that is there is opened as found with its rows. A scan
// text kept from an earlier cursor serves only a cursor of the same table,
// key and segments. The database's location and the database copy a
// closed file leaves are taken as kept only while their row is unchanged.
// On SQLite a
// table laid out in the earlier decimal form, or a definition whose fields
// now read the columns in that form, is converted at the next open, however
// the open before it found the table.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fm/cycle/table_ops.h"
#include "settings/env_sections.h"
#include "support/gw_kinds.h"

namespace {

template <class G>
class TableReopen : public GW_TEST<G> {
 protected:
  static constexpr bool pg = std::is_same_v<G, PG_GW>;
  // A statement run by another program on the database.
  void other_program(const std::string& sql) {
    if constexpr (pg) {
      ASSERT_EQ(G::exec(this->location, sql), "") << sql;
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(this->location.c_str(), &db), SQLITE_OK);
      char* msg = nullptr;
      const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
      EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
      sqlite3_free(msg);
      sqlite3_close(db);
    }
  }
  // A statement run by a process of its own on the database: its exit
  // status, 0 when the statement ran.
  int other_process(const std::string& sql) {
    const std::string where = this->location;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      int rc = 1;
      if constexpr (pg) {
        PGconn* c = PQconnectdb(where.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        rc = PQresultStatus(r) == PGRES_COMMAND_OK ? 0 : 1;
        PQclear(r);
        PQfinish(c);
      } else {
        sqlite3* db = nullptr;
        if (sqlite3_open(where.c_str(), &db) == SQLITE_OK)
          rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
        sqlite3_close(db);
      }
      ::_exit(rc);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // The data file opened and closed in context c: the open's status and
  // whether it made the table.
  std::pair<int32_t, int32_t> open_close(FM_CTX& c, SQL_TABLE& t) {
    const int32_t r = fm_datafile_open(c, &t.ofr, nullptr, 'W', 'W', 'N');
    const int32_t created = t.ofr.created;
    if (r == 0) {
      EXPECT_EQ(fm_datafile_close(c, &t.ofr), 0);
    }
    return {r, created};
  }
  // The table's ids read through a view of context c.
  std::vector<int32_t> ids(FM_CTX& c, SQL_TABLE& t) {
    SQL_VIEW v(t, 0);
    EXPECT_EQ(this->open_view(c, t, v, 'R', 'W'), 0);
    std::vector<int32_t> out = this->scan(c, v);
    this->close_view(c, t, v);
    return out;
  }
  void fill(FM_CTX& c, SQL_TABLE& t, const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    SQL_VIEW w(t, 0);
    ASSERT_EQ(this->open_view(c, t, w), 0);
    this->insert_rows(c, w, rows);
    this->close_view(c, t, w);
  }
  // The table made and filled in context a, then opened again once (its
  // presence and columns known to the context).
  void known(SQL_TABLE& t) {
    EXPECT_EQ(open_close(*this->a, t), std::make_pair(0, 1));
    fill(*this->a, t, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}});
    EXPECT_EQ(open_close(*this->a, t), std::make_pair(0, 0));
    EXPECT_EQ(ids(*this->a, t), (std::vector<int32_t>{1, 2}));
  }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(TableReopen, SQL_GATEWAYS, GW_NAMES);

// A known table that is gone at the next open is made again, empty, and the
// open record says it was made; the open after that finds it.
TYPED_TEST(TableReopen, ATableGoneBetweenTwoOpensIsMadeAgain) {
  enum WAY { DELETE, STATEMENT, OTHER_PROGRAM, OTHER_PROCESS };
  for (const WAY way : {DELETE, STATEMENT, OTHER_PROGRAM, OTHER_PROCESS}) {
    SCOPED_TRACE(way);
    const std::string name = "gone" + std::to_string(way);
    SQL_TABLE t(name.c_str());
    this->known(t);
    // The existence check answers for the known table as it was, and after
    // the drop as for a table never made.
    const int32_t present = fm_table_exists(*this->a, &t.src.d, name.c_str());
    SQL_TABLE never("never_made");
    const int32_t absent = fm_table_exists(*this->a, &never.src.d, "never_made");
    ASSERT_NE(present, absent);
    EXPECT_EQ(fm_table_exists(*this->a, &t.src.d, name.c_str()), present);
    const std::string quoted = "\"" + name + "\"";
    switch (way) {
      case DELETE: ASSERT_EQ(fm_table_delete(*this->a, &t.src.d, name.c_str()), 0); break;
      case STATEMENT: ASSERT_EQ(fm_sql_exec(*this->a, ("DROP TABLE " + quoted).c_str(), "SALES"), 0); break;
      case OTHER_PROGRAM: this->other_program("DROP TABLE " + quoted); break;
      case OTHER_PROCESS: ASSERT_EQ(this->other_process("DROP TABLE " + quoted), 0); break;
    }
    EXPECT_EQ(fm_table_exists(*this->a, &t.src.d, name.c_str()), absent);
    EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 1));
    EXPECT_EQ(this->ids(*this->a, t), std::vector<int32_t>{});
    EXPECT_EQ(this->raw(name.c_str()), ROWS{});
    EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 0));
  }
}

// A known table dropped and made again by another context, or given a
// column by another program, is opened as found, with its rows as they are.
TYPED_TEST(TableReopen, ATableMadeAgainOrAlteredElsewhereIsOpenedAsFound) {
  SQL_TABLE t("remade");
  this->known(t);
  SQL_TABLE u("remade");
  ASSERT_EQ(fm_table_delete(*this->b, &u.src.d, "remade"), 0);
  EXPECT_EQ(this->open_close(*this->b, u), std::make_pair(0, 1));
  this->fill(*this->b, u, {{7, "Cid", "Lima"}});
  EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 0));
  EXPECT_EQ(this->ids(*this->a, t), std::vector<int32_t>{7});
  this->other_program("ALTER TABLE \"remade\" ADD COLUMN \"EXTRA\" INTEGER");
  EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 0));
  this->fill(*this->a, t, {{8, "Dag", "Riga"}});
  EXPECT_EQ(this->ids(*this->a, t), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(this->raw("remade"), (ROWS{"7:Cid:Lima", "8:Dag:Riga"}));
}

// The database copy a closed data file leaves serves the next open of the
// context as it is only while its settings row is unchanged: a row moved
// to another database (by this thread or another one), moved back, or
// written alike is read anew, and the open reaches the database the row
// names now; another context opens on its own copy.
TYPED_TEST(TableReopen, AKeptDatabaseCopyServesOnlyWhileItsRowIsUnchanged) {
  SQL_TABLE t("kept");
  this->known(t);
  SQL_TABLE o("kept", "OTHER");
  EXPECT_EQ(this->open_close(*this->a, o), std::make_pair(0, 1));
  this->fill(*this->a, o, {{7, "Cid", "Lima"}});
  // The copy the other database's file left is brought up to SALES's row.
  EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 0));
  const std::string sales = "5,,,,," + this->location, other = "5,,,,," + this->location_of("other");
  ENV_RECORD& env = this->env_.rec;
  struct CASE {
    const char* what;
    std::function<void()> change;
    bool as_is;
    std::vector<int32_t> ids;
  };
  const std::vector<CASE> cases = {
      {"nothing changed", [] {}, true, {1, 2}},
      {"the row moved to the other database", [&] { env.set_database_line("SALES", other.c_str()); }, false, {7}},
      {"the row moved back", [&] { env.set_database_line("SALES", sales.c_str()); }, false, {1, 2}},
      {"the row written alike", [&] { env.set_database_line("SALES", sales.c_str()); }, false, {1, 2}},
      {"the row moved by another thread",
       [&] { std::thread([&] { env.set_database_line("SALES", other.c_str()); }).join(); }, false, {7}},
      {"nothing changed since", [] {}, true, {7}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const DB_DEF* row = db_find(&env, "SALES");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(this->a->closed_db.stamp == row->stamp, c.as_is);
    EXPECT_EQ(this->open_close(*this->a, t), std::make_pair(0, 0));
    EXPECT_EQ(this->a->closed_db.stamp, row->stamp);
    EXPECT_EQ(this->ids(*this->a, t), c.ids);
    // Another context's first open takes no copy of this one's.
    SQL_TABLE u("kept");
    EXPECT_EQ(this->ids(*this->b, u), c.ids);
  }
}

// Where the database of a data file lives, as the runtime's open reads it
// before each first open: the text read last is taken only while the row
// is the one it was read from (a row moved, moved back, written alike or
// moved by another thread is read anew) and names no logical name (such a
// row is read anew at every open); it is always what a fresh read of the
// row gives, and another context reads on its own.
TYPED_TEST(TableReopen, AKeptLocationServesOnlyWhileItsRowIsUnchanged) {
  ENV_RECORD& env = this->env_.rec;
  SQL_TABLE t("kept");
  this->known(t);
  const std::string sales = "5,,,,," + this->location, other = "5,,,,," + this->location_of("other");
  struct CASE {
    const char* what;
    std::function<void()> change;
    bool as_is;  // the text read last is given without a read of the row
    bool kept;   // the text is kept for the next open
  };
  const std::vector<CASE> cases = {
      {"first read", [] {}, false, true},
      {"nothing changed", [] {}, true, true},
      {"the row moved to the other database", [&] { env.set_database_line("SALES", other.c_str()); }, false, true},
      {"the row moved back", [&] { env.set_database_line("SALES", sales.c_str()); }, false, true},
      {"the row written alike", [&] { env.set_database_line("SALES", sales.c_str()); }, false, true},
      {"the row moved by another thread",
       [&] { std::thread([&] { env.set_database_line("SALES", other.c_str()); }).join(); }, false, true},
      {"nothing changed since", [] {}, true, true},
      {"the row names a logical name", [&] { env.set_database_line("SALES", "5,,,,,%SALESDB%"); }, false, false},
      {"the logical row unchanged", [] {}, false, false},
      {"a bare logical name", [&] { env.set_database_line("SALES", "5,,,,,/x/$SALESDB"); }, false, false},
      {"the row made plain again", [&] { env.set_database_line("SALES", sales.c_str()); }, false, true},
  };
  FM_CTX& a = *this->a;
  FM_CTX& b = *this->b;
  a.located_stamp = 0;
  std::string last;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const DB_DEF* row = db_find(&env, "SALES");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(a.located_stamp == row->stamp, c.as_is);
    uint8_t dbms = 0xFF;
    std::string fresh;
    ASSERT_EQ(db_location_for_source(a, &t.src.d, &dbms, &fresh), 0);
    dbms = 0xFF;
    const char* where = db_location_kept(a, &t.src.d, &dbms);
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(where, fresh);
    EXPECT_EQ(dbms, row->dbms);
    EXPECT_EQ(a.located_stamp == row->stamp, c.kept);
    if (c.as_is) {
      EXPECT_EQ(fresh, last);
    }
    last = fresh;
    // Another context reads the row itself.
    b.located_stamp = 0;
    const char* theirs = db_location_kept(b, &t.src.d, &dbms);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, where);
    EXPECT_EQ(theirs, fresh);
  }
  // The open reaches the database the row names now.
  EXPECT_EQ(this->open_close(a, t), std::make_pair(0, 0));
  EXPECT_EQ(this->ids(a, t), (std::vector<int32_t>{1, 2}));
  // A data source whose database no row names has no location.
  SQL_TABLE none("kept", "NOWHERE");
  uint8_t dbms = 0;
  EXPECT_EQ(db_location_kept(a, &none.src.d, &dbms), nullptr);
}

class SqliteTableReopen : public GW_TEST<SQLITE_GW> {
 protected:
  std::string cell(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(location.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string out = "(none)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    sqlite3_close(db);
  }
  // The first field made an exact decimal of 9 digits, 2 of them decimals.
  static void id_decimal(SQL_TABLE& t) {
    FLD_DEF* f = &t.src.d.fields[0];
    fld_def_free(f);
    fld_make(f, FLD_SPEC{'N', STOR_PACKED, 5, 7, 2, 1});
    fld_def_set_name(f, "ID");
  }
  // The data file opened and closed in context a; what the gateway said
  // on standard error.
  std::string open_close(SQL_TABLE& t) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    if (t.ofr.open_count) {
      EXPECT_EQ(fm_datafile_close(*a, &t.ofr), 0);
    }
    return testing::internal::GetCapturedStderr();
  }
};

constexpr const char* EARLIER_FORM =
    "CREATE TABLE \"prices\" (\"ID\" INTEGER, \"NAME\" TEXT, \"CITY\" TEXT);"
    "INSERT INTO \"prices\" VALUES (3076, 'Ann', 'Rome');";

// The definition changed between two opens (its first field now an exact
// decimal): the columns found fine for the definition before are compared
// again, and the table, in the earlier form for the new definition, is
// converted once.
TEST_F(SqliteTableReopen, ADefinitionChangedBetweenTwoOpensHasItsColumnsComparedAgain) {
  sql(EARLIER_FORM);
  SQL_TABLE t("prices");
  for (int round = 0; round < 2; ++round) EXPECT_EQ(open_close(t), "");
  EXPECT_EQ(cell("SELECT ID FROM prices"), "3076");
  id_decimal(t);
  const std::string said = open_close(t);
  EXPECT_NE(said.find("(ID) converted once"), std::string::npos) << said;
  EXPECT_EQ(cell("SELECT ID FROM prices"), "30.76");
  EXPECT_EQ(open_close(t), "");
  EXPECT_EQ(cell("SELECT ID FROM prices"), "30.76");
}

// The columns found fine for the definition the last open took serve the
// next open only while its fields read the same: each case changes one
// thing of the first field in place between two opens of a table in the
// earlier decimal form, and the open converts the table exactly when the
// fields now read that form's columns.
TEST_F(SqliteTableReopen, TheFormsFoundFineServeOnlyFieldsThatReadTheSame) {
  sql(EARLIER_FORM);
  SQL_TABLE t("prices");
  id_decimal(t);
  FLD_DEF* f = &t.src.d.fields[0];
  fld_def_set_name(f, "IX");
  struct CASE {
    const char* what;
    std::function<void()> change;
    bool converted;
    const char* id;
  };
  const std::vector<CASE> cases = {
      {"a field the columns do not name", [] {}, false, "3076"},
      {"opened again unchanged", [] {}, false, "3076"},
      {"its bytes past the name's end changed", [&] { f->name[sizeof f->name - 1] = 'Z'; }, false, "3076"},
      {"renamed in place to the column's name", [&] { fld_def_set_name(f, "ID"); }, true, "30.76"},
      {"opened again once converted", [] {}, false, "30.76"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::string said = open_close(t);
    EXPECT_EQ(said.find("(ID) converted once") != std::string::npos, c.converted) << said;
    EXPECT_EQ(cell("SELECT ID FROM prices"), c.id);
  }
}

// The gateway's own table (its decimal a DECIMAL column) made again in the
// earlier form between two opens, by another program or by direct
// statements of the context: the next open converts it.
TEST_F(SqliteTableReopen, ATableMadeAgainInTheEarlierFormIsConvertedAtTheNextOpen) {
  for (const bool by_statement : {false, true}) {
    SCOPED_TRACE(by_statement ? "direct statements" : "another program");
    SQL_TABLE t("prices");
    id_decimal(t);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(open_close(t), "");
    EXPECT_EQ(cell("SELECT type FROM pragma_table_info('prices') WHERE name = 'ID'"), "DECIMAL(9,2)");
    if (by_statement) {
      ASSERT_EQ(fm_sql_exec(*a, "DROP TABLE \"prices\"", "SALES"), 0);
      ASSERT_EQ(fm_sql_exec(*a, "CREATE TABLE \"prices\" (\"ID\" INTEGER, \"NAME\" TEXT, \"CITY\" TEXT)", "SALES"), 0);
      ASSERT_EQ(fm_sql_exec(*a, "INSERT INTO \"prices\" VALUES (3076, 'Ann', 'Rome')", "SALES"), 0);
      ASSERT_EQ(fm_sql_exec(*a, "DROP TABLE IF EXISTS qn_decimal_form", "SALES"), 0);
    } else {
      sql(std::string("DROP TABLE \"prices\";") + EARLIER_FORM + "DROP TABLE IF EXISTS qn_decimal_form;");
    }
    const std::string said = open_close(t);
    EXPECT_NE(said.find("(ID) converted once"), std::string::npos) << said;
    EXPECT_EQ(cell("SELECT ID FROM prices"), "30.76");
    EXPECT_EQ(open_close(t), "");
    EXPECT_EQ(cell("SELECT ID FROM prices"), "30.76");
    sql("DROP TABLE \"prices\"");
  }
}


// The scan text last made in a context is matched in place against the
// next cursor's: each step differs from the one before it in one thing the
// text is made of (the table, the key, a segment's field or direction) and
// reads its own rows in its own order; the same cursor again reads as
// before, and another context reads with texts of its own.
TYPED_TEST(TableReopen, TheLastScanTextServesOnlyACursorOfTheSameMaking) {
  SQL_TABLE t("scanfirst"), u("scansecond");
  this->fill(*this->a, t, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cid", "Lima"}});
  this->fill(*this->a, u, {{7, "Dan", "Bern"}, {8, "Eve", "Agra"}});
  auto read = [this](FM_CTX& c, SQL_TABLE& x, uint8_t key) {
    SQL_VIEW v(x, key);
    EXPECT_EQ(this->open_view(c, x, v, 'R', 'W'), 0);
    std::vector<int32_t> out = this->scan(c, v);
    this->close_view(c, x, v);
    return out;
  };
  struct STEP {
    const char* what;
    SQL_TABLE* table;
    uint8_t key;
    int32_t seg_field;  // key 1's first segment; -1 as made (CITY)
    bool descending;
    std::vector<int32_t> ids;
  };
  const uint8_t flags = t.src.d.segs[1].flags;
  const int32_t city = t.src.d.segs[1].field;
  const std::vector<STEP> steps{
      {"key 0", &t, 0, -1, false, {1, 2, 3}},
      {"the same again", &t, 0, -1, false, {1, 2, 3}},
      {"another table of the same definition", &u, 0, -1, false, {7, 8}},
      {"back to the first table", &t, 0, -1, false, {1, 2, 3}},
      {"key 1 on CITY", &t, 1, -1, false, {3, 2, 1}},
      {"key 1 on NAME", &t, 1, 1, false, {1, 2, 3}},
      {"key 1 on NAME descending", &t, 1, 1, true, {3, 2, 1}},
      {"key 1 on CITY again", &t, 1, -1, false, {3, 2, 1}},
      {"the other table on key 1", &u, 1, -1, false, {8, 7}},
  };
  for (const STEP& st : steps) {
    SCOPED_TRACE(st.what);
    for (SQL_TABLE* x : {&t, &u}) {
      x->src.d.segs[1].field = st.seg_field >= 0 ? st.seg_field : city;
      x->src.d.segs[1].flags = static_cast<uint8_t>(st.descending ? flags | SEG_DESCENDING : flags);
    }
    EXPECT_EQ(read(*this->a, *st.table, st.key), st.ids);
  }
  for (SQL_TABLE* x : {&t, &u}) {
    x->src.d.segs[1].field = city;
    x->src.d.segs[1].flags = flags;
  }
  EXPECT_EQ(read(*this->b, u, 1), (std::vector<int32_t>{8, 7}));
  EXPECT_EQ(read(*this->a, t, 1), (std::vector<int32_t>{3, 2, 1}));
}

}  // namespace
