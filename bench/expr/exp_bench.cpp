// The interpreter beside Lua 5.4 doing the same work: arithmetic on
// integers and on decimals, comparisons with AND and OR, a lazy IF, and
// text functions, each evaluated with two task variables (or a text
// variable) and its result delivered to the caller; then longer and mixed
// forms: twenty-operand decimal and integer sums, IF chains six deep with
// text and with numeric results, a text built with &, text comparisons,
// MID and InStr over 2,000 characters and a date computation; and the
// twenty-operand decimal sum over values that change every run. Lua runs a
// compiled function with the same values as its arguments and the result
// read back. Each case's label shows its result, to be read beside the
// other side's.
//
// The work compared: the integer cases use Lua integers (lua_pushinteger,
// `%` is Lua's integer modulo, `//` its floor division where the engine's
// quotient is exact), the decimal cases Lua doubles against the engine's
// exact decimals; the interpreter reads its variables through the task
// runtime's services from the open task's field records (a real context's
// task tree over the start-up's tables, with one open task whose
// definition fills them as the task open will), Lua
// takes them as arguments. Both sides read back the result each time. The
// precision is answered by a service as the engine's context layer answers
// it, not by reading the environment by name at every operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// ---- longer and mixed forms ----------------------------------------------

// The sum of ten products and quotients of five decimal variables and
// constants (twenty operands, nineteen operators):
// C*1.5 + D*2.25 - E/4 + F*C - 0.75*D + G/8 + C*E - D/2 + F*0.5 + G*1.25,
// C = 12.25, D = 0.75, E = 3.5, F = -2.125, G = 40
XCODE sum_of(std::initializer_list<std::pair<uint16_t, XCODE>> terms) {
  auto t = terms.begin();
  XCODE acc = t->second;
  for (++t; t != terms.end(); ++t) acc = x_call(t->first, {acc, t->second});
  return acc;
}
XCODE q_dec20() {
  const auto p = [](XCODE a, uint16_t op, XCODE b) { return x_call(op, {a, b}); };
  return sum_of({{0, p(x_var(0, 3), EXP_OP_MUL, x_decimal("1.5"))},
                 {EXP_OP_ADD, p(x_var(0, 4), EXP_OP_MUL, x_decimal("2.25"))},
                 {EXP_OP_SUB, p(x_var(0, 7), EXP_OP_DIV, x_int(4))},
                 {EXP_OP_ADD, p(x_var(0, 8), EXP_OP_MUL, x_var(0, 3))},
                 {EXP_OP_SUB, p(x_decimal("0.75"), EXP_OP_MUL, x_var(0, 4))},
                 {EXP_OP_ADD, p(x_var(0, 9), EXP_OP_DIV, x_int(8))},
                 {EXP_OP_ADD, p(x_var(0, 3), EXP_OP_MUL, x_var(0, 7))},
                 {EXP_OP_SUB, p(x_var(0, 4), EXP_OP_DIV, x_int(2))},
                 {EXP_OP_ADD, p(x_var(0, 8), EXP_OP_MUL, x_decimal("0.5"))},
                 {EXP_OP_ADD, p(x_var(0, 9), EXP_OP_MUL, x_decimal("1.25"))}});
}
const char* l_dec20 =
    "return function(c, d, e, f, g) return c*1.5 + d*2.25 - e/4 + f*c - 0.75*d + g/8 + c*e - d/2 + f*0.5 + g*1.25 "
    "end";

