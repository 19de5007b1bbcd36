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
