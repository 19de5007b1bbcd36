// The quick road of the operation loop: the expressions of evaluate and
// update operations and of block conditions that are integer programs
// (expr/exp_int_prog.h) computed without a run of the interpreter, each
// program made once per operation and kept while its code stands. A
// program that declines, and every other expression, is evaluated as
// usual; the result and what the operation does with it are the same.
// The road (its programs and its kept targets) is off while the evaluator
// runs every code as it is (EXP_CTX::plain_only).
#pragma once

#include <cstdint>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_int_prog.h"
#include "expr/exp_level_epoch.h"

class GCTX;
class RT;
struct FIELD_RT;
struct OP_STATE;
struct RT_TASK;
struct TASK_DEF;

// One operation's program: made for expression `expr` (0: none tried).
struct OP_QUICK_SLOT {
  int32_t expr = 0;
  bool usable = false;  // the code has a program
  bool own_code = false;  // made of the definition's own table (OP_QUICK::code_kept)
  EXP_INT_PROG prog;
};

// An evaluate's or update's detail entry and target as they are resolved
// before each run (op_dispatch.cpp): the entry's words, the target field
// with its task and state, and what the definition says of them (the task
// field's kind and link, the kind of the target's current handler).
struct OP_QUICK_TARGET {
  bool found = false;  // the detail entry exists (else the operation does nothing)
  int32_t expr = 0, level = 0, field = 0;
  char mode_letter = 0, mark = 0;  // an update's mode and mark letters
  TASK_DEF* task = nullptr;        // the target: null when there is no such field
  RT_TASK* rt = nullptr;
  FIELD_RT* at = nullptr;
  OP_STATE* ts = nullptr;          // the target's engine state (an update's)
  int32_t link = 0;
  bool real = false, virtual_field = false;
  uint8_t handler_kind = 0, handler_subkind = 0;  // of the target's current handler (0: none)
};

// A resolved target kept in an operation's slot: it stands while the task
// tree's shape epoch (TASK_TREE::shape_epoch: links, levels, the selected
// level, a node's runtime task), the level epoch (an instance's field
// records made, moved or released, another current task or runtime task)
// and, for an update, the target's engine state and current handler index
// are those it was resolved at. A change of the definition's tables makes the
// slots anew (OP_PLAN). Only a target of the decoded definition's own task
// is kept (`kept`), as only its tables are copied.
struct OP_QUICK_KEPT {
  uint64_t shape = 0;  // 0: nothing resolved
  uint64_t level = 0;
  const TASK_DEF* own = nullptr;
  const RT_TASK* own_rt = nullptr;
  int32_t handler = 0;
  bool kept = false;
  OP_QUICK_TARGET target;
};

// The slots of a decoded definition, per operation: its condition's
// program, its own expression's, and its resolved target.
struct OP_QUICK_OP {
  OP_QUICK_SLOT cond, expr;
  OP_QUICK_KEPT kept;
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
  const TASK_DEF* task;  // the decoded definition whose slots the range uses
  // The evaluator's pinned table is the definition's own expression table
  // and code pool, whose bytes the plan's copies hold for the range: a
  // program made of it stands while that definition is the current task.
  bool code_kept = false;
  TASK_DEF* const* cur_task = nullptr;  // the context's current task (GCTX::tree.cur.task)
  // What the definition's record says, read once for the range: it is the
  // application's main program; its kind letter.
  bool main_program = false;
  char kind = 0;
  // The expression cache is in use for the range ("EnableExpressionCache"
  // and the evaluator's cache entries): updates then take the evaluator's
  // road, which fills the cache.
  bool expr_cache = false;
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
  if (slot.expr == n && slot.own_code && q.code_kept) {
    if (*q.cur_task != q.task) return false;
  } else {
    int32_t length = 0;
    const uint8_t* code = exp_pinned_code(q.ev, n, &length);
    if (!code) return false;
    if ((slot.expr != n || !exp_int_prog_holds(slot.prog, code, length)) &&
        !op_quick_make(slot, n, code, length))
      return false;
    slot.own_code = q.code_kept;
  }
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
// The target kept in the operation's slots while it stands, else resolved
// and kept anew.
void op_evaluate_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots);
void op_update_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots);

