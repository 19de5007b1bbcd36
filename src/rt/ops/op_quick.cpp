// The quick road of the operation loop (op_quick.h).
#include "rt/ops/op_quick.h"

#include "expr/exp_level_epoch.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_expr_services.h"

bool op_quick_level(OP_QUICK& q, uint64_t epoch) {
  q.level_epoch = epoch;
  q.have_level = false;
  if (!rt_task_level(q.ev, 0, &q.level)) return false;
  // Only an answer kept at this epoch stands for the runs that follow.
  q.have_level = q.level.epoch == epoch && q.level.views != nullptr;
  return q.have_level;
}

bool op_quick_make(OP_QUICK_SLOT& slot, int32_t n, const uint8_t* code, int32_t length) {
  slot.expr = n;
  slot.usable = exp_int_prog_make(code, length, LOOPCOUNTER_ROW, slot.prog);
  return slot.usable;
}

int32_t op_quick_counter(GCTX& ctx) { return loop_counter_value(ctx); }
