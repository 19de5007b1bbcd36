// The sorts of a task's view hooked to the runtime (see sort_install.h).
#include "rt/sort_install.h"

#include "base/hooks/flwmtr.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/view/sort_table.h"
#include "rt/view/task_sort.h"
#include "rt/view/temp_tables.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view_install.h"
#include "settings/env_context.h"

namespace {

// The task at the top of the context's tree (the one starting or closing).
RT_TASK* top_rt(GCTX* ctx) {
  if (!ctx) return nullptr;
  const int32_t depth = ctx->tree.depth();
  return depth >= 1 ? ctx->tree.rt_task_at(depth - 1) : nullptr;
}

}  // namespace

void task_sorts_release(RT_TASK* rt) {
  if (!rt || !rt->sorts) return;
  TASK_SORTS* s = rt->sorts;
  rt->sorts = nullptr;
  if (TASK_VIEW* v = task_view_of(rt)) {
    task_sorts_close(*s, *v);
  } else {
    // The view went first: the tables are dropped all the same.
    for (SORT_TABLE* t : s->stack) SORT_TABLE::free(t);
  }
  delete s;
  if (LINK_WRITE_STATE* w = task_writes_of(rt)) w->sort_key_count = 0;
}

TASK_SORTS* task_sorts_of(const RT_TASK* rt) { return rt ? rt->sorts : nullptr; }

void task_sorts_start(GCTX* ctx) {
  if (!ctx) return;
  RT_TASK* rt = top_rt(ctx);
  TASK_VIEW* v = task_view_of(rt);
  const TASK_DEF* def = ctx->tree.depth() >= 1 ? ctx->tree.task_at(ctx->tree.depth() - 1) : nullptr;
  if (!rt || rt->sorts || !v || !def || def->count(TT_SEGMENTS) == 0) return;
  auto* s = new TASK_SORTS;
  task_sorts_from_def(*s, def->entry(TT_SEGMENTS, 0), def->count(TT_SEGMENTS), v->field_count());
  task_sorts_open(*s, *v);
  rt->sorts = s;
  if (LINK_WRITE_STATE* w = task_writes_of(rt)) w->sort_key_count = 1;
}