// The same chain over values that change every run: run k takes value set
// k mod 256 of C, D, E, F and G (amounts of two decimals, rates of two,
// measures of one, factors of three, whole numbers), drawn once, and Lua the
// same values as doubles. Trailing zeros change a value's scale now and
// then (12.30 is 12.3), as they do in a field's values.
constexpr int kDecSets = 256;
struct DEC_SET {
  NUM_TYPE n[5];
  double d[5];
};
std::vector<DEC_SET> dec_sets() {
  std::vector<DEC_SET> sets(kDecSets);
  uint32_t seed = 52;
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  // Each variable's digits after the point and the bound of its digits.
  static const struct {
    int places;
    uint32_t below;
    bool is_signed;
  } kinds[5] = {{2, 2000000, false}, {2, 100, false}, {1, 1000, false}, {3, 20000, true}, {0, 100, false}};
  for (DEC_SET& set : sets) {
    for (int v = 0; v < 5; ++v) {
      const auto m = static_cast<int32_t>(next(kinds[v].below)) + (v == 4 ? 1 : 0);
      const int32_t value = kinds[v].is_signed && next(2) ? -m : m;
      // The digits with the point placed: value / 10^places.
      int32_t scale = 1;
      for (int k = 0; k < kinds[v].places; ++k) scale *= 10;
      const int32_t whole = m / scale, part = m % scale;
      std::string text = std::to_string(value);
      if (kinds[v].places > 0) {
        const std::string digits = std::to_string(part);
        text = std::string(value < 0 ? "-" : "") + std::to_string(whole) + "." +
               std::string(static_cast<std::size_t>(kinds[v].places) - digits.size(), '0') + digits;
      }
      set.n[v] = v == 4 ? int_num(value) : dec(text.c_str());
      set.d[v] = std::strtod(text.c_str(), nullptr);
    }
  }
  return sets;
}
// Made on first use: the number context's tables are the start-up's, filled
// when the benchmarks' main has run.
const std::vector<DEC_SET>& dec_table() {
  static const std::vector<DEC_SET> sets = dec_sets();
  return sets;
}
// The variables the value sets go to: C, D, E, F and G.
constexpr int kDecSetVars[5] = {3, 4, 7, 8, 9};

// The same shape on the integers A = 1234 and B = 56, the quotients exact:
// A*3 + B*7 - A MOD 7 + B*B - A/2 + B/4 + A*B - 100 + A MOD 13 - B*11
XCODE q_int20() {
  const auto p = [](XCODE a, uint16_t op, XCODE b) { return x_call(op, {a, b}); };
  return sum_of({{0, p(x_var(0, 1), EXP_OP_MUL, x_int(3))},
                 {EXP_OP_ADD, p(x_var(0, 2), EXP_OP_MUL, x_int(7))},
                 {EXP_OP_SUB, p(x_var(0, 1), EXP_OP_MOD, x_int(7))},
                 {EXP_OP_ADD, p(x_var(0, 2), EXP_OP_MUL, x_var(0, 2))},
                 {EXP_OP_SUB, p(x_var(0, 1), EXP_OP_DIV, x_int(2))},
                 {EXP_OP_ADD, p(x_var(0, 2), EXP_OP_DIV, x_int(4))},
                 {EXP_OP_ADD, p(x_var(0, 1), EXP_OP_MUL, x_var(0, 2))},
                 {EXP_OP_SUB, x_int(100)},
                 {EXP_OP_ADD, p(x_var(0, 1), EXP_OP_MOD, x_int(13))},
                 {EXP_OP_SUB, p(x_var(0, 2), EXP_OP_MUL, x_int(11))}});
}
const char* l_int20 =
    "return function(a, b) return a*3 + b*7 - a%7 + b*b - a//2 + b//4 + a*b - 100 + a%13 - b*11 end";

// Six IFs deep, A = 1234 taking the sixth test: texts or numbers.
XCODE if_chain(const XCODE results[7]) {
  static const int32_t limits[6] = {5000, 4000, 3000, 2000, 1500, 1000};
  XCODE acc = results[6];
  for (int k = 5; k >= 0; --k)
    acc = x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {x_var(0, 1), x_int(limits[k])}), results[k], acc});
  return acc;
}
XCODE q_if_text() {
  const XCODE r[7] = {x_text3("five"), x_text3("four"), x_text3("three"), x_text3("two"),
                      x_text3("one and a half"), x_text3("one"), x_text3("none")};
  return if_chain(r);
}
XCODE q_if_num() {
  const XCODE r[7] = {x_int(50), x_int(40), x_int(30), x_int(20), x_int(15), x_int(10), x_int(0)};
  return if_chain(r);
}
const char* l_if_text =
    "return function(a, b) if a > 5000 then return 'five' elseif a > 4000 then return 'four' elseif a > 3000 then "
    "return 'three' elseif a > 2000 then return 'two' elseif a > 1500 then return 'one and a half' elseif a > 1000 "
    "then return 'one' else return 'none' end end";
