// The life of a task instance: a batch task of 20 fields (two columns of
// each of two data files and 16 variables), two data files and five
// handlers prepared, started and closed, its files opened and closed
// through the data layer; beside the same two tables opened and closed
// through the data layer alone. Report: the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gateways/bench_table.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "settings/env_context.h"
#include "support/startup_context.h"

namespace {

// The rows and the groups, made empty.
struct WORLD : bench_table::TWO_TABLES {
  FM_OPEN_FILE* table(int32_t obj) { return obj == 1 ? &ofr : &groups.ofr; }
};

WORLD* g_world = nullptr;
TASK_INST_SERVICES g_previous;

// The start-up's tables, the engine in background mode; the instance's data
// files are the bench's two tables (it builds no application whose data
// sources they would be), opened through the data layer as the view opens
// them.
void services_install() {
  startup_tables_install();
  env_globals().background_mode = 1;
  TASK_INST_SERVICES s = task_inst_services();
  g_previous = s;
  s.file_open = [](GCTX*, const TASK_SPEC_SOURCE& src, const char*, char access, char share, char mode,
                   bool* created) -> void* {
    FM_OPEN_FILE* f = g_world->table(src.ref.obj);
    if (fm_datafile_open(*g_world->ctx, f, nullptr, access, share, mode) != 0) return nullptr;
    if (created) *created = f->created != 0;
    return f;
  };
  s.file_close = [](GCTX*, void* h) { fm_datafile_close(*g_world->ctx, static_cast<FM_OPEN_FILE*>(h)); };
  task_inst_services_set(s);
  task_inst_state(nullptr) = TASK_INST_STATE{};
}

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
  g_world = &w;
  services_install();
  TASK_SHAPE shape(w);
  TASK_TREE tree{nullptr};
  TASK_NODE node;
  RT_TASK rt;
  node.rt_task = &rt;
  TASK_LINK* l = tree.append_node(&node, false);
  tree.levels_rebuild(l);
  task_tree_select_top(tree);
  for (auto _ : state) {
    if (task_open(nullptr, tree, &rt, shape.spec, nullptr, 0, 0, -1, 0) != 1 ||
        task_start(nullptr, tree, 0, -1, 0) != 1) {
      state.SkipWithError("the task did not start");
      break;
    }
    task_close(nullptr, tree, 2, 1, 0, -1, 0);
  }
  tree.pop(false);
  task_inst_services_set(g_previous);
  env_globals().background_mode = 0;
  g_world = nullptr;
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

