// The sorts of a task's view hooked to the runtime: the task definition's
// sort segments taken as the task's pending sort when its view starts, and
// everything of the sorts removed at the task's close. The record cycle
// runs a pending sort itself (rt/view/task_sort.h: cycle_sort_run); the
// view's writes keep the sort rows in step themselves (view_sort_rows_write).
#pragma once

#include <cstdint>

#include "rt/view/task_sort.h"  // task_view_sort_run, context_temp_tables

class GCTX;
struct RT_TASK;
struct TASK_VIEW;
struct TASK_SORTS;

// The sorts of a task's runtime record; null when it has none.
TASK_SORTS* task_sorts_of(const RT_TASK* rt);
// Releases the sort work tables of a runtime task (its sorts removed from
// its view, or dropped when the view went first).
void task_sorts_release(RT_TASK* rt);

// A task whose definition has sort segments starts with them pending: the
// sorts of the context's top-level task made over its view as it starts.
void task_sorts_start(GCTX* ctx);
