// A record unit of 50 operations (updates of four numeric variables,
// evaluates into a logical one, an If/Else block and a Loop block of three
// passes) run through
// the unit runner one million times, beside the same computation written
// in Lua 5.4 as a function over a table of the five values. The task runs over a
// real context and task tree (the stand-in task records of the operation
// tests). Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdlib>

#include "rt/ops/ops_rig.h"

namespace {

constexpr uint16_t LOOPCOUNTER = 401;

// Field f (1-based) of the task itself.
XCODE var(uint16_t f) { return x_var(0, f); }
XCODE add(XCODE a, XCODE b) { return x_call(EXP_OP_ADD, {std::move(a), std::move(b)}); }
XCODE mul(XCODE a, XCODE b) { return x_call(EXP_OP_MUL, {std::move(a), std::move(b)}); }
XCODE mod(XCODE a, XCODE b) { return x_call(EXP_OP_MOD, {std::move(a), std::move(b)}); }

struct PROGRAM {
  RIG_TASK& t;
  int32_t ops = 0;
  // An evaluate of the expression into field f.
  void evaluate(int32_t f, const XCODE& x) {
    uint8_t* e = t.def->append(TT_OP_EVALUATES);
    ent_word_set(e, 0, t.expr(x));
    ent_word_set(e, 8, f);
    t.op(OP_EVALUATE, t.def->count(TT_OP_EVALUATES));
    ++ops;
  }
  // An update of field f by the expression.
  void update(int32_t f, const XCODE& x) {
    uint8_t* u = t.def->append(TT_OP_UPDATES);
    ent_word_set(u, 4, f);
    ent_word_set(u, 8, t.expr(x));
    u[12] = 'N';
    t.op(OP_UPDATE, t.def->count(TT_OP_UPDATES));
    ++ops;
  }
};

// The computation both sides run; a..d are the numeric fields 1..4, e the
// logical field 5 (an evaluate stores a logical result).
XCODE gt(XCODE a, XCODE b) { return x_call(EXP_OP_GT, {std::move(a), std::move(b)}); }
void build(PROGRAM& p) {
  for (int i = 0; i < 5; ++i) {  // 10
    p.update(1, mod(add(var(1), x_int(1)), x_int(1000)));
    p.evaluate(5, gt(var(2), var(1)));
  }
  for (int i = 0; i < 5; ++i) {  // 10
    p.update(2, mod(add(var(2), var(1)), x_int(100000)));
    p.update(3, add(var(2), var(1)));
  }
  // If a % 2 = 0: 5 evaluates; Else: 5 updates (13 operations).
  const int32_t cond = p.t.expr(x_call(EXP_OP_EQ, {mod(var(1), x_int(2)), x_int(0)}));
  const int32_t i = p.t.block('I', -cond);
  ++p.ops;
  for (int k = 0; k < 5; ++k) p.evaluate(5, gt(var(3), var(4)));
  const int32_t e = p.t.block('E', 'Y');
  ++p.ops;
  for (int k = 0; k < 5; ++k) p.update(3, mul(var(3), x_int(2)));
  const int32_t end = p.t.block_end(i);
  ++p.ops;
  p.t.block_set(i, e, end);
  p.t.block_set(e, end, end);
  // Loop while LoopCounter <= 3 over 4 operations (6 in all).
  const int32_t lc = p.t.expr(x_call(EXP_OP_LE, {x_call(LOOPCOUNTER), x_int(3)}));
  const int32_t loop = p.t.block('L', -lc);
  ++p.ops;
  p.update(4, mod(add(var(4), x_call(LOOPCOUNTER)), x_int(100000)));
  p.evaluate(5, gt(var(4), var(2)));
  p.update(2, mod(mul(var(2), x_int(3)), x_int(100000)));
  p.update(4, mod(add(var(4), var(3)), x_int(100000)));
  const int32_t loop_end = p.t.block_end(loop);
  ++p.ops;
  p.t.block_set(loop, loop_end, loop_end);
  for (int k = 0; k < 5; ++k) {  // 11
    p.update(1, mod(add(var(1), var(4)), x_int(1000)));
    p.update(4, mod(add(var(4), var(1)), x_int(100000)));
  }
  p.evaluate(5, x_call(EXP_OP_EQ, {var(1), var(4)}));
}

// A million runs of each side; QUARN_BENCH_ITERATIONS gives another count
// (instruction counts take the difference of two counts, which leaves each
// side's set-up out).
int iterations() {
  const char* n = std::getenv("QUARN_BENCH_ITERATIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 1000000;
}
const int kIterations = iterations();

const char* kLua = R"(
return function(v)
  local a, b, c, d, e = v[1], v[2], v[3], v[4], v[5]
  for i = 1, 5 do a = (a + 1) % 1000; e = b > a end
  for i = 1, 5 do b = (b + a) % 100000; c = b + a end
  if a % 2 == 0 then
    for k = 1, 5 do e = c > d end
  else
    for k = 1, 5 do c = c * 2 end
  end
  local n = 1
  while n <= 3 do
    d = (d + n) % 100000; e = d > b; b = (b * 3) % 100000; d = (d + c) % 100000
    n = n + 1
  end
  for k = 1, 5 do a = (a + d) % 1000; d = (d + a) % 100000 end
  e = a == d
  v[1], v[2], v[3], v[4], v[5] = a, b, c, d, e
end
)";

void BM_RecordUnitOf50Operations(benchmark::State& state) {
  OPS_RIG rig;
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 1}, {'N', 0, "", 2}, {'N', 0, "", 3}, {'N', 0, "", 4}, {'B'}});
  PROGRAM p{t};
  build(p);
  if (p.ops != 50) std::abort();
  t.st().slots[2] = t.handler('R', 'P', 1, op_count(t.def));
  // QUARN_BENCH_WALK set (not empty): every code walked by the evaluator
  // (no decoded forms, no integer programs), for the general road's figures.
  const char* walk = std::getenv("QUARN_BENCH_WALK");
  rig.ctx.evaluator.plain_only = walk && *walk;
  for (auto _ : state) {
    t.st().rec_modified = 1;
    if (unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1) != UNIT_DONE) std::abort();
  }
  state.counters["a"] = t.number(1);
  state.counters["d"] = t.number(4);
}
BENCHMARK(BM_RecordUnitOf50Operations)->Iterations(kIterations);

void BM_LuaSameComputation(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLua) != LUA_OK) std::abort();
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_createtable(L, 5, 0);
  for (int i = 1; i <= 4; ++i) {
    lua_pushinteger(L, i);
    lua_rawseti(L, -2, i);
  }
  lua_pushboolean(L, 0);
  lua_rawseti(L, -2, 5);
  const int vars = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vars);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, vars);
  lua_rawgeti(L, -1, 1);
  state.counters["a"] = static_cast<double>(lua_tointeger(L, -1));
  lua_rawgeti(L, -2, 4);
  state.counters["d"] = static_cast<double>(lua_tointeger(L, -1));
  lua_close(L);
}
BENCHMARK(BM_LuaSameComputation)->Iterations(kIterations);

}  // namespace