const char* l_if_num =
    "return function(a, b) if a > 5000 then return 50 elseif a > 4000 then return 40 elseif a > 3000 then return 30 "
    "elseif a > 2000 then return 20 elseif a > 1500 then return 15 elseif a > 1000 then return 10 else return 0 end "
    "end";

// CASE B OF six values, B = 56 the sixth: texts or numbers.
XCODE case_chain(const XCODE results[7]) {
  static const int32_t values[6] = {10, 20, 30, 40, 50, 56};
  XCODE c;
  c.op(EXP_OP_CASE).byte(14).append(x_var(0, 2));
  for (int k = 0; k < 6; ++k) c.append(x_int(values[k])).append(results[k]);
  return c.append(results[6]);
}
XCODE q_case_text() {
  const XCODE r[7] = {x_text3("ten"), x_text3("twenty"), x_text3("thirty"), x_text3("forty"),
                      x_text3("fifty"), x_text3("fifty-six"), x_text3("other")};
  return case_chain(r);
}
XCODE q_case_num() {
  const XCODE r[7] = {x_int(1), x_int(2), x_int(3), x_int(4), x_int(5), x_int(6), x_int(0)};
  return case_chain(r);
}
const char* l_case_text =
    "return function(a, b) if b == 10 then return 'ten' elseif b == 20 then return 'twenty' elseif b == 30 then "
    "return 'thirty' elseif b == 40 then return 'forty' elseif b == 50 then return 'fifty' elseif b == 56 "
    "then return 'fifty-six' else return 'other' end end";
const char* l_case_num =
    "return function(a, b) if b == 10 then return 1 elseif b == 20 then return 2 elseif b == 30 then return 3 "
    "elseif b == 40 then return 4 elseif b == 50 then return 5 elseif b == 56 then return 6 else return 0 end "
    "end";

// A text built of six pieces with &:
// Trim(S) & ' [' & Left(S, 7) & '] ' & Right(Trim(S), 5) & '.'
XCODE q_build() {
  return sum_of({{0, x_call(EXP_OP_TRIM, {x_var(0, 5)})},
                 {EXP_OP_CONCAT, x_text3(" [")},
                 {EXP_OP_CONCAT, x_call(EXP_OP_LEFT, {x_var(0, 5), x_int(7)})},
                 {EXP_OP_CONCAT, x_text3("] ")},
                 {EXP_OP_CONCAT, x_call(EXP_OP_RIGHT, {x_call(EXP_OP_TRIM, {x_var(0, 5)}), x_int(5)})},
                 {EXP_OP_CONCAT, x_text3(".")}});
}
const char* l_build =
    "return function(s) return s:match('^ *(.-) *$') .. ' [' .. s:sub(1, 7) .. '] ' .. "
    "s:match('^ *(.-) *$'):sub(-5) .. '.' end";

// Text comparisons: S <> 'hello' AND S > '  a' AND S < '  z' AND
// Trim(S) = 'hello world'
XCODE q_text_cmp() {
  return x_call(EXP_OP_AND,
                {x_call(EXP_OP_AND, {x_call(EXP_OP_AND, {x_call(EXP_OP_NE, {x_var(0, 5), x_text3("hello")}),
                                                         x_call(EXP_OP_GT, {x_var(0, 5), x_text3("  a")})}),
                                     x_call(EXP_OP_LT, {x_var(0, 5), x_text3("  z")})}),
                 x_call(EXP_OP_EQ, {x_call(EXP_OP_TRIM, {x_var(0, 5)}), x_text3("hello world")})});
}
const char* l_text_cmp =
    "return function(s) return s ~= 'hello' and s > '  a' and s < '  z' and s:match('^ *(.-) *$') == 'hello world' "
    "end";

