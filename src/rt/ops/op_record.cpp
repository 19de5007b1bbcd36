// The current task's record checked and written through its view (see
// op_record.h).
#include "rt/ops/op_record.h"

#include "repository/task/task_def.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/rt_event.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"

VERIFY_CALL op_verify_call(GCTX* ctx, RT_TASK* task, int multi_user) {
  VERIFY_CALL call;
  if (!multi_user || !ctx || !task) return call;
  call.allow_update_in_query = ctx->env.allow_update_in_query() ? 1 : 0;
  const OP_STATE& s = op_state(*task);
  call.trans_begin = s.trans_begin;
  // The lock taken as the record is read is held to its write.
  if (const VIEW_HOLD* h = view_hold_of(task)) call.lock_test = h->def.lock_letter == 'I' ? 1 : 0;
  const TASK_DEF* def = ctx->tree.cur.task;
  const uint8_t* e = def && s.handler >= 0 ? def->entry(TT_HANDLERS, s.handler) : nullptr;
  if (e) call.handler_level = static_cast<char>(e[HD_KIND_AT]);
  HANDLER_VIEW hv;
  if (call.handler_level == 'H' && handler_view(def, s.handler, &hv) && hv.trigger)
    call.handler_db_error_1 = hv.trigger->kind == 'R' && hv.trigger->error_code == 1 ? 1 : 0;
  return call;
}

int32_t op_record_verify(RT& rt) {
  GCTX* ctx = rt.context();
  RT_TASK* task = ctx ? ctx->tree.cur.rt : nullptr;
  VIEW_HOLD* h = view_hold_of(task);
  TASK_VIEW* v = h ? h->view.get() : nullptr;
  if (!v) return 1;
  const int multi_user = view_multi_user();
  const char kept = h->verify.level;
  h->verify.level = op_state(*task).record_phase;
  const int32_t r = view_record_verify(*v, h->verify, multi_user, op_verify_call(ctx, task, multi_user));
  h->verify.level = kept;
  return r;
}

void op_record_write(RT& rt, char mode) {
  GCTX* ctx = rt.context();
  VIEW_HOLD* h = view_hold_of(ctx ? ctx->tree.cur.rt : nullptr);
  TASK_VIEW* v = h ? h->view.get() : nullptr;
  if (!v || !v->fm) return;
  view_hold_changes_mark(*h);
  const int32_t r = links_write(*v, h->writes, mode);
  // A failed write stops the task's record: the data layer has handed its
  // code and policy to the task; a code it kept to itself stops it here.
  if (r != 0 && !rt.exit_letter) rt.exit_code_set(EXIT_CODE_FINISH, r, 0);
  verify_keep(*v, h->verify);
}
