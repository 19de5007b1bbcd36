// The sorts of a task's view hooked to the runtime (see sort_install.h).
#include "rt/sort_install.h"

#include "base/hooks/flwmtr.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/cycle/sort_table.h"
#include "rt/cycle/task_sort.h"
#include "rt/cycle/temp_tables.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view_install.h"
#include "settings/env_context.h"

namespace {

RT_TASK* current_rt(GCTX* ctx) { return ctx ? ctx->tree.cur.rt : nullptr; }

// The task at the top of the context's tree (the one starting or closing).
RT_TASK* top_rt(GCTX* ctx) {
  if (!ctx) return nullptr;
  const int32_t depth = ctx->tree.depth();
  return depth >= 1 ? ctx->tree.rt_task_at(depth - 1) : nullptr;
}

// The sorts of the view the writes are for: the current task's.
TASK_SORTS* sorts_of_view(TASK_VIEW& v) {
  RT_TASK* rt = current_rt(gctx_current());
  return task_view_of(rt) == &v ? task_sorts_of(rt) : nullptr;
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

void task_sort_install() {
  LINK_WRITE_SERVICES lw = link_write_services();
  lw.sort_rows_write = [](TASK_VIEW& v, char mode, const VAL_BUF* position) {
    if (TASK_SORTS* s = sorts_of_view(v)) sort_rows_write(*s, v, mode, position, 0);
  };
  // The position of the record the table sort's read stands on; none
  // without a table sort or a record read through it.
  lw.sort_position = [](TASK_VIEW& v) -> const VAL_BUF* {
    const TASK_SORTS* s = sorts_of_view(v);
    const SORT_TABLE* t = s ? task_sort_current(*s) : nullptr;
    return t && t->position().size != 0 && !t->position().is_null ? &t->position() : nullptr;
  };
  link_write_services_set(lw);
}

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
