#include "rt/prg_call_install.h"

#include <cstring>
#include <string>

#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_refs.h"
#include "rt/event/event_ctx.h"
#include "rt/dispatch/handler_run.h"
#include "rt/event/msg_sink.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/run/run_install.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

void select_level1(CTL_STACK* stack) {
  if (GCTX* g = run_ctx_of_stack(stack)) task_tree_select_level(g->tree, 1);
}

int32_t current_rt_id(CTL_STACK* stack) {
  GCTX* g = run_ctx_of_stack(stack);
  return g && g->tree.cur.rt ? g->tree.cur.rt->rt_id : 0;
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

// System message n, an inserted name after its text.
void message(CTL_STACK* stack, int32_t n, const char* text) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g) return;
  const std::string extra = text && *text ? std::string(" ") + text : std::string();
  g->msgs.show(n, 1, extra.empty() ? nullptr : extra.c_str(), static_cast<int32_t>(extra.size()), 0, 0, 0);
}

void action_enable(CTL_STACK* stack, int32_t action, int on) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g || action <= 0 || action > 0xFFFF) return;
  if (on)
    g->events.action_enable(static_cast<uint16_t>(action), true);
  else
    g->events.action_disable(static_cast<uint16_t>(action));
}

}  // namespace

void prg_call_services_install() {
  PRG_CALL_SERVICES p = prg_call_services_set(PRG_CALL_SERVICES{});
  run_keep_or_set<void (*)(CTL_STACK*)>(p.select_level1, select_level1);
  run_keep_or_set<int32_t (*)(CTL_STACK*)>(p.current_rt_id, current_rt_id);
  run_keep_or_set<TASK_DEF* (*)(CTL_STACK*, int32_t)>(p.select_task, select_task);
  run_keep_or_set<COMP_REF (*)(CTL_STACK*)>(p.current_ref, current_ref);
  run_keep_or_set<int32_t (*)(CTL_STACK*, int32_t)>(p.result_map, result_map);
  run_keep_or_set<void (*)(CTL_STACK*, int32_t, int32_t)>(p.handler_run, handler_run);
  prg_call_services_set(p);
  APPS_SERVICES a = apps_services();
  run_keep_or_set<void (*)(CTL_STACK*, int32_t, const char*)>(a.message, message);
  run_keep_or_set<void (*)(CTL_STACK*, int32_t, int)>(a.action_enable, action_enable);
  run_keep_or_set<int (*)(CTL_STACK*, int32_t, int32_t, char*)>(a.event_name, user_event_name30);
  apps_services_set(a);
}
