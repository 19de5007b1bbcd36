// The bodies that belong to the evaluator itself (operators, comparisons,
// text functions, the typed NULLs and the lazy built-ins), by opcode.
// Internal to the expression engine.
#pragma once

#include <cstring>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"

// The evaluator's own body of a row, or null.
exp_body_fn exp_own_body(int opcode);

// The body the interpreter runs for a row: its own, else the registered one.
inline exp_body_fn exp_body_of(int opcode) {
  exp_body_fn fn = exp_own_body(opcode);
  return fn ? fn : func_body(opcode);
}

// Pushes a frame on a run's stack whose result cell has index `result`,
// growing the stacks as needed.
void exp_run_push_frame(EXP_RUN& r, int32_t opcode, int32_t count, int32_t aux, int32_t result, int32_t attr);

// The argument letter of a row at a 0-based position; further arguments of
// a row of variable arity take the letter of its last required position.
char exp_arg_letter(const FUNC_DEF& row, int32_t pos);

// The task, runtime task and variable count of the level ctx.ref_level (or
// of the task override), kept in the run for the reads that follow while
// no task override is set; false when there is no such task.
bool exp_var_level(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* count);

// The task, runtime task and variable count of ctx.ref_level: the run's
// kept level when it is the same, else exp_var_level.
inline bool exp_var_task(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* count) {
  const EXP_RUN* run = ctx.run;
  if (run && run->level_cached && !ctx.task_override && run->cached_level == ctx.ref_level) {
    *task = run->cached.task;
    *rt = run->cached.rt;
    *count = run->cached.count;
    return true;
  }
  return exp_var_level(ctx, task, rt, count);
}

// The letter a read of ctx's reference passes on: only the current task's
// variables come from the record buffers.
inline char exp_var_letter(const EXP_CTX& ctx, char letter) {
  return ctx.ref_level == 0 && !ctx.task_override ? letter : 'N';
}

// Reads the variable ctx.ref_level, ctx.ref_index into v (zeroed first);
// false when it does not exist.
inline bool exp_var_fetch(EXP_CTX& ctx, char letter, int record_flag, EXP_VAR& v) {
  TASK_DEF* task;
  RT_TASK* rt;
  int32_t count;
  if (!exp_var_task(ctx, &task, &rt, &count)) return false;
  const EXPR_SERVICES& s = expr_services();
  if (ctx.ref_index < 1 || ctx.ref_index > count) return false;
  std::memset(&v, 0, sizeof v);
  return s.var_read(ctx, task, rt, ctx.ref_index, exp_var_letter(ctx, letter), record_flag, &v);
}

// An object variable's value into cell c: its text where the place takes
// text, else the blob borrowed.
void exp_var_store_object(EXP_CTX& ctx, EXP_CELL& c, const EXP_VAR& v, uint8_t var_null, char result_type,
                          int expected);

// A variable's value, as read, into cell c (expected as for exp_push_var).
inline void exp_var_store(EXP_CTX& ctx, EXP_CELL& c, const EXP_VAR& v, char result_type, int expected) {
  if (exp_var_cell_fill(c, v)) {
    ctx.null_count += c.is_null;
    return;
  }
  uint8_t var_null = v.is_null ? 1 : 0;
  if (exp_type_class(v.attr) == 'O') {
    if (v.value && static_cast<const BLOB_TYPE*>(v.value)->kind != BLOB_KIND_DATA) var_null = 0;
    c.is_null = var_null;
    ctx.null_count += var_null;
    exp_var_store_object(ctx, c, v, var_null, result_type, expected);
    return;
  }
  c.is_null = var_null;
  ctx.null_count += var_null;
}

// No such variable: a null of no type (a zero number for whoever reads one).
inline void exp_var_missing(EXP_CTX& ctx, EXP_CELL& c) {
  c.is_null = 1;
  c.length = 0;
  num_clear(c.num());
  ++ctx.null_count;
}

// push_field with the type expected at the cell's place given: 0 the
// caller's, -1 read from the run's frames. The cell is fresh.
inline void exp_push_var(EXP_CTX& ctx, char letter, int record_flag, char result_type, int expected) {
  EXP_CELL& c = *ctx.cur_cell;
  EXP_VAR v;
  TASK_DEF* task;
  RT_TASK* rt;
  int32_t count;
  const bool read = exp_var_task(ctx, &task, &rt, &count) && ctx.ref_index >= 1 && ctx.ref_index <= count &&
                    expr_services().var_cell(ctx, task, rt, ctx.ref_index, exp_var_letter(ctx, letter), record_flag,
                                             &c, &v);
  if (read && c.type != 0) {
    ctx.null_count += c.is_null;
    return;
  }
  if (!read) {
    exp_var_missing(ctx, c);
    return;
  }
  exp_var_store(ctx, c, v, result_type, expected);
}

// Groups of bodies, each filling its rows of the table.
void exp_ops_bodies(exp_body_fn* table);
void exp_lazy_bodies(exp_body_fn* table);
void exp_values_bodies(exp_body_fn* table);
void exp_dyn_bodies(exp_body_fn* table);

// Switches of the "QUARN_SPECIALS" section read by the evaluator.
bool exp_switch_null_terminate_blobs();
bool exp_switch_trim_trailing_nulls();
bool exp_switch_alpha_to_logical();
