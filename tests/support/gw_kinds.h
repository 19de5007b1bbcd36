// The gateways a typed data-layer suite runs over: SQLite (a database is
// a file), PostgreSQL (a throw-away server) and the in-memory gateway, each
// with the location of a database and a way to read a test table's rows
// behind the engine's back.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <type_traits>
#include <vector>

#include "support/sql_gw_fixture.h"
#include "fm/cycle/table_ops.h"
#include "support/test_pg_server.h"

using ROWS = std::vector<std::string>;

struct SQLITE_GW {
  static constexpr const char* module = "QNSQLITE";
  static constexpr bool sql = true;
  static bool available(std::string*) { return true; }
  static std::string location(const TEMP_FOLDER& dir, const std::string& db) { return dir.path() + "/" + db + ".db"; }
  static void clean() {}
  // The rows of a table read straight from the file.
  static ROWS raw(const std::string& loc, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(loc.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    ROWS out;
    const std::string sql = std::string("SELECT ID, NAME, CITY FROM \"") + table + "\" ORDER BY ID";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back(std::to_string(sqlite3_column_int(s, 0)) + ":" +
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + ":" +
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

struct PG_GW {
  static constexpr const char* module = "QNPGSQL";
  static constexpr bool sql = true;
  static bool available(std::string* why) {
    if (!TEST_PG_SERVER::get().ensure(why)) return false;
    static bool made = false;
    if (!made) {
      made = true;
      PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
      for (const char* db : {"sales", "other"}) PQclear(PQexec(c, (std::string("CREATE DATABASE ") + db).c_str()));
      PQfinish(c);
    }
    return true;
  }
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return TEST_PG_SERVER::get().conninfo(db); }
  // Every test starts on empty databases.
  static void clean() {
    for (const char* db : {"sales", "other"}) {
      PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo(db).c_str());
      PQclear(PQexec(c, "DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
      PQfinish(c);
    }
  }
  static ROWS raw(const std::string& loc, const char* table) {
    PGconn* c = PQconnectdb(loc.c_str());
    ROWS out;
    PGresult* r = PQexec(c, (std::string("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"") + table + "\" ORDER BY \"ID\"").c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i)
        out.push_back(std::string(PQgetvalue(r, i, 0)) + ":" + PQgetvalue(r, i, 1) + ":" + PQgetvalue(r, i, 2));
    PQclear(r);
    PQfinish(c);
    return out;
  }
};

// The in-memory gateway: its tables live in the process and go when the
// last context ends; the rows are read back through a context of their own.
struct MEM_GW {
  static constexpr const char* module = "QNMEM";
  static constexpr bool sql = false;
  static bool available(std::string*) { return true; }
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return "memory:" + db; }
  static void clean() {}
};

using GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW, MEM_GW>;
class GW_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_GW> ? "Sqlite" : std::is_same_v<T, PG_GW> ? "Postgres" : "Memory";
  }
};

// A data-layer test over one gateway kind: skipped when its DBMS cannot
// run here, on empty databases, with the rows of a table readable behind
// the engine's back.
template <class G>
class GW_TEST : public SQL_GW_FIXTURE {
 protected:
  GW_TEST() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
  }
  void TearDown() override {
    if (this->a) SQL_GW_FIXTURE::TearDown();
  }
  // The rows of a table as "id:name:city", read behind the engine's back
  // (the in-memory gateway: through a context of its own).
  ROWS raw(const char* table) {
    if constexpr (G::sql) {
      return G::raw(this->location, table);
    } else {
      FM_CTX c(nullptr);
      c.fm_init();
      SQL_TABLE t(table);
      ROWS out;
      if (fm_table_exists(c, &t.src.d, table) == 0) {
        SQL_VIEW v(t, 0);
        if (view_open_on(c, t, v, 'R', 'W') == 0 && c.fm_exec('o', &v.rec, 1) == 0)
          while (c.fm_exec('F', &v.rec, 1) == 0) out.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
        c.fm_exec('c', &v.rec, 1);
        view_close_on(c, t, v);
      }
      c.fm_term();
      return out;
    }
  }
};
