// Parsing and printing a 200-character expression, beside Lua 5.4 compiling
// the same expression (written in Lua) from its text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "support/exp_text_fixture.h"

namespace {

// About 200 characters of expression text with variables, literals, calls
// and every operator level.
const std::string TEXT =
    "IF(A>10 AND Trim(E)<>'abc' OR B<=2.5,Len(Trim(E)&'xy')*2+A/3-(B MOD 7)^2,MIN(A,B,C+D*4)) + "
    "Val(Str(C,'N10.2'),'N10.2') - ABS(D-1000)*Round(A/7,2,0) + InStr(Upper(E),'Q') + Len(E&'abcdefgh')*3";
// The arguments arrive through `...`, and `and`/`or` take the place of IF: every number is true in
// Lua, 0 too, so math.min is reached only when the condition is false.
const std::string LUA =
    "local A,B,C,D,E = ... return ((A>10 and E~='abc' or B<=2.5) and (#(E..'xy'))*2+A/3-(B % 7)^2 or "
    "math.min(A,B,C+D*4)) + tonumber(string.format('%10.2f',C)) - math.abs(D-1000)*math.floor(A/7*100+0.5)/100 + "
    "(string.find(string.upper(E),'Q') or 0) + #(E..'abcdefgh')*3";

// Five variables for the names A to E in TEXT: four of type N, used in arithmetic, and the fifth
// of type A, used by Trim, Upper and &.
struct BENCH_FIXTURE : EXP_TEXT_FIXTURE {
  BENCH_FIXTURE() { vars(5, "NNNNA"); }
};

void BM_Parse200(benchmark::State& state) {
  BENCH_FIXTURE f;
  std::vector<uint8_t> code(EXP_CODE_ROOM);
  for (auto _ : state) {
    // Set anew each run, since the parser gets them by pointer; remaining starts at the whole
    // text's length.
    int32_t len = 0, remaining = static_cast<int32_t>(TEXT.size()), aux = 0;
    char type = ' ';
    const int err = f.parser.text_to_expr(code.data(), &len, &type, TEXT.data(), &remaining, 0, &aux, 0);
    if (err) state.SkipWithError("parse error");
    benchmark::DoNotOptimize(code.data());
  }
  state.SetLabel(std::to_string(TEXT.size()) + " characters");
}
BENCHMARK(BM_Parse200);

void BM_Print200(benchmark::State& state) {
  BENCH_FIXTURE f;
  // Parsed once ahead of the loop, so only the printing is timed; after an error the loop makes no
  // runs.
  const PARSED p = f.parse(TEXT);
  if (p.err) state.SkipWithError("parse error");
  std::vector<char> out(1000);
  for (auto _ : state) {
    f.unparser.expr_to_text(p.code.data(), static_cast<int32_t>(p.code.size()), out.data(), 1000, 0, 'N');
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Print200);

void BM_LuaCompile200(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    if (luaL_loadbuffer(L, LUA.data(), LUA.size(), "e") != LUA_OK) state.SkipWithError("lua error");
    // Loading leaves one value, the compiled function or an error message; popping it uncalled
    // keeps the stack from growing with each run.
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetLabel(std::to_string(LUA.size()) + " characters");
}
BENCHMARK(BM_LuaCompile200);

}  // namespace

