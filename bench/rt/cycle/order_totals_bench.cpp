// The order-totals batch: 1,000,000 orders (100 per customer) with
// 5,000,000 lines in a SQLite database. Each order is read with its lines,
// its total stored as a row of a totals table, and one line per customer
// written to a text file. Three ways: the record cycle of a batch task over
// a view (the lines with their order joined, two groups: customer outer,
// order inner); the same job hand-written on sqlite3; and in Python with
// its sqlite3 module (run as a child process and timed). Report: the
// record cycle's time beside each; the three files must match.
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

#include "gateways/bench_table.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/cycle_table.h"
#include "support/view_fixture.h"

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

// ---- the record cycle ----

struct RUN {
  TASK_VIEW* view = nullptr;
  FILE* out = nullptr;
  FM_CTX* ctx = nullptr;
  FM_OPREC* totals = nullptr;
  std::vector<uint8_t>* values = nullptr;
  int64_t order_total = 0, customer_total = 0;
};
RUN* g_run = nullptr;

int32_t num_at(TASK_VIEW* v, int32_t f) {
  uint8_t* st = nullptr;
  return test_get_num(v->field_value(f, &st));
}

// The batch's operations: the record suffix adds the line into its order;
// the order's suffix stores its total; the customer's writes its line.
int32_t unit(GCTX*, char level, char kind, int32_t mode, int32_t, int32_t) {
  RUN& r = *g_run;
  if (kind != 'S') return 0;
  if (level == 'R') {
    r.order_total += num_at(r.view, 1);
  } else if (level == 'O' && mode == 1) {
    NUM_TYPE n;
    num_from_int(n, num_at(r.view, 0));
    std::memcpy(r.values->data() + r.totals->slots[0].offset, n.b, NUM_SIZE);
    num_from_int(n, static_cast<int32_t>(r.order_total));
    std::memcpy(r.values->data() + r.totals->slots[1].offset, n.b, NUM_SIZE);
    r.ctx->fm_exec('I', r.totals, 1);
    r.customer_total += r.order_total;
    r.order_total = 0;
  } else if (level == 'O' && mode == 2) {
    std::fprintf(r.out, "%d %lld\n", num_at(r.view, 3), static_cast<long long>(r.customer_total));
    r.customer_total = 0;
  }
  return 0;
}

// The batch task's definition: its group handlers, customer (field 4)
// outer, order (field 1) inner, each of one operation.
TASK_DEF* totals_task_new() {
  TASK_DEF* def = task_def_new();
  def->rec = new TASK_REC();
  def->hdr = new TASK_HDR();
  struct GROUP_HANDLER {
    char kind;
    int32_t field;
  };
  for (const GROUP_HANDLER g : {GROUP_HANDLER{'P', 4}, {'S', 4}, {'P', 1}, {'S', 1}}) {
    uint8_t* e = def->append(TT_HANDLERS);
    handler_entry_init(e, def->count(TT_HANDLERS), 1, 1, 'G', g.kind);
    ent_word_set(e, HD_FIELD_AT, g.field);
  }
  return def;
}

