// The task call of an empty subtask with three parameters, beside a Lua 5.4
// function call passing the same three values through a table. The task
// call runs on the real road: an application the application builder makes,
// opened in a real context on the start-up's tables, its subtask loaded,
// started, run (its end condition holds before its first record) and closed
// by the runtime's own layers each time. Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdlib>

#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "support/app_run_rig.h"

namespace {

// The caller (program 2) with three numbers, and its subtask with three
// parameters that ends before its first record.
const char* const kApp = R"({"name": "Bench", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
    {"id": 2, "name": "Caller", "kind": "B", "task": {"id": 1, "name": "Caller",
      "columns": [{"name": "A", "attribute": "N", "whole": 5}, {"name": "B", "attribute": "N", "whole": 5},
                  {"name": "C", "attribute": "N", "whole": 5}],
      "tasks": [{"id": 2, "name": "Empty", "expressions": ["1=1"], "end": 1,
        "columns": [{"name": "X", "attribute": "N", "whole": 5}, {"name": "Y", "attribute": "N", "whole": 5},
                    {"name": "Z", "attribute": "N", "whole": 5}]}]}}]})";

void BM_TaskCallEmptySubtaskThreeParameters(benchmark::State& state) {
  APP_RUN_RIG rig(kApp);
  if (!rig.error.empty()) std::abort();
  GCTX& ctx = rig.ctx();
  if (ctx.rt.init(0) != 1 || !rig.open(2)) std::abort();
  CALL_ARG params[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    params[i].level = 0;
    params[i].field = i + 1;
  }
  for (auto _ : state) {
    CALL_ARGS* args = call_args_new()->init_list(3, params, 0);
    const int32_t r = ctx.rt.task_call(COMP_REF{1, COMP_OWN}, 0, args, 0, 0, -1, CALL_RUN, 0);
    if (r != TASK_CALL_OK) std::abort();
    benchmark::DoNotOptimize(r);
  }
  rig.close();
}
BENCHMARK(BM_TaskCallEmptySubtaskThreeParameters)->Iterations(200000);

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

