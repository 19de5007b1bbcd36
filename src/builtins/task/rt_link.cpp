// What the built-ins ask of the runtime: messages through the context's
// message sink, the pending exit of the running task, the facts of a
// variable for the write guard, a changed variable marked in its record and
// announced to its dependents, and the rights of the current user.
#include "builtins/task/rt_link.h"

#include "builtins/frame.h"
#include "builtins/task/dsrc_funcs.h"
#include "expr/exp_services.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "rt/view/field_change.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_rights.h"

namespace {

bool locate(EXP_CTX& ctx, int32_t number, TASK_DEF** task, RT_TASK** rt, int32_t* pos) {
  *task = nullptr;
  *rt = nullptr;
  *pos = 0;
  task_list_locate_field(ctx, task, rt, pos, number, 0);
  return *pos > 0 && *task && *rt;
}

}  // namespace

void builtin_msg_show(EXP_CTX& ctx, int32_t number) {
  if (ctx.owner) ctx.owner->msgs.show(number, 1, nullptr, 0, 0, 0, 0);
}

void builtin_pending_exit(EXP_CTX& ctx, char mode) {
  if (ctx.owner) ctx.owner->rt.exit_code_set(0, 0, static_cast<uint8_t>(mode));
}

bool builtin_var_write_facts(EXP_CTX& ctx, int32_t number, const EXP_VAR&, char* kind, bool* modifiable, char* task_mode) {
  TASK_DEF* task;
  RT_TASK* rt;
  int32_t pos;
  if (!locate(ctx, number, &task, &rt, &pos) || pos > task->count(TT_FIELDS)) return false;
  if (!rt->fields || pos > rt->field_count || !rt->fields[pos].def) return false;
  *kind = static_cast<char>(task->entry(TT_FIELDS, pos - 1)[TF_KIND_AT]);
  *modifiable = rt->fields[pos].def->modifiable != 0;
  *task_mode = rt->mode;
  return true;
}

int builtin_var_changed(EXP_CTX& ctx, int32_t number) {
  TASK_DEF* task;
  RT_TASK* rt;
  int32_t pos;
  if (!ctx.owner || !locate(ctx, number, &task, &rt, &pos)) return 1;
  if (rt->fields && pos <= rt->field_count) rt->fields[pos].flags |= 1;
  op_state(*rt).rec_modified = 1;
  rt_field_changed(ctx.owner, pos, 1);
  return 1;
}

void builtin_exit_request(EXP_CTX& ctx, int32_t code, char letter, int32_t, char scope) {
  if (ctx.owner) ctx.owner->rt.exit_code_set_mode(0, code, static_cast<uint8_t>(letter), static_cast<uint8_t>(scope));
}

bool builtin_right_check(EXP_CTX& ctx, int32_t number) {
  GCTX* g = ctx.owner;
  if (!g || number <= 0) return false;
  COMP_REF ref{0, COMP_NONE};
  ctl_vec().right_ref_from_num(&ref, number, &g->ctl_stack());
  if (ref.comp == COMP_NONE || ref.obj <= 0) return false;
  security_lock();
  const int held = rights_check(g->security, ref.obj, ref.comp);
  security_unlock();
  return held == 1;
}
