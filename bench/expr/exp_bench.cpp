// The interpreter beside Lua 5.4 doing the same work: arithmetic on
// integers and on decimals, comparisons with AND and OR, a lazy IF, and
// text functions, each evaluated with two task variables (or a text
// variable) and its result delivered to the caller. Lua runs a compiled
// function with the same values as its arguments and the result read back.
//
// The work compared: the integer cases use Lua integers (lua_pushinteger,
// `%` is Lua's integer modulo), the decimal case Lua doubles against the
// engine's exact decimals; the interpreter reads its variables through the
// task runtime's services from the open task's field records (the real
// task tree, with one open task whose definition, the test stand-in of the
// repository's task definitions, fills them as the task open will), Lua
// takes them as arguments. Both sides read back the result each time. The precision is
// answered by a service as the engine's context layer answers it, not by
// reading the environment by name at every operation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "expr/exp_services.h"
#include "rt/task/rt_expr_services.h"
#include "support/exp_code_builder.h"
#include "support/task_chain_builder.h"

namespace {

// A decimal number read from its digits by the numeric context.
NUM_TYPE dec(const char* text) {
  NUM_CTX num;
  NUM_TYPE n;
  num.from_digits(n, text, static_cast<int32_t>(std::strlen(text)));
  return n;
}

NUM_TYPE int_num(int32_t v) {
  NUM_TYPE n;
  num_from_int(n, v);
  return n;
}

XCODE x_decimal(const char* text) { return x_number(EXP_OP_NUM, dec(text)); }

// ---- the cases ------------------------------------------------------------

// (A + B) * 3 - A MOD 7, A = 1234, B = 56
XCODE q_arith_int() {
  return x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 2)}), x_int(3)}),
                             x_call(EXP_OP_MOD, {x_var(0, 1), x_int(7)})});
}
const char* l_arith_int = "return function(a, b) return (a + b) * 3 - a % 7 end";

// (C * 1.5 + D) / 4, C = 12.25, D = 0.75
XCODE q_arith_dec() {
  return x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {x_var(0, 3), x_decimal("1.5")}), x_var(0, 4)}),
                             x_int(4)});
}
const char* l_arith_dec = "return function(c, d) return (c * 1.5 + d) / 4 end";

// A > B AND B <= 100 OR A = B
XCODE q_compare() {
  return x_call(EXP_OP_OR, {x_call(EXP_OP_AND, {x_call(EXP_OP_GT, {x_var(0, 1), x_var(0, 2)}),
                                                x_call(EXP_OP_LE, {x_var(0, 2), x_int(100)})}),
                            x_call(EXP_OP_EQ, {x_var(0, 1), x_var(0, 2)})});
}
const char* l_compare = "return function(a, b) return (a > b and b <= 100) or a == b end";

// IF(A > 1000, A - 1000, A + 1000)
XCODE q_if() {
  return x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {x_var(0, 1), x_int(1000)}),
                            x_call(EXP_OP_SUB, {x_var(0, 1), x_int(1000)}),
                            x_call(EXP_OP_ADD, {x_var(0, 1), x_int(1000)})});
}
const char* l_if = "return function(a, b) if a > 1000 then return a - 1000 else return a + 1000 end end";

// Trim(S) & '-' & MID(S, 3, 5), S = '  hello world   '
XCODE q_text() {
  return x_call(EXP_OP_CONCAT, {x_call(EXP_OP_CONCAT, {x_call(EXP_OP_TRIM, {x_var(0, 5)}), x_text3("-")}),
                                x_call(EXP_OP_MID, {x_var(0, 5), x_int(3), x_int(5)})});
}
const char* l_text =
    "return function(s) return s:match('^ *(.-) *$') .. '-' .. s:sub(3, 7) end";

// InStr(S, 'world') + Len(RTrim(S))
XCODE q_search() {
  return x_call(EXP_OP_ADD, {x_call(EXP_OP_INSTR, {x_var(0, 5), x_text3("world")}),
                             x_call(EXP_OP_LEN, {x_call(EXP_OP_RTRIM, {x_var(0, 5)})})});
}
const char* l_search =
    "return function(s) return (string.find(s, 'world', 1, true) or 0) + #(s:match('^(.-) *$')) end";

const char* kText = "  hello world   ";

// ---- the interpreter's side -------------------------------------------------

int standard_precision() { return 0; }

