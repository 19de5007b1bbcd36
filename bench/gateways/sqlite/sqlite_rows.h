// The rows of the ten-column bench table (bench_table.h) written by raw
// SQLite calls: row i has ID i, four fixed texts, N1 3i, N2 -i, N3 1000i,
// N4 i mod 1000 and F1 i / 4.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

inline void sqlite_rows_insert(sqlite3* db, int n) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_text(s, 2, "alpha", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, "a longer text here", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, "city name", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 5, "sixteen chars..", -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 6, i * 3);
    sqlite3_bind_int(s, 7, -i);
    sqlite3_bind_int64(s, 8, static_cast<int64_t>(i) * 1000);
    sqlite3_bind_int(s, 9, i % 1000);
    sqlite3_bind_double(s, 10, i * 0.25);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
}

// A row of the bench table as a raw reader keeps it: columns 0 to 10 of a
// select of rowid and the ten columns, texts cut at 23 bytes.
struct RAW_ROW {
  int64_t rowid;
  int32_t id;
  char t[4][24];
  int64_t n[4];
  double f;
};

inline void raw_row_read(sqlite3_stmt* s, RAW_ROW& row) {
  row.rowid = sqlite3_column_int64(s, 0);
  row.id = sqlite3_column_int(s, 1);
  for (int i = 0; i < 4; ++i) {
    const int n = sqlite3_column_bytes(s, 2 + i);
    std::memcpy(row.t[i], sqlite3_column_text(s, 2 + i), static_cast<std::size_t>(n < 23 ? n : 23));
  }
  for (int i = 0; i < 4; ++i) row.n[i] = sqlite3_column_int64(s, 6 + i);
  row.f = sqlite3_column_double(s, 10);
}
