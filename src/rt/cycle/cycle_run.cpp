// The record cycle of a context's current task, installed as the run
// layer's batch loop.
#include "rt/cycle/record_cycle.h"

#include <algorithm>

#include "repository/task/task_def.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_forms.h"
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
  const TASK_DEF* task = c.tree.cur.task;
  t.no_main = task && task->hdr && task->hdr->main_ref().obj <= 0 && !(task->flags() & TASK_FLAG_SQL);
  t.sort = cycle_services().sort_table(ctx);
  // The unit runner weighs the delete condition before a record's commit.
  const TASK_SPEC* spec = current_spec(ctx);
  op_state(*rt).delete_cond = spec && spec->delete_expr > 0 ? -spec->delete_expr : 'N';
  record_cycle(t);
}

void cycle_run_fill(CYCLE_SERVICES& cs) {
  cs.handler_count = [](GCTX* ctx) {
    const TASK_DEF* task = ctx ? ctx->tree.cur.task : nullptr;
    return task ? task->count(TT_HANDLERS) : 0;
  };
  cs.handler_at = [](GCTX* ctx, int32_t i, CYCLE_HANDLER* out) {
    const TASK_DEF* task = ctx ? ctx->tree.cur.task : nullptr;
    const uint8_t* e = task ? task->entry(TT_HANDLERS, i) : nullptr;
    if (!e) return false;
    out->level = static_cast<char>(e[HD_KIND_AT]);
    out->kind = static_cast<char>(e[HD_SUBKIND_AT]);
    out->field = ent_word(e, HD_FIELD_AT) - 1;
    out->op_count = ent_word(e, HD_OP_COUNT_AT);
    return true;
  };
  // The data view's block size and delete condition: the task definition's
  // words. A block size below zero names an expression.
  cs.block_size = [](GCTX* ctx) {
    const TASK_SPEC* s = current_spec(ctx);
    if (!s || s->block_size == 0) return 0;
    if (s->block_size > 0) return s->block_size;
    return std::max(ctx->evaluator.eval_number(-s->block_size, 'N'), 0);
  };
  // Events during a pass: the task's flag (a value-or-expression word) and
  // its records between two checks (an expression; none: never by count).
  cs.events_during_batch = [](GCTX* ctx) {
    const TASK_SPEC* s = current_spec(ctx);
    if (!s || s->batch_events == 'N') return false;
    if (s->batch_events == 'Y') return true;
    return spec_condition(ctx, -s->batch_events);
  };
  cs.records_per_check = [](GCTX* ctx) {
    const TASK_SPEC* s = current_spec(ctx);
    if (!s || s->per_check_expr <= 0) return 2147483647;
    return ctx->evaluator.eval_number(s->per_check_expr, 'N');
  };
  // The repeat condition: the task definition's expression (none: one
  // pass). The mode chooser of a repeating task (outside background mode)
  // is the task's mode choice, offering the pass mode.
  cs.repeat_condition = [](GCTX* ctx) {
    const TASK_SPEC* s = current_spec(ctx);
    return s && spec_condition(ctx, s->repeat_expr);
  };
  cs.mode_choose = [](GCTX* ctx, char pass_mode, int32_t, int32_t) {
    return ctx ? mode_choose(ctx, ctx->tree, ctx->events.current, pass_mode, false, false) : ' ';
  };
  cs.delete_condition = [](GCTX* ctx) {
    const TASK_SPEC* s = current_spec(ctx);
    return s && spec_condition(ctx, s->delete_expr);
  };
  // Messages of the cycle (and of the direct-SQL steps) go to
  // the context's message sink.
  cs.message = [](GCTX* ctx, int32_t number, char) {
    if (ctx) ctx->msgs.show(number, 1, nullptr, 0, 0, 0, 0);
  };
}
