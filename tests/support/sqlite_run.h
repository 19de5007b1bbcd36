// SQL run on an SQLite database file by a connection of its own, behind the
// engine's back.
#pragma once

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

inline void sql_run(const std::string& loc, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(loc.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}
