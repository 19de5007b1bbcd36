// The PostgreSQL gateway beside raw libpq on one server: the first record
// of a 1,000,000-row table against that of a 1,000-row one (its time and the
// heap the open cursor holds after it, "heap_kib"), a scan of the large
// table through fm_exec against a raw single-row-mode read of the same
// query (also on a session set as the gateway sets its own, and on one in
// WIN1252, where the server converts; the engine's records first compared
// with libpq's rows field by field), 20,000
// inserts in one transaction both ways, and runs of 50 direct statements
// in one transaction. The server is the connection text
// in QUARN_BENCH_PG ("host=... port=... dbname=... user=..."), whose
// database is emptied first; without it the benches skip. With
// QUARN_BENCH_PG_DATA (pg_bench_server.sh sets it) the scans also report the
// server's CPU time per scan ("server_ms": its processes' user and system
// time over the timed rounds, read from /proc).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../bench_table.h"
#include "base/value/num.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"

namespace {

constexpr int kBigRows = 1000000;
constexpr int kSmallRows = 1000;
constexpr int kInsertRows = 20000;

const char* server() { return std::getenv("QUARN_BENCH_PG"); }

void sql(const char* text) {
  PGconn* c = PQconnectdb(server());
  PQclear(PQexec(c, text));
  PQfinish(c);
}

// The CPU seconds the server's processes have used so far (the postmaster,
// its live children and those it reaped); -1 when the server is not known.
double server_cpu() {
  const char* data = std::getenv("QUARN_BENCH_PG_DATA");
  if (!data) return -1;
  std::ifstream pid_file(std::string(data) + "/postmaster.pid");
  long pm = 0;
  if (!(pid_file >> pm)) return -1;
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  // utime, stime, cutime, cstime of /proc/PID/stat (after the command's
  // closing parenthesis: fields 14 to 17).
  auto ticks = [](long pid, bool reaped) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream in(text.substr(close + 1));
    std::string field;
    double sum = 0;
    for (int i = 3; i <= 17 && in >> field; ++i)
      if (i == 14 || i == 15 || (reaped && (i == 16 || i == 17))) sum += std::stod(field);
    return sum;
  };
  double total = ticks(pm, true);
  std::ifstream kids("/proc/" + std::to_string(pm) + "/task/" + std::to_string(pm) + "/children");
  for (long c = 0; kids >> c;) total += ticks(c, false);
  return total / hz;
}

// The server's CPU over the timed rounds, per round, as "server_ms".
struct SERVER_CLOCK {
  explicit SERVER_CLOCK(benchmark::State& s) : state(s), start(server_cpu()) {}
  ~SERVER_CLOCK() {
    const double end = server_cpu();
    if (start >= 0 && end >= 0 && state.iterations() > 0)
      state.counters["server_ms"] = (end - start) * 1000.0 / static_cast<double>(state.iterations());
  }
  benchmark::State& state;
  double start;
};

struct WORLD : bench_table::TABLE {
  WORLD() : TABLE("QNPGSQL", server(), 0) {}
};

// The table made by the gateway, then n rows filled by the server itself.
void fill(WORLD& w, int n) {
  sql("DROP TABLE IF EXISTS rows");
  fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'W', 'N', 'N');
  fm_datafile_close(*w.ctx, &w.ofr);
  const std::string text =
      "INSERT INTO rows (\"ID\", \"T1\", \"T2\", \"T3\", \"T4\", \"N1\", \"N2\", \"N3\", \"N4\", \"F1\") SELECT g, "
      "'alpha', 'a longer text here', 'city name', 'sixteen chars..', g * 3, -g, g * 1000.0, g % 1000, g * 0.25 "
      "FROM generate_series(1, " + std::to_string(n) + ") AS g";
  sql(text.c_str());
  sql("VACUUM ANALYZE rows");
}

void first_record(benchmark::State& state, int rows) {
  if (!server()) return state.SkipWithError("QUARN_BENCH_PG names no server");
  WORLD w;
  fill(w, rows);
  bench_table::VIEW v(&w.ofr, 255);
  bench_table::view_open(w, v, 'R', 'W');
  // The process's heap in use (its arena and its mapped blocks).
  auto heap = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap();
    w.ctx->fm_exec('o', &v.rec, 1);
    w.ctx->fm_exec('F', &v.rec, 1);
    const std::size_t after = heap();
    held = std::max(held, after > before ? after - before : 0);
    w.ctx->fm_exec('c', &v.rec, 1);
  }
  state.counters["heap_kib"] = static_cast<double>(held) / 1024.0;
  benchmark::DoNotOptimize(v.values.data());
  bench_table::view_close(w, v);
}
void BM_FmFirstOfMillion(benchmark::State& state) { first_record(state, kBigRows); }
void BM_FmFirstOfThousand(benchmark::State& state) { first_record(state, kSmallRows); }

