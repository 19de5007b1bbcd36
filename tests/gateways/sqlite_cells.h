// Rows written behind the engine's back by raw SQLite, for the direct-fill
// tests: after the ID column, per column a NULL, an integer, a real, a
// text or bytes; the edge values of each kind and random cells.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sqlite_cells {

struct CELL {
  enum { NUL, INT, REAL, TEXT, BYTES } kind;
  int64_t i = 0;
  double d = 0;
  std::string s;
};
inline CELL nul() { return CELL{CELL::NUL, 0, 0, {}}; }
inline CELL i64(int64_t v) { return CELL{CELL::INT, v, 0, {}}; }
inline CELL real(double v) { return CELL{CELL::REAL, 0, v, {}}; }
inline CELL text(std::string v) { return CELL{CELL::TEXT, 0, 0, std::move(v)}; }
inline CELL bytes_of(std::string v) { return CELL{CELL::BYTES, 0, 0, std::move(v)}; }

// One row of `table`: the id, then the cells.
inline void insert_raw(sqlite3* db, const char* table, int32_t id, const std::vector<CELL>& cells) {
  std::string sql = std::string("INSERT INTO \"") + table + "\" VALUES (?";
  for (std::size_t i = 0; i < cells.size(); ++i) sql += ", ?";
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_int(s, 1, id);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const int at = static_cast<int>(c) + 2;
    const CELL& v = cells[c];
    switch (v.kind) {
      case CELL::NUL: sqlite3_bind_null(s, at); break;
      case CELL::INT: sqlite3_bind_int64(s, at, v.i); break;
      case CELL::REAL: sqlite3_bind_double(s, at, v.d); break;
      case CELL::TEXT: sqlite3_bind_text(s, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
      case CELL::BYTES: sqlite3_bind_blob(s, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    }
  }
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
}

// The edge values of each kind.
inline std::vector<CELL> edge_cells() {
  return {
      nul(),
      i64(0),
      i64(1),
      i64(-1),
      i64(127),
      i64(128),
      i64(-128),
      i64(-129),
      i64(255),
      i64(256),
      i64(32767),
      i64(32768),
      i64(-32768),
      i64(65535),
      i64(65536),
      i64(INT32_MAX),
      i64(static_cast<int64_t>(INT32_MAX) + 1),
      i64(INT32_MIN),
      i64(UINT32_MAX),
      i64(INT64_MAX),
      i64(INT64_MIN),
      real(0.5),
      real(-2.75),
      real(1e300),
      // The floats' edges: zero's sign, a denormal, numbers that round to
      // zero at four decimals, halves, the lanes' bounds, more digits than
      // either precision holds, Infinity and NaN (stored as NULL).
      real(-0.0),
      real(5e-324),
      real(1e-300),
      real(0.00005),
      real(-0.00015),
      real(0.1),
      real(1.0 / 3),
      real(-2.5e-5),
      real(123456789.123456),
      real(99999999999999.99),
      real(1e17),
      real(1e18),
      real(-9223372036854775808.0),
      real(1.2345678901234567e40),
      real(-3.0000000000000004e25),
      real(HUGE_VAL),
      real(-HUGE_VAL),
      real(std::nan("")),
      text(""),
      text("abc"),
      text("exactly10!"),
      text("longer than every field"),
      text("caf\xE9 \xC4\xD6\xDC\xFF"),
      text("Stra\xC3\x9F" "e \xE2\x82\xAC"),
      text("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
      text("a\xC3" "b\xE6\x97\xA5\xF0\x9F\x98\x80"),
      text(std::string("nu\0l", 4)),
      text("  lead"),
      text("123"),
      text("-45"),
      bytes_of(std::string("\x01\x02\x00\xFE", 4)),
  };
}

// A random cell of any kind.
inline CELL random_cell(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return nul();
    case 1: return i64(static_cast<int64_t>(rng()));
    case 2: return i64(static_cast<int64_t>(rng() % 70000) - 35000);
    case 3: return real(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 64.0);
    case 4: {
      std::string s(rng() % 14, ' ');
      for (char& ch : s) ch = static_cast<char>(1 + rng() % 255);
      return text(s);
    }
    default: {
      std::string s(rng() % 9, '\0');
      for (char& ch : s) ch = static_cast<char>(rng() % 256);
      return bytes_of(s);
    }
  }
}

}  // namespace sqlite_cells
