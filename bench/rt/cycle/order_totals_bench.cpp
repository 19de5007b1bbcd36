// The order-totals batch: 1,000,000 orders (100 per customer) with
// 5,000,000 lines in a SQLite database. Each order is read with its lines,
// its total stored as a row of a totals table, and one line per customer
// written to a text file. Three ways: the engine's batch task (`quarn` run
// in background mode over a builder-made application: the lines with their
// order joined, two groups, customer outer and order inner, each order's
// total written by a sub-task); the same job hand-written on sqlite3; and
// in Python with its sqlite3 module (both peers' and the engine's
// processes timed with their CPU). Report: the engine's time beside each;
// the three files must match.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "gateways/bench_table.h"

namespace {

// QUARN_BENCH_ORDERS gives a smaller world (for a run under callgrind).
int orders_count() {
  static const int n = [] {
    const char* e = std::getenv("QUARN_BENCH_ORDERS");
    const int v = e ? std::atoi(e) : 0;
    return v > 0 ? v : 1000000;
  }();
  return n;
}
constexpr int kLinesPer = 5;
constexpr int kPerCustomer = 100;

using bench_table::BENCH_DIR;

int32_t customer_of(int32_t order) { return (order - 1) / kPerCustomer + 1; }
int32_t amount_of(int32_t order, int32_t k) { return (order * 7 + k * 13) % 1000; }

// A table of the database BENCH with numeric fields.
struct NUM_TABLE {
  TEST_DSRC src;
  FM_OPEN_FILE ofr{};
  NUM_TABLE(const char* phys, const std::vector<std::pair<const char*, FLD_SPEC>>& cols, bool unique_first)
      : src(static_cast<int32_t>(cols.size()), unique_first ? 1 : 0, unique_first ? 1 : 0, 0, 0) {
    src.d.dbms = bench_table::DBMS;
    src.set_text(DSRC_TEXT_NAME, phys);
    src.set_text(DSRC_TEXT_PHYS, phys);
    src.set_text(DSRC_TEXT_DATABASE, "BENCH");
    for (std::size_t i = 0; i < cols.size(); ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], cols[i].second);
      fld_def_set_name(&src.d.fields[i], cols[i].first);
    }
    if (unique_first) src.unique_first_key();
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~NUM_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

const FLD_SPEC kInt{'N', 4, 4, 9, 0};
const FLD_SPEC kBig{'N', 6, 8, 12, 0};

struct WORLD : BENCH_DIR, bench_table::TABLE {
  NUM_TABLE orders{"orders", {{"ID", kInt}, {"CUST", kInt}}, true};
  NUM_TABLE lines{"lines", {{"ORDER_ID", kInt}, {"AMOUNT", kInt}}, false};
  NUM_TABLE totals{"totals", {{"ID", kInt}, {"TOTAL", kBig}}, false};
  WORLD() : BENCH_DIR(), TABLE("QNSQLITE", file, 0) {
    // The gateway makes the tables; raw SQLite fills them.
    for (FM_OPEN_FILE* o : {&orders.ofr, &lines.ofr, &totals.ofr}) {
      fm_datafile_open(*ctx, o, nullptr, 'W', 'N', 'N');
      fm_datafile_close(*ctx, o);
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* o = nullptr;
    sqlite3_stmt* l = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO orders (ID, CUST) VALUES (?,?)", -1, &o, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO lines (ORDER_ID, AMOUNT) VALUES (?,?)", -1, &l, nullptr);
    for (int i = 1; i <= orders_count(); ++i) {
      sqlite3_bind_int(o, 1, i);
      sqlite3_bind_int(o, 2, customer_of(i));
      sqlite3_step(o);
      sqlite3_reset(o);
      for (int k = 0; k < kLinesPer; ++k) {
        sqlite3_bind_int(l, 1, i);
        sqlite3_bind_int(l, 2, amount_of(i, k));
        sqlite3_step(l);
        sqlite3_reset(l);
      }
    }
    sqlite3_finalize(o);
    sqlite3_finalize(l);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  void totals_clear() {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "DELETE FROM totals", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

WORLD& world() {
  static WORLD w;
  return w;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- the engine ----

// The job as an application: program 2 reads the lines in their order,
// each joined with its order (link 1 located by the line's order); the
// record suffix adds the line's amount into E; the order's group suffix
// calls task 2, which writes the order's total as one row of the totals
// table (create mode, one record), and adds it into the customer's F; the
// customer's group suffix writes its line. One transaction around the task.
const char* const kTotalsApp = R"J({"name": "Order totals", "database": "BENCH",
  "files": [
    {"id": 1, "name": "Orders", "table": "orders",
     "fields": [{"name": "ID", "attribute": "N", "storage": "Signed Integer", "length": 4, "whole": 9},
                {"name": "CUST", "attribute": "N", "storage": "Signed Integer", "length": 4, "whole": 9}],
     "keys": [{"name": "ById", "unique": true, "segments": ["ID"]}]},
    {"id": 2, "name": "Lines", "table": "lines",
     "fields": [{"name": "ORDER_ID", "attribute": "N", "storage": "Signed Integer", "length": 4, "whole": 9},
                {"name": "AMOUNT", "attribute": "N", "storage": "Signed Integer", "length": 4, "whole": 9}]},
    {"id": 3, "name": "Totals", "table": "totals",
     "fields": [{"name": "ID", "attribute": "N", "storage": "Signed Integer", "length": 4, "whole": 9},
                {"name": "TOTAL", "attribute": "N", "storage": "Float", "length": 8, "whole": 12}]}],
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2}]}]}},
    {"id": 2, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals", "file": 2, "open": "R",
      "transaction": "P", "transaction_level": "T", "output_file": "engine.txt",
      "expressions": ["A", "E+B", "F+E", "0", "Trim(Str(D,'9'))&' '&Trim(Str(F,'15'))"],
      "links": [{"file": 1, "key": 1, "locate": [1], "kind": "J"}],
      "columns": [{"name": "ORDER_ID", "field": "ORDER_ID"}, {"name": "AMOUNT", "field": "AMOUNT"},
                  {"name": "ID", "link": 1, "field": "ID"}, {"name": "CUST", "link": 1, "field": "CUST"},
                  {"name": "OT", "attribute": "N", "whole": 12}, {"name": "CT", "attribute": "N", "whole": 15}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 5, "x": 0, "y": 0, "width": 30}]}],
      "handlers": [
        {"when": "record_suffix", "operations": [{"op": "update", "column": "OT", "expr": 2}]},
        {"when": "group_suffix", "column": "CUST", "operations": [{"op": "output", "form": "Line"},
          {"op": "update", "column": "CT", "expr": 4}]},
        {"when": "group_suffix", "column": "ORDER_ID", "operations": [{"op": "call", "task": 2},
          {"op": "update", "column": "CT", "expr": 3}, {"op": "update", "column": "OT", "expr": 4}]}],
      "tasks": [{"id": 2, "name": "Store", "file": 3, "mode": "C", "expressions": ["A", "E", "Counter(0)>1"],
        "end": 3,
        "columns": [{"name": "TID", "field": "ID"}, {"name": "TOTAL", "field": "TOTAL"}],
        "handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "TID", "expr": 1},
          {"op": "update", "column": "TOTAL", "expr": 2}]}]}]}}]})J";

