// The quick road of the operation loop: the expressions of evaluate and
// update operations and of block conditions that are integer programs
// (expr/exp_int_prog.h) computed without a run of the interpreter, each
// program made once per operation and kept while its code stands. A
// program that declines, and every other expression, is evaluated as
// usual; the result and what the operation does with it are the same.
// The road is off while the evaluator runs every code as it is
// (EXP_CTX::plain_only).
#pragma once

#include <cstdint>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_int_prog.h"
#include "expr/exp_level_epoch.h"

class GCTX;
class RT;

// One operation's program: made for expression `expr` (0: none tried).
struct OP_QUICK_SLOT {
  int32_t expr = 0;
  bool usable = false;  // the code has a program
  EXP_INT_PROG prog;
};

// The slots of a decoded definition, two per operation: its condition's
// and its own expression's.
struct OP_QUICK_OP {
  OP_QUICK_SLOT cond, expr;
};
struct OP_QUICK_SLOTS {
  std::vector<OP_QUICK_OP> of;  // of[i]: operation i + 1
};

// What a range looks up once: the evaluator and the current task's field
// records (the level lookup's answer, standing while the level epoch does).
struct OP_QUICK {
  GCTX& ctx;
  EXP_CTX& ev;
  bool on;               // the road is taken
  EXP_LEVEL_TASK level{};
  uint64_t level_epoch = 0;  // the epoch the level was asked at (0: never)
  bool have_level = false;   // ... and it has field records that stand with it
};

// The current task's field records at `epoch`, asked once per epoch
// (false: none the road may read).
bool op_quick_level(OP_QUICK& q, uint64_t epoch);

// The value of expression n by the slot's program: *v the short integer
// (or the logical 0/1), *logical whether it is a comparison's. False when
// the road is off, the expression has no program or the program declined.
// The slot's program made for expression n (its code given); false when
// the code has none.
bool op_quick_make(OP_QUICK_SLOT& slot, int32_t n, const uint8_t* code, int32_t length);
int32_t op_quick_counter(GCTX& ctx);
inline bool op_quick_value(OP_QUICK& q, OP_QUICK_SLOT& slot, int32_t n, int32_t* v, bool* logical) {
  if (!q.on || (slot.expr == n && !slot.usable)) return false;
  int32_t length = 0;
  const uint8_t* code = exp_pinned_code(q.ev, n, &length);
  if (!code) return false;
  if ((slot.expr != n || !exp_int_prog_holds(slot.prog, code, length)) &&
      !op_quick_make(slot, n, code, length))
    return false;
  const uint64_t epoch = exp_level_epoch();
  if (q.level_epoch != epoch && !op_quick_level(q, epoch)) return false;
  if (!q.have_level) return false;
  // The row's body answers loop_counter_value (exp_int_prog_make takes
  // the row only while it has a registered body).
  const int32_t counter = slot.prog.counter ? op_quick_counter(q.ctx) : 0;
  if (!exp_int_prog_run(slot.prog, q.level, counter, v)) return false;
  *logical = slot.prog.logical;
  return true;
}

// The value of expression n as eval_logical(n, 0) gives it, by the
// program: false when not (the caller evaluates).
inline bool op_quick_logical(OP_QUICK& q, OP_QUICK_SLOT& slot, int32_t n, int32_t* holds) {
  int32_t v;
  bool logical;
  if (!op_quick_value(q, slot, n, &v, &logical)) return false;
  // A number as a logical: not zero.
  *holds = logical ? v : v != 0;
  return true;
}

// The evaluate and update operations with the operation's slot: the
// expression by its program where it has one, else as op_evaluate and
// op_update evaluate it.
void op_evaluate_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_SLOT& slot);
void op_update_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_SLOT& slot);

