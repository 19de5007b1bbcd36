#include "rt/prg_call_install.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "repository/task/prg_call.h"
#include "repository/task/task_refs.h"
#include "rt/event/event_ctx.h"
#include "rt/dispatch/handler_run.h"
#include "rt/event/msg_sink.h"
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/prg_tree_install.h"
#include "rt/run/rt.h"
#include "rt/run/run_install.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

// The arguments of a program call by its mode: an empty list (0), a count
// of 0 (2, 3), none (4 to 6). Mode 1 takes the pending request's arguments,
// which only the application server holds: none without it.
CALL_ARGS* prg_call_args(int32_t mode) {
  if (mode == 0) return call_args_new()->init_list(0, nullptr, 0);
  if (mode == 2 || mode == 3) return call_args_new()->init_count(0);
  return nullptr;
}

// An event of a client command posted into the context's queue, to its
// front or its end. Data marks word 4; a 4-byte integer is word 2, other
// data goes with the item as one value of its bytes (word 3 its length).
void event_post(CTL_STACK* s, int32_t code, const void* data, int32_t len, bool front) {
  GCTX* g = run_ctx_of_stack(s);
  if (!g || code <= 0 || code > UINT16_MAX) return;
  EVENT_REC rec;
  event_rec_set(rec, static_cast<uint16_t>(code));
  EVENT_VALUES* values = nullptr;
  if (data && len > 0) {
    rec.w(4) = 1;
    if (len == 4) {
      std::memcpy(&rec.w(2), data, 4);
    } else {
      rec.w(3) = len;
      char type = 'A';
      int32_t size = len;
      uint8_t flag = 0;
      EVENT_VALUES one{1, &type, &size, static_cast<uint8_t*>(const_cast<void*>(data)), len, &flag, 0};
      values = event_values_copy(&one);
    }
  }
  if (front) g->events.post_to_front();
  g->events.main_queue().put_event(rec, 0, values, 0);
  if (front) g->events.post_to_end();
}

int32_t task_call(CTL_STACK* s, COMP_REF ref, int32_t source, int32_t kind, int32_t mode) {
  GCTX* g = run_ctx_of_stack(s);
  if (!g) return 0;
  CALL_ARGS* args = prg_call_args(mode);
  const int32_t m = mode == 1 || mode == 2 ? 0 : mode;
  return g->rt.task_call(ref, source, args, 0, 0, kind, m, 0);
}

void saved_word_set(CTL_STACK* s, int32_t v) {
  if (GCTX* g = run_ctx_of_stack(s)) g->rt.saved_word_set(v);
}

bool is_default(CTL_STACK* s) {
  GCTX* g = run_ctx_of_stack(s);
  return g && !g->not_default();
}

bool current_is_program(CTL_STACK* s) {
  GCTX* g = run_ctx_of_stack(s);
  return g && g->tree.cur.task && g->tree.cur.rt && g->tree.cur.task->main_program();
}

// The views of task level 1 and its whole subtree, the task's own view
// kept; the tree's selection comes back afterwards.
void view_refresh(CTL_STACK* s) {
  GCTX* g = run_ctx_of_stack(s);
  if (!g || task_tree_depth(g->tree) < 1) return;
  const int32_t level = g->tree.selected_level();
  task_tree_select_level(g->tree, 1);
  views_refresh(g, 1, 3);
  task_tree_select_level(g->tree, level);
}

void post_action(CTL_STACK* s, int32_t action) {
  if (GCTX* g = run_ctx_of_stack(s)) g->events.action_post(static_cast<uint16_t>(action));
}

void select_level1(CTL_STACK* stack) {
  if (GCTX* g = run_ctx_of_stack(stack)) task_tree_select_level(g->tree, 1);
}

int32_t current_rt_id(CTL_STACK* stack) {
  GCTX* g = run_ctx_of_stack(stack);
  return g && g->tree.cur.rt ? g->tree.cur.rt->rt_id : 0;
}

int32_t current_depth(CTL_STACK* stack) {
  GCTX* g = run_ctx_of_stack(stack);
  return g ? task_tree_depth(g->tree) : 0;
}