void BM_RecordCycle(benchmark::State& state) {
  WORLD& w = world();
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  VIEW_DEF d;
  d.task_kind = 'B';
  d.main_ref = 1;
  d.main_table = &w.lines.ofr;
  d.virtual_table = &virt.ofr;
  d.key = 0;
  d.tables = {VIEW_TABLE{1, 'R', 'N', 'N', 'W'}, VIEW_TABLE{2, 'R', 'N', 'N', 'W'}};
  VIEW_FIELD oid, amount, id, cust;
  oid.column = 1;
  amount.column = 2;
  id.source = cust.source = 1;
  id.column = 1;
  id.locate_from = id.locate_to = 1;
  eval.ref(1, 0);
  cust.column = 2;
  d.fields = {oid, amount, id, cust};
  VIEW_LINK l;
  l.kind = 'J';
  l.table_ref = 2;
  l.table = &w.orders.ofr;
  l.first_field = 2;
  l.field_count = 2;
  d.links.push_back(l);
  d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{3, 0}};

  // The runtime's table with the job's unit runner.
  CYCLE_SERVICES s = rt_cycle_services();
  s.unit_run = unit;
  const CYCLE_SERVICES saved = cycle_services_set(s);
  TASK_DEF* def = totals_task_new();
  const std::string path = w.dir + "/engine.txt";
  fm_datafile_open(*w.ctx, &w.lines.ofr, nullptr, 'R', 'W', 'N');
  fm_datafile_open(*w.ctx, &w.orders.ofr, nullptr, 'R', 'W', 'N');
  fm_datafile_open(*w.ctx, &w.totals.ofr, nullptr, 'W', 'W', 'N');
  FM_OPREC trec{};
  int32_t tfields[2] = {0, 1};
  VAL_BUF tpos{};
  rec_view_init(&trec, &w.totals.ofr, 2, tfields, 255, &tpos, 20);
  trec.options.set_flag(OPT_INSERT);
  std::vector<uint8_t> tvalues(static_cast<std::size_t>(trec.values_len), 0);
  std::vector<uint8_t> tchanged(2, 1);
  trec.values = tvalues.data();
  trec.changed = tchanged.data();
  w.ctx->fm_exec('p', &trec, 1);
  w.ctx->fm_exec('b', &trec, 1);
  int64_t records = 0;
  {
    TASK_VIEW v(&d, &eval, w.ctx.get());
    if (!test_view_start(v, eval)) state.SkipWithError("the view did not open");
    DB_GATEWAY* g = dbms_object(*w.ctx, bench_table::DBMS);
    for (auto _ : state) {
      state.PauseTiming();
      w.totals_clear();
      state.ResumeTiming();
      RUN run;
      run.view = &v;
      run.out = std::fopen(path.c_str(), "w");
      run.ctx = w.ctx.get();
      run.totals = &trec;
      run.values = &tvalues;
      g_run = &run;
      CYCLE_TASK task;
      char mode = 'M';
      int32_t counter = 0;
      uint8_t exit_letter = 0;
      task.view = &v;
      task.task = def;
      task.mode = &mode;
      task.record_counter = &counter;
      task.exit_letter = &exit_letter;
      gw_slots_a(g)->trans_step(g, 4, bench_table::DBMS);
      record_cycle(task);
      gw_slots_a(g)->trans_step(g, 8, bench_table::DBMS);
      std::fclose(run.out);
      g_run = nullptr;
      records += counter;
    }
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  w.ctx->fm_exec('e', &trec, 1);
  w.ctx->fm_exec('r', &trec, 1);
  rec_layout_free(&trec);
  VAL_BUF::free(&tpos);
  VAL_BUF::free(&trec.start_position);
  for (VAL_BUF& v : trec.lock_positions) VAL_BUF::free(&v);
  fm_datafile_close(*w.ctx, &w.totals.ofr);
  fm_datafile_close(*w.ctx, &w.orders.ofr);
  fm_datafile_close(*w.ctx, &w.lines.ofr);
  cycle_services_set(saved);
  task_def_delete(def);
  state.SetItemsProcessed(records);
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
  // The child's own CPU time (user and system), beside the wall time.
  auto child_cpu_ms = [] {
    struct rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.totals_clear();
    state.ResumeTiming();
    const double before = child_cpu_ms();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("python3 failed");
    cpu += child_cpu_ms() - before;
  }
  state.counters["child_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * orders_count() * kLinesPer);
  // The three files must be the same.
  const std::string engine = slurp(w.dir + "/engine.txt");
  if (engine.empty() || engine != slurp(w.dir + "/raw.txt") || engine != slurp(path))
    state.SkipWithError("the outputs differ");
}

// The database alone (made once, shared by the others): run by itself it
// gives the cost the others include when each is run alone (for counts of
// instructions: perf stat -e instructions:u with one filter each).
void BM_World(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&world());
}

BENCHMARK(BM_World)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecordCycle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Python)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
