// A statement run behind the engine's back, as another user's program
// would, on the database of a view test: the SQLite files of the test's
// folder or the throw-away PostgreSQL server's "sales" database.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"
#include "support/test_pg_server.h"

// True when the statement changed one row.
template <class G>
bool other_user_sql(const TEMP_FOLDER& dir, const std::string& sql) {
  if constexpr (std::is_same_v<G, SQLITE_GW>) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().extension() != ".db") continue;
      sqlite3* db = nullptr;
      if (sqlite3_open(e.path().c_str(), &db) != SQLITE_OK) return false;
      sqlite3_busy_timeout(db, 5000);
      const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      const int changed = sqlite3_changes(db);
      sqlite3_close(db);
      if (rc == SQLITE_OK && changed == 1) return true;
    }
    return false;
  } else {
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("sales").c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && std::string(PQcmdTuples(r)) == "1";
    PQclear(r);
    PQfinish(c);
    return ok;
  }
}
