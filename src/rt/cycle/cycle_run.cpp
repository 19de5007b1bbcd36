// The record cycle of a context's current task, installed as the run
// layer's batch loop, and the batch words of the task it reads.
#include "rt/cycle/record_cycle.h"

#include <algorithm>

#include "repository/task/task_def.h"
#include "rt/view/task_sort.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"

namespace {

// One context runs on one thread: its nested cycles share this stack.
thread_local COLLECT_STACK t_collect;

const TASK_SPEC* current_spec(GCTX* ctx) {
  const TASK_INST* inst = ctx ? task_inst_of(ctx->tree.cur.rt) : nullptr;
  return inst ? inst->spec : nullptr;
}

// A condition expression of the current task; none is false.
bool spec_condition(GCTX* ctx, int32_t expr) {
  return expr > 0 && ctx->evaluator.eval_logical(expr, 0) != 0;
}

}  // namespace

void record_cycle_run(GCTX* ctx) {
  if (!ctx) return;
  GCTX& c = *ctx;
  RT_TASK* rt = c.tree.cur.rt;
  if (!rt) return;
  CYCLE_TASK t;
  t.ctx = ctx;
  // A view whose cursors were released (and could not be made again)
  // reads nothing.
  TASK_VIEW* view = task_view_of(rt);
  t.view = view && view->main ? view : nullptr;
  t.events = &c.events;
  t.collect = &t_collect;
  if (rt->mode == 0) rt->mode = 'M';
  t.mode = &rt->mode;
  t.record_counter = &rt->record_counter;
  t.exit_letter = &c.rt.exit_letter;
  t.record_pass = &c.rt.record_pass;
  t.third_exit = &c.rt.third_exit;
  t.pending_code = &c.rt.pending_code;
  t.background = env_globals().background_mode != 0;
  t.main_program_level = run_main_program(c.tree.cur.task);
  t.has_window = rt->task_window != 0;
  // The view's lock letter is the task's.
  if (t.view && t.view->def) t.lock_letter = t.view->def->lock_letter;
  if (VIEW_HOLD* hold = view_hold_of(rt); hold && t.view) {
    t.verify = &hold->verify;
    t.writes = &hold->writes;
  }
  const TASK_DEF* task = c.tree.cur.task;
  t.task = task;
  t.no_main = task && task->hdr && task->hdr->main_ref().obj <= 0 && !(task->flags() & TASK_FLAG_SQL);
  t.sort = cycle_sort_table(ctx);
  // The unit runner weighs the delete condition before a record's commit.
  const TASK_SPEC* spec = current_spec(ctx);
  op_state(*rt).delete_cond = spec && spec->delete_expr > 0 ? -spec->delete_expr : 'N';
  record_cycle(t);
}

bool cycle_handler_at(const TASK_DEF* task, int32_t index, CYCLE_HANDLER* out) {
  const uint8_t* e = task ? task->entry(TT_HANDLERS, index) : nullptr;
  if (!e) return false;
  out->level = static_cast<char>(e[HD_KIND_AT]);
  out->kind = static_cast<char>(e[HD_SUBKIND_AT]);
  out->field = ent_word(e, HD_FIELD_AT) - 1;
  out->op_count = ent_word(e, HD_OP_COUNT_AT);
  return true;
}

int32_t cycle_block_size(GCTX* ctx) {
  const TASK_SPEC* s = current_spec(ctx);
  if (!s || s->block_size == 0) return 0;
  if (s->block_size > 0) return s->block_size;
  return std::max(ctx->evaluator.eval_number(-s->block_size, 'N'), 0);
}

int32_t cycle_records_per_check(GCTX* ctx) {
  const TASK_SPEC* s = current_spec(ctx);
  if (!s || s->per_check_expr <= 0) return 2147483647;
  return ctx->evaluator.eval_number(s->per_check_expr, 'N');
}

bool cycle_events_during_batch(GCTX* ctx) {
  const TASK_SPEC* s = current_spec(ctx);
  if (!s || s->batch_events == 'N') return false;
  if (s->batch_events == 'Y') return true;
  return spec_condition(ctx, -s->batch_events);
}

bool cycle_repeat_holds(GCTX* ctx) {
  const TASK_SPEC* s = current_spec(ctx);
  return s && spec_condition(ctx, s->repeat_expr);
}

bool cycle_delete_holds(GCTX* ctx) {
  const TASK_SPEC* s = current_spec(ctx);
  return s && spec_condition(ctx, s->delete_expr);
}

char cycle_mode_choose(GCTX* ctx, char pass_mode) {
  return ctx ? mode_choose(ctx, ctx->tree, ctx->events.current, pass_mode, false, false) : ' ';
}

void cycle_message(GCTX* ctx, int32_t number) {
  if (ctx) ctx->msgs.show(number, 1, nullptr, 0, 0, 0, 0);
}