// MID and InStr over a 2,000-character text L:
// InStr(L, 'needle') + Len(MID(L, 1000, 40)) + InStr(MID(L, 1500, 400), 'xyz')
XCODE q_long_text() {
  return x_call(EXP_OP_ADD,
                {x_call(EXP_OP_ADD, {x_call(EXP_OP_INSTR, {x_var(0, 6), x_text3("needle")}),
                                     x_call(EXP_OP_LEN, {x_call(EXP_OP_MID, {x_var(0, 6), x_int(1000), x_int(40)})})}),
                 x_call(EXP_OP_INSTR, {x_call(EXP_OP_MID, {x_var(0, 6), x_int(1500), x_int(400)}), x_text3("xyz")})});
}
const char* l_long_text =
    "return function(l) return (string.find(l, 'needle', 1, true) or 0) + #l:sub(1000, 1039) + "
    "(string.find(l:sub(1500, 1899), 'xyz', 1, true) or 0) end";

// A date computation on the date T (day 738000): the Monday after 30 days
// on, less the days from a fixed date: T + 30 - (T + 30) MOD 7 + 1 - (T - DATE 737000)
XCODE q_date() {
  const XCODE due = x_call(EXP_OP_ADD, {x_var(0, 10), x_int(30)});
  return x_call(EXP_OP_SUB, {x_call(EXP_OP_ADD, {x_call(EXP_OP_SUB, {due, x_call(EXP_OP_MOD, {due, x_int(7)})}), x_int(1)}),
                             x_call(EXP_OP_SUB, {x_var(0, 10), x_date(737000)})});
}
const char* l_date = "return function(t) return t + 30 - (t + 30) % 7 + 1 - (t - 737000) end";

// A 2,000-character text: a pattern with 'xyz' near 1,700 and 'needle' near 1,900.
std::string long_text() {
  std::string s;
  while (s.size() < 2000) s += "lorem ipsum dolor sit amet ";
  s.resize(2000);
  s.replace(1700, 3, "xyz");
  s.replace(1900, 6, "needle");
  return s;
}

// ---- the interpreter's side -------------------------------------------------

int standard_precision() { return 0; }

const std::string kLongText = long_text();

struct QUARN_SIDE : TASK_CHAIN_RIG {
  NUM_SETTINGS_SERVICES previous_num;
  NUM_TYPE date = int_num(738000);
  QUARN_SIDE() {
    NUM_SETTINGS_SERVICES num;
    num.xxl_numeric = standard_precision;
    previous_num = num_settings_services_set(num);
    chain.call("main", TASK_CALL{1, 10});
    CHAIN_TASK* task = chain.of(tree.task_at(0));
    task->values({int_num(1234), int_num(56), dec("12.25"), dec("0.75"), int_num(0), int_num(0), dec("3.5"),
                  dec("-2.125"), int_num(40), int_num(0)},
                 {"", "", "", "", kText, kLongText});
    EXP_RIG_VAR due = EXP_RIG_VAR::num(date);
    due.attr = 'D';
    task->vars[9] = due;
    task->lay_out();
  }
  ~QUARN_SIDE() { num_settings_services_set(previous_num); }
};

