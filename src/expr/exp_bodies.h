// The bodies that belong to the evaluator itself (operators, comparisons,
// text functions, the typed NULLs and the lazy built-ins), by opcode.
// Internal to the expression engine.
#pragma once

#include "expr/exp_ctx.h"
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

// push_field with the type expected at the cell's place given: 0 the
// caller's, -1 read from the run's frames.
void exp_push_var(EXP_CTX& ctx, char letter, int record_flag, char result_type, int expected);

// Groups of bodies, each filling its rows of the table.
void exp_ops_bodies(exp_body_fn* table);
void exp_lazy_bodies(exp_body_fn* table);
void exp_values_bodies(exp_body_fn* table);
void exp_dyn_bodies(exp_body_fn* table);

// Switches of the "QUARN_SPECIALS" section read by the evaluator.
bool exp_switch_null_terminate_blobs();
bool exp_switch_trim_trailing_nulls();
bool exp_switch_alpha_to_logical();
