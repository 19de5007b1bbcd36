// The string and date built-ins through the interpreter, beside Lua 5.4
// (strings) and the C++20 calendar (dates) doing the same work.
// g++ 12 at -O3 reports the byte-vector appends of the code builder as
// overflows of a zero-sized region; they are not.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "base/core/memory.h"
#include "base/value/dates.h"
#include "builtins/register.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"

namespace {

enum : uint16_t { INS = 83, FLIP = 85, UPPER = 86, SOUNDX = 90, DAY = 109, MONTH = 110, YEAR = 111, DOW = 112,
                  ADDDATE = 156, BOY = 161, EOM = 162, STRTOKEN = 237, REPSTR = 303 };

// Upper(Flip(RepStr(s, "-", "+"))) & StrToken(list, 3, ",") & Ins(word, "XY", 3, 2) & SoundX(name)
XCODE string_mix() {
  return x_call(EXP_OP_CONCAT,
                {x_call(EXP_OP_CONCAT,
                        {x_call(UPPER, {x_call(FLIP, {x_call(REPSTR, {x_text("alpha-beta-gamma-delta"), x_text("-"), x_text("+")})})}),
                         x_call(STRTOKEN, {x_text("north,east,south,west"), x_int(3), x_text(",")})}),
                 x_call(EXP_OP_CONCAT,
                        {x_call(INS, {x_text("window"), x_text("XY"), x_int(3), x_int(2)}), x_call(SOUNDX, {x_text("Robert")})})});
}

// Day(AddDate(d, 0, 1, 0)) + Month(EOM(d)) + Year(BOY(d)) + DOW(d)
XCODE date_mix(int32_t d) {
  return x_call(EXP_OP_ADD,
                {x_call(EXP_OP_ADD, {x_call(DAY, {x_call(ADDDATE, {x_date(d), x_int(0), x_int(1), x_int(0)})}),
                                     x_call(MONTH, {x_call(EOM, {x_date(d)})})}),
                 x_call(EXP_OP_ADD, {x_call(YEAR, {x_call(BOY, {x_date(d)})}), x_call(DOW, {x_date(d)})})});
}

struct ENGINE {
  EXP_TASK_RIG rt{1};
  EXP_CTX& ctx = rt.ctx();
  char run(const XCODE& code, char want, void** buffer, int32_t* length) {
    int32_t is_null = 0, nulls = 0;
    return ctx.exec(code.data(), -1, length, buffer, 'N', &is_null, want, code.size(), 0, &nulls);
  }
};

void BM_StringMix_Interpreter(benchmark::State& state) {
  ENGINE e;
  const XCODE code = string_mix();
  void* buffer = nullptr;
  int32_t length = 0;
  for (auto _ : state) {
    e.run(code, 'A', &buffer, &length);
    benchmark::DoNotOptimize(buffer);
    mem_release(buffer);
    buffer = nullptr;
  }
}
BENCHMARK(BM_StringMix_Interpreter);

const char* kLuaStrings = R"lua(
local function soundex(s)
  local codes = "01230120022455012623010202"
  s = s:upper()
  local out = s:sub(1, 1)
  local prev = codes:byte(s:byte(1) - 64) - 48
  for i = 2, #s do
    if #out == 4 then break end
    local c = codes:byte(s:byte(i) - 64) - 48
    if c > 0 and c ~= prev then out = out .. c end
    prev = c
  end
  return (out .. "0000"):sub(1, 4)
end
function mix()
  local a = string.upper(string.reverse((string.gsub("alpha-beta-gamma-delta", "%-", "+"))))
  local n, tok = 0, ""
  for t in string.gmatch("north,east,south,west", "([^,]*)") do n = n + 1; if n == 3 then tok = t break end end
  local w = "window"
  local ins = w:sub(1, 2) .. "XY" .. w:sub(3)
  return a .. tok .. ins .. soundex("Robert")
end
)lua";

void BM_StringMix_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, kLuaStrings);
  for (auto _ : state) {
    lua_getglobal(L, "mix");
    lua_call(L, 0, 1);
    size_t n;
    benchmark::DoNotOptimize(lua_tolstring(L, -1, &n));
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(BM_StringMix_Lua);

void BM_DateMix_Interpreter(benchmark::State& state) {
  ENGINE e;
  const XCODE code = date_mix(date_to_days(2009, 1, 31, 0, false));
  void* buffer = nullptr;
  int32_t length = 0;
  for (auto _ : state) {
    e.run(code, 'N', &buffer, &length);
    benchmark::DoNotOptimize(buffer);
  }
  mem_release(buffer);
}
BENCHMARK(BM_DateMix_Interpreter);

void BM_DateMix_Chrono(benchmark::State& state) {
  using namespace std::chrono;
  // The day comes from memory each time, so that nothing is folded away.
  volatile int count = sys_days{year{2009} / January / 31}.time_since_epoch().count();
  for (auto _ : state) {
    const sys_days day{days{count}};
    const year_month_day ymd{day};
    year_month_day next = ymd + months{1};
    if (!next.ok()) next = next.year() / next.month() / last;
    const year_month_day_last eom = ymd.year() / ymd.month() / last;
    const year_month_day boy = ymd.year() / January / 1;
    const weekday wd{day};
    int r = static_cast<int>(static_cast<unsigned>(next.day())) + static_cast<int>(static_cast<unsigned>(eom.month())) +
            static_cast<int>(boy.year()) + static_cast<int>(wd.c_encoding()) + 1;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DateMix_Chrono);

}  // namespace

