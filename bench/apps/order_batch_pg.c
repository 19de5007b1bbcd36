/* The sample's order-totals batch written by hand on libpq, order by order:
 * the orders read in key order a thousand at a time, each order's lines
 * fetched by the order's number, their Qty * Price summed in cents from the
 * decimal texts, the order's Total updated, each update its own transaction
 * (as the engine's batch commits each record). Statements prepared once,
 * texts both ways.
 *
 *   order_batch_pg CONNINFO
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(PGconn* c, const char* what) {
  fprintf(stderr, "order_batch_pg: %s: %s\n", what, PQerrorMessage(c));
  exit(1);
}

static void prepare(PGconn* c, const char* name, const char* sql, int params) {
  PGresult* r = PQprepare(c, name, sql, params, NULL);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(c, sql);
  PQclear(r);
}

static PGresult* run(PGconn* c, const char* name, int n, const char* const* values, ExecStatusType want) {
  PGresult* r = PQexecPrepared(c, name, n, values, NULL, NULL, 0);
  if (PQresultStatus(r) != want) fail(c, name);
  return r;
}

/* A decimal text ("-12.5", "113.19") in cents. */
static long long cents_of(const char* t) {
  int neg = 0;
  if (*t == '-' || *t == '+') neg = *t++ == '-';
  long long whole = 0, frac = 0;
  int places = 0;
  while (*t >= '0' && *t <= '9') whole = whole * 10 + (*t++ - '0');
  if (*t == '.')
    for (++t; *t >= '0' && *t <= '9'; ++t)
      if (places < 2) frac = frac * 10 + (*t - '0'), ++places;
  while (places++ < 2) frac *= 10;
  const long long v = whole * 100 + frac;
  return neg ? -v : v;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: order_batch_pg CONNINFO\n");
    return 2;
  }
  PGconn* c = PQconnectdb(argv[1]);
  if (PQstatus(c) != CONNECTION_OK) fail(c, "connect");
  prepare(c, "ids", "SELECT \"OrderId\" FROM \"orders\" WHERE \"OrderId\" > $1 ORDER BY \"OrderId\" LIMIT 1000", 1);
  prepare(c, "lines",
          "SELECT \"Qty\", \"Price\" FROM \"order_lines\" WHERE \"OrderId\" = $1 ORDER BY \"OrderId\", \"LineNo\"", 1);
  prepare(c, "upd", "UPDATE \"orders\" SET \"Total\" = $1 WHERE \"OrderId\" = $2", 2);
  static char batch[1000][24];
  char last[24] = "-9223372036854775808";
  for (;;) {
    const char* p[2] = {last, NULL};
    PGresult* ids = run(c, "ids", 1, p, PGRES_TUPLES_OK);
    const int n = PQntuples(ids);
    for (int i = 0; i < n; ++i) snprintf(batch[i], sizeof batch[i], "%s", PQgetvalue(ids, i, 0));
    PQclear(ids);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      const char* id[1] = {batch[i]};
      PGresult* lines = run(c, "lines", 1, id, PGRES_TUPLES_OK);
      long long cents = 0;
      for (int r = 0; r < PQntuples(lines); ++r) {
        if (PQgetisnull(lines, r, 0) || PQgetisnull(lines, r, 1)) continue;
        cents += strtoll(PQgetvalue(lines, r, 0), NULL, 10) * cents_of(PQgetvalue(lines, r, 1));
      }
      PQclear(lines);
      char total[32];
      const long long a = llabs(cents);
      snprintf(total, sizeof total, "%s%lld.%02lld", cents < 0 ? "-" : "", a / 100, a % 100);
      const char* u[2] = {total, batch[i]};
      PQclear(run(c, "upd", 2, u, PGRES_COMMAND_OK));
    }
    memcpy(last, batch[n - 1], sizeof last);
  }
  PQfinish(c);
  return 0;
}
