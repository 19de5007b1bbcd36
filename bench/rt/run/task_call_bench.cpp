// The task call of an empty subtask with three parameters, beside a Lua 5.4
// function call passing the same three values through a table. The task
// call runs over a real context (its task tree, event manager with its
// action levels, stack of current applications, data layer's option stack);
// the task instance's load and close are the stand-in of tests/support
// (a new tree level with its runtime record, removed again), as the real
// instance layer is not built yet. Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdlib>

#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "support/fake_run.h"

namespace {

void BM_TaskCallEmptySubtaskThreeParameters(benchmark::State& state) {
  GCTX ctx(GCTX_DEFAULT_ID);
  FAKE_RUN run(ctx);
  FAKE_TASK_DEF* main = run.task("MAIN", 'B', true);
  FAKE_TASK_DEF* caller = run.task("CALLER", 'B');
  FAKE_TASK_DEF* empty = run.task("EMPTY", 'B');
  run.push(main->def());
  run.push(caller->def());
  const int32_t n = run.subtask(caller, empty);
  CALL_ARG params[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    params[i].level = 0;
    params[i].field = i + 1;
  }
  for (auto _ : state) {
    CALL_ARGS* args = call_args_new()->init_list(3, params, 0);
    const int32_t r = ctx.rt.task_call(COMP_REF{n, COMP_OWN}, 0, args, 0, 0, -1, CALL_RUN, 0);
    if (r != TASK_CALL_OK) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TaskCallEmptySubtaskThreeParameters)->Iterations(1000000);

void BM_LuaCallThreeValuesInATable(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, "return function(t) end") != LUA_OK) std::abort();
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_createtable(L, 3, 0);
    for (int i = 1; i <= 3; ++i) {
      lua_pushinteger(L, i * 10);
      lua_rawseti(L, -2, i);
    }
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
  }
  lua_close(L);
}
BENCHMARK(BM_LuaCallThreeValuesInATable)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
