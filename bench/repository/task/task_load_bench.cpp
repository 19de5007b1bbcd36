// Every program of the sample application (its root task and sub-tasks)
// read from the flat control file, built, bound and released, beside the
// same records read from the control file alone. The ratio of the two is
// the cost of making a stored task runnable.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_dsrc.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "base/core/memory.h"
#include "repository/apps/ctl_app.h"
#include "repository/ctl/ctl_key.h"
#include "repository/ctl/kvf_file.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_load.h"
#include "rt/services_install.h"
#include "support/engine_ctx.h"

namespace {

struct SAMPLE {
  APP_DESC desc;
  std::vector<uint8_t> flat;
  std::vector<std::pair<int32_t, int32_t>> keys;  // (program id, task id) of every task
  KVF_FILE kvf;
  bool ok = false;

  SAMPLE() {
    // The definitions ask their services of the engine's layers.
    engine_services_install();
    if (!app_desc_read_file(std::string(QUARN_APPS_DIR) + "/sample_orders.json", desc).empty()) return;
    if (!app_compile_exprs(desc).empty()) return;
    APP_BUILT built;
    if (!app_fill(desc, built).empty()) return;
    for (const SECTION_TASK& t : built.tasks) keys.push_back({t.program_id, t.task_id});
    CTL_BUILDER recs;
    APP_BUILD_OPTIONS o;
    o.fixed_seed = true;
    if (!app_write(built, o, recs).empty()) return;
    const std::string path = "/tmp/qn_task_bench_" + std::to_string(::getpid()) + ".kvf";
    if (!recs.write_flat(path).empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) flat.insert(flat.end(), buf, buf + n);
    std::fclose(f);
    std::remove(path.c_str());
    ok = kvf.open_bytes(flat.data(), flat.size()) == 0;
    // The main application of the table holds the sample's programs and files.
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    CTL_APP* app = ctl_vec().get_app(0);
    TASK_REC* prgs = app->sec.programs.alloc(static_cast<int32_t>(built.app.programs.count()));
    for (int32_t i = 0; i < built.app.programs.count(); ++i)
      std::memcpy(prgs[i].image, built.app.programs.entry(i)->image, TASK_REC_SIZE);
    DSRC_DEF* defs = app->sec.files.alloc(static_cast<int32_t>(desc.files.size()));
    for (std::size_t i = 0; i < desc.files.size(); ++i) app_dsrc_make(&defs[i + 1], desc.files[i]);
  }
  // The record of a task, read from the flat file (the caller releases it).
  uint8_t* read(int32_t prg, int32_t task) {
    uint8_t key[9];
    key_pack8(key, static_cast<uint32_t>(prg), static_cast<uint32_t>(task));
    uint8_t* out = nullptr;
    kvf.read_sized(10, key, &out);
    return out;
  }
};

SAMPLE& sample() {
  static SAMPLE s;
  return s;
}

void BM_ReadRecords(benchmark::State& state) {
  SAMPLE& s = sample();
  if (!s.ok) {
    state.SkipWithError("the sample did not build");
    return;
  }
  for (auto _ : state)
    for (const auto& [p, t] : s.keys) {
      uint8_t* r = s.read(p, t);
      benchmark::DoNotOptimize(r);
      mem_release(r);
    }
}
BENCHMARK(BM_ReadRecords)->Iterations(10000);

void BM_LoadAndBind(benchmark::State& state) {
  SAMPLE& s = sample();
  if (!s.ok) {
    state.SkipWithError("the sample did not build");
    return;
  }
  ENGINE_CTX tree;
  CTL_STACK& stack = tree.stack();
  CTL_APP* app = ctl_vec().get_app(0);
  for (auto _ : state)
    for (int32_t n = 1; n <= app->sec.programs.count(); ++n) {
      const TASK_REC* prg = app->sec.programs.entry(n - 1);
      uint8_t* root = s.read(prg->id(), prg->task_id());
      if (task_load(stack, COMP_REF{n, COMP_OWN}, 1, root, root ? static_cast<std::size_t>(mem_block_len(root)) : 0)) {
        TASK_DEF* r = tree.top();
        for (std::size_t k = 1; k <= r->subtasks.size(); ++k) {
          uint8_t* sub = s.read(prg->id(), r->subtasks[k - 1].task_id());
          if (task_load(stack, COMP_REF{static_cast<int32_t>(k), COMP_OWN}, 0, sub,
                        sub ? static_cast<std::size_t>(mem_block_len(sub)) : 0))
            task_pop(stack, true);
          mem_release(sub);
        }
        task_pop(stack, true);
      }
      mem_release(root);
    }
}
BENCHMARK(BM_LoadAndBind)->Iterations(10000);

// A sub-task called once per record: loaded, bound and released on every
// call (the load without the cache), or taken from the application's task
// cache after its first load.
void subtask_calls(benchmark::State& state, bool cached) {
  SAMPLE& s = sample();
  if (!s.ok) {
    state.SkipWithError("the sample did not build");
    return;
  }
  ENGINE_CTX tree;
  CTL_STACK& stack = tree.stack();
  CTL_APP* app = ctl_vec().get_app(0);
  // The first program with a sub-task is the caller.
  int32_t caller = 0;
  uint8_t* root = nullptr;
  for (int32_t n = 1; n <= app->sec.programs.count() && !caller; ++n) {
    const TASK_REC* prg = app->sec.programs.entry(n - 1);
    root = s.read(prg->id(), prg->task_id());
    if (!task_load(stack, COMP_REF{n, COMP_OWN}, 1, root, root ? static_cast<std::size_t>(mem_block_len(root)) : 0)) {
      mem_release(root);
      continue;
    }
    if (!tree.top()->subtasks.empty()) caller = n;
    else {
      task_pop(stack, true);
      mem_release(root);
    }
  }
  if (!caller) {
    state.SkipWithError("no program has a sub-task");
    return;
  }
  const TASK_REC* prg = app->sec.programs.entry(caller - 1);
  uint8_t* sub = s.read(prg->id(), tree.top()->subtasks[0].task_id());
  const std::size_t len = sub ? static_cast<std::size_t>(mem_block_len(sub)) : 0;
  CTL_TASK_CACHE* cache = task_cache_of(app, stack);
  for (auto _ : state) {
    if (cached) {
      if (cache->open_task(COMP_REF{1, COMP_OWN}, 0, sub, len, stack)) task_cache_pop(stack);
    } else if (task_load(stack, COMP_REF{1, COMP_OWN}, 0, sub, len)) {
      task_pop(stack, true);
    }
  }
  cache->purge();
  mem_release(sub);
  task_pop(stack, true);
  mem_release(root);
}
void BM_SubtaskCallLoaded(benchmark::State& state) { subtask_calls(state, false); }
void BM_SubtaskCallCached(benchmark::State& state) { subtask_calls(state, true); }
BENCHMARK(BM_SubtaskCallLoaded)->Iterations(20000);
BENCHMARK(BM_SubtaskCallCached)->Iterations(20000);

}  // namespace