CLIENT_APPS client_apps(CTL_STACK* stack, int32_t n) {
  CLIENT_APPS out;
  GCTX* g = run_ctx_of_stack(stack);
  if (!g) return out;
  const TASK_TREE& tree = g->tree;
  const int32_t a = tree.owner_level(n);
  const int32_t b = a > 0 ? tree.owner_level(a) : 0;
  if (b > 0)
    if (const RT_TASK* r = tree.rt_task_at(b - 1)) out.outer_app = r->app_index;
  if (a > 0) {
    out.owned = true;
    if (const RT_TASK* r = tree.rt_task_at(a - 1)) {
      out.owner_app = r->app_index;
      out.owner_comp = r->comp_index;
    }
  }
  return out;
}

// The task of a runtime id on the active path or under an application's
// root, made current with its top level selected.
TASK_DEF* select_task(CTL_STACK* stack, int32_t rt_id) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g || rt_id <= 0 || !g->tree.select_by_id(rt_id, true)) return nullptr;
  task_tree_select_top(g->tree);
  return g->tree.cur.task;
}

// The reference of the current task: its program, in the component its
// runtime task was called through.
COMP_REF current_ref(CTL_STACK* stack) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g || !g->tree.cur.task || !g->tree.cur.rt) return COMP_REF{0, COMP_NONE};
  return COMP_REF{g->tree.cur.task->prg_id(), g->tree.cur.rt->comp_index};
}

// The status of a call in modes 3 and 4 for the loop results 1 and 2: the
// task ended (1) reports the loop done; a task that stays open (2) leaves
// the context's request pending.
int32_t result_map(CTL_STACK*, int32_t result) { return result == TASK_CALL_END ? CALL_LOOP_DONE : CALL_PENDING; }

// Handler index (1-based) of the task whose runtime id is owner, found from
// the current level upwards, else among the applications' roots; the
// handler runner enabled while it runs (and left as it was).
void handler_run(CTL_STACK* stack, int32_t owner, int32_t index) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g || owner <= 0 || index < 1) return;
  TASK_TREE& tree = g->tree;
  int32_t level = 0;
  for (int32_t l = task_tree_depth(tree); l >= 1 && !level; --l)
    if (const RT_TASK* r = tree.rt_task_at(l - 1); r && r->rt_id == owner) level = l;
  const int32_t was = tree.selected_level();
  if (!level) {
    if (!tree.select_by_id(owner, true)) return;
    task_tree_select_top(tree);
    level = tree.selected_level();
  }
  DISPATCH_STATE* d = dispatch_state(g);
  const bool enabled = d && d->runner.enabled();
  if (d) d->runner.enable();
  const RT_TASK* r = tree.rt_task_at(level - 1);
  handler_exec(g->rt, index - 1, level, r ? r->app_index : 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  if (d && !enabled) d->runner.disable();
  if (tree.selected_level() != was) task_tree_select_level(tree, was);
}

}  // namespace

PRG_CALL_SERVICES rt_prg_call_services() {
  PRG_CALL_SERVICES p;
  p.task_call = task_call;
  p.saved_word_set = saved_word_set;
  p.is_default = is_default;
  p.current_is_program = current_is_program;
  p.result_map = result_map;
  p.select_level1 = select_level1;
  p.view_refresh = view_refresh;
  p.select_task = select_task;
  p.current_ref = current_ref;
  p.current_rt_id = current_rt_id;
  p.current_depth = current_depth;
  // The task tree's navigation of kinds 5 and 6.
  p.current_app = prg_tree_current_app;
  p.select_without_roots = prg_tree_select_without_roots;
  p.push_app_root = prg_tree_push_app_root;
  p.goto_depth = prg_tree_goto_depth;
  p.path_back = prg_tree_path_back;
  p.task_in_tree = prg_tree_task_in_tree;
  p.path_drop_last = prg_tree_path_drop_last;
  p.walker_end = prg_tree_walker_end;
  p.post_action = post_action;
  p.post_event = event_post;
  p.handler_run = handler_run;
  p.client_apps = client_apps;
  return p;
}

void prg_call_services_install() {
  prg_call_services_set(rt_prg_call_services());
}