// The table filled with n rows, a view of it open with the letters; the
// items the body counts (items(w, v)) per round of the state.
template <class BODY>
void on_view(benchmark::State& state, int n, char access, char share, BODY body) {
  if (!server()) return state.SkipWithError("QUARN_BENCH_PG names no server");
  WORLD w;
  fill(w, n);
  bench_table::VIEW v(&w.ofr, 255);
  bench_table::view_open(w, v, access, share);
  int64_t items = 0;
  for (auto _ : state) items += body(w, v);
  benchmark::DoNotOptimize(v.values.data());
  state.SetItemsProcessed(items);
  bench_table::view_close(w, v);
}


struct RAW_ROW {
  int64_t rowid;
  int32_t id;
  char t[4][24];
  int64_t n[3];
  double f[2];
};

// The query read row by row into row (libpq's single-row mode keeps memory
// flat); the count. A function of its own, so that a profiler's count can
// be limited to the read.
[[gnu::noinline]] int64_t raw_read_all(PGconn* c, RAW_ROW& row) {
  int64_t rows = 0;
  PQsendQuery(c, "SELECT qn_rowid, \"ID\", \"T1\", \"T2\", \"T3\", \"T4\", \"N1\", \"N2\", \"N3\", \"N4\", \"F1\" "
                 "FROM rows ORDER BY qn_rowid");
  PQsetSingleRowMode(c);
  while (PGresult* r = PQgetResult(c)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      row.rowid = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      row.id = static_cast<int32_t>(std::strtol(PQgetvalue(r, 0, 1), nullptr, 10));
      for (int i = 0; i < 4; ++i) {
        const int n = PQgetlength(r, 0, 2 + i);
        std::memcpy(row.t[i], PQgetvalue(r, 0, 2 + i), static_cast<std::size_t>(n < 23 ? n : 23));
      }
      row.n[0] = std::strtoll(PQgetvalue(r, 0, 6), nullptr, 10);
      row.n[1] = std::strtoll(PQgetvalue(r, 0, 7), nullptr, 10);
      row.f[0] = std::strtod(PQgetvalue(r, 0, 8), nullptr);
      row.n[2] = std::strtoll(PQgetvalue(r, 0, 9), nullptr, 10);
      row.f[1] = std::strtod(PQgetvalue(r, 0, 10), nullptr);
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    PQclear(r);
  }
  return rows;
}

// Every record the engine's scan reads beside the row libpq reads of the
// same query, field by field: texts without their padding, numbers as
// values. Empty when all rows are the same, else the first difference.
std::string scan_difference(WORLD& w, bench_table::VIEW& v) {
  PGconn* c = PQconnectdb(server());
  int64_t raw_rows = 0;
  std::string why;
  NUM_CTX num;
  auto trimmed = [](const char* p, std::size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, n);
  };
  auto number = [&](int i) {
    NUM_TYPE n;
    num_read(n, v.values.data() + v.rec.slots[i].offset, NUM_SIZE);
    double d = 0;
    num.to_double_exact(&d, n);
    return d;
  };
  w.ctx->fm_exec('o', &v.rec, 1);
  PQsendQuery(c, "SELECT qn_rowid, \"ID\", \"T1\", \"T2\", \"T3\", \"T4\", \"N1\", \"N2\", \"N3\", \"N4\", \"F1\" "
                 "FROM rows ORDER BY qn_rowid");
  PQsetSingleRowMode(c);
  while (PGresult* r = PQgetResult(c)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE && why.empty()) {
      ++raw_rows;
      if (w.ctx->fm_exec('F', &v.rec, 1) != 0) {
        why = "the engine's scan ended before row " + std::to_string(raw_rows);
      } else {
        for (int i = 0; i < 10 && why.empty(); ++i) {
          const char* raw = PQgetvalue(r, 0, 1 + i);
          bool same;
          if (bench_table::kSpecs[i].attribute == 'A') {
            const char* p = reinterpret_cast<const char*>(v.values.data() + v.rec.slots[i].offset);
            same = trimmed(p, static_cast<std::size_t>(bench_table::kSpecs[i].length)) == trimmed(raw, std::strlen(raw));
          } else {
            same = number(i) == std::strtod(raw, nullptr);
          }
          if (!same) why = "row " + std::to_string(raw_rows) + ": " + bench_table::kNames[i] + " differs from libpq's " + raw;
        }
      }
    }
    PQclear(r);
  }
  if (why.empty() && w.ctx->fm_exec('F', &v.rec, 1) == 0) why = "the engine's scan reads more rows than libpq";
  w.ctx->fm_exec('c', &v.rec, 1);
  PQfinish(c);
  if (why.empty() && raw_rows != kBigRows) why = "libpq read " + std::to_string(raw_rows) + " rows";
  return why;
}

