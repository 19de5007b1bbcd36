// The built-ins that take arguments lazily (OR, AND, IF, CndRange, CASE and
// the pass-through frames they push), the skipping of argument code and the
// inlining of ExpCalc calls.
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"

namespace {

// Splices of one inlining walk; a chain that names itself stops here.
constexpr int EXP_INLINE_MAX = 1000;

// Opcode and operand bytes of the node at p, count byte included (checked code).
const uint8_t* node_end(const uint8_t* p, int64_t& pending) {
  const uint32_t op = exp_opcode_at(p);
  p += 2;
  --pending;
  // The most frequent operands sized here, the others by exp_operand_size.
  if (op == EXP_OP_VAR) return p + 4;
  if (op == EXP_OP_NUM) return p + 1 + p[0];
  if (exp_op_is_operand(op)) return p + exp_operand_size(op, p, EXP_CODE_MAX);
  const FUNC_DEF& row = func_tab[op];
  if (row.argc < 0) {
    pending += *p;
    return p + 1;
  }
  pending += row.argc;
  return p;
}

// The expression number an ExpCalc argument names; 0 when it cannot be read.
int32_t expcalc_number(EXP_CTX& ctx, const uint8_t* argument) {
  const uint32_t op = exp_opcode_at(argument);
  if (op == EXP_OP_NUM) {
    NUM_TYPE n;
    exp_num_operand_read(argument + 2, n);
    return num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL);
  }
  const int32_t level = bytes::get_be16(argument + 2);
  const int32_t index = bytes::get_be16(argument + 4);
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  if (!s.task_at_level(ctx, level, &task, &rt) || !task) return 0;
  const int32_t count = s.task_var_count(ctx, task);
  if (index < 1 || index > count) return 0;
  EXP_VAR v;
  std::memset(&v, 0, sizeof v);
  if (!s.var_read(ctx, task, rt, index, level == 0 ? 'O' : 'N', 0, &v) || v.is_null || !v.value) return 0;
  if (exp_type_class(v.attr) != 'N') return 0;
  NUM_TYPE n;
  std::memcpy(n.b, v.value, NUM_SIZE);
  return num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL);
}

// The bytes one expression covers (checked code).
int32_t code_length_of(const uint8_t* p) {
  int64_t pending = 1;
  const uint8_t* q = p;
  while (pending > 0) q = node_end(q, pending);
  return static_cast<int32_t>(q - p);
}

}  // namespace

int EXP_CTX::skip_expr(int32_t count, uint8_t** code_buffer, int32_t* code_length) {
  if (!code_buffer) {
    int64_t pending = count;
    const uint8_t* p = code_pos;
    while (pending > 0) p = node_end(p, pending);
    code_pos = p;
    return 1;
  }
  // Inlining: walk the whole expression; each ExpCalc with a constant or a
  // variable argument is replaced by the code it names and the walk starts
  // again on the new code. The code's length is what its walk covers.
  const uint8_t* start = code_pos;
  int32_t length = code_length_of(start);
  const EXPR_SERVICES& s = expr_services();
  for (int splices = 0;; ++splices) {
    int64_t pending = 1;
    const uint8_t* p = start;
    const uint8_t* call = nullptr;
    while (pending > 0) {
      if (exp_opcode_at(p) == EXP_OP_EXPCALC) {
        const uint32_t a = exp_opcode_at(p + 2);
        if (a == EXP_OP_VAR || a == EXP_OP_NUM) {
          call = p;
          break;
        }
      }
      p = node_end(p, pending);
    }
    if (!call) break;
    if (splices >= EXP_INLINE_MAX) {
      exp_log_error("ExpCalc calls nest more than %d deep; expression not run", EXP_INLINE_MAX);
      return 0;
    }
    const int32_t number = expcalc_number(*this, call + 2);
    EXP_ENTRY* entries = nullptr;
    int32_t entry_count = 0;
    const uint8_t* pool = nullptr;
    int32_t pool_length = 0;
    if (number < 1 || !s.expr_table(*this, &entries, &entry_count, &pool, &pool_length) ||
        number > entry_count)
      return 0;
    EXP_ENTRY& e = entries[number - 1];
    const uint8_t* named = exp_entry_code(e, pool, pool_length);
    if (!named) {
      exp_log_error("expression %d is damaged; expression not run", static_cast<int>(number));
      return 0;
    }
    const uint8_t* arg = call + 2;
    const int32_t call_size =
        2 + (exp_opcode_at(arg) == EXP_OP_VAR ? 6 : 2 + 1 + arg[2]);
    const int32_t before = static_cast<int32_t>(call - start);
    const int32_t after = length - before - call_size;
    const int32_t fresh_length = before + e.length + after;
    auto* fresh = static_cast<uint8_t*>(mem_zalloc(fresh_length));
    std::memcpy(fresh, start, static_cast<std::size_t>(before));
    std::memcpy(fresh + before, named, static_cast<std::size_t>(e.length));
    std::memcpy(fresh + before + e.length, call + call_size, static_cast<std::size_t>(after));
    mem_release(*code_buffer);
    *code_buffer = fresh;
    start = fresh;
    length = fresh_length;
  }
  if (code_length) *code_length = length;
  return 1;
}