struct QUARN_SIDE : TASK_CHAIN_RIG {
  NUM_SERVICES previous_num;
  QUARN_SIDE() {
    NUM_SERVICES num;
    num.xxl_numeric = standard_precision;
    previous_num = num_services_set(num);
    chain.call("main", TASK_CALL{1, 5});
    FAKE_TASK_DEF* task = FAKE_TASK_DEF::of(tree.task_at(0));
    task->values({int_num(1234), int_num(56), dec("12.25"), dec("0.75"), int_num(0)}, {"", "", "", "", kText});
  }
  ~QUARN_SIDE() { num_services_set(previous_num); }
};

void run_quarn(benchmark::State& state, const XCODE& code, char want) {
  QUARN_SIDE q;
  alignas(8) uint8_t out[64];
  for (auto _ : state) {
    void* buffer = out;
    int32_t length = want == 'A' ? 40 : (want == 'B' ? 1 : NUM_SIZE);
    int32_t is_null = 0;
    const char t = q.ctx.exec(code.data(), -1, &length, &buffer, 'N', &is_null, want, code.size(), 0, nullptr);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(out[0]);
  }
}

// ---- Lua's side ------------------------------------------------------------------

struct LUA_SIDE {
  lua_State* L = luaL_newstate();
  int fn = LUA_NOREF;
  explicit LUA_SIDE(const char* chunk) {
    luaL_openlibs(L);
    if (luaL_dostring(L, chunk) != LUA_OK) std::abort();
    fn = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~LUA_SIDE() { lua_close(L); }
};

enum ARGS { ARGS_INT, ARGS_DEC, ARGS_TEXT };

void run_lua(benchmark::State& state, const char* chunk, ARGS args) {
  LUA_SIDE l(chunk);
  for (auto _ : state) {
    lua_rawgeti(l.L, LUA_REGISTRYINDEX, l.fn);
    int n = 2;
    if (args == ARGS_INT) {
      lua_pushinteger(l.L, 1234);
      lua_pushinteger(l.L, 56);
    } else if (args == ARGS_DEC) {
      lua_pushnumber(l.L, 12.25);
      lua_pushnumber(l.L, 0.75);
    } else {
      lua_pushstring(l.L, kText);
      n = 1;
    }
    if (lua_pcall(l.L, n, 1, 0) != LUA_OK) std::abort();
    if (lua_isstring(l.L, -1) && !lua_isnumber(l.L, -1)) {
      std::size_t len = 0;
      const char* s = lua_tolstring(l.L, -1, &len);
      benchmark::DoNotOptimize(s);
    } else if (lua_isboolean(l.L, -1)) {
      benchmark::DoNotOptimize(lua_toboolean(l.L, -1));
    } else {
      benchmark::DoNotOptimize(lua_tonumber(l.L, -1));
    }
    lua_pop(l.L, 1);
  }
}

void BM_Quarn_ArithInt(benchmark::State& s) { run_quarn(s, q_arith_int(), 'N'); }
void BM_Lua_ArithInt(benchmark::State& s) { run_lua(s, l_arith_int, ARGS_INT); }
void BM_Quarn_ArithDec(benchmark::State& s) { run_quarn(s, q_arith_dec(), 'N'); }
void BM_Lua_ArithDec(benchmark::State& s) { run_lua(s, l_arith_dec, ARGS_DEC); }
void BM_Quarn_Compare(benchmark::State& s) { run_quarn(s, q_compare(), 'B'); }
void BM_Lua_Compare(benchmark::State& s) { run_lua(s, l_compare, ARGS_INT); }
void BM_Quarn_If(benchmark::State& s) { run_quarn(s, q_if(), 'N'); }
void BM_Lua_If(benchmark::State& s) { run_lua(s, l_if, ARGS_INT); }
void BM_Quarn_Text(benchmark::State& s) { run_quarn(s, q_text(), 'A'); }
void BM_Lua_Text(benchmark::State& s) { run_lua(s, l_text, ARGS_TEXT); }
void BM_Quarn_Search(benchmark::State& s) { run_quarn(s, q_search(), 'N'); }
void BM_Lua_Search(benchmark::State& s) { run_lua(s, l_search, ARGS_TEXT); }

constexpr int kIterations = 1000000;

BENCHMARK(BM_Quarn_ArithInt)->Iterations(kIterations);
BENCHMARK(BM_Lua_ArithInt)->Iterations(kIterations);
BENCHMARK(BM_Quarn_ArithDec)->Iterations(kIterations);
BENCHMARK(BM_Lua_ArithDec)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Compare)->Iterations(kIterations);
BENCHMARK(BM_Lua_Compare)->Iterations(kIterations);
BENCHMARK(BM_Quarn_If)->Iterations(kIterations);
BENCHMARK(BM_Lua_If)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Text)->Iterations(kIterations);
BENCHMARK(BM_Lua_Text)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Search)->Iterations(kIterations);
BENCHMARK(BM_Lua_Search)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