// sets: each run's values of C, D, E, F and G (null: the values as set).
// pinned: the code run from the task's own expression table, pinned for the
// runs (as a unit's operations run theirs).
void run_quarn(benchmark::State& state, const XCODE& xcode, char want, const std::vector<DEC_SET>* sets = nullptr,
               bool pinned = false) {
  QUARN_SIDE q;
  CHAIN_TASK* task = q.chain.of(q.tree.task_at(0));
  const uint8_t* code_at = xcode.data();
  if (pinned) {
    const int32_t n = task->add_expr(xcode);
    code_at = task->pool().data() + task->entry(n - 1).offset - 1;
    q.ctx.table_pin();
    if (!q.ctx.table_pinned()) std::abort();
  }
  NUM_TYPE* targets[5];
  for (int v = 0; v < 5; ++v) targets[v] = &task->vars[static_cast<std::size_t>(kDecSetVars[v] - 1)].number;
  unsigned run = 0;
  // QUARN_BENCH_WALK set (not empty): every code walked, for the figures of the walk.
  const char* walk = std::getenv("QUARN_BENCH_WALK");
  q.ctx.plain_only = walk && *walk;
  alignas(8) uint8_t out[64];
  for (auto _ : state) {
    if (sets) {
      const DEC_SET& set = (*sets)[run++ % kDecSets];
      for (int v = 0; v < 5; ++v) *targets[v] = set.n[v];
    }
    void* buffer = out;
    int32_t length = want == 'A' ? 64 : (want == 'B' ? 1 : NUM_SIZE);
    int32_t is_null = 0;
    const char t = q.ctx.exec(code_at, -1, &length, &buffer, 'N', &is_null, want, xcode.size(), 0, nullptr);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(out[0]);
  }
  // The result, to be read beside Lua's.
  if (want == 'A') {
    state.SetLabel(std::string(reinterpret_cast<const char*>(out), 40).c_str());
  } else if (want == 'B') {
    state.SetLabel(out[0] ? "true" : "false");
  } else {
    NUM_CTX num;
    NUM_TYPE n;
    std::memcpy(n.b, out, NUM_SIZE);
    double d = 0;
    num.to_double(&d, n);
    state.SetLabel(std::to_string(d));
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

enum ARGS { ARGS_INT, ARGS_DEC, ARGS_TEXT, ARGS_DEC5, ARGS_DEC5_CHANGING, ARGS_LONG_TEXT, ARGS_DATE };

// The arguments of run `run` (ARGS_DEC5_CHANGING: that run's value set).
int push_args(lua_State* L, ARGS args, unsigned run) {
  switch (args) {
    case ARGS_INT:
      lua_pushinteger(L, 1234);
      lua_pushinteger(L, 56);
      return 2;
    case ARGS_DEC:
      lua_pushnumber(L, 12.25);
      lua_pushnumber(L, 0.75);
      return 2;
    case ARGS_DEC5:
      for (double v : {12.25, 0.75, 3.5, -2.125, 40.0}) lua_pushnumber(L, v);
      return 5;
    case ARGS_DEC5_CHANGING:
      for (double v : dec_table()[run % kDecSets].d) lua_pushnumber(L, v);
      return 5;
    case ARGS_TEXT:
      lua_pushstring(L, kText);
      return 1;
    case ARGS_LONG_TEXT:
      lua_pushlstring(L, kLongText.data(), kLongText.size());
      return 1;
    case ARGS_DATE:
      lua_pushinteger(L, 738000);
      return 1;
  }
  return 0;
}

void run_lua(benchmark::State& state, const char* chunk, ARGS args) {
  LUA_SIDE l(chunk);
  unsigned run = 0;
  for (auto _ : state) {
    lua_rawgeti(l.L, LUA_REGISTRYINDEX, l.fn);
    const int n = push_args(l.L, args, run++);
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
  // The result, to be read beside the interpreter's.
  lua_rawgeti(l.L, LUA_REGISTRYINDEX, l.fn);
  if (lua_pcall(l.L, push_args(l.L, args, run - 1), 1, 0) != LUA_OK) std::abort();
  state.SetLabel(luaL_tolstring(l.L, -1, nullptr));
  lua_pop(l.L, 2);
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

void BM_Quarn_Dec20(benchmark::State& s) { run_quarn(s, q_dec20(), 'N'); }
void BM_Lua_Dec20(benchmark::State& s) { run_lua(s, l_dec20, ARGS_DEC5); }
void BM_Quarn_Dec20Changing(benchmark::State& s) { run_quarn(s, q_dec20(), 'N', &dec_table()); }
void BM_Lua_Dec20Changing(benchmark::State& s) { run_lua(s, l_dec20, ARGS_DEC5_CHANGING); }
void BM_Quarn_Dec20ChangingPinned(benchmark::State& s) { run_quarn(s, q_dec20(), 'N', &dec_table(), true); }
void BM_Quarn_IfText(benchmark::State& s) { run_quarn(s, q_if_text(), 'A'); }
void BM_Lua_IfText(benchmark::State& s) { run_lua(s, l_if_text, ARGS_INT); }
void BM_Quarn_IfNum(benchmark::State& s) { run_quarn(s, q_if_num(), 'N'); }
void BM_Lua_IfNum(benchmark::State& s) { run_lua(s, l_if_num, ARGS_INT); }
void BM_Quarn_CaseText(benchmark::State& s) { run_quarn(s, q_case_text(), 'A'); }
void BM_Lua_CaseText(benchmark::State& s) { run_lua(s, l_case_text, ARGS_INT); }
void BM_Quarn_CaseNum(benchmark::State& s) { run_quarn(s, q_case_num(), 'N'); }
void BM_Lua_CaseNum(benchmark::State& s) { run_lua(s, l_case_num, ARGS_INT); }
void BM_Quarn_Int20(benchmark::State& s) { run_quarn(s, q_int20(), 'N'); }
void BM_Lua_Int20(benchmark::State& s) { run_lua(s, l_int20, ARGS_INT); }
void BM_Quarn_Build(benchmark::State& s) { run_quarn(s, q_build(), 'A'); }
void BM_Lua_Build(benchmark::State& s) { run_lua(s, l_build, ARGS_TEXT); }
void BM_Quarn_TextCmp(benchmark::State& s) { run_quarn(s, q_text_cmp(), 'B'); }
void BM_Lua_TextCmp(benchmark::State& s) { run_lua(s, l_text_cmp, ARGS_TEXT); }
void BM_Quarn_LongText(benchmark::State& s) { run_quarn(s, q_long_text(), 'N'); }
void BM_Lua_LongText(benchmark::State& s) { run_lua(s, l_long_text, ARGS_LONG_TEXT); }
void BM_Quarn_Date(benchmark::State& s) { run_quarn(s, q_date(), 'N'); }
void BM_Lua_Date(benchmark::State& s) { run_lua(s, l_date, ARGS_DATE); }

// A million runs of each case; QUARN_BENCH_ITERATIONS gives another count
// (instruction counts take the difference of two counts, which leaves each
// side's set-up out).
int iterations() {
  const char* n = std::getenv("QUARN_BENCH_ITERATIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 1000000;
}
const int kIterations = iterations();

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
BENCHMARK(BM_Quarn_Dec20)->Iterations(kIterations);
BENCHMARK(BM_Lua_Dec20)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Dec20Changing)->Iterations(kIterations);
BENCHMARK(BM_Lua_Dec20Changing)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Dec20ChangingPinned)->Iterations(kIterations);
BENCHMARK(BM_Quarn_IfText)->Iterations(kIterations);
BENCHMARK(BM_Lua_IfText)->Iterations(kIterations);
BENCHMARK(BM_Quarn_IfNum)->Iterations(kIterations);
BENCHMARK(BM_Lua_IfNum)->Iterations(kIterations);
BENCHMARK(BM_Quarn_CaseText)->Iterations(kIterations);
BENCHMARK(BM_Lua_CaseText)->Iterations(kIterations);
BENCHMARK(BM_Quarn_CaseNum)->Iterations(kIterations);
BENCHMARK(BM_Lua_CaseNum)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Int20)->Iterations(kIterations);
BENCHMARK(BM_Lua_Int20)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Build)->Iterations(kIterations);
BENCHMARK(BM_Lua_Build)->Iterations(kIterations);
BENCHMARK(BM_Quarn_TextCmp)->Iterations(kIterations);
BENCHMARK(BM_Lua_TextCmp)->Iterations(kIterations);
BENCHMARK(BM_Quarn_LongText)->Iterations(kIterations);
BENCHMARK(BM_Lua_LongText)->Iterations(kIterations);
BENCHMARK(BM_Quarn_Date)->Iterations(kIterations);
BENCHMARK(BM_Lua_Date)->Iterations(kIterations);

}  // namespace