void EXP_CTX::push_call(int opcode, int32_t count, int32_t aux) {
  EXP_RUN& r = *run;
  const int32_t result = static_cast<int32_t>(cur_cell - r.cells);
  exp_run_push_frame(r, opcode, count, aux, result, attr_flag);
  cur_cell = r.cells + result;
}

void EXP_CTX::push_pass(int opcode, int32_t aux) { push_call(opcode, 1, aux); }

namespace {

inline EXP_CELL& arg1(EXP_CTX& ctx) { return ctx.cur_cell[1]; }

void body_pass(EXP_CTX& ctx, int32_t) { ctx.ret_value(arg1(ctx)); }

void body_pass_skip(EXP_CTX& ctx, int32_t) {
  ctx.ret_value(arg1(ctx));
  ctx.skip_expr(ctx.run->popped.aux, nullptr, nullptr);
}

void body_or(EXP_CTX& ctx, int32_t) {
  if (arg1(ctx).logical()) {
    ctx.skip_expr(1, nullptr, nullptr);
    ctx.ret_logical(true);
  } else {
    ctx.push_pass(EXP_OP_PASS, 0);
  }
}

void body_and(EXP_CTX& ctx, int32_t) {
  if (arg1(ctx).logical()) {
    ctx.push_pass(EXP_OP_PASS, 0);
  } else {
    ctx.skip_expr(1, nullptr, nullptr);
    ctx.ret_logical(false);
  }
}

void body_if(EXP_CTX& ctx, int32_t) {
  if (arg1(ctx).logical()) {
    ctx.push_pass(EXP_OP_PASS_SKIP, 1);
  } else {
    ctx.skip_expr(1, nullptr, nullptr);
    ctx.push_pass(EXP_OP_PASS, 0);
  }
}

void body_cndrange(EXP_CTX& ctx, int32_t) {
  if (arg1(ctx).logical())
    ctx.push_pass(EXP_OP_PASS, 0);
  else
    ctx.skip_expr(1, nullptr, nullptr);
}

// CASE(selector, value, result, ..., default): the frame holds the selector
// and one compared value; aux counts the arguments still ahead of it.
void body_case(EXP_CTX& ctx, int32_t) {
  EXP_RUN& r = *ctx.run;
  const int32_t aux = r.popped.aux;
  EXP_CELL* res = ctx.cur_cell;
  if (aux <= 2) {
    ctx.ret_value(res[2]);
    return;
  }
  if (ctx.cmp_values(res[1], res[2], 1) != 0) {
    // Skip this pair's result; the next value is evaluated in place of the
    // compared one, the selector stays.
    ctx.skip_expr(1, nullptr, nullptr);
    exp_cell_release(res[2]);
    ctx.push_call(EXP_OP_CASE, 2, aux - 2);
    ctx.cur_cell = ctx.cur_cell + 1;
    r.args_released = true;
  } else {
    ctx.push_pass(EXP_OP_PASS_SKIP, aux - 3);
  }
}

}  // namespace

void exp_lazy_bodies(exp_body_fn* t) {
  t[EXP_OP_PASS] = body_pass;
  t[EXP_OP_PASS_SKIP] = body_pass_skip;
  t[EXP_OP_OR] = body_or;
  t[EXP_OP_AND] = body_and;
  t[EXP_OP_IF] = body_if;
  t[EXP_OP_CNDRANGE] = body_cndrange;
  t[EXP_OP_CASE] = body_case;
}
