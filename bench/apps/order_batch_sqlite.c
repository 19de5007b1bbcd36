/* The sample's order-totals batch written by hand on sqlite3, order by
 * order: each order's lines fetched by the order's number, their
 * Qty * Price summed in cents, the order's Total updated, each update its
 * own transaction (as the engine's batch commits each record). The orders
 * are read in key order a thousand at a time, so no open read holds the
 * WAL back. The total is stored as the engine stores an exact decimal of
 * two places: an integer when it has no cents, otherwise the real of its
 * decimal text.
 *
 *   order_batch_sqlite DATABASE
 */
#include <math.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

static void fail(sqlite3* db, const char* what) {
  fprintf(stderr, "order_batch_sqlite: %s: %s\n", what, sqlite3_errmsg(db));
  exit(1);
}

static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, NULL) != SQLITE_OK) fail(db, sql);
  return st;
}

static void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK) fail(db, sql);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: order_batch_sqlite DATABASE\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) fail(db, argv[1]);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=NORMAL");
  exec(db, "PRAGMA foreign_keys=ON");
  sqlite3_stmt* ids = prepare(db, "SELECT OrderId FROM orders WHERE OrderId > ? ORDER BY OrderId LIMIT 1000");
  sqlite3_stmt* lines = prepare(db, "SELECT Qty, Price FROM order_lines WHERE OrderId = ? ORDER BY OrderId, LineNo");
  sqlite3_stmt* upd = prepare(db, "UPDATE orders SET Total = ? WHERE OrderId = ?");
  static sqlite3_int64 batch[1000];
  sqlite3_int64 last = -9223372036854775807LL - 1;
  for (;;) {
    int n = 0;
    sqlite3_bind_int64(ids, 1, last);
    while (sqlite3_step(ids) == SQLITE_ROW) batch[n++] = sqlite3_column_int64(ids, 0);
    sqlite3_reset(ids);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      long long cents = 0;
      sqlite3_bind_int64(lines, 1, batch[i]);
      while (sqlite3_step(lines) == SQLITE_ROW) {
        const long long qty = sqlite3_column_int64(lines, 0);
        const double price = sqlite3_column_double(lines, 1);
        cents += qty * llround(price * 100.0);
      }
      sqlite3_reset(lines);
      if (cents % 100 == 0) {
        sqlite3_bind_int64(upd, 1, cents / 100);
      } else {
        char text[32];
        const long long a = llabs(cents);
        snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", a / 100, a % 100);
        sqlite3_bind_double(upd, 1, strtod(text, NULL));
      }
      sqlite3_bind_int64(upd, 2, batch[i]);
      if (sqlite3_step(upd) != SQLITE_DONE) fail(db, "UPDATE orders");
      sqlite3_reset(upd);
    }
    last = batch[n - 1];
  }
  sqlite3_finalize(ids);
  sqlite3_finalize(lines);
  sqlite3_finalize(upd);
  if (sqlite3_close(db) != SQLITE_OK) fail(db, "close");
  return 0;
}
