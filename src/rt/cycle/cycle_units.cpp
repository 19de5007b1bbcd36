// The record cycle's units and record check on a context's current task
// (see cycle_units.h).
#include "rt/cycle/cycle_units.h"

#include "rt/view/sort_table.h"
#include "rt/view/task_sort.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_record.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"

namespace {

RT_TASK* current_rt(GCTX* ctx) { return ctx ? ctx->tree.cur.rt : nullptr; }

// The next record of a batch task, through its current sort.
int32_t batch_fetch(TASK_VIEW& v, void* arg) {
  const RT_TASK* rt = static_cast<const RT_TASK*>(arg);
  SORT_TABLE* sort = rt && rt->sorts ? task_sort_current(*rt->sorts) : nullptr;
  return sort ? sort->next(v) : v.view_scan_run();
}

}  // namespace

int32_t cycle_unit_run(GCTX* ctx, char level, char kind, int32_t mode, int32_t handler, int32_t run_flag) {
  VIEW_HOLD* h = view_hold_of(current_rt(ctx));
  if (h && level == 'R' && kind == 'P') view_hold_records_keep(*h);
  const int32_t status = ctx ? unit_run(ctx->rt, level, kind, mode, handler, nullptr, run_flag) : 0;
  h = view_hold_of(current_rt(ctx));
  if (h && level == 'R' && kind == 'S' && status == 0) view_hold_changes_mark(*h);
  return status;
}

int32_t cycle_record_verify(GCTX* ctx, char level) {
  RT_TASK* rt = current_rt(ctx);
  VIEW_HOLD* h = view_hold_of(rt);
  TASK_VIEW* v = h ? h->view.get() : nullptr;
  if (!v || !v->main) return 0;
  const int multi_user = view_multi_user();
  const bool fetch = level == 'B' && v->def->task_kind == 'B';
  if (fetch && !multi_user) {
    // Alone on the database the lock letter means nothing: the plain
    // fetch.
    if (v->mode == 'C') return 1;
    v->view_lock_mode_set(1);
    return batch_fetch(*v, rt);
  }
  v->view_lock_mode_set(1);
  // After a change the record is checked again, though its fetch verified
  // it.
  if (level == 'O') h->verify.verified = 0;
  VERIFY_CALL call = op_verify_call(ctx, rt, multi_user);
  call.fetch = batch_fetch;
  call.fetch_arg = rt;
  const char kept = h->verify.level;
  h->verify.level = level;
  const int32_t r = view_record_verify(*v, h->verify, multi_user, call);
  h->verify.level = kept;
  return r;
}
