// Installs the run layer's answers over the loaded task definitions and the
// context's task tree: the task tree's reading of definitions (TASK_SERVICES: task_is_app,
// task_header, task_extra, field_count, field_id, expr_table) and the task
// loader's access to the tree (TASKDEF_SERVICES: tree_depth, task_at,
// forms_at, node_append, node_pop, current_task, current_forms). Entries
// other layers installed are kept. Called by engine_services_install, which
// gives the read of a task's variables from its view (TASK_SERVICES::
// var_read, answered by the layer of the views above this one).
#pragma once

#include <cstdint>

class GCTX;
class CTL_STACK;
struct EXP_VAR;
struct RT_TASK;
struct TASK_DEF;

// The context a task tree's stack belongs to (null for a stack of none).
GCTX* run_ctx_of_stack(CTL_STACK* s);
// An entry of a services table set only where no other layer set it.
template <class T>
void run_keep_or_set(T& slot, T value) {
  if (!slot) slot = value;
}

using RUN_VAR_READ = bool (*)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, int record_flag,
                              EXP_VAR* out);
void run_services_install(RUN_VAR_READ view_var_read = nullptr);
