// The life of a task instance: a batch task of 20 fields (two columns of
// each of two data files and 16 variables), two data files and five
// handlers prepared, started and closed, its files opened and closed
// through the runtime's open on the data layer; beside the same two tables
// opened and closed through the data layer alone. Report: the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gateways/bench_table.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"
#include "rt/task_life.h"
#include "settings/env_context.h"
#include "support/startup_context.h"

namespace {

// The rows and the groups, made empty.
struct WORLD : bench_table::TWO_TABLES {};

// The start-up's tables, the engine in background mode.
void services_install() {
  startup_tables_install();
  env_globals().background_mode = 1;
  task_inst_state(nullptr) = TASK_INST_STATE{};
}

// A context whose file table holds the bench's two tables as data files 1
// and 2: the instance opens them through the runtime's own open, on the
// context's data layer.
struct BENCH_CTX {
  GCTX ctx{GCTX_DEFAULT_ID};
  ENV_RECORD* settings = nullptr;  // the settings given the database, when not the data layer's
  explicit BENCH_CTX(WORLD& w) {
    ctx.fm.fm_init();
    // The context's settings name the bench's database as the data layer's do.
    ENV_RECORD* own = env_current() ? env_current() : env_main();
    if (own && own != &w.env->rec) {
      own->set_server_line("DEFAULT", "1,NONE");
      own->set_database_line("BENCH", ("5,,,,," + w.file).c_str());
      settings = own;
    }
    ctx.rt.file_table_make(2);
    ctx.rt.file_entry(1).def = &w.src->d;
    ctx.rt.file_entry(2).def = &w.groups.src.d;
  }
  ~BENCH_CTX() {
    if (settings) {
      settings->free_databases();
      settings->free_servers();
    }
  }
};

// Columns ID and N1 of the rows, ID and LABEL of the groups, 16 variables.
struct TASK_SHAPE {
  TASK_SPEC spec;
  std::vector<std::unique_ptr<FLD_DEF>> vars;
  explicit TASK_SHAPE(WORLD& w) {
    spec.kind = 'B';
    spec.main_ref = {1, COMP_OWN};
    spec.view_count = 2;
    for (int32_t obj : {1, 2}) {
      TASK_SPEC_SOURCE s;
      s.ref = {obj, COMP_OWN};
      s.letters[0] = 'R';
      s.letters[1] = 'W';
      s.letters[2] = 'N';
      spec.sources.push_back(s);
    }
    TASK_SPEC_LINK l;
    l.join = 'L';
    l.source = 1;
    spec.links.push_back(l);
    auto column = [&](FLD_DEF* d, int32_t link, int32_t pos) {
      TASK_SPEC_FIELD f;
      f.def = d;
      f.kind = 'R';
      f.link = link;
      f.column = pos;
      spec.fields.push_back(f);
    };
    column(&w.src->d.fields[0], 0, 1);
    column(&w.src->d.fields[5], 0, 6);
    column(&w.groups.src.d.fields[0], 1, 1);
    column(&w.groups.src.d.fields[1], 1, 2);
    for (int32_t i = 0; i < 16; ++i) {
      vars.push_back(std::make_unique<FLD_DEF>());
      FLD_DEF* d = vars.back().get();
      std::memset(d, 0, sizeof *d);
      d->attribute = i % 2 ? 'N' : 'A';
      d->length = i % 2 ? 4 : 12;
      TASK_SPEC_FIELD f;
      f.def = d;
      f.kind = 'V';
      f.column = i + 1;
      spec.fields.push_back(f);
    }
    const char kinds[5][2] = {{'T', 'P'}, {'R', 'P'}, {'R', 'M'}, {'R', 'S'}, {'T', 'S'}};
    for (int32_t i = 0; i < 5; ++i) {
      TASK_SPEC_HANDLER h;
      h.kind = kinds[i][0];
      h.sub_kind = kinds[i][1];
      h.op_first = 1 + 3 * i;
      h.op_count = 3;
      spec.handlers.push_back(h);
    }
    spec.forms.assign(1, TASK_SPEC_FORM{});
  }
};

void BM_TaskLife(benchmark::State& state) {
  WORLD w;
  services_install();
  BENCH_CTX bench(w);
  GCTX* ctx = &bench.ctx;
  TASK_SHAPE shape(w);
  TASK_TREE tree{nullptr};
  TASK_NODE node;
  RT_TASK rt;
  node.rt_task = &rt;
  TASK_LINK* l = tree.append_node(&node, false);
  tree.levels_rebuild(l);
  task_tree_select_top(tree);
  for (auto _ : state) {
    if (task_open(ctx, tree, &rt, shape.spec, nullptr, 0, 0, -1, 0) != 1 ||
        task_start(ctx, tree, 0, -1, 0) != 1) {
      state.SkipWithError("the task did not start");
      break;
    }
    task_close(ctx, tree, 2, 1, 0, -1, 0);
  }
  tree.pop(false);
  env_globals().background_mode = 0;
}
BENCHMARK(BM_TaskLife)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_TablesOpenClose(benchmark::State& state) {
  WORLD w;
  for (auto _ : state) {
    fm_datafile_open(*w.ctx, &w.ofr, nullptr, 'R', 'W', 'N');
    fm_datafile_open(*w.ctx, &w.groups.ofr, nullptr, 'R', 'W', 'N');
    fm_datafile_close(*w.ctx, &w.groups.ofr);
    fm_datafile_close(*w.ctx, &w.ofr);
  }
}
BENCHMARK(BM_TablesOpenClose)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