// The scan through fm_exec, once compared with libpq's rows before the
// time counts.
void BM_FmRead(benchmark::State& state) {
  if (!server()) return state.SkipWithError("QUARN_BENCH_PG names no server");
  WORLD w;
  fill(w, kBigRows);
  bench_table::VIEW v(&w.ofr, 255);
  bench_table::view_open(w, v, 'R', 'W');
  static std::string why;
  why = scan_difference(w, v);
  if (!why.empty()) {
    bench_table::view_close(w, v);
    return state.SkipWithError(why.c_str());
  }
  int64_t items = 0;
  {
    SERVER_CLOCK clock(state);
    for (auto _ : state) items += bench_table::read_all(w, v);
  }
  benchmark::DoNotOptimize(v.values.data());
  state.SetItemsProcessed(items);
  bench_table::view_close(w, v);
}

// settings: statements run on the session first.
void raw_read(benchmark::State& state, const char* settings) {
  if (!server()) return state.SkipWithError("QUARN_BENCH_PG names no server");
  WORLD w;
  fill(w, kBigRows);
  PGconn* c = PQconnectdb(server());
  if (settings) PQclear(PQexec(c, settings));
  RAW_ROW row{};
  if (raw_read_all(c, row) != kBigRows) {
    PQfinish(c);
    return state.SkipWithError("libpq did not read every row");
  }
  int64_t rows = 0;
  {
    SERVER_CLOCK clock(state);
    for (auto _ : state) rows += raw_read_all(c, row);
  }
  state.SetItemsProcessed(rows);
  PQfinish(c);
}
void BM_RawRead(benchmark::State& state) { raw_read(state, nullptr); }
// On a session set as the gateway sets its own on a UTF-8 database.
void BM_RawReadEngineSession(benchmark::State& state) {
  raw_read(state, "SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; "
                  "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3");
}
// On a session in WIN1252: the server converts every text into the code
// page.
void BM_RawReadWin1252Session(benchmark::State& state) {
  raw_read(state, "SET client_encoding = 'WIN1252'; SET standard_conforming_strings = on; "
                  "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3");
}

void BM_FmInsert(benchmark::State& state) {
  int64_t next = 0;
  on_view(state, 0, 'W', 'N', [&](WORLD& w, bench_table::VIEW& v) {
    const int64_t before = next;
    bench_table::insert_batch(w, v, kInsertRows, &next);
    return next - before;
  });
}

// n rows inserted by the prepared insert in one transaction (ID numbered
// on from *next).
[[gnu::noinline]] void raw_insert_batch(PGconn* c, int n, int64_t* next) {
  PQclear(PQexec(c, "BEGIN"));
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(*next);
    const char* values[10] = {id.c_str(), "", "", "", "", id.c_str(), "0", "0", "0", "0"};
    PQclear(PQexecPrepared(c, "ins", 10, values, nullptr, nullptr, 0));
    ++*next;
  }
  PQclear(PQexec(c, "COMMIT"));
}

// A prepared insert per row inside one transaction, as an application
// writing libpq itself would.
void BM_RawInsert(benchmark::State& state) {
  if (!server()) return state.SkipWithError("QUARN_BENCH_PG names no server");
  WORLD w;
  fill(w, 0);
  PGconn* c = PQconnectdb(server());
  PQclear(PQprepare(c, "ins",
                    "INSERT INTO rows (\"ID\", \"T1\", \"T2\", \"T3\", \"T4\", \"N1\", \"N2\", \"N3\", \"N4\", \"F1\") "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING qn_rowid",
                    0, nullptr));
  int64_t rows = 0;
  for (auto _ : state) raw_insert_batch(c, kInsertRows, &rows);
  state.SetItemsProcessed(rows);
  PQfinish(c);
}

// 50 direct statements in one transaction (each under a savepoint of its
// own, set with the release of the one before).
void BM_FmStatementsInTransaction(benchmark::State& state) {
  int64_t n = 0;
  on_view(state, kSmallRows, 'W', 'N', [&](WORLD& w, bench_table::VIEW&) -> int64_t {
    fm_trans(*w.ctx, 1, 'W', 0);
    for (int i = 0; i < 50; ++i, ++n) {
      const std::string text =
          "UPDATE rows SET \"N4\" = " + std::to_string(n) + " WHERE \"ID\" = " + std::to_string(n % kSmallRows + 1);
      if (fm_sql_exec(*w.ctx, text.c_str(), "BENCH") != 0) {
        state.SkipWithError("a statement failed");
        return int64_t{0};
      }
    }
    fm_trans(*w.ctx, 6, 'W', 0);
    return int64_t{50};
  });
}

BENCHMARK(BM_FmFirstOfMillion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FmFirstOfThousand)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FmRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawReadEngineSession)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawReadWin1252Session)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FmInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FmStatementsInTransaction)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