// The lines of a text file without their trailing blanks, ending in "\n"
// (the engine's text files end their lines in "\r\n").
std::string trimmed(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    if (!l.empty()) out += l + "\n";
  }
  return out;
}

// The child processes' CPU time (user and system).
double child_cpu_ms() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The job run as a child process (command) once per iteration, on an empty
// totals table; its CPU beside the wall time.
void child_runs(benchmark::State& state, WORLD& w, const std::string& command, const char* failed) {
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.totals_clear();
    state.ResumeTiming();
    const double before = child_cpu_ms();
    if (std::system(command.c_str()) != 0) state.SkipWithError(failed);
    cpu += child_cpu_ms() - before;
  }
  state.counters["child_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * orders_count() * kLinesPer);
}

void BM_RecordCycle(benchmark::State& state) {
  WORLD& w = world();
  // The control file and a background run's settings in the world's folder.
  APP_DESC desc;
  APP_BUILT built;
  CTL_BUILDER records;
  std::string e = app_desc_parse(kTotalsApp, "totals.json", desc);
  if (e.empty()) e = app_compile_exprs(desc);
  if (e.empty()) e = app_fill(desc, built);
  if (e.empty()) e = app_write(built, APP_BUILD_OPTIONS{}, records);
  if (e.empty()) e = records.write_flat(w.dir + "/totals.kvf");
  if (!e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  {
    std::ofstream f(w.dir + "/quarn.ini", std::ios::binary);
    f << "[QUARN_ENV]\r\nApplicationStartup = B\r\nConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
      << "ColorDefinitionFile = " QUARN_BUILD_DIR "/color.new\r\nFontDefinitionFile = " QUARN_BUILD_DIR "/fonts.new\r\n"
      << "GatewayFolder = " QUARN_GW_DIR "\r\nTempPath = " << w.dir << "\r\nStartApplication = 1\r\n"
      << "DefaultDatabase = BENCH\r\n[QUARN_GATEWAYS]\r\nQNDB04 = QNSQLITE\r\n[QUARN_SERVERS]\r\nDEFAULT = 1,NONE\r\n"
      << "[QUARN_DATABASES]\r\nBENCH = 5, , , , , " << w.file << "\r\n[QUARN_SYSTEMS]\r\nSystem1 = Totals," << w.dir
      << "/SA," << w.dir << "/totals.kvf,5,BENCH,,N,N,Y\r\n";
  }
  const std::string cmd = "cd '" + w.dir + "' && QNENV='" + w.dir + "/quarn.ini' '" QUARN_ENGINE_BINARY "'";
  child_runs(state, w, cmd, "quarn failed");
  // The engine's lines as it wrote them (its form pads them with blanks).
  std::ofstream(w.dir + "/engine_lines.txt") << trimmed(slurp(w.dir + "/engine.txt"));
}

// ---- the same job on sqlite3 ----

const char* const kJoin =
    "SELECT l.ORDER_ID, l.AMOUNT, o.CUST FROM lines AS l JOIN orders AS o ON o.ID = l.ORDER_ID ORDER BY l.rowid";

void BM_RawSqlite(benchmark::State& state) {
  WORLD& w = world();
  const std::string path = w.dir + "/raw.txt";
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.totals_clear();
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(w.file.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, kJoin, -1, &q, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO totals (ID, TOTAL) VALUES (?,?)", -1, &ins, nullptr);
    FILE* out = std::fopen(path.c_str(), "w");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int order = -1, cust = -1;
    long long order_total = 0, cust_total = 0;
    auto order_end = [&] {
      sqlite3_bind_int(ins, 1, order);
      sqlite3_bind_int64(ins, 2, order_total);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      cust_total += order_total;
      order_total = 0;
    };
    while (sqlite3_step(q) == SQLITE_ROW) {
      const int o = sqlite3_column_int(q, 0);
      const int a = sqlite3_column_int(q, 1);
      const int c = sqlite3_column_int(q, 2);
      if (order != -1 && o != order) order_end();
      if (cust != -1 && c != cust) {
        std::fprintf(out, "%d %lld\n", cust, cust_total);
        cust_total = 0;
      }
      order = o;
      cust = c;
      order_total += a;
      ++records;
    }
    if (order != -1) {
      order_end();
      std::fprintf(out, "%d %lld\n", cust, cust_total);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::fclose(out);
    sqlite3_finalize(q);
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(records);
}

// ---- the same job in Python ----

const char* const kPython = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
out = open(sys.argv[2], "w")
db.execute("BEGIN")
ins = "INSERT INTO totals (ID, TOTAL) VALUES (?,?)"
order = cust = None
ot = ct = 0
for o, a, c in db.execute(sys.argv[3]):
    if order is not None and o != order:
        db.execute(ins, (order, ot)); ct += ot; ot = 0
    if cust is not None and c != cust:
        out.write("%d %d\n" % (cust, ct)); ct = 0
    order = o; cust = c; ot += a
if order is not None:
    db.execute(ins, (order, ot)); ct += ot
    out.write("%d %d\n" % (cust, ct))
db.execute("COMMIT")
out.close()
)PY";

void BM_Python(benchmark::State& state) {
  WORLD& w = world();
  const std::string script = w.dir + "/totals.py";
  {
    std::ofstream f(script);
    f << kPython;
  }
  const std::string path = w.dir + "/python.txt";
  const std::string cmd = "python3 '" + script + "' '" + w.file + "' '" + path + "' '" + kJoin + "'";
  child_runs(state, w, cmd, "python3 failed");
  // The three files must be the same.
  const std::string engine = slurp(w.dir + "/engine_lines.txt");
  const std::string raw = slurp(w.dir + "/raw.txt");
  if (engine.empty() || engine != raw || engine != slurp(path)) {
    // Where the engine's lines part from the hand-written job's.
    std::size_t at = 0;
    while (at < engine.size() && at < raw.size() && engine[at] == raw[at]) ++at;
    const std::string why = "the outputs differ from byte " + std::to_string(at) + ": \"" + engine.substr(at, 40) +
                            "\" against \"" + raw.substr(at, 40) + "\"";
    state.SkipWithError(why.c_str());
  }
}

// The database alone (made once, shared by the others): run by itself it
// gives the cost the others include when each is run alone (for counts of
// instructions: perf stat -e instructions:u with one filter each).
void BM_World(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&world());
}

BENCHMARK(BM_World)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecordCycle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Python)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

