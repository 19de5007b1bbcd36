// The sorts of a task's view hooked to the runtime: the task definition's
// sort segments taken as the task's pending sort when its view starts, the
// sort rows kept in step with the task's record writes, and everything of
// the sorts removed at the task's close. The record cycle runs a pending
// sort itself (rt/cycle/task_sort.h: cycle_sort_run). Called by
// rt_services_install after the view's glue; entries another layer
// installed are kept.
#pragma once

#include <cstdint>

#include "rt/cycle/task_sort.h"  // task_view_sort_run, context_temp_tables

class GCTX;
struct RT_TASK;
struct TASK_VIEW;
struct TASK_SORTS;

// The sorts of a task's runtime record; null when it has none.
TASK_SORTS* task_sorts_of(const RT_TASK* rt);
// Releases the sort work tables of a runtime task (its sorts removed from
// its view, or dropped when the view went first).
void task_sorts_release(RT_TASK* rt);

// The sorts' entries of the task's view (the link writes' sort rows and
// position).
void task_sort_install();

// A task whose definition has sort segments starts with them pending: the
// sorts of the context's top-level task made over its view as it starts.
void task_sorts_start(GCTX* ctx);
